/*
 * Carries one dictation take from a press to the end of its session. A press is routed by who owns
 * capture and by the recorder phase: idle starts a take, listening stops it, transcribing ignores
 * it. A start passes its guards, launches the model warm-up, claims capture and a session, then
 * waits for the audio thread and hands its two channels to detached helper threads. A stop first
 * claims the end of listening from the recorder state, so competing stops resolve there, and then
 * gives the clip to the pipeline, whose callback ends the session. Threads and queued callbacks
 * share the context by shared pointer and name the session they were started for.
 */
#include "dictation/take.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <variant>

#include "core/events.h"
#include "dictation/capture_owner.h"
#include "dictation/feedback.h"
#include "dictation/level_forward.h"
#include "dictation/take_context.h"
#include "dictation/target_app.h"
#include "inference/endpoints.h"
#include "platform/platform.h"
#include "util/channel.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"

namespace brindor::dictation {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "brindor::dictation::take";
constexpr std::string_view kHudWindow = "hud";
constexpr std::string_view kAudioLevelEvent = "audio_level";

constexpr std::string_view kCalibrationCode = "calibration_active";
constexpr std::string_view kCalibrationMessage = "A calibration recording is in progress. Finish or cancel it first.";
constexpr std::string_view kFeedbackCode = "feedback_recording";
constexpr std::string_view kFeedbackMessage = "Feedback is being recorded in Help. Stop it there, then dictate.";
constexpr std::string_view kTermsCode = "terms_not_current";
constexpr std::string_view kTermsMessage = "terms not agreed";
constexpr std::string_view kEngineDeadCode = "engine_dead";
constexpr std::string_view kEngineDeadMessage =
    "Dictation is not running. Choose Help, then Restart Dictation, from the Brindor icon in the panel's tray.";
constexpr std::string_view kNoMicrophoneCode = "no_microphone";
constexpr std::string_view kNoMicrophoneMessage = "No microphone available. Connect one to dictate.";
constexpr std::string_view kAudioStartFailedCode = "audio_start_failed";

// The warm-up of the model, coupled to the HUD's first paint of the record pill.
constexpr auto kPrewarmCeiling = 1500ms;
constexpr auto kPrewarmAbandon = 60s;
constexpr auto kPrewarmPoll = 25ms;
constexpr auto kPrewarmSettle = 50ms;

// Yields nothing when the platform has no workspace or the frontmost application cannot be
// resolved. A resolved application without a name gets an empty one, and a missing process id
// becomes 0, so later readers must not take 0 for a real process.
std::optional<FrontAtStart> capture_front(const platform::Platform& platform) {
  if (!platform.workspace) return std::nullopt;
  auto raw = dictation::target_app::read_frontmost(*platform.workspace);
  auto resolved = dictation::target_app::resolve(raw);
  if (!resolved) return std::nullopt;
  return FrontAtStart{resolved->bundle_id, resolved->name.value_or(""), raw && raw->pid ? *raw->pid : 0};
}

// Polls the HUD until its record generation differs from the one read at the press, then sends the
// warm-up request. Each queued callback holds a shared pointer to this object, which keeps it
// alive between polls; it goes away when no further callback is queued.
class Prewarm : public std::enable_shared_from_this<Prewarm> {
 public:
  Prewarm(std::shared_ptr<util::Runtime> runtime, std::shared_ptr<HudHost> hud, std::shared_ptr<TraceHost> trace,
          std::string address, uint64_t generation)
      : runtime_(runtime),
        hud_(std::move(hud)),
        trace_(std::move(trace)),
        address_(std::move(address)),
        generation_(generation),
        ceiling_(Clock::now() + kPrewarmCeiling),
        abandon_(Clock::now() + kPrewarmAbandon) {}

