/*
 * Starts, restarts and watches the sidecar child, and turns each result into a status event plus a
 * call to the host. Restart requests pass through the deferral, which either lets them run under
 * sidecar_op_ or leaves them to the last model download's end; follow-ups that must see a real
 * restart are then parked in owed_after_restart_. Idle requests first collect in owed_, where a
 * single task waits for the recorder and serves them in batches. When a readiness wait gives up, a
 * timer chain keeps looking at the same child, identified by its generation, until it answers,
 * ends or is replaced.
 */
#include "inference/supervisor.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/events.h"
#include "core/secrets.h"
#include "inference/endpoints.h"
#include "util/json.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::inference {

namespace {

constexpr std::string_view kTarget = "brindor::inference";
constexpr std::string_view kRestartReason = "restart_inference";
constexpr std::string_view kRestartingMessage = "restarting";
// The placeholder takes an error text: "port busy" becomes "port busy. Check 'View Logs' from the
// tray menu."
constexpr std::string_view kTrayLogsHint = "{}. Check 'View Logs' from the tray menu.";
constexpr std::string_view kDetailsLogsHint = "{}. Check 'View Logs' for details.";
constexpr std::string_view kApplyingSettings = "applying settings";
constexpr std::string_view kSaveRestartFailed = "restart inference: {}";
constexpr std::string_view kSaveNotReady = "inference did not become ready: {}";
constexpr std::string_view kStoppedMessage = "Transcription stopped. Use the tray menu to restart it.";
constexpr uint8_t kOccasionLaunch = 0;
constexpr uint8_t kOccasionRestart = 1;
constexpr uint8_t kOccasionRespawn = 2;
// Only a guard against a recorder change that emitted no event.
constexpr auto kIdleRecheck = std::chrono::seconds(1);

std::string exit_text(const SupervisionOutcome& outcome) {
  return outcome.exit ? outcome.exit->debug() : std::string("Exited(0)");
}

}  // namespace

// ---------------------------------------------------------------------------
// Deferral while model downloads run

void RestartDeferral::download_started() { active_downloads_.fetch_add(1); }

// The compare-exchange loop keeps the count from wrapping below zero when an end has no start.
// With two downloads, the first end moves 2 to 1 and answers false; the second moves 1 to 0 and
// takes the pending mark. The exchange reads and clears the mark in one step, so just one party
// can win it.
bool RestartDeferral::download_ended() {
  uint64_t count = active_downloads_.load();
  do {
    if (count == 0) return false;  // an end without a start
  } while (!active_downloads_.compare_exchange_weak(count, count - 1));
  if (count != 1) return false;
  return restart_pending_.exchange(false);
}

// The mark is stored before the second read on purpose. Suppose the count was 1 at the first read
// and the download ends before the store: its end finds no mark, so without the recheck nobody
// would restart. Here the second read sees 0 and the caller takes the mark itself. If the ending
// download took it first, the exchange answers false and that download's end restarts.
bool RestartDeferral::restart_now_or_defer() {
  if (active_downloads_.load() == 0) return true;
  restart_pending_.store(true);
  if (active_downloads_.load() != 0) {
    util::log::info(kTarget, "inference: restart deferred until model download finishes");
    return false;
  }
  // The last download ended between the two reads: whoever takes the mark restarts.
  return restart_pending_.exchange(false);
}

// ---------------------------------------------------------------------------
// The supervisor

