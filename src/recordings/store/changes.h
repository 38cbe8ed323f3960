#pragma once
// The manifest changes that meeting capture, audio keeping and recovery hand
// to Store::update_manifest, one named function each.
//
//   store.update_manifest(id, changes::checkpoint(t, lanes, routes));
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/manifest.h"
#include "recordings/store/store.h"

namespace brindor::recordings::store::changes {

// What a capture lane says at a checkpoint: its stream, when it opened and
// its muted spans up to the checkpoint's time.
struct LaneFacts {
  model::StreamId stream = model::StreamId::Input;
  std::optional<uint64_t> opened_at_ms;
  std::vector<model::MsSpan> muted_spans_ms;
};

// duration t on the recording and each stream with a lane; the output stream
// also takes the route spans (an empty list is still written).
ManifestChange checkpoint(uint64_t t, std::vector<LaneFacts> lanes, std::vector<model::RouteSpan> route_spans);
// transcript.state := failed unless it is final.
ManifestChange job_failed();
// The state quit chose (stopped or failed), ended for the stopped reason.
ManifestChange quit(model::RecordingState state);
// After the audio was kept: the kept streams name their file, the others
// none; muted spans are cut at d and emptied ones dropped.
ManifestChange audio_kept(model::RecordingState state, model::EndedReason reason, uint64_t d,
                          std::vector<model::StreamId> kept);
// Keeping the audio failed: state failed, no stream keeps a file.
ManifestChange keep_failed(model::EndedReason reason, uint64_t d);
// Recovery: a stream's last muted span that was still open at the last
// checkpoint (it starts at the given start) ends at the recording's duration.
ManifestChange recovery_mutes(std::vector<std::pair<model::StreamId, uint64_t>> open_spans);

}  // namespace brindor::recordings::store::changes
