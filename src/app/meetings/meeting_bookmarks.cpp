/*
 * Gathers what the live bookmark machine needs into one AppParts value and hands it to
 * bookmarks_live::init. The clock, the note cuts, the gate and the recogniser are callbacks, so
 * the recorder, the gate and the engine are reached when the machine calls them and not while the
 * parts are built.
 */
#include "app/meetings/meeting_bookmarks.h"

#include "core/paths.h"
#include "recordings/capture/recorder.h"
#include "recordings/engine_local/engine_local.h"
#include "recordings/gate/gate.h"
#include "recordings/note/note.h"

namespace brindor::app::meetings {

namespace {

namespace capture = recordings::capture;
using recordings::model::RecError;

// Empty until the recorder has been built, so a caller can tell a missing clock from a time of 0
// ms.
std::optional<uint64_t> recorder_now_ms() {
  const auto* recorder = capture::RECORDER.get();
  if (recorder == nullptr) return std::nullopt;
  return (*recorder)->now_ms();
}

}  // namespace

recordings::bookmarks_live::AppParts meeting_bookmark_parts(util::Runtime& runtime, platform::SystemTools& tools) {
  recordings::bookmarks_live::AppParts parts;
  parts.library = core::paths::recordings_dir();
  parts.runtime = &runtime;
  parts.encoder = std::make_shared<recordings::note::AppEncoder>(tools);
  parts.recorder_now_ms = recorder_now_ms;
  parts.note_mic = [] { return capture::note_mic(); };
  parts.note_begin = [](const std::string& bookmark_id) { return capture::note_begin(bookmark_id); };
  parts.note_end = [] { return capture::note_end(); };
  parts.meeting_gate = [] { return recordings::gate::require(); };
  parts.transcribe_plain = [&runtime](const std::filesystem::path& raw) -> std::expected<std::string, RecError> {
    auto text = recordings::engine_local::transcribe_plain(runtime, raw);
    // Only the engine's error code is carried into the RecError, as that is what the machine's
    // callers receive.
    if (!text) return std::unexpected(RecError::failed(text.error().code));
    return std::move(*text);
  };
  return parts;
}

void init_meeting_bookmarks(util::Runtime& runtime, platform::SystemTools& tools) {
  recordings::bookmarks_live::init(meeting_bookmark_parts(runtime, tools));
}

}  // namespace brindor::app::meetings