  // One poll, which either ends the chain or queues the next. With no answer, the first poll at or
  // after 1500 ms logs the delay once and polling goes on every 25 ms; an answer at 2 s is
  // therefore noticed within about one poll and fires some 50 ms later.
  void tick() {
    auto runtime = runtime_.lock();
    if (!runtime) return;
    // Tested before both deadlines, so an answer noticed on a late poll still fires the request.
    // Any difference counts, not just an increase by one.
    if (hud_->record_generation() != generation_) {
      if (postponed_) util::log::info(kTarget, "prewarm: HUD answered, firing the postponed prewarm");
      runtime->run_after(kPrewarmSettle, [self = shared_from_this()] { self->fire(); });
      return;
    }
    const auto now = Clock::now();
    if (!postponed_ && now >= ceiling_) {
      util::log::warn(kTarget,
                      "prewarm: HUD has not acknowledged this press at the 1500ms ceiling (pill not expanded); "
                      "prewarm postponed until it answers");
      trace_->span("prewarm_postponed");
      // Keeps the warning and its trace span to one per press; it does not stop the polling.
      postponed_ = true;
    }
    if (now >= abandon_) {
      util::log::info(kTarget, "prewarm: abandoned after 60s (HUD never answered; the transcribe path warms the model instead)");
      return;
    }
    runtime->run_after(kPrewarmPoll, [self = shared_from_this()] { self->tick(); });
  }

 private:
  void fire() {
    auto runtime = runtime_.lock();
    if (!runtime) return;
    // The request runs as blocking work, so waiting for the engine's reply does not hold up the
    // runtime's timer callbacks.
    runtime->spawn_blocking([self = shared_from_this()] { self->send(); });
  }

  // Nothing is retried or reported to the caller: each outcome ends here as at most a trace span
  // and a log line, and the take does not depend on it.
  void send() {
    trace_->span("prewarm_sent");
    auto result = inference::endpoints::prewarm(address_);
    using K = inference::endpoints::PrewarmResult::Kind;
    switch (result.kind) {
      case K::Accepted:
        trace_->span("prewarm_ok");
        util::log::debug(kTarget, "prewarm accepted (paint-coupled)");
        break;
      case K::Rejected:
        trace_->span("prewarm_rejected");
        util::log::warn(kTarget, "{}", result.note);
        break;
      case K::Failed:
        trace_->span("prewarm_failed");
        util::log::debug(kTarget, "{}", result.note);
        break;
      case K::NoClient: break;
    }
  }

  // Weak because the runtime's queued callbacks own this object; a strong pointer back would form
  // a cycle. When the lock fails the runtime is gone and the chain simply stops.
  std::weak_ptr<util::Runtime> runtime_;
  std::shared_ptr<HudHost> hud_;
  std::shared_ptr<TraceHost> trace_;
  std::string address_;
  uint64_t generation_;
  Clock::time_point ceiling_;
  Clock::time_point abandon_;
  bool postponed_ = false;
};

void spawn_prewarm(TakeContext& ctx, std::string address, uint64_t generation) {
  auto task = std::make_shared<Prewarm>(ctx.runtime, ctx.services.hud, ctx.services.trace, std::move(address),
                                        generation);
  ctx.runtime->spawn([task] { task->tick(); });
}

// Starts a per-take helper thread; a thread that cannot start is logged and the take goes on without it.
template <class F>
void start_helper(std::string_view what, const std::string& session_id, F&& body) {
  // std::function needs a copyable callable, which is why the callers below put their moved
  // receivers into shared pointers before capturing them.
  auto thread = util::spawn_named(std::string(what), std::function<void()>(std::forward<F>(body)));
  if (!thread) {
    util::log::warn(kTarget, "session={} {} could not start", session_id, what);
    return;
  }
  // Nobody joins the helper, so its body must finish by itself and own what it uses. Both helpers
  // do so by capturing values and shared pointers and by returning once their channel closes.
  thread->detach();
}

void start_level_forwarder(const shell::AppHandle& app, const std::string& session_id, util::Receiver<float> levels,
                           bool web_pill, std::shared_ptr<HudHost> hud, std::shared_ptr<TakeGates> gates,
                           std::shared_ptr<audio::mic_volume::LevelFeed> feed) {
  auto shared_levels = std::make_shared<util::Receiver<float>>(std::move(levels));
  start_helper("level-forwarder", session_id,
               [app, session_id, shared_levels, web_pill, hud, gates, feed] {
                 // Lives inside the thread body, so each take begins with a fresh voice check.
                 level_forward::VoiceCheck voice;
                 // The condition tests whether a level arrived, not its value: a level of 0.0 is
                 // still forwarded, and the loop ends when the channel closes.
                 while (auto level = shared_levels->recv()) {
                   hud->set_pill_level(level_forward::pill_level(*level));
                   feed->offer(*level);  // never waits; dropped while automatic control is off
                   // The web HUD gets the level as measured; only the native pill is clamped.
                   if (web_pill) (void)app.emit_to(kHudWindow, kAudioLevelEvent, *level);
                   if (voice.offer(*level, Clock::now())) gates->take_voiced(session_id);
                 }
                 // Runs after the last level, so the pill does not keep showing the level it had
                 // when the take ended.
                 hud->reset_pill();
               });
}

void refuse(TraceHost& trace, std::string_view word) { trace.finalize(fmt::format("aborted:{}", word)); }

}  // namespace