Supervisor::Supervisor(shell::AppHandle app, std::shared_ptr<InferenceProcess> sidecar,
                       std::shared_ptr<util::Runtime> runtime, std::shared_ptr<SupervisorHost> host,
                       EnvBuilder build_env, std::shared_ptr<const core::state::AppState> recorder)
    : app_(app),
      sidecar_(std::move(sidecar)),
      runtime_(runtime),
      host_(std::move(host)),
      build_env_(std::move(build_env)),
      recorder_(std::move(recorder)) {
  sidecar_->attach_runtime(runtime);
  if (!recorder_) return;
  // The listener holds the gate weakly, so it does nothing once the supervisor is gone. Notifying
  // under the gate's mutex closes the gap between a waiter's idle check and its wait: the waiter
  // holds the mutex across both, so the signal cannot fall in between.
  app.listen(std::string(core::events::kStateChanged), [gate = std::weak_ptr<IdleGate>(gate_)](const shell::Event&) {
    if (auto held = gate.lock()) {
      std::lock_guard lock(held->mu);
      held->changed.notify_all();
    }
  });
}

// The runtime is held weakly and may already be gone; a named thread then carries the task. It is
// detached because nothing joins it, so tasks must keep what they use alive, which the callers do
// by capturing a shared pointer to the supervisor.
void Supervisor::spawn_task(std::function<void()> task) {
  if (auto rt = runtime_.lock()) {
    rt->spawn_blocking(std::move(task));
    return;
  }
  auto thread = util::spawn_named("sidecar-supervise", std::move(task));
  if (thread) thread->detach();
}

void Supervisor::emit_inference_status(std::string_view status, std::optional<std::string> message) {
  util::OrderedJson payload;
  payload["status"] = std::string(status);
  // The message key is present in every payload, as null when there is no text, so a listener can
  // read it without testing for it.
  payload["message"] = message ? util::OrderedJson(*message) : util::OrderedJson(nullptr);
  if (auto app = app_.lock()) app->emit(kInferenceStatusEvent, std::move(payload));
  if (host_) host_->inference_status_shown(status, message);
}

void Supervisor::install_exit_monitor() {
  // The supervisor owns the sidecar, so a strong capture in a callback handed to the sidecar could
  // keep both alive in a cycle.
  std::weak_ptr<Supervisor> weak = weak_from_this();
  InferenceProcess::install_exit_monitor(sidecar_, [weak](const SupervisionOutcome& outcome) {
    if (auto self = weak.lock()) self->report_supervision(outcome);
  });
}

void Supervisor::start_inference_async() {
  // The environment is built on the calling thread, before the task is queued, so the spawn in
  // launch_start finds it in place.
  sidecar_->set_env(build_env_());
  spawn_task([self = shared_from_this()] { self->launch_start(); });
}

void Supervisor::launch_start() {
  emit_inference_status(kStatusStarting);
  sidecar_->reclaim_orphan_port();
  std::expected<void, InferenceError> spawned;
  {
    // The sidecar's operation lock covers the spawn alone and is released before the readiness
    // wait, which can be long.
    auto ops = sidecar_->lock_ops();
    spawned = sidecar_->spawn_locked(ops);
  }
  if (!spawned) {
    util::log::error(kTarget, "inference spawn: {}", spawned.error().display());
    emit_inference_status(kStatusDown, spawned.error().display());
    return;
  }
  // Taken before the wait, so that a late watch measures from when waiting began and not from when
  // it gave up.
  const auto waited_from = std::chrono::steady_clock::now();
  auto ready = sidecar_->wait_ready();
  if (!ready) {
    util::log::error(kTarget, "inference: {}", ready.error().display());
    emit_inference_status(kStatusDown, fmt::format(fmt::runtime(kTrayLogsHint), ready.error().display()));
    // The child may still be loading when the wait gives up, so "down" is provisional here: the
    // watch emits "running" if it answers later. A failed spawn has no such follow-up and returns
    // earlier.
    watch_late_start(kOccasionLaunch, waited_from);
    return;
  }
  util::log::info(kTarget, "inference: ready, dictation enabled");
  emit_inference_status(kStatusRunning);
  if (host_) host_->spawn_onboarding_reconcile(kOccasionLaunch);
}

