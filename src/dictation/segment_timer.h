#pragma once
// The segment timer of a long dictation. Every take runs one timer per live
// segment: from the cut instant it probes for a pause every 2 s and cuts the
// segment there (by the cut limit at the latest) while the recording goes on;
// before the window's end it shows the prompt, and without a "continue" the
// take stops at the window's end, or earlier when the disk runs short.
//
// The timer is a chain of jobs on the host's scheduler, so a test steps it in
// virtual time: the host owns the clock, the scheduling and everything the
// timer asks of the application (TimerHost below). A cut claimed under the
// recorder lock always passes its segment's turn on, also when the cut or its
// task fails, so the recording's final clip is never held up.
//
// The timer is a chain of jobs on the host's clock and scheduler, so its tests run in virtual time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/audio_controller.h"
#include "core/config.h"
#include "core/error.h"
#include "core/state.h"
#include "dictation/take_host.h"
#include "dictation/target_app.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::dictation::long_recording {

using Seconds = std::chrono::seconds;
using util::Instant;

inline constexpr Seconds kFarFuture{946'080'000};  // 30 years: the cap of an instant too far to hold
inline constexpr std::chrono::seconds kProbeEvery{2};
inline constexpr float kPauseRatio = 0.1f;
inline constexpr float kPauseFloor = 0.0056f;
inline constexpr uint64_t kDefaultByteRate = 226'445;

struct Durations {
  Seconds prompt_after{1440};
  Seconds stop_after{1500};
  Seconds cut_after{120};
  Seconds cut_limit{180};

  static Durations of(const core::config::ClientConfig& config);
};

// The segment start and the window start of the recorder's live take.
struct SegmentClocks {
  Instant segment_start;
  Instant window_start;

  // The recorder's anchors for the recording; both `now` when it is not listening to it.
  static SegmentClocks of(const core::state::AppState& recorder, const std::string& recording_id, Instant now);
};

enum class CutReason : uint8_t { Continue, Pause, Forced };
std::string_view reason_name(CutReason reason);  // "Continue", "Pause", "Forced"

struct StopPlan {
  Instant prompt;
  Instant stop;
  bool disk_low = false;
};
StopPlan plan_stop(Instant now, Instant window_start, Seconds prompt_after, Seconds stop_after,
                   std::optional<std::chrono::milliseconds> disk_room);

// `base + d`, or `now` + 30 years when that instant cannot be held.
template <class Rep, class Period>
Instant add_capped(Instant base, std::chrono::duration<Rep, Period> d, Instant now) {
  const auto room = std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(Instant::max() - base);
  if (d.count() < 0 || d >= room) return now + kFarFuture;
  return base + d;
}

// The byte rate the disk room is figured at: the last capture format's
// sample rate x channels x 4 + 32000, or 226,445 without a usable format.
uint64_t byte_rate_of(const std::optional<audio::CaptureFormat>& format);

// "{}-s{:02}": the session id of a cut segment.
std::string segment_session_id(const std::string& recording_id, uint32_t segment);

struct LongRecordingPrompt {
  std::string recording_id;
  uint32_t segment_index = 0;
  uint64_t elapsed_ms = 0;
  uint64_t segment_elapsed_ms = 0;
  uint64_t stops_in_ms = 0;
  bool disk_low = false;
  util::OrderedJson to_json() const;
};

struct LongRecordingStopped {
  std::string recording_id;
  uint32_t segment_index = 0;
  std::string reason;  // "no_answer" or "disk_space"
  util::OrderedJson to_json() const;
};

// What a claimed cut carries to its clip: the take's front application and
// the segment's own trace.
struct CutClaim {
  std::optional<dictation::target_app::TargetApp> target;
  std::shared_ptr<dictation::ClipTrace> trace;
};

struct CutSegment {
  std::string session_id;
  std::string recording_id;
  uint32_t segment = 0;
  CutClaim claim;
  audio::CutHead head;
};

struct CutNotRecording {};
struct CutStaleSegment {
  uint32_t live = 0;
};
struct CutFailed {
  core::error::ClientError error;
  CutClaim claim;
};
using CutResult = std::variant<CutSegment, CutNotRecording, CutStaleSegment, CutFailed>;