void start_mic_stop_watcher(const shell::AppHandle& app, TakeContext& take, const std::string& session_id,
                            util::Receiver<std::monostate> signals) {
  auto shared_signals = std::make_shared<util::Receiver<std::monostate>>(std::move(signals));
  // shared_from_this requires a context already owned by a shared pointer, as make_take_context
  // provides. The captured pointer keeps the context alive for as long as the watcher waits.
  start_helper("mic-stop-watch", session_id, [app, ctx = take.shared_from_this(), session_id, shared_signals] {
    // One signal stops the take; a channel closed without one means the take ended first.
    if (shared_signals->recv()) {
      util::log::info(kTarget, "session={} mic stop signal received (mic death or no sound); auto-stopping the dictation",
                      session_id);
      // The take can end, and another can begin, between the signal and this main-thread callback.
      // Passing the session id makes the stop fail in that case instead of cutting off the newer
      // take.
      app.run_on_main_thread([app, ctx, session_id] {
        if (!stop_and_transcribe_matching(app, *ctx, session_id, std::nullopt, EndedBy::AutoStop, std::nullopt)) {
          util::log::info(kTarget,
                          "session={} stale mic-death auto-stop skipped: a different session owns the recorder now",
                          session_id);
        }
      });
    }
  });
}


std::string_view ended_by_word(EndedBy by) {
  switch (by) {
    case EndedBy::Hotkey: return "hotkey";
    case EndedBy::PillX: return "pill_x";
    case EndedBy::Esc: return "esc";
    case EndedBy::Prompt: return "prompt";
    case EndedBy::AutoStop: return "auto_stop";
    case EndedBy::MinDuration: return "min_duration";
    case EndedBy::PillStop: return "pill_stop";
    case EndedBy::Other: return "other";
  }
  // Reached just by a value outside the enumerators, which a cast can produce. The switch has no
  // default, so a compiler can warn when a new enumerator lacks its word.
  return "other";
}

void on_main_hotkey_from(const shell::AppHandle& app, TakeContext& ctx, EndedBy ended_by, PressStamp press) {
  // Checked before the recorder phase, so while a recording owns the capture a press goes to the
  // gates and neither starts nor stops a dictation.
  if (dictation::capture_owner::current() == dictation::capture_owner::Owner::Recording) {
    ctx.services.gates->meeting_press(app);
    return;
  }
  main_hotkey_arm(app, ctx, ctx.state->recorder(), ended_by, press);
}

void main_hotkey_arm(const shell::AppHandle& app, TakeContext& ctx, core::state::RecorderState phase, EndedBy ended_by,
                     PressStamp press) {
  // The phase may be out of date by the time it is acted on. That is tolerated because try_start
  // and the claim in stop_and_transcribe_matching decide again; a losing press changes nothing in
  // the recorder.
  switch (phase) {
    case core::state::RecorderState::Idle: begin_recording(app, ctx, press); return;
    case core::state::RecorderState::Listening:
      stop_and_transcribe_matching(app, ctx, std::nullopt, std::nullopt, ended_by, press);
      return;
    case core::state::RecorderState::Transcribing: util::log::debug(kTarget, "hotkey ignored: already transcribing"); return;
  }
}

