#pragma once
// The clip pipeline: turns one captured clip into delivered text, or into a
// recorded, retryable failure. One job per clip on the runtime's blocking
// pool; spawn_clip_pipeline never blocks its caller and everything the user
// sees afterwards comes from events and sounds.
//
// In order: finish the capture, wait for the segment's turn (long
// dictations), drop clips that are too short, silent or empty, keep a rescue
// copy in the failed-clip store, wait for the sidecar, run the first
// transcription, paste, then the history, statistics, archive and telemetry
// bookkeeping, and end the session. A failed clip stays in the failed-clip
// store with its code.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_controller.h"
#include "core/error.h"
#include "dictation/take_context.h"
#include "dictation/target_app.h"
#include "history/pending.h"
#include "shell/app.h"
#include "util/error.h"
#include "util/runtime.h"

namespace brindor::dictation {

inline constexpr std::chrono::milliseconds kReadyWait{15'000};
inline constexpr std::chrono::milliseconds kCatalogLimit{5'000};

// What the clip handed to the pipeline is.
struct ClipRole {
  enum class Kind : uint8_t { Press, Final, Cut };
  Kind kind = Kind::Press;
  std::string recording_id;                             // Final and Cut
  uint64_t segment = 0;                                 // Final: the segment count; Cut: the segment number
  std::optional<dictation::target_app::TargetApp> segment_target;  // Cut: the front application of the segment

  static ClipRole press() { return {}; }
  static ClipRole final_clip(std::string recording_id, uint32_t segment_count);
  static ClipRole cut(std::string recording_id, uint64_t segment, std::optional<dictation::target_app::TargetApp> target);

  // Press and final clips end their take.
  bool is_press_clip() const { return kind != Kind::Cut; }
  // A press clip takes the application remembered at the start out of the
  // context (once); a cut answers a copy of its own.
  std::optional<dictation::target_app::TargetApp> press_target(TakeContext& ctx) const;
};

// The front application remembered at a take's start, trimmed; none without a bundle id.
std::optional<dictation::target_app::TargetApp> to_target(const std::optional<FrontAtStart>& slot);

struct ClipJob {
  shell::AppHandle app;
  std::shared_ptr<TakeContext> ctx;
  std::string session_id;
  uint64_t listen_ms = 0;                  // 0 for a cut segment
  std::optional<audio::CutHead> cut_head;  // a cut segment's audio; a take stops the capture
  ClipRole role;
  std::shared_ptr<ClipTrace> segment_trace;  // a cut segment's trace; a take's spans go to the active trace
  // Ends the take of a press or final clip with its outcome (the recorder
  // back to idle, the state emitted); never called for a cut.
  std::function<void(core::state::SessionOutcome)> end_take;
  // The take's settings as read when it started; read when the pipeline starts without them.
  std::optional<TakeSettings> settings;
};

// Puts one job on the runtime's blocking pool.
using PipelineStarter = std::function<void(std::function<void()>)>;

// On the context's runtime. A job that cannot be started gives the recorder
// back as a failed audio stop would (error event, idle recorder), after
// cancelling the capture.
void spawn_clip_pipeline(ClipJob job);
void spawn_clip_pipeline(ClipJob job, const PipelineStarter& start);
// The job's body on the calling thread.
void run_clip_pipeline(ClipJob job);

// --- the measures and verdicts of the checks ------------------------------------

// Press clips last as long as the recorder listened; segments by their audio
// (32 bytes make one millisecond).
uint64_t clip_duration_ms(const ClipRole& role, uint64_t listen_ms, size_t audio_bytes);
// The largest absolute sample of s16le audio (-32768 counts as 32768).
uint16_t clip_peak(std::span<const uint8_t> pcm);

struct ClipFacts {
  size_t bytes = 0;
  uint64_t duration_ms = 0;
  uint16_t peak = 0;
  bool silence_verdict = false;  // the capture heard nothing, and no stream death
  bool stream_death = false;
  uint64_t min_recording_ms = 150;
  std::optional<uint16_t> silence_floor;
};

enum class DropCue : uint8_t { None, MicDisconnected, Silent };

struct ClipDrop {
  std::string_view word;                       // the trace outcome
  DropCue cue = DropCue::None;
  std::optional<std::string_view> sound;       // the failure sound's reason, for a press clip
  bool empty_audio_error = false;              // "voice_error" "empty_audio"
};

// Why the clip is dropped, in the order of the checks; none when it goes on.
std::optional<ClipDrop> drop_check(const ClipFacts& facts);
// Whether the rescue copy starts as soon as the audio arrives: the clip will
// pass the checks measured on the audio and no silence verdict drops it.
bool early_rescue_due(const ClipFacts& facts);

// --- the codes of a failed transcription ----------------------------------------

// "cohere_unavailable", the on-device stop's reason, "model_not_installed",
// "inference_not_ready" or "transcribe_failed".
std::string voice_error_code(const ClientError& error);
// The code telemetry records; `sidecar_exited` when no sidecar process is
// held and none is ready, restarting or recovering.
std::string telemetry_error_code(const ClientError& error, bool sidecar_exited);
// A transport error, or an engine-not-running one not put down to an exit.
bool exit_suspect(const ClientError& error, bool sidecar_exited);

// --- the rescue copy --------------------------------------------------------------

struct RescueRecord {
  history::pending::PendingClip clip;
  std::shared_future<std::expected<void, util::IoError>> task;
};

// Writes the clip into the failed-clip store on the blocking pool, sharing its
// bytes (not a copy); does not wait.
RescueRecord spawn_rescue_save(util::Runtime& runtime, const std::string& session_id, ClipBytes audio,
                               uint64_t duration_ms, uint16_t peak, const std::string& language);
// True when the save ran to its end and succeeded.
bool join_rescue_save(const RescueRecord& record);

}  // namespace brindor::dictation