// What cut_and_go_on answers.
struct CutOutcome {
  enum class Kind : uint8_t { NotRecording, Stale, Failed, Cut };
  Kind kind = Kind::Failed;
  uint32_t segment = 0;  // Cut: the new live segment
};

// The refusals of continue_long_recording.
struct ContinueRefused {
  CutOutcome::Kind kind = CutOutcome::Kind::Failed;
  std::string_view code() const;  // "not_recording", "stale_prompt", "cut_failed"
};

// What the timer needs of the application. Every call may come from any thread.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual const util::Clock& clock() const = 0;
  virtual Durations durations() const = 0;
  virtual core::state::AppState& recorder() = 0;
  // Runs `job` on the runtime at `when` (at once when it has passed).
  virtual void run_at(Instant when, std::function<void()> job) = 0;
  // Runs `job` on the blocking pool; false when it could not be started.
  virtual bool run_blocking(std::function<void()> job) = 0;

  // Ends the claimed segment's trace with the outcome and drops the claim.
  virtual void abandon_cut(CutClaim claim, std::string_view outcome) = 0;
  virtual void emit_prompt(const LongRecordingPrompt& prompt) = 0;
  virtual void emit_stopped(const LongRecordingStopped& stopped) = 0;
  virtual void spawn_cut_pipeline(CutSegment segment) = 0;
  // Under the recorder lock: the take's trace becomes the segment's, the front application is copied.
  virtual CutClaim claim_cut(const std::string& recording_id, uint32_t segment) = 0;
  // Under the recorder lock; never waits.
  virtual audio::CutHandle request_cut() = 0;
  // How long recording can go on before the free-disk floor; none when unreadable.
  virtual std::optional<std::chrono::milliseconds> disk_room() = 0;
  // None when the probe failed (logged).
  virtual std::optional<audio::PauseProbe> probe_pause() = 0;
  // Stops the take when it still listens to this recording at this segment.
  virtual bool stop_segment(const std::string& recording_id, uint32_t segment) = 0;
  // Waits for the segment's turn and passes it on. Blocking.
  virtual void skip_turn(const std::string& recording_id, uint32_t segment) = 0;
};

bool is_live_segment(core::state::AppState& recorder, const std::string& recording_id, uint32_t segment);

// Starts the timer of the segment.
void run_segment_timer(std::shared_ptr<TimerHost> host, std::string recording_id, SegmentClocks clocks,
                       uint32_t segment);

// What a cut task has done, read when the task fails.
struct CutProgress {
  std::atomic<bool> claimed{false};       // the recorder granted the cut
  std::atomic<bool> turn_passed{false};   // the segment's pipeline or its skip was started
  std::atomic<bool> timer_started{false};  // the next segment's timer runs
};

// The cut itself, on the blocking pool: the claim under the recorder lock,
// then the wait for the audio thread. Sets `progress.claimed` once claimed.
CutResult cut_live_segment(TimerHost& host, const std::string& recording_id, uint32_t segment, CutProgress& progress);

using CutDone = std::function<void(CutOutcome)>;
// Cuts segment `segment` and starts the next segment's timer; `done` hears the outcome.
void cut_and_go_on(std::shared_ptr<TimerHost> host, const std::string& recording_id, uint32_t segment,
                   CutReason reason, SegmentClocks clocks, CutDone done = {});
// A cut task that failed: a claimed cut's turn is passed on and the next
// timer started; an unclaimed one leaves the take going on without a timer.
void recover_from_a_failed_cut_task(const std::shared_ptr<TimerHost>& host, const std::string& recording_id,
                                    uint32_t segment, CutReason reason, SegmentClocks clocks, CutProgress& progress,
                                    std::string_view failure);

// The "continue" answer to the prompt: cuts the live segment and restarts the window.
void continue_recording(std::shared_ptr<TimerHost> host, const std::string& recording_id, uint32_t segment,
                        CutDone done);

}  // namespace brindor::dictation::long_recording
