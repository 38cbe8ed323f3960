#pragma once
// Closing the recordings the last run left running: a crash (state
// recording) or a keep that failed (state failed with its live audio still
// there). Their audio is kept, the manifest closed, a mute that was still on
// extended to the end, and the recording-ended hooks fired, as after a stop.
//
//   auto ids = recovery::left_running(store.root);
//   if (!ids.empty()) recovery::recover(store, *encoder, ids, hooks::fire_recording_ended);
//
// The recording-ended hooks reach it as a callback from capture.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recordings/encode/encode.h"
#include "recordings/model/manifest.h"
#include "recordings/store/store.h"

namespace brindor::recordings::recovery {

// Called with the id of each recording that recovery closed.
using RecordingEnded = std::function<void(const std::string& id)>;

// The new state and ended reason of a recording left running; none for one
// that is not to be closed.
std::optional<std::pair<model::RecordingState, model::EndedReason>> closing_of(const model::Manifest& m);

// The ids under `root` whose manifest reads and says the recording was left
// running, ascending (oldest first). An unreadable root gives none.
std::vector<std::string> left_running(const std::filesystem::path& root);

// Closes each recording in turn; answers how many were kept. Never fails: a
// recording that cannot be closed is skipped and offered again next launch.
size_t recover(const store::Store& store, const encode::Encoder& encoder, const std::vector<std::string>& ids,
               const RecordingEnded& ended);

}  // namespace brindor::recordings::recovery