// The caller holds sidecar_op_, and the environment must already be set, because this method
// spawns with whatever the sidecar holds.
std::expected<void, std::string> Supervisor::respawn_sidecar_locked(std::string_view reason) {
  emit_inference_status(kStatusStarting, std::string(kRestartingMessage));
  std::expected<void, InferenceError> spawned;
  {
    // Readiness waiters must not take the old child's port for the new child.
    auto restart = sidecar_->begin_restart();
    sidecar_->shutdown();
    {
      auto ops = sidecar_->lock_ops();
      spawned = sidecar_->spawn_locked(ops);
    }
    // The restarting mark covers only the swap from old child to new one; it is lowered before
    // this method starts its own readiness wait.
    restart.end();
  }
  if (!spawned) {
    const std::string text = spawned.error().display();
    util::log::error(kTarget, "{}: spawn failed: {}", reason, text);
    emit_inference_status(kStatusDown, text);
    return std::unexpected(fmt::format("spawn: {}", text));
  }
  const auto waited_from = std::chrono::steady_clock::now();
  auto ready = sidecar_->wait_ready();
  if (!ready) {
    const std::string text = ready.error().display();
    util::log::error(kTarget, "{}: not ready: {}", reason, text);
    emit_inference_status(kStatusDown, fmt::format(fmt::runtime(kDetailsLogsHint), text));
    watch_late_start(kOccasionRestart, waited_from);
    return std::unexpected(fmt::format("not ready: {}", text));
  }
  util::log::info(kTarget, "inference: ready after {}", reason);
  emit_inference_status(kStatusRunning);
  if (host_) host_->spawn_onboarding_reconcile(kOccasionRestart);
  return {};
}

std::expected<void, std::string> Supervisor::respawn_on_engine_locked(const std::optional<std::string>& model_key,
                                                                      std::string_view reason) {
  sidecar_->set_env(with_model(build_env_(), model_key));
  return respawn_sidecar_locked(reason);
}

std::expected<void, std::string> Supervisor::restart_inference_now() { return restart_or_owe({}); }

// Follow-ups run after the lock is released: the mutex is not recursive, so one that asked for
// another restart would otherwise block on its own thread. The caller's own run first, then those
// owed from earlier deferrals, all with the same result.
Supervisor::RestartResult Supervisor::restart_or_owe(std::vector<AfterRestart> made) {
  RestartResult restarted;
  std::vector<AfterRestart> owed;
  {
    std::lock_guard op(sidecar_op_);
    if (!deferral_.restart_now_or_defer()) {
      // Parking happens while sidecar_op_ is still held. Even if an ending download has already
      // spawned its restart, that restart must wait for this lock and so finds these follow-ups
      // when it takes the owed list.
      for (auto& after : made) owe_after_restart(std::move(after));
      // A deferral answers success, so a caller cannot tell from the result alone whether the
      // restart has happened yet.
      return {};
    }
    util::log::info(kTarget, "inference: user-requested restart");
    sidecar_->set_env(build_env_());
    restarted = respawn_sidecar_locked(kRestartReason);
    owed = take_owed_after_restart();
  }
  for (auto& after : made) {
    if (after) after(restarted);
  }
  // Called without a test for emptiness because owe_after_restart keeps empty functions out of the
  // list.
  for (auto& after : owed) after(restarted);
  return restarted;
}

Supervisor::RestartResult Supervisor::restart_for_settings_save(AfterRestart after) {
  RestartResult restarted;
  std::vector<AfterRestart> owed;
  {
    std::lock_guard op(sidecar_op_);
    if (!deferral_.restart_now_or_defer()) {
      owe_after_restart(std::move(after));
      return {};
    }
    restarted = respawn_for_settings_locked();
    owed = take_owed_after_restart();
  }
  if (after) after(restarted);
  for (auto& owed_after : owed) owed_after(restarted);
  return restarted;
}

