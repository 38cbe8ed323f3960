#pragma once
// The application's supervision of the sidecar: the start at launch, the
// restarts (each one serialised by the sidecar operation lock, and deferred
// while a model download runs), the keep-warm switch, the reports of the
// automatic recovery, and the "inference_status" event that tells the pages
// (and, through the host, the menu bar and the HUD) whether transcription is
// starting, running or down.
//
//   auto sup = std::make_shared<Supervisor>(app, ctx->sidecar, runtime, host, env_builder);
//   app.manage(sup);               // the restart commands find it here
//   sup->install_exit_monitor();   // before the first start
//   sup->start_inference_async();  // once, from the launch sequence
//
// Threads: every member may be called from any thread; the ones that answer
// a result (restart_inference_now, respawn_sidecar_locked) block until the
// sidecar is up or has failed, so call them from the runtime's blocking pool.
// Lock order: sidecar_op() before the sidecar's own operation lock.
//
// The sidecar's environment has one writer: the supervisor builds it from the settings for every start and
// respawn (respawn_on_engine_locked for an engine swap).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "inference/inference_process.h"
#include "inference/sidecar_env.h"
#include "shell/app.h"
#include "util/runtime.h"

namespace brindor::inference {

inline constexpr std::string_view kInferenceStatusEvent = "inference_status";
inline constexpr std::string_view kStatusStarting = "starting";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusDown = "down";

// What an inference status change and a finished start touch beyond the
// event; the application implements it over the tray, the HUD and setup.
class SupervisorHost {
 public:
  virtual ~SupervisorHost() = default;
  // After "inference_status" went out: the menu-bar status row and model
  // menu, the starting flag the model menu reads, and the HUD brought forward.
  virtual void inference_status_shown(std::string_view status, const std::optional<std::string>& message) = 0;
  // Occasion 0 after the launch start, 1 after a restart, 2 after an automatic respawn.
  virtual void spawn_onboarding_reconcile(uint8_t occasion) = 0;
  // The history text file the sidecar fed while History was on.
  virtual void remove_snippet_near_misses() = 0;
};

// Restarts asked for while model downloads run are made once, when the last
// download ends. The two counters are sequentially consistent atomics; the
// set-then-recheck of a request, paired with the decrement-then-take of the
// ending download, makes a restart asked for while the last download ends
// happen exactly once.
class RestartDeferral {
 public:
  void download_started();
  // True when this was the last download and a deferred restart is now owed
  // (the pending mark is taken).
  bool download_ended();
  // Called under the sidecar operation lock: true when the caller restarts
  // now; false when a running download will, or an ending one already took it.
  bool restart_now_or_defer();

  uint64_t active_downloads() const { return active_downloads_.load(); }
  bool restart_pending() const { return restart_pending_.load(); }

 private:
  std::atomic<uint64_t> active_downloads_{0};  // ACTIVE_DOWNLOADS
  std::atomic<bool> restart_pending_{false};   // RESTART_PENDING
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  using EnvBuilder = std::function<EnvList()>;

  using RestartResult = std::expected<void, std::string>;
  using AfterRestart = std::function<void(const RestartResult&)>;

  // `build_env` makes the environment of every start and restart (normally
  // build_inference_env over the platform's system facts). `recorder` is the
  // recorder whose takes a restart must not cut short ("state_changed" tells
  // when it changes); without one the recorder always counts as idle.
  Supervisor(shell::AppHandle app, std::shared_ptr<InferenceProcess> sidecar, std::shared_ptr<util::Runtime> runtime,
             std::shared_ptr<SupervisorHost> host, EnvBuilder build_env,
             std::shared_ptr<const core::state::AppState> recorder = nullptr);

  const std::shared_ptr<InferenceProcess>& sidecar() const { return sidecar_; }

  // SIDECAR_OP: serialises the lifecycle operations that must not overlap
  // (restarts, the settings save's restart, model downloads, the paste-chord
  // retry). Held across waits.
  std::mutex& sidecar_op() { return sidecar_op_; }

  // Installs report_supervision as the sidecar's exit reporter.
  void install_exit_monitor();

  // The launch start: environment, port reclaim, spawn, readiness, with
  // "starting" then "running" or "down". Returns at once.
  void start_inference_async();

  // Shutdown, spawn and readiness in one step, with the environment the
  // sidecar holds. Errors: "spawn: {}", "not ready: {}".
  std::expected<void, std::string> respawn_sidecar_locked(std::string_view reason);
  // The same with a freshly built environment pinned to `model_key` (the
  // saved selection without one); the environment's only other writer.
  std::expected<void, std::string> respawn_on_engine_locked(const std::optional<std::string>& model_key,
                                                            std::string_view reason);

  // A restart with a freshly built environment, deferred while a model
  // download runs. The entry of every caller that changed something the
  // sidecar reads.
  std::expected<void, std::string> restart_inference_now();