// Every return before try_start succeeds leaves the recorder untouched. After that point a failure
// has to go through cancel_session, or the recorder would stay in the new session. The trace
// begins first so that each refusal has a trace to finalize.
void begin_recording(const shell::AppHandle& app, TakeContext& ctx, PressStamp press) {
  const auto& services = ctx.services;
  auto& trace = *services.trace;
  auto& gates = *services.gates;
  auto& hud = *services.hud;
  trace.begin();

  if (gates.calibration_active()) {
    core::events::emit_error(app, kCalibrationCode, kCalibrationMessage);
    return refuse(trace, kCalibrationCode);
  }
  if (gates.feedback_recording()) {
    core::events::emit_error(app, kFeedbackCode, kFeedbackMessage);
    return refuse(trace, kFeedbackCode);
  }
  if (!gates.terms_current()) {
    util::log::info(kTarget, "dictation refused: terms not agreed (need {})", gates.terms_version());
    auto gates_ptr = services.gates;
    (void)app.run_on_main_thread([app, gates_ptr] { gates_ptr->show_terms_reprompt(app); });
    // The reprompt is queued for every refusal on terms, while the error event is added when an
    // older agreement is on file.
    if (gates.older_terms_on_file()) core::events::emit_error(app, kTermsCode, kTermsMessage);
    return refuse(trace, kTermsCode);
  }
  const auto& engine = services.engine;
  if (engine->is_down()) {
    core::events::emit_error(app, kEngineDeadCode, kEngineDeadMessage);
    services.telemetry->record_dictation_outcome(DictationOutcome::Failed, std::nullopt, std::nullopt);
    services.telemetry->record_error(kEngineDeadCode, std::nullopt);
    return refuse(trace, kEngineDeadCode);
  }
  trace.span("guards_done");
  if (auto age = hud.last_pong_age()) {
    util::log::info(kTarget, "hud: last pong {}ms before this press", age->count());
  } else {
    util::log::info(kTarget, "hud: no pong received yet at this press");
  }

  // Warm the model before the last checks, so a start refused below still warms it.
  spawn_prewarm(ctx, engine->http_address(), hud.record_generation());
  trace.span("prewarm_spawned");

  // Claimed before the recorder is touched, so a busy capture leaves its phase alone. This refusal
  // and the next finalize the trace with a word but emit no error event.
  auto lease = dictation::capture_owner::claim(dictation::capture_owner::Owner::Dictation);
  if (!lease) return refuse(trace, "capture_busy");
  auto session = ctx.state->try_start();
  if (!session) return refuse(trace, "start_race");
  // Read after try_start has succeeded, so a press that loses the race cannot replace the settings
  // of the take that won.
  ctx.take_settings.set(read_take_settings(ctx.config));
  trace.bind_session(*session);
  trace.span("session_minted");
  gates.take_started(*session, press);

  // Levels have room for 8 values; the stop channel has room for one, which is enough because its
  // watcher reads a single signal.
  auto [level_tx, level_rx] = util::make_bounded<float>(8);
  auto [stop_tx, stop_rx] = util::make_bounded<std::monostate>(1);
  hud.reset_pill();
  auto mirror = services.mirror->start_for(*session);
  std::optional<audio::StartHandle> handle = ctx.audio->start_async(std::move(level_tx), std::move(stop_tx), std::move(mirror));
  // No sender may stay behind in this function: the helpers leave their loops when the channel
  // closes, which needs every sending end gone.
  level_tx.reset();
  stop_tx.reset();
  trace.span("audio_start_requested");

  // The front application is read before the HUD is prepared, so nothing the HUD does can alter
  // the answer. All of this, including the state event, comes before the blocking wait, so the
  // interface need not wait for the input to open.
  ctx.target_app.set(capture_front(*ctx.platform));
  util::log::info(kTarget, "session={} listening", *session);
  hud.prepare_record(app);
  core::events::emit_state(app, *ctx.state);
  trace.span("state_emitted");
  auto trace_ptr = services.trace;
  (void)app.run_on_main_thread([trace_ptr] { trace_ptr->span("state_event_main_dequeued"); });

  // Stands as the result when start_async returned no handle, so that case takes the same failure
  // path as an input that did not open.
  audio::Ack started = std::unexpected(ClientError::audio("audio thread is gone"));
  if (handle) {
    // Two waits in a fixed order: the transport answer tells the HUD what to show while the input
    // opens, and the second wait, which consumes the handle, gives the final result.
    show_waiting_at_start(app, handle->transport.wait(), hud);
    started = std::move(*handle).wait();
  }
  if (started) {
    trace.span("audio_started");
    // The helpers start once the input is open. On failure the receivers are instead destroyed
    // with this function and no helper thread exists to clean up.
    start_mic_stop_watcher(app, ctx, *session, std::move(stop_rx));
    start_level_forwarder(app, *session, std::move(level_rx), hud.web_pill(), services.hud, services.gates,
                          ctx.level_feed);
    schedule_auto_stop(app, ctx, *session);
    return;
  }
  refuse(trace, kAudioStartFailedCode);
  // The recorder is returned to idle before the error is reported and before the closing
  // emit_state, so that event does not announce a take that never ran.
  cancel_session(app, ctx);
  hud.hide_record_standin(app);
  // A missing microphone has its own code and fixed message; any other error shares one code and
  // shows its own text. The code chosen here also goes to the failure sound and to telemetry.
  const bool no_mic = started.error().kind == ClientError::Kind::NoMicrophone;
  const std::string_view code = no_mic ? kNoMicrophoneCode : kAudioStartFailedCode;
  core::events::emit_error(app, code, no_mic ? std::string(kNoMicrophoneMessage) : started.error().display());
  if (ctx.platform->system_tools) play_failure_sound(*ctx.platform->system_tools, services.failure_sound, code);
  services.telemetry->record_dictation_outcome(DictationOutcome::Failed, std::nullopt, std::nullopt);
  services.telemetry->record_error(code, std::nullopt);
  core::events::emit_state(app, *ctx.state);
}