// Differs from respawn_sidecar_locked in building the environment itself, after the shutdown, in
// its message texts, and in not asking the host for an onboarding reconcile. The caller holds
// sidecar_op_.
Supervisor::RestartResult Supervisor::respawn_for_settings_locked() {
  std::expected<void, InferenceError> spawned;
  {
    // Lowered again at scope end, also when this is left early.
    auto restart = sidecar_->begin_restart();
    sidecar_->shutdown();
    sidecar_->set_env(build_env_());
    emit_inference_status(kStatusStarting, std::string(kApplyingSettings));
    {
      auto ops = sidecar_->lock_ops();
      spawned = sidecar_->spawn_locked(ops);
    }
    restart.end();
  }
  if (!spawned) {
    const std::string text = spawned.error().display();
    util::log::error(kTarget, "inference spawn after save: {}", text);
    emit_inference_status(kStatusDown, text);
    return std::unexpected(fmt::format(fmt::runtime(kSaveRestartFailed), text));
  }
  const auto waited_from = std::chrono::steady_clock::now();
  auto ready = sidecar_->wait_ready();
  if (!ready) {
    const std::string text = ready.error().display();
    util::log::error(kTarget, "inference: not ready after save: {}", text);
    emit_inference_status(kStatusDown, fmt::format(fmt::runtime(kTrayLogsHint), text));
    // No occasion is passed, so a late answer emits "running" without a reconcile, just as the
    // success path below does.
    watch_late_start(std::nullopt, waited_from);
    return std::unexpected(fmt::format(fmt::runtime(kSaveNotReady), text));
  }
  util::log::info(kTarget, "inference: ready after settings save");
  emit_inference_status(kStatusRunning);
  return {};
}

void Supervisor::owe_after_restart(AfterRestart after) {
  if (after) owed_after_restart_.push_back(std::move(after));
}

// Swapping empties the member while sidecar_op_ is held and lets the caller run the functions
// after releasing it. Each follow-up is thereby handed over once.
std::vector<Supervisor::AfterRestart> Supervisor::take_owed_after_restart() {
  std::vector<AfterRestart> owed;
  owed.swap(owed_after_restart_);
  return owed;
}

std::expected<void, std::string> Supervisor::set_keep_warm_plugged(bool enabled) {
  if (core::secrets::load().inference.keep_warm_plugged == enabled) return {};
  auto saved = core::secrets::update([enabled](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
    doc.inference.keep_warm_plugged = enabled;
    doc.inference.keep_warm_chosen = true;
    return {};
  });
  if (!saved) return std::unexpected(saved.error().message);
  util::log::info(kTarget, "keepwarm: set to {}; restarting inference", enabled);
  // The save has succeeded by now, so the method answers success; a restart that fails later shows
  // up in the log and the status event, not in this result.
  spawn_task([self = shared_from_this()] {
    if (auto restarted = self->restart_inference_now(); !restarted) {
      util::log::error(kTarget, "keepwarm: inference restart failed: {}", restarted.error());
    }
  });
  return {};
}

// The idle check and the wait share the gate's mutex, which the listener also takes to notify. The
// timed wait returns to the check at least about once a second, even without a notification.
void Supervisor::wait_until_recorder_idle() {
  if (!recorder_) return;
  std::unique_lock lock(gate_->mu);
  while (!recorder_->is_idle()) gate_->changed.wait_for(lock, kIdleRecheck);
}

void Supervisor::restart_when_idle(AfterRestart after) { queue_idle_restart({std::move(after), false}); }

void Supervisor::queue_idle_restart(IdleRequest request) {
  {
    std::lock_guard lock(idle_mu_);
    // The request is added and the runner flag tested under one lock. The runner clears the flag
    // under that same lock, and only when the list is empty, so a request either reaches a live
    // runner or starts a new one.
    owed_.push_back(std::move(request));
    if (idle_runner_) return;  // the waiting task serves this one too
    idle_runner_ = true;
  }
  spawn_task([self = shared_from_this()] { self->run_idle_restarts(); });
}