  // The settings save's restart: under SIDECAR_OP (deferred while a model
  // download runs, which answers success), the restarting flag raised around
  // the shutdown, a freshly built environment, "starting" with "applying
  // settings", the start and the readiness wait, then "running" or "down".
  // `after` runs once the restart is made, whatever its result; a deferred
  // one runs after the restart the last download's end makes.
  // Errors: "restart inference: {}", "inference did not become ready: {}".
  RestartResult restart_for_settings_save(AfterRestart after = {});

  // Saves [inference] keep_warm_plugged and restarts in the background; no
  // change, no save and no restart when the value is already stored.
  std::expected<void, std::string> set_keep_warm_plugged(bool enabled);

  // Blocks while the recorder is listening or transcribing.
  void wait_until_recorder_idle();

  // A restart that must not kill a dictation in flight: held while the
  // recorder listens or transcribes, made once it is idle, in the background.
  // Requests made while one waits join it (one restart for all); a request
  // made while a restart runs gets the next one. Each `after` runs with the
  // result of the restart that served it.
  void restart_when_idle(AfterRestart after);

  // After History was turned off: restarts once no take is in flight, then
  // removes the snippet near-miss file (after the restart a download deferred,
  // whatever its result).
  void history_off_restart_sidecar();

  // A model download's whole run is counted; the one that ends last runs a
  // restart asked for meanwhile (true when this end spawned it).
  void model_download_started();
  bool model_download_ended();
  const RestartDeferral& deferral() const { return deferral_; }
  RestartDeferral& deferral() { return deferral_; }

  // Logs the outcome and emits its status; false for StillRunning and NoChild.
  bool report_supervision(const SupervisionOutcome& outcome);

  // Emits "inference_status" {status, message} to every window, then tells the host.
  void emit_inference_status(std::string_view status, std::optional<std::string> message = std::nullopt);

  // A child that a readiness wait gave up on while it still runs is looked at
  // again, first after `first`, each pause twice the last up to `cap`, until
  // it answers ("running" then), ends or is replaced.
  struct LateWatchPacing {
    std::chrono::milliseconds first{500};
    std::chrono::milliseconds cap{5'000};
  };
  void set_late_watch_pacing(LateWatchPacing pacing);

  // One diagnostic GET of "http://{address}/{path}": the body whatever the
  // status, or a bracketed text saying why there is none.
  static std::string probe_sidecar(std::string_view address, std::string_view path);

 private:
  void spawn_task(std::function<void()> task);
  void launch_start();
  // After a readiness wait begun at `since` gave up: watches the child held
  // now; once it answers, "running" and, with an occasion, the onboarding
  // reconcile, as a wait that succeeded would have done.
  void watch_late_start(std::optional<uint8_t> occasion, std::chrono::steady_clock::time_point since);
  void schedule_late_look(uint64_t generation, std::optional<uint8_t> occasion,
                          std::chrono::steady_clock::time_point since, std::chrono::milliseconds pause);
  void look_late(uint64_t generation, std::optional<uint8_t> occasion, std::chrono::steady_clock::time_point since,
                 std::chrono::milliseconds pause);
  LateWatchPacing late_watch_pacing() const;
  void run_idle_restarts();
  struct IdleRequest {
    AfterRestart after;
    bool after_restart_made = false;  // waits for a deferred restart instead of answering at once
  };
  void queue_idle_restart(IdleRequest request);
  // A restart now, whose `made` follow-ups then run; while a download defers
  // it they are owed to the restart that comes.
  RestartResult restart_or_owe(std::vector<AfterRestart> made);
  RestartResult respawn_for_settings_locked();
  // Under SIDECAR_OP: follow-ups owed to the next restart made, and their hand-over.
  void owe_after_restart(AfterRestart after);
  std::vector<AfterRestart> take_owed_after_restart();

  // The wait for an idle recorder; shared with the "state_changed" listener.
  struct IdleGate {
    std::mutex mu;
    std::condition_variable changed;
  };

  // Weak: the shell manages the supervisor, so a strong handle would be a cycle.
  shell::WeakAppHandle app_;
  std::shared_ptr<InferenceProcess> sidecar_;
  std::weak_ptr<util::Runtime> runtime_;
  std::shared_ptr<SupervisorHost> host_;
  EnvBuilder build_env_;
  std::mutex sidecar_op_;
  RestartDeferral deferral_;
  std::vector<AfterRestart> owed_after_restart_;  // guarded by sidecar_op_
  std::shared_ptr<const core::state::AppState> recorder_;
  std::shared_ptr<IdleGate> gate_ = std::make_shared<IdleGate>();
  std::mutex idle_mu_;
  std::vector<IdleRequest> owed_;  // requests the next idle restart serves
  bool idle_runner_ = false;        // a task is waiting or restarting for them
  mutable std::mutex pacing_mu_;
  LateWatchPacing pacing_;
};

}  // namespace brindor::inference
