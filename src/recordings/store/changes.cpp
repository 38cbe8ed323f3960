/*
 * Builds functions that edit a manifest in place; nothing changes until one is applied. Each
 * captures its arguments by value, so it does not depend on the caller's data staying alive.
 * audio_kept cuts mutes to the final duration, while recovery_mutes stretches one to whatever
 * duration the manifest then holds, so it has to be applied after that duration is set.
 */
#include "recordings/store/changes.h"

#include <algorithm>
#include <fmt/format.h>

namespace brindor::recordings::store::changes {
namespace {

using model::Manifest;
using model::StreamId;

// The pointer leads into `lanes` and is valid only while that vector is unchanged; null means the
// stream has no lane.
const LaneFacts* lane_of(const std::vector<LaneFacts>& lanes, StreamId stream) {
  const auto it = std::find_if(lanes.begin(), lanes.end(), [&](const LaneFacts& l) { return l.stream == stream; });
  return it == lanes.end() ? nullptr : &*it;
}

std::vector<model::MsSpan> cut_at(const std::vector<model::MsSpan>& spans, uint64_t d) {
  std::vector<model::MsSpan> out;
  for (auto [start, end] : spans) {
    // With d = 1000, [800, 1200] becomes [800, 1000], while [1100, 1300] collapses to [1000, 1000]
    // and is dropped.
    start = std::min(start, d);
    end = std::min(end, d);
    if (start < end) out.emplace_back(start, end);
  }
  return out;
}

std::string kept_file(StreamId stream) { return fmt::format("audio/{}.m4a", model::word(stream)); }

}  // namespace

ManifestChange checkpoint(uint64_t t, std::vector<LaneFacts> lanes, std::vector<model::RouteSpan> route_spans) {
  return [t, lanes = std::move(lanes), route_spans = std::move(route_spans)](Manifest& m) {
    m.duration_ms = t;
    for (auto& stream : m.streams) {
      const LaneFacts* lane = lane_of(lanes, stream.id);
      // A stream without a lane keeps its earlier duration and mutes.
      if (lane == nullptr) continue;
      stream.duration_ms = t;
      stream.opened_at_ms = lane->opened_at_ms;
      stream.muted_spans_ms = lane->muted_spans_ms;
      if (stream.id == StreamId::Output) stream.route_spans = route_spans;
    }
  };
}

ManifestChange job_failed() {
  return [](Manifest& m) {
    if (m.transcript.state != model::TranscriptState::Final) m.transcript.state = model::TranscriptState::Failed;
  };
}

ManifestChange quit(model::RecordingState state) {
  return [state](Manifest& m) {
    m.state = state;
    m.ended_reason = model::EndedReason::Stopped;
  };
}

ManifestChange audio_kept(model::RecordingState state, model::EndedReason reason, uint64_t d,
                          std::vector<StreamId> kept) {
  return [state, reason, d, kept = std::move(kept)](Manifest& m) {
    m.state = state;
    m.ended_reason = reason;
    m.duration_ms = d;
    for (auto& stream : m.streams) {
      stream.duration_ms = d;
      const bool was_kept = std::find(kept.begin(), kept.end(), stream.id) != kept.end();
      // Assigned in both cases, so a name from an earlier keep does not linger on a stream that
      // was not kept this time.
      stream.file = was_kept ? std::optional<std::string>(kept_file(stream.id)) : std::nullopt;
      stream.muted_spans_ms = cut_at(stream.muted_spans_ms, d);
    }
  };
}

// Unlike audio_kept, this leaves the muted spans as they are.
ManifestChange keep_failed(model::EndedReason reason, uint64_t d) {
  return [reason, d](Manifest& m) {
    m.state = model::RecordingState::Failed;
    m.ended_reason = reason;
    m.duration_ms = d;
    for (auto& stream : m.streams) {
      stream.duration_ms = d;
      stream.file.reset();
    }
  };
}

ManifestChange recovery_mutes(std::vector<std::pair<StreamId, uint64_t>> open_spans) {
  return [open_spans = std::move(open_spans)](Manifest& m) {
    for (const auto& [id, start] : open_spans) {
      for (auto& stream : m.streams) {
        if (stream.id != id || stream.muted_spans_ms.empty()) continue;
        auto& last = stream.muted_spans_ms.back();
        // The start must match because cut_at may have dropped the open mute, leaving an older,
        // closed one last. For an open mute [5000, 5500], a final duration of 6200 gives [5000,
        // 6200]; with 4800 the mute is gone and an earlier [1000, 2000] stays untouched.
        if (last.first == start) last.second = m.duration_ms;
      }
    }
  };
}

}  // namespace brindor::recordings::store::changes
