#pragma once
// The one handle on the speech-recognition sidecar: a child process in its
// own session, listening on a loopback port.
//
//   auto sidecar = std::make_shared<InferenceProcess>(bin, "127.0.0.1", 8765);
//   sidecar->attach_runtime(runtime);                    // where its tasks run
//   InferenceProcess::install_exit_monitor(sidecar, reporter);
//   sidecar->set_env(build_inference_env(facts));
//   { auto ops = sidecar->lock_ops(); sidecar->spawn_locked(ops); }
//   sidecar->wait_ready();                               // blocks up to 10 s
//   ...
//   sidecar->shutdown();                                 // blocks up to about 4 s
//
// Lifecycle: down (no child), starting (child held, not ready), ready (child
// held and answering on its own port). Every spawn and every shutdown raises
// the lifecycle generation; monitors and recoveries compare generations to
// stand down when a newer lifecycle action owns the sidecar.
//
// Threads: every operation may be called from any thread. The blocking ones
// (spawn_locked, wait_until_ready, shutdown, recover_after_exit, the port
// reclaim, kill_hung_child, probe_responsive) belong on the runtime's blocking
// pool or a thread of their own, never on the main thread of a page command.
// Lock order: the sidecar operation lock of the supervisor, then lock_ops(),
// then the child slot, then the last exit; the other cells are taken alone.
//
// Signals reach a child's process group only while that child has not been
// reaped, never a pid below 2, and never the application's own group.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "inference/sidecar_env.h"
#include "platform/posix/process.h"
#include "util/runtime.h"
#include "util/time.h"

namespace brindor::inference {

inline constexpr std::string_view kMissingBinPlaceholder = "/__merlow-inference-bin-missing__";
inline constexpr std::string_view kLogFileName = "inference.log";
inline constexpr std::string_view kTokenVariable = "BRINDOR_SIDECAR_TOKEN";
// The descriptor of the child's life line (platform/posix/process.h): the
// sidecar stops when it reaches end of file, so it never outlives us.
inline constexpr std::string_view kLifeLineVariable = "BRINDOR_SIDECAR_LIFE_FD";

struct InferenceError {
  enum class Kind { NotFound, SpawnFailed, NotReady };
  Kind kind;
  std::string detail;
  uint64_t seconds = 0;  // NotReady

  // "voice-server binary not found: {}", "spawn failed: {}", "server did not become ready within {}s".
  std::string display() const;
  bool operator==(const InferenceError&) const = default;
};

// How a child ended.
struct ExitKind {
  enum class Tag { Wedged, Exited, Signaled, Hung };
  Tag tag = Tag::Exited;
  int code = 0;  // Exited

  static ExitKind wedged() { return {Tag::Wedged, 0}; }
  static ExitKind exited(int code) { return {Tag::Exited, code}; }
  static ExitKind signaled() { return {Tag::Signaled, 0}; }
  static ExitKind hung() { return {Tag::Hung, 0}; }
  // "Wedged", "Exited(1)", "Signaled", "Hung".
  std::string debug() const;
  bool operator==(const ExitKind&) const = default;
};

// The sidecar's own verdict on itself: it stopped making progress.
inline constexpr int kWedgedExitCode = 86;

// Exit code 86 is Wedged, any other code Exited, a signal Signaled.
ExitKind classify_exit(const platform::posix::ExitStatus& status);

// The latest observed end of a child.
struct ExitRecord {
  std::optional<ExitKind> kind;  // none: no exit observed yet
  int code = 0;
  util::Instant observed{};
  uint64_t generation = 0;
  bool claimed = false;  // a recovery path has taken responsibility for it
};

// The result of one supervision step.
struct SupervisionOutcome {
  enum class Kind { Attempted, StillRunning, NoChild, Suppressed, OwnedElsewhere, StoodDown };
  Kind kind = Kind::NoChild;
  std::optional<ExitKind> exit;                              // all but StillRunning and NoChild
  std::optional<std::expected<void, InferenceError>> result;  // Attempted: the spawn's or the readiness wait's

