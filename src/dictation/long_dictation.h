#pragma once
// The parts of a long dictation that work on the take context: the cut's
// claim and its clip pipeline, the delivery of held segment texts when the
// final clip pasted nothing of its own, and the cancel of a long dictation
// from its prompt (whose reply offers the undo).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dictation/segment_timer.h"
#include "dictation/take_context.h"
#include "shell/app.h"
#include "util/json.h"

namespace brindor::dictation {

inline constexpr std::string_view kNotRecording = "not_recording";
inline constexpr std::string_view kHeldSegmentsBackend = "held_segments";
inline constexpr std::string_view kCancelledEvent = "long_recording_cancelled";

struct CancelLongRecordingReply {
  std::string recording_id;
  uint64_t retention_hours = 720;
  uint64_t undo_window_ms = 5000;
  bool retained = false;  // the take's raw audio stays on disk for the undo and the recovery
  // {"recording_id", "retention_hours", "undo_window_ms", "retained"} in that order.
  util::OrderedJson to_json() const;
};

// `retained` from the take mirror's stores in the data folder.
CancelLongRecordingReply cancel_long_recording_reply(const std::string& recording_id);

// Cancels the listening long dictation with the undo hold; "not_recording"
// when the recorder does not listen to it.
std::expected<CancelLongRecordingReply, std::string> cancel_long_recording(const shell::AppHandle& app,
                                                                          TakeContext& ctx,
                                                                          const std::string& recording_id);

enum class HeldSettled : uint8_t { Nothing = 0, Pasted = 1, PasteFailed = 2 };

// A final clip's unused held texts, joined and pasted under its trace (backend
// "held_segments"); other clips' lists are dropped.
HeldSettled settle_held_transcripts(const shell::AppHandle& app, TakeContext& ctx, ClipTrace& trace, bool final_clip,
                                    const std::string& session_id, const std::vector<std::string>& held);

// Under the recorder lock: the take's trace handed over to the segment, the front application copied.
dictation::long_recording::CutClaim claim_cut(TakeContext& ctx, const std::string& recording_id, uint32_t segment);

// The clip pipeline of a cut segment: its own session id and trace, the cut head, no listen time.
void spawn_cut_pipeline(const shell::AppHandle& app, TakeContext& ctx, dictation::long_recording::CutSegment segment);

}  // namespace brindor::dictation