bool stop_and_transcribe_matching(const shell::AppHandle& app, TakeContext& ctx,
                                  const std::optional<std::string>& session_id, std::optional<uint32_t> segment,
                                  EndedBy ended_by, PressStamp press) {
  std::optional<core::state::Finished> finished;
  // The segment counts just when a session id comes with it; a segment alone is ignored. Hotkey
  // and HUD stops pass neither, while the microphone watcher passes the session.
  if (session_id && segment) {
    finished = ctx.state->try_finish_listening_segment(*session_id, *segment);
  } else {
    finished = ctx.state->try_finish_listening_matching(session_id);
  }
  // The claim comes before every side effect: a caller that finds nothing to finish returns here
  // without ending the take at the gates, touching the HUD or queuing a clip.
  if (!finished) return false;
  const auto& services = ctx.services;
  services.gates->take_ended(finished->session_id, static_cast<uint8_t>(ended_by), press);

  ClipRole role = ClipRole::press();
  const auto snapshot = ctx.state->snapshot();
  const uint32_t live_segment = ctx.state->segment();
  // Decides whether this clip closes a take already divided into segments. Stopped in segment 1 it
  // stays a press clip; stopped in segment 3 it becomes final_clip with the session id and 3. The
  // session comparison keeps a segment number of another session from being applied to this clip.
  if (snapshot.state != core::state::RecorderState::Idle && snapshot.session_id == finished->session_id &&
      live_segment >= 2) {
    role = ClipRole::final_clip(finished->session_id, live_segment);
  }
  services.hud->hide_record_standin(app);
  services.trace->span("stop_entry");
  util::log::info(kTarget, "session={} stop after {}ms", finished->session_id, finished->elapsed_ms);
  core::events::emit_state(app, *ctx.state);

  // The job outlives this call, so it and its callback hold the context by shared pointer rather
  // than by the reference passed in.
  auto shared = ctx.shared_from_this();
  ClipJob job{app, shared, finished->session_id, finished->elapsed_ms, std::nullopt, std::move(role), nullptr,
              [app, shared](core::state::SessionOutcome outcome) {
                // Ends the session before emitting, so the event shows the recorder as it is
                // afterwards; end_session itself emits nothing.
                end_session(app, *shared, std::move(outcome));
                core::events::emit_state(app, *shared->state);
              },
              ctx.take_settings.take()};
  spawn_clip_pipeline(std::move(job));
  return true;
}