  static SupervisionOutcome attempted(ExitKind exit, std::expected<void, InferenceError> result);
  static SupervisionOutcome of(Kind kind, std::optional<ExitKind> exit = std::nullopt);
};

// Receives every outcome of a recovery; may run on any runtime thread.
using Reporter = std::function<void(const SupervisionOutcome&)>;

// What a non-blocking look at the child found.
struct ReapResult {
  enum class Kind { NoChild, StillRunning, Ended };
  Kind kind = Kind::NoChild;
  std::optional<ExitKind> exit;  // Ended
  int code = 0;                  // Ended: the exit code (0 for a signal)
};

// Where the executable is looked for, in order.
struct BinSearch {
  std::optional<std::string> override_path;       // MERLOW_INFERENCE_BIN, alone when set
  std::optional<std::filesystem::path> exe_dir;   // the folder of the running program
  std::optional<std::filesystem::path> work_dir;  // searched upwards
};

// The search of this process.
BinSearch current_bin_search();
std::expected<std::filesystem::path, InferenceError> resolve_inference_bin_in(const BinSearch& search);
// MERLOW_INFERENCE_BIN alone when set; then beside the running program
// (libexec/brindor/voice-server-<triple>/voice-server above it, then
// voice-server-<triple>, then voice-server, the machine's own triple first);
// then inference/.venv/bin/voice-server from the working folder upwards.
std::expected<std::filesystem::path, InferenceError> resolve_inference_bin();

// The folder that holds "inference.log": the application's log folder.
std::filesystem::path default_log_dir();

// One TCP connection attempt to host:port, at most 300 ms; closed at once.
bool check_port(const std::string& host, uint16_t port);

class InferenceProcess : public std::enable_shared_from_this<InferenceProcess> {
 public:
  struct Options {
    // The clock of the respawn budget, the backoff and the exit records; the
    // real clocks when null. Waits on real processes keep real time.
    const util::Clock* clock = nullptr;
    std::chrono::nanoseconds backoff = std::chrono::seconds(2);
    // Whether a pid holds a TCP listener on a port, from the socket tables
    // (none when they cannot be read); posix::holds_tcp_listener when null.
    std::function<std::optional<bool>(pid_t, uint16_t)> listener_check;
    // How long wait_ready waits; in a test run stretched by its time scale
    // (core::config::test_time_scale), while the error still names this limit.
    std::chrono::milliseconds ready_limit = std::chrono::seconds(10);
  };

  using OpsLock = std::unique_lock<std::mutex>;

  // Starts nothing; never fails. Needs core::paths::init (the log file's place).
  InferenceProcess(std::filesystem::path bin, std::string host, uint16_t port);
  InferenceProcess(std::filesystem::path bin, std::string host, uint16_t port, Options options);
  ~InferenceProcess();
  InferenceProcess(const InferenceProcess&) = delete;
  InferenceProcess& operator=(const InferenceProcess&) = delete;

