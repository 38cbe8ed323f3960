#pragma once
// What a take needs of the parts of the application that are not the
// dictation pipeline: the sidecar, the first transcription attempt, failure
// supervision, traces, telemetry and statistics, the take mirror, long
// dictation, the HUD, the start guards and the paste chord.
//
// Each need is a small interface; the application builds one implementation
// of each at launch and hands them over in a TakeServices whose members are
// all set. Where a real part is not in place yet the application's adapter
// says what it does instead.
//
// Every member function may be called from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/mirror_port.h"
#include "core/error.h"
#include "core/state.h"
#include "history/history.h"
#include "inference/transport.h"
#include "shell/app.h"
#include "util/json.h"

namespace brindor::inference {
class InferenceProcess;
}

namespace brindor::dictation::recovery {
class RecoveryHosts;
}

namespace brindor::dictation {

using core::error::ClientError;

// --- the sidecar -------------------------------------------------------------

class Engine {
 public:
  virtual ~Engine() = default;
  // Down: not being restarted, not ready, no child held, no respawn in flight.
  virtual bool is_down() const = 0;
  // None held and none ready, restarting or recovering: the failure is the exit's.
  virtual bool exited() const = 0;
  // "127.0.0.1:8765", for the HTTP endpoints.
  virtual std::string http_address() const = 0;
  // Blocking; true at once when ready, false at once when nothing runs or starts.
  virtual bool wait_until_ready(std::chrono::milliseconds limit) = 0;
  virtual uint64_t generation() const = 0;
  virtual std::optional<std::string> loaded_model_key() const = 0;
  // The model catalog of the sidecar, within `limit`. Blocking.
  virtual std::expected<util::Json, std::string> fetch_catalog(std::chrono::milliseconds limit) const;
};

// The engine of the application: the sidecar handle.
class SidecarEngine final : public Engine {
 public:
  explicit SidecarEngine(std::shared_ptr<inference::InferenceProcess> sidecar) : sidecar_(std::move(sidecar)) {}
  bool is_down() const override;
  bool exited() const override;
  std::string http_address() const override;
  bool wait_until_ready(std::chrono::milliseconds limit) override;
  uint64_t generation() const override;
  std::optional<std::string> loaded_model_key() const override;

 private:
  std::shared_ptr<inference::InferenceProcess> sidecar_;
};

// --- the first transcription of a clip ----------------------------------------

// A clip's 16 kHz mono s16le bytes, read by the transcription and the rescue
// copy at once and never changed.
using ClipBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct ClipRequest {
  std::string session_id;
  ClipBytes pcm;             // never null
  std::string language;      // the language setting, normalised by the start frame
  std::string ws_address;    // the recogniser's WebSocket address
};

// What a transcription ladder answers.
struct LadderOutcome {
  std::expected<inference::transport::TranscribeOutcome, ClientError> result = std::unexpected(ClientError::other(""));
  uint64_t attempt_generation = 0;            // the sidecar generation the last attempt started on
  std::optional<core::state::GuardCause> first_guard;  // the first on-device guard met
  std::string fallback = "none";              // "none", "rescued", "skipped", "failed"
  // "user" after an attempt on the current or pinned engine, the lighter
  // engine's key after an attempt on it; none when no attempt started.
  std::optional<std::string> engine_used;
  bool engine_swapped = false;  // a swap of the sidecar's engine was started
  uint8_t attempts = 0;         // attempts started
};

// The clip pipeline's one call into the attempt ladder: the first-transcription
// plan (a single attempt on whatever engine the sidecar runs now).
class ClipTranscriber {
 public:
  virtual ~ClipTranscriber() = default;
  // Blocking.
  virtual LadderOutcome transcribe_first(ClipRequest request) = 0;
};

// One attempt through the dictation stream, nothing more.
class SingleAttemptTranscriber final : public ClipTranscriber {
 public:
  explicit SingleAttemptTranscriber(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  LadderOutcome transcribe_first(ClipRequest request) override;

 private:
  std::shared_ptr<Engine> engine_;
};

// --- failure supervision --------------------------------------------------------

struct HungVerdict {
  bool budget_spent = false;
  uint64_t generation = 1;
};

// What the exit check after a failed clip works from.
struct FailureReport {
  std::optional<std::string> backend;
  uint64_t start_generation = 0;
  uint64_t end_generation = 0;
  std::optional<core::state::GuardCause> first_guard;
  std::string fallback = "none";
  bool retry_offered = false;
  std::string telemetry_code;
  bool exit_suspect = false;
};

class TakeTelemetry;

class FailureSupervisor {
 public:
  explicit FailureSupervisor(std::shared_ptr<TakeTelemetry> telemetry) : telemetry_(std::move(telemetry)) {}
  virtual ~FailureSupervisor() = default;
  // The hung-sidecar decision; the default leaves the sidecar alone.
  virtual HungVerdict supervise_hung(const ClientError& failure, uint64_t attempt_generation, uint8_t attempt);
  // Runs on a task of its own after the user was told. The default records
  // the failure's telemetry without looking for a sidecar exit.
  virtual void after_failure(const shell::AppHandle& app, const FailureReport& report);