void end_session(const shell::AppHandle& /*app*/, TakeContext& ctx, core::state::SessionOutcome outcome) {
  // A value returned by finish_session is reported to telemetry as a guard failure and does not
  // interrupt the ending. The paste chord is reconciled in either case.
  if (auto earlier = ctx.state->finish_session(std::move(outcome))) {
    ctx.services.telemetry->record_guard_failure(*earlier);
  }
  ctx.services.gates->reconcile_paste_chord();
}

void finish_clip(const shell::AppHandle& app, TakeContext& ctx, const ClipRole& role, core::state::SessionOutcome outcome) {
  // For a role that fails this test the session keeps running, the outcome is dropped and no state
  // is emitted.
  if (!role.is_press_clip()) return;
  end_session(app, ctx, std::move(outcome));
  core::events::emit_state(app, *ctx.state);
}

void cancel_session(const shell::AppHandle& /*app*/, TakeContext& ctx) {
  // Unlike end_session, this may be called when the recorder is already idle: finishing is skipped
  // and the paste chord is still reconciled. Callers emit the state themselves, as the failed
  // start does.
  if (!ctx.state->is_idle()) {
    if (auto earlier = ctx.state->finish_session(core::state::SessionOutcome::nothing())) {
      ctx.services.telemetry->record_guard_failure(*earlier);
    }
  }
  ctx.services.gates->reconcile_paste_chord();
}

void schedule_auto_stop(const shell::AppHandle& app, TakeContext& ctx, const std::string& session_id) {
  ctx.services.segments->schedule_timer(app, session_id);
}

void start_recording(const shell::AppHandle& app, TakeContext& ctx) {
  util::log::info(kTarget, "hud: start_recording command invoked");
  // Focus is given back before the phase is checked, so it also happens when the command is then
  // ignored. The same holds for the stop command.
  ctx.services.hud->return_focus(app);
  if (!ctx.state->is_idle()) {
    util::log::debug(kTarget, "start_recording ignored: not idle");
    return;
  }
  begin_recording(app, ctx, std::nullopt);
}

void stop_recording(const shell::AppHandle& app, TakeContext& ctx) {
  util::log::info(kTarget, "hud: stop_recording command invoked");
  ctx.services.hud->return_focus(app);
  // An early exit for the log. The take can still end after this check, and then the claim inside
  // the stop call returns false and nothing happens.
  if (ctx.state->recorder() != core::state::RecorderState::Listening) {
    util::log::debug(kTarget, "stop_recording ignored: not listening");
    return;
  }
  stop_and_transcribe_matching(app, ctx, std::nullopt, std::nullopt, EndedBy::PillStop, std::nullopt);
}

void toggle_recording(const shell::AppHandle& app, TakeContext& ctx) {
  util::log::info(kTarget, "hud: toggle_recording command invoked");
  ctx.services.hud->return_focus(app);
  // Uses the hotkey's route, so a recording that owns the capture receives the toggle as a press.
  // EndedBy::Other matters just when the toggle stops a listening take.
  on_main_hotkey_from(app, ctx, EndedBy::Other, std::nullopt);
}

}  // namespace brindor::dictation