// The batch is taken after the wait, so requests that arrive during it are included. If A and B
// arrive while a take is running and C arrives during the restart, the first restart serves A and
// B and the next round serves C. The task ends when a round finds the list empty.
void Supervisor::run_idle_restarts() {
  for (;;) {
    if (recorder_ && !recorder_->is_idle()) util::log::info(kTarget, "inference: restart held until the take ends");
    wait_until_recorder_idle();
    std::vector<IdleRequest> served;
    {
      std::lock_guard lock(idle_mu_);
      if (owed_.empty()) {
        idle_runner_ = false;
        return;
      }
      served.swap(owed_);
    }
    std::vector<AfterRestart> made;
    for (auto& request : served) {
      // Follow-ups that need a real restart go into restart_or_owe, which may park them. The
      // others are answered below as soon as it returns, with success if the restart was deferred.
      if (request.after_restart_made) made.push_back(std::move(request.after));
    }
    const RestartResult restarted = restart_or_owe(std::move(made));
    for (auto& request : served) {
      if (!request.after_restart_made && request.after) request.after(restarted);
    }
  }
}

// The follow-up can sit in the supervisor's own lists, so it holds the supervisor weakly to avoid
// a cycle. It removes the file even after a failed restart, since the respawn shuts the old child
// down before it tries to spawn.
void Supervisor::history_off_restart_sidecar() {
  std::weak_ptr<Supervisor> weak = weak_from_this();
  auto after = [weak](const RestartResult& restarted) {
    if (!restarted) util::log::error(kTarget, "privacy: sidecar restart after History off failed: {}", restarted.error());
    if (auto self = weak.lock(); self && self->host_) self->host_->remove_snippet_near_misses();
  };
  queue_idle_restart({std::move(after), true});
}

void Supervisor::model_download_started() { deferral_.download_started(); }

bool Supervisor::model_download_ended() {
  if (!deferral_.download_ended()) return false;
  util::log::info(kTarget, "inference: running restart deferred by model download");
  // The restart goes back through the deferral, so if another download has started by the time it
  // runs, it is put off again together with its owed follow-ups.
  spawn_task([self = shared_from_this()] {
    if (auto restarted = self->restart_inference_now(); !restarted) {
      util::log::error(kTarget, "inference: deferred restart failed: {}", restarted.error());
    }
  });
  return true;
}

bool Supervisor::report_supervision(const SupervisionOutcome& outcome) {
  using Kind = SupervisionOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Suppressed:
      util::log::warn(kTarget, "inference: sidecar down after {}; auto-respawn guard tripped, awaiting a user restart",
                      exit_text(outcome));
      emit_inference_status(kStatusDown, std::string(kStoppedMessage));
      return true;
    case Kind::Attempted:
      // Two separate tests: the first asks whether the recovery has a result at all, the second
      // whether that result is a success. A missing result is reported as "unknown".
      if (outcome.result && *outcome.result) {
        util::log::info(kTarget, "inference: auto-respawned after {}; serving again", exit_text(outcome));
        emit_inference_status(kStatusRunning);
        if (host_) host_->spawn_onboarding_reconcile(kOccasionRespawn);
      } else {
        const std::string text = outcome.result ? outcome.result->error().display() : std::string("unknown");
        util::log::error(kTarget, "inference: auto-respawn after {} never became ready: {}", exit_text(outcome), text);
        emit_inference_status(kStatusDown, fmt::format(fmt::runtime(kTrayLogsHint), text));
        // Only a child that was not ready in time is worth another look; for other errors the
        // "down" status stands. The watch counts from now.
        if (outcome.result && outcome.result->error().kind == InferenceError::Kind::NotReady) {
          watch_late_start(kOccasionRespawn, std::chrono::steady_clock::now());
        }
      }
      return true;
    case Kind::OwnedElsewhere:
      util::log::info(kTarget,
                      "inference: failure attributed to a sidecar exit ({}) whose recovery another path owns (the exit "
                      "monitor, or the kill on the client's word)",
                      exit_text(outcome));
      return true;
    case Kind::StoodDown:
      util::log::info(kTarget, "inference: auto-respawn after {} superseded by a deliberate restart or shutdown",
                      exit_text(outcome));
      return true;
    case Kind::StillRunning:
    case Kind::NoChild:
      return false;
  }
  return false;
}