 protected:
  std::shared_ptr<TakeTelemetry> telemetry_;
};

// --- traces ----------------------------------------------------------------------

// The trace one clip's spans go to: a cut segment's own, or the take's.
class ClipTrace {
 public:
  virtual ~ClipTrace() = default;
  virtual void span(std::string_view name) = 0;
  virtual void finalize(std::string_view outcome) = 0;
  virtual std::optional<uint64_t> stop_latency_ms() = 0;
};

// The process-wide trace of the take being recorded.
class TraceHost {
 public:
  virtual ~TraceHost() = default;
  // Replaces the active trace with a new one; the label is the developer
  // trace case when one is set, else "live".
  virtual void begin() = 0;
  virtual void bind_session(const std::string& session_id) = 0;
  virtual void span(std::string_view name) = 0;
  virtual void finalize(std::string_view outcome) = 0;
  // The delivered text's characters and whether a paste went out.
  virtual void note_delivery(uint64_t chars, bool pasted) = 0;
  virtual std::optional<uint64_t> stop_latency_ms() = 0;
  // The cut of a long dictation: the active trace becomes the cut segment's
  // own (with its "stop_entry" span) and a fresh one follows for the next.
  virtual std::shared_ptr<ClipTrace> hand_over_at_cut(const std::string& recording_id, uint32_t segment) = 0;
};

// The texts trimmed, the empty ones left out, joined by single spaces, held ones first.
std::string join_segment_texts(const std::vector<std::string>& held, const std::string& own);

// The active trace seen as one clip's trace.
std::shared_ptr<ClipTrace> active_clip_trace(std::shared_ptr<TraceHost> host);

// --- telemetry and statistics -------------------------------------------------------

enum class DictationOutcome : uint8_t { Delivered = 0, Empty = 1, Skipped = 2, Failed = 3 };

struct PerfSample {
  std::optional<uint64_t> stop_latency_ms;
  uint64_t duration_ms = 0;
  uint64_t chars = 0;
  std::optional<std::string> model_state;
  std::string memory_pressure;
  double latency_ms = 0;
  std::string language;
  uint32_t snippet_expansions = 0;
  uint32_t dictionary_words = 0;
};

class TakeTelemetry {
 public:
  virtual ~TakeTelemetry() = default;
  // `backend` names the labels' backend; none for a clip that reached no engine.
  virtual void record_dictation_outcome(DictationOutcome outcome, const std::optional<std::string>& backend,
                                        const std::optional<PerfSample>& sample) = 0;
  virtual void record_error(std::string_view code, const std::optional<std::string>& backend) = 0;
  // A guard failure left by the previous session, reported when the next one ends.
  virtual void record_guard_failure(const core::state::PendingGuardFailure& failure) = 0;
  // The guard failure of a failed clip without a retry offer.
  virtual void record_clip_guard_failure(core::state::GuardCause cause, const std::optional<std::string>& backend,
                                         std::string_view fallback) = 0;
  // The statistics of one counted clip.
  virtual void record_count(const history::ClipCount& count, int64_t unix_seconds) = 0;
  // The number of live dictionary words.
  virtual uint32_t dictionary_words() = 0;
};

// --- the take mirror -------------------------------------------------------------------

class TakeMirror {
 public:
  virtual ~TakeMirror() = default;
  // Where the take's raw copy goes while it runs.
  virtual std::shared_ptr<audio::MirrorStart> start_for(const std::string& session_id) = 0;
  // The end of a clip's mirror, on the blocking pool: kept in the rescue store
  // when `keep`, else discarded; then the recovery stores are swept.
  virtual void dispose(const std::string& session_id, std::unique_ptr<audio::FinishedMirror> mirror,
                       bool keep) = 0;
  virtual void sweep_recovery_stores(const shell::AppHandle& app) = 0;
  virtual void hold_for_undo(const std::string& session_id) = 0;
  // Blocks until the cancelled take is saved and readable, or says why not.
  virtual std::expected<void, std::string> wait_for_cancelled(const std::string& recording_id,
                                                              std::chrono::milliseconds limit) = 0;
  // Deletes the cancelled take from every store; answers what it removed.
  virtual std::expected<std::string, std::string> discard_cancelled(const std::string& recording_id) = 0;
};

// --- long dictation -----------------------------------------------------------------------

class SegmentHost {
 public:
  virtual ~SegmentHost() = default;
  // Blocks until the segment's turn; dropping the answer passes the turn on
  // (the final clip's ends the recording).
  virtual std::shared_ptr<void> wait_turn(const std::string& recording_id, uint64_t segment, bool final) = 0;
  virtual std::vector<std::string> take_held(const std::string& recording_id) = 0;
  virtual void hold(const std::string& recording_id, uint64_t segment, const std::string& text) = 0;
  // Delivers the texts a final clip did not use, under its trace; true when it delivered any.
  virtual bool settle_held(const shell::AppHandle& app, const std::string& session_id, ClipTrace& trace,
                           const std::vector<std::string>& held) = 0;
  // The held texts and the clip's own, in that order.
  virtual std::string join(const std::vector<std::string>& held, const std::string& own) = 0;
  // Drops the texts held for a cancelled take's final paste; answers how many.
  virtual size_t discard_held(const std::string& session_id) = 0;
  // Starts the take's segment timer.
  virtual void schedule_timer(const shell::AppHandle& app, const std::string& session_id) = 0;
  // Emits "long_recording_cancelled" for a take cancelled while its prompt shows.
  virtual void emit_cancel_reply(const shell::AppHandle& app, const std::string& session_id) = 0;
};

// --- the HUD ----------------------------------------------------------------------------------

class HudHost {
 public:
  virtual ~HudHost() = default;
  virtual void return_focus(const shell::AppHandle& app) = 0;
  // Age of the HUD's last keep-warm answer; none before the first.
  virtual std::optional<std::chrono::milliseconds> last_pong_age() = 0;
  // Grows each time the HUD reports record mode.
  virtual uint64_t record_generation() = 0;
  // The long-dictation prompt is showing.
  virtual bool prompt_showing() = 0;
  // Empties click targets, sets the record mode and expands the pill.
  virtual void prepare_record(const shell::AppHandle& app) = 0;
  virtual void hide_record_standin(const shell::AppHandle& app) = 0;
  virtual void set_pill_level(float level) = 0;
  virtual void reset_pill() = 0;
  // The web HUD, not the native pill, draws the take's pill.
  virtual bool web_pill() = 0;
  // The HUD shows its toast (the undo of a cancel among them).
  virtual bool toast_showing() = 0;
  // A microphone cue that is no banner went out: the banner flag goes unless an overlay shows.
  virtual void banner_cleared_by_status() = 0;
};

// --- guards, diagnostics and the paste chord ---------------------------------------------------

class TakeGates {
 public:
  virtual ~TakeGates() = default;
  virtual bool calibration_active() = 0;
  virtual bool feedback_recording() = 0;
  virtual bool terms_current() = 0;
  virtual std::string terms_version() = 0;
  // An acceptance of older terms is on file.
  virtual bool older_terms_on_file() = 0;
  virtual void show_terms_reprompt(const shell::AppHandle& app) = 0;
  // A recording-hotkey press while a meeting recording owns the microphone.
  virtual void meeting_press(const shell::AppHandle& app) = 0;
  // The phantom-press diagnostics.
  virtual void take_started(const std::string& session_id, std::optional<uint64_t> press) = 0;
  virtual void take_ended(const std::string& session_id, uint8_t ended_by, std::optional<uint64_t> press) = 0;
  virtual void take_voiced(const std::string& session_id) = 0;
  // Sets the paste chord's armed flag from the recorder and reconciles its registration.
  virtual void reconcile_paste_chord() = 0;
  // Enables the tray's "Paste Last Transcript".
  virtual void enable_paste_last() = 0;
  // A failure's code and message as first-run setup shows them (a model
  // still downloading instead of a model not installed).
  virtual std::pair<std::string, std::string> model_ui(const shell::AppHandle& app, std::string code,
                                                       std::string message) = 0;
};

// --- the bundle ----------------------------------------------------------------------------------

// The alert the failure sound plays.
inline constexpr std::string_view kFailureSoundFile = "/usr/share/sounds/freedesktop/stereo/dialog-warning.oga";

struct TakeServices {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<ClipTranscriber> transcriber;
  std::shared_ptr<FailureSupervisor> supervisor;
  std::shared_ptr<TraceHost> trace;
  std::shared_ptr<TakeTelemetry> telemetry;
  std::shared_ptr<TakeMirror> mirror;
  std::shared_ptr<SegmentHost> segments;
  std::shared_ptr<HudHost> hud;
  std::shared_ptr<TakeGates> gates;
  // Makes the host of each recovery of a cancelled take.
  std::shared_ptr<recovery::RecoveryHosts> recovery;
  std::filesystem::path failure_sound{std::string(kFailureSoundFile)};
};

}  // namespace brindor::dictation