  const std::filesystem::path& bin() const { return bin_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:8765"
  const std::filesystem::path& log_path() const { return log_path_; }
  std::chrono::nanoseconds backoff() const { return backoff_; }

  // The runtime that runs the handle's tasks (monitors, recoveries, the
  // loaded-model query). Without one no monitor starts.
  void attach_runtime(std::weak_ptr<util::Runtime> runtime);
  // Runs before every start, outside the child slot: the wait for the shipped model.
  void set_spawn_gate(std::function<void()> gate);

  // The environment list of the next spawn (applied over our own environment).
  void set_env(EnvList env);
  std::optional<std::string> env_value(std::string_view name) const;

  // State reads.
  std::optional<pid_t> child_pid() const;
  std::optional<uint64_t> child_generation() const;
  uint64_t generation() const { return generation_.load(); }
  bool is_ready() const { return ready_.load(); }
  bool is_respawning() const { return respawning_.load(); }
  bool is_restarting() const { return restarting_.load(); }
  ExitRecord last_exit() const;

  // Serialises the steps that change which child exists.
  OpsLock lock_ops();

  // A restart in flight: readiness waiters make no port check meanwhile.
  // Raised under lock_ops() at creation; lowered by end() or at scope end.
  class RestartScope {
   public:
    explicit RestartScope(InferenceProcess& process);
    ~RestartScope() { end(); }
    RestartScope(const RestartScope&) = delete;
    RestartScope& operator=(const RestartScope&) = delete;
    void end();

   private:
    InferenceProcess* process_;
  };
  RestartScope begin_restart() { return RestartScope(*this); }

  // Starts a child unless one is held. `held` must be lock_ops().
  std::expected<void, InferenceError> spawn_locked(const OpsLock& held);
  // Waits up to `limit` until the held child answers on its own port.
  bool wait_until_ready(std::chrono::milliseconds limit);
  // The same, its ready line counting the time from `since` (a look that
  // carries on an earlier wait; a limit of 0 looks once).
  bool wait_until_ready(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point since);
  // wait_until_ready(the ready limit, 10 s, stretched in a test run); NotReady
  // with the limit's seconds when it fails.
  std::expected<void, InferenceError> wait_ready();
  // Non-blocking; records an ended child in last_exit (unclaimed).
  ReapResult reap_if_exited();
  // Asks the sidecar in the background which model it loaded.
  void learn_loaded_model_key();
  // The key the current child reported; none before it answered.
  std::optional<std::string> loaded_model_key() const;
  // SIGTERM to the group, SIGKILL after 1 s, then up to 3 s for the port.
  // Raises the generation even when no child is held.
  void shutdown();
  // The quit: no child starts from now on (a restart or a respawn in flight
  // included), and the one held, or the one a spawn under way is making,
  // ends as in shutdown(). Blocks until that child is gone.
  void close();
  bool is_closing() const { return closing_.load(); }

  // The moments of a restart and a spawn, for tests that act at each one.
  enum class Step { RestartBegun, ShutdownEnded, SpawnBegins, SpawnEnded, RestartEnded, ReadyWaitEnded };
  void set_step_observer(std::function<void(Step)> observer);

  // --- exit monitor and recovery ---------------------------------------------

  // Installs the reporter and starts a monitor for a child already held.
  static void install_exit_monitor(const std::shared_ptr<InferenceProcess>& self, Reporter reporter);
  // One monitor task for the child of `generation` (when installed and a runtime is attached).
  void start_exit_monitor(uint64_t generation);
  // The automatic respawn within the budget. Blocking.
  SupervisionOutcome recover_after_exit(ExitRecord exit);
  // recover_after_exit, then the outcome to the reporter.
  void recover_reaped_exit(ExitRecord exit);
  // The supervision read: false while the child runs; true when none is held
  // or it has just ended (an unclaimed exit is then claimed and recovered).
  bool child_state();
  // True while an automatic respawn began less than 600 s ago: another one
  // would be suppressed.
  bool respawn_budget_spent() const;
  // The last exit when its generation is within [first, last] and it is
  // claimed while a respawn runs, or it was observed at most 5 s ago.
  std::optional<ExitRecord> attributable_exit(uint64_t first, uint64_t last) const;
  // Claims the last exit when one is recorded, not yet claimed, and of a
  // generation within [first, last]; answers the claimed record. The path
  // that claims an exit owns its recovery.
  std::optional<ExitRecord> claim_last_exit(uint64_t first = 0, uint64_t last = UINT64_MAX);

  // --- port reclaim and the hung child ---------------------------------------

  // Signals the leftover sidecars listening on the port (only processes that
  // run our sidecar executable and whose application is gone; never our own
  // group) unless our child is held. False when our child holds the port or
  // another running copy's sidecar does (then nothing more is to be done).
  bool kill_orphans_unless_owned(bool force);
  // Frees the port from a leftover sidecar before a spawn: SIGTERM at once,
  // SIGKILL about 1 s later, gives up after about 3 s.
  void reclaim_orphan_port();
  // Kills the child of `generation` that stopped answering and records a
  // claimed Hung exit, which the caller hands to recover_after_exit.
  // Answers the record when it killed; nothing when that child is not held.
  std::optional<ExitRecord> kill_hung_child(uint64_t generation, std::string_view reason);
  // Whether "/ready" answers with a 2xx status within `limit`.
  bool probe_responsive(std::chrono::milliseconds limit);

 private:
  struct Held {
    platform::posix::Child child;
    uint64_t generation = 0;
    util::UniqueFd life_line;  // our end: the child ends itself once this process is gone
  };
  struct LoadedKey {
    uint64_t generation = 0;
    bool learned = false;
    std::optional<std::string> key;
  };

  util::Instant now() const { return clock_->monotonic(); }
  bool child_held() const;
  // The socket tables say whether the held child listens on our port; when
  // they cannot be read, the child must still run and answer /ready with this
  // run's token. `noted_unreadable` keeps that fallback to one line per wait.
  bool child_owns_port(bool& noted_unreadable);
  bool child_answers_with_token();
  void monitor_tick(uint64_t generation);
  void schedule_monitor_tick(uint64_t generation);
  void stand_down(const ExitRecord& exit, std::optional<util::Instant> remembered);
  std::shared_ptr<util::Runtime> runtime() const;
  Reporter reporter() const;
  std::shared_ptr<InferenceProcess> monitor_self() const;
  EnvList child_environment() const;

  const std::filesystem::path bin_;
  const std::string host_;
  const uint16_t port_;
  const std::filesystem::path log_path_;
  const util::Clock* const clock_;
  const std::chrono::nanoseconds backoff_;
  const std::chrono::milliseconds ready_limit_;
  const std::chrono::milliseconds ready_wait_;  // ready_limit_ stretched by a test run's time scale
  const std::function<std::optional<bool>(pid_t, uint16_t)> listener_check_;

  mutable std::mutex loaded_key_mu_;
  LoadedKey loaded_key_;
  mutable std::mutex child_mu_;
  std::optional<Held> child_;
  mutable std::mutex env_mu_;
  EnvList env_;
  mutable std::mutex last_auto_respawn_mu_;
  std::optional<util::Instant> last_auto_respawn_;
  mutable std::mutex reporter_mu_;
  Reporter reporter_;
  mutable std::mutex monitor_self_mu_;
  std::weak_ptr<InferenceProcess> monitor_self_;
  mutable std::mutex runtime_mu_;
  std::weak_ptr<util::Runtime> runtime_;
  mutable std::mutex gate_mu_;
  std::function<void()> spawn_gate_;
  mutable std::mutex last_exit_mu_;
  ExitRecord last_exit_;

  std::atomic<uint64_t> generation_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> respawning_{false};
  std::atomic<bool> restarting_{false};
  std::atomic<bool> closing_{false};
  mutable std::mutex step_mu_;
  std::function<void(Step)> step_observer_;
  void note_step(Step step) const;
  void end_held_child();
  std::mutex op_lock_;
};

}  // namespace brindor::inference