void Supervisor::set_late_watch_pacing(LateWatchPacing pacing) {
  std::lock_guard lock(pacing_mu_);
  pacing_ = pacing;
}

Supervisor::LateWatchPacing Supervisor::late_watch_pacing() const {
  std::lock_guard lock(pacing_mu_);
  return pacing_;
}

void Supervisor::watch_late_start(std::optional<uint8_t> occasion, std::chrono::steady_clock::time_point since) {
  // No child: its exit has a path of its own.
  if (auto generation = sidecar_->child_generation()) {
    schedule_late_look(*generation, occasion, since, late_watch_pacing().first);
  }
}

// The timer callback holds both the supervisor and the runtime weakly, so a pending look keeps
// neither alive. If either is gone when the timer fires, the chain simply ends.
void Supervisor::schedule_late_look(uint64_t generation, std::optional<uint8_t> occasion,
                                    std::chrono::steady_clock::time_point since, std::chrono::milliseconds pause) {
  auto rt = runtime_.lock();
  if (!rt) return;
  std::weak_ptr<Supervisor> weak = weak_from_this();
  std::weak_ptr<util::Runtime> weak_rt = rt;
  rt->run_after(pause, [weak, weak_rt, generation, occasion, since, pause] {
    // The look may wait on the port: off the loop.
    if (auto held_rt = weak_rt.lock()) {
      held_rt->spawn_blocking([weak, generation, occasion, since, pause] {
        if (auto self = weak.lock()) self->look_late(generation, occasion, since, pause);
      });
    }
  });
}

void Supervisor::look_late(uint64_t generation, std::optional<uint8_t> occasion,
                           std::chrono::steady_clock::time_point since, std::chrono::milliseconds pause) {
  // A restart, a shutdown or an exit took the child over; that path reports.
  if (sidecar_->is_closing() || sidecar_->child_generation() != generation) return;
  // A zero limit makes this a single look, not a wait; the repetition comes from the rescheduling
  // below.
  const bool ready = sidecar_->wait_until_ready(std::chrono::milliseconds(0), since);
  // Checked again because the look itself can notice that the child has exited. Claiming the exit
  // gives its recovery to one path; when the claim yields nothing, this look leaves without
  // reporting.
  if (sidecar_->child_generation() != generation) {
    // An exit this look collected is recovered as the exit monitor would have.
    if (auto exit = sidecar_->claim_last_exit(generation, generation)) {
      spawn_task([self = shared_from_this(), exit = *exit] {
        self->report_supervision(self->sidecar_->recover_after_exit(exit));
      });
    }
    return;
  }
  if (!ready) {
    // With the default pacing the pauses run 500 ms, 1 s, 2 s, 4 s, then 5 s each time, since
    // doubling 4 s would pass the cap. The cap is read afresh for each step, so a changed one also
    // applies to a watch already under way.
    schedule_late_look(generation, occasion, since, std::min(pause * 2, late_watch_pacing().cap));
    return;
  }
  util::log::info(kTarget, "inference: ready after the readiness wait gave up; dictation enabled");
  emit_inference_status(kStatusRunning);
  // This tests whether an occasion was given, not its value, so the launch occasion 0 still
  // triggers the reconcile.
  if (occasion && host_) host_->spawn_onboarding_reconcile(*occasion);
}

std::string Supervisor::probe_sidecar(std::string_view address, std::string_view path) {
  return endpoints::probe_text(address, path);
}

}  // namespace brindor::inference
