/*
 * Finds, starts, watches and ends the voice-server child process, and tells when it is ready to
 * serve. A spawn, made under the operation lock, gives the child a new generation number and puts
 * it in the child slot; wait_until_ready() then polls until that child itself answers on the port.
 * The slot is emptied either by reap_if_exited(), which leaves an exit record for the recovery
 * code, or by a shutdown, which leaves none. Background work remembers the generation it began
 * with, so results and ticks that belong to an earlier child can be told apart.
 */
#include "inference/inference_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "core/config.h"
#include "core/dev_env.h"
#include "core/paths.h"
#include "inference/endpoints.h"
#include "inference/sidecar_http.h"
#include "inference/sidecar_token.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/unique_fd.h"

namespace brindor::inference {

namespace fs = std::filesystem;
namespace posix = platform::posix;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "brindor::inference";
constexpr std::string_view kBinOverride = "MERLOW_INFERENCE_BIN";
// Looked up only to log whether the key is set; its value stays out of the log.
constexpr std::string_view kCloudKeyVariable = "COHERE_API_KEY";
constexpr std::string_view kBinary = "voice-server";
constexpr auto kPortCheckLimit = 300ms;
constexpr auto kPollStep = 100ms;
constexpr auto kTermGrace = 1s;
// With a sleep of kPollStep after each check, 30 checks make the 3 s named in the warning; the
// time the checks themselves take comes on top.
constexpr int kPortChecksAfterShutdown = 30;
constexpr auto kCatalogLimit = 5s;
constexpr auto kOwnAnswerLimit = 1s;

#if defined(__aarch64__)
constexpr std::string_view kOwnTriple = "aarch64-linux-gnu";
constexpr std::string_view kOtherTriple = "x86_64-linux-gnu";
#else
constexpr std::string_view kOwnTriple = "x86_64-linux-gnu";
constexpr std::string_view kOtherTriple = "aarch64-linux-gnu";
#endif

// Errors become false and are not thrown, so a candidate in an unreadable folder is passed over
// like an absent one. Symlinks are followed, so a dangling link does not count.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

std::string pid_debug(std::optional<pid_t> pid) { return pid ? fmt::format("Some({})", *pid) : "None"; }

std::string status_text(const posix::ExitStatus& status) {
  if (status.signal) return fmt::format("signal: {}", *status.signal);
  if (status.code) return fmt::format("exit status: {}", *status.code);
  return "exit status: unknown";
}

std::string errno_text(int err) { return std::strerror(err); }

// Overwrites an entry in place, because appending a second one for the same name would leave it to
// the child which of the two it reads.
void set_or_add(EnvList& env, std::string_view name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::move(value));
}

// The log folder is private, like the log itself.
void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and exit kinds

std::string InferenceError::display() const {
  switch (kind) {
    case Kind::NotFound: return fmt::format("voice-server binary not found: {}", detail);
    case Kind::SpawnFailed: return fmt::format("spawn failed: {}", detail);
    case Kind::NotReady: return fmt::format("server did not become ready within {}s", seconds);
  }
  return detail;
}

std::string ExitKind::debug() const {
  switch (tag) {
    case Tag::Wedged: return "Wedged";
    case Tag::Exited: return fmt::format("Exited({})", code);
    case Tag::Signaled: return "Signaled";
    case Tag::Hung: return "Hung";
  }
  return "Exited";
}

// The signal is looked at first, since a process killed by a signal has no exit code and would
// otherwise pass for a clean exit with code 0.
ExitKind classify_exit(const posix::ExitStatus& status) {
  if (status.signal) return ExitKind::signaled();
  const int code = status.code.value_or(0);
  if (code == kWedgedExitCode) return ExitKind::wedged();
  return ExitKind::exited(code);
}

SupervisionOutcome SupervisionOutcome::attempted(ExitKind exit, std::expected<void, InferenceError> result) {
  SupervisionOutcome out;
  out.kind = Kind::Attempted;
  out.exit = exit;
  out.result = std::move(result);
  return out;
}

SupervisionOutcome SupervisionOutcome::of(Kind kind, std::optional<ExitKind> exit) {
  SupervisionOutcome out;
  out.kind = kind;
  out.exit = exit;
  return out;
}

// ---------------------------------------------------------------------------
// Finding the executable, the log folder, the port check

BinSearch current_bin_search() {
  BinSearch search;
  search.override_path = core::config::env_text(kBinOverride);
  std::error_code ec;
  // The kernel's link names the real executable, so starting the application through a symlink
  // still leads to the folder it is installed in. A failure here, or for the working folder below,
  // just leaves that place out of the search.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) search.exe_dir = exe.parent_path();
  auto cwd = fs::current_path(ec);
  if (!ec) search.work_dir = cwd;
  return search;
}

// Searches in the order override, folders around the executable, then the working folder and its
// parents; the first existing path wins. Existence is all that is checked, so a file that cannot
// be executed shows up only when spawn_locked() tries to start it.
std::expected<fs::path, InferenceError> resolve_inference_bin_in(const BinSearch& search) {
  // An override that does not exist is an error and not a reason to search on, so a mistyped path
  // cannot silently start a different binary.
  if (search.override_path) {
    if (path_exists(*search.override_path)) return fs::path(*search.override_path);
    return std::unexpected(InferenceError{InferenceError::Kind::NotFound,
                                          fmt::format("MERLOW_INFERENCE_BIN={} does not exist", *search.override_path)});
  }
  if (search.exe_dir) {
    const fs::path installed = fs::path("..") / "libexec" / "brindor";
    const std::string own = fmt::format("{}-{}", kBinary, kOwnTriple);
    const std::string other = fmt::format("{}-{}", kBinary, kOtherTriple);
    // The installed layout comes before files beside the executable, and this machine's
    // architecture before the other one. On x86_64 with the executable in /usr/bin, the first
    // candidate is /usr/bin/../libexec/brindor/voice-server-x86_64-linux-gnu/voice-server.
    for (const fs::path& rel : {installed / own / kBinary, installed / other / kBinary, fs::path(own), fs::path(other),
                                fs::path(kBinary)}) {
      if (path_exists(*search.exe_dir / rel)) return *search.exe_dir / rel;
    }
  }
  if (search.work_dir) {
    // From /home/a this tries /home/a, /home and then /. The root is its own parent, so without
    // the break below the loop would never end there.
    for (fs::path at = *search.work_dir; !at.empty(); at = at.parent_path()) {
      auto candidate = at / "inference" / ".venv" / "bin" / kBinary;
      if (path_exists(candidate)) return candidate;
      if (at == at.parent_path()) break;
    }
  }
  return std::unexpected(InferenceError{
      InferenceError::Kind::NotFound,
      "no voice-server binary found. Put the voice-server program beside brindor, or set MERLOW_INFERENCE_BIN to "
      "its path"});
}

std::expected<fs::path, InferenceError> resolve_inference_bin() { return resolve_inference_bin_in(current_bin_search()); }

// If app_log_dir() is empty the joined path is a bare file name without a parent, and /tmp is
// used.
fs::path default_log_dir() {
  const fs::path log = core::paths::app_log_dir() / kLogFileName;
  return log.has_parent_path() ? log.parent_path() : fs::path("/tmp");
}

// Tells whether something accepts connections on the port, not who it is; child_owns_port()
// settles that. Only the first address the lookup returns is tried, and a failed lookup counts as
// nothing listening.
bool check_port(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  // Non-blocking, so that connect() returns at once and poll() can bound the wait; a blocking
  // connect could hold the caller far longer than 300 ms.
  const util::UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  bool connected = false;
  if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&pfd, 1, static_cast<int>(kPortCheckLimit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // A socket also turns writable when the connection attempt has failed, for example refused,
      // so the pending socket error decides and not the wake-up itself.
      connected = ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  return connected;
}

// ---------------------------------------------------------------------------
// The handle

InferenceProcess::InferenceProcess(fs::path bin, std::string host, uint16_t port)
    : InferenceProcess(std::move(bin), std::move(host), port, Options{}) {}

// ready_limit_ keeps the limit as configured for the error text, while ready_wait_ is what is
// really waited: with a limit of 30 s and a time scale of 2, wait_ready() waits 60 s and reports
// 30 s. A clock given in the options is held by pointer and must outlive the handle.
InferenceProcess::InferenceProcess(fs::path bin, std::string host, uint16_t port, Options options)
    : bin_(std::move(bin)),
      host_(std::move(host)),
      port_(port),
      log_path_(core::paths::app_log_dir() / kLogFileName),
      clock_(options.clock ? options.clock : &util::system_clock()),
      backoff_(options.backoff),
      ready_limit_(options.ready_limit),
      ready_wait_(std::chrono::duration_cast<std::chrono::milliseconds>(options.ready_limit *
                                                                         core::config::test_time_scale())),
      listener_check_(options.listener_check ? std::move(options.listener_check) : &posix::holds_tcp_listener) {}

InferenceProcess::~InferenceProcess() {
  // A handle dropped with its child still held would leave an orphan on the port.
  std::lock_guard lock(child_mu_);
  if (!child_) return;
  // The group signal also reaches processes the sidecar started in its group; the second one
  // addresses the child directly in case the first fails. SIGKILL cannot be caught, so no grace
  // period is given before the wait.
  child_->child.signal_group(SIGKILL);
  child_->child.signal(SIGKILL);
  child_->child.wait();
}

std::string InferenceProcess::address() const { return fmt::format("{}:{}", host_, port_); }

// Held weakly, so the handle does not keep the runtime alive; once it is gone runtime() returns
// null and callers fall back or skip their work.
void InferenceProcess::attach_runtime(std::weak_ptr<util::Runtime> runtime) {
  std::lock_guard lock(runtime_mu_);
  runtime_ = std::move(runtime);
}

std::shared_ptr<util::Runtime> InferenceProcess::runtime() const {
  std::lock_guard lock(runtime_mu_);
  return runtime_.lock();
}

// The gate runs inside spawn_locked() with the operation lock held, so it must not wait for
// anything that needs that lock.
void InferenceProcess::set_spawn_gate(std::function<void()> gate) {
  std::lock_guard lock(gate_mu_);
  spawn_gate_ = std::move(gate);
}

// Read when the next child is spawned; a running child keeps the environment it was started with.
void InferenceProcess::set_env(EnvList env) {
  std::lock_guard lock(env_mu_);
  env_ = std::move(env);
}

// Looks only at the values given to set_env(), not at the application's own environment.
std::optional<std::string> InferenceProcess::env_value(std::string_view name) const {
  std::lock_guard lock(env_mu_);
  for (const auto& [k, v] : env_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<pid_t> InferenceProcess::child_pid() const {
  std::lock_guard lock(child_mu_);
  if (!child_) return std::nullopt;
  return child_->child.pid();
}

std::optional<uint64_t> InferenceProcess::child_generation() const {
  std::lock_guard lock(child_mu_);
  if (!child_) return std::nullopt;
  return child_->generation;
}

// Says that the slot is filled, not that the process is alive: an exited child counts as held
// until reap_if_exited() collects it.
bool InferenceProcess::child_held() const {
  std::lock_guard lock(child_mu_);
  return child_.has_value();
}

ExitRecord InferenceProcess::last_exit() const {
  std::lock_guard lock(last_exit_mu_);
  return last_exit_;
}

InferenceProcess::OpsLock InferenceProcess::lock_ops() { return OpsLock(op_lock_); }

// Taking the operation lock lets a spawn in progress finish before the flag goes up. From then on
// wait_until_ready() reports neither ready nor gone until end(). The step is noted after the lock
// is released, so an observer may take it.
InferenceProcess::RestartScope::RestartScope(InferenceProcess& process) : process_(&process) {
  {
    auto ops = process.lock_ops();
    process.restarting_ = true;
  }
  process.note_step(Step::RestartBegun);
}

// A second call finds process_ null and does nothing, so the scope can be ended early and again
// later. The flag is down before the observer hears of it.
void InferenceProcess::RestartScope::end() {
  if (!process_) return;
  process_->restarting_ = false;
  InferenceProcess* process = std::exchange(process_, nullptr);
  process->note_step(Step::RestartEnded);
}

void InferenceProcess::set_step_observer(std::function<void(Step)> observer) {
  std::lock_guard lock(step_mu_);
  step_observer_ = std::move(observer);
}

// The observer is copied and called outside step_mu_, so it may replace itself. The two spawn
// steps are still noted under the operation lock, which an observer of those must not wait for.
void InferenceProcess::note_step(Step step) const {
  std::function<void(Step)> observer;
  {
    std::lock_guard lock(step_mu_);
    observer = step_observer_;
  }
  if (observer) observer(step);
}

void InferenceProcess::close() {
  // Raised before the lock: a spawn that holds it now sees the flag once it
  // is done with the child slot, and every later spawn refuses.
  closing_ = true;
  shutdown();
}

// Later entries win over earlier ones: the application's environment, then set_env(), then the
// bundle's values. The token and the life line come last, so none of the others can replace them.
EnvList InferenceProcess::child_environment() const {
  EnvList merged = posix::current_environment();
  EnvList ours;
  {
    std::lock_guard lock(env_mu_);
    ours = env_;
  }
  for (auto& [name, value] : ours) set_or_add(merged, name, std::move(value));
  for (auto& [name, value] : core::dev_env::bundle_sidecar_env(core::paths::bundle_id())) set_or_add(merged, name, std::move(value));
  set_or_add(merged, kTokenVariable, sidecar_token::SIDECAR_TOKEN.get());
  set_or_add(merged, kLifeLineVariable, std::to_string(posix::kLifeLineFd));
  return merged;
}

// The caller must hold the operation lock, and the check aborts the program otherwise. Success
// with a child already held means that nothing was started. The generation and the slot change
// only after the process has started, so a failure on the way leaves both as they were.
std::expected<void, InferenceError> InferenceProcess::spawn_locked(const OpsLock& held) {
  if (!held.owns_lock() || held.mutex() != &op_lock_) util::fatal("spawn_locked() needs the sidecar's operation lock");
  if (child_held()) {
    util::log::warn(kTarget, "inference: already running, ignoring spawn()");
    return {};
  }
  note_step(Step::SpawnBegins);
  if (closing_) {
    util::log::info(kTarget, "inference: quitting; no sidecar is started");
    return std::unexpected(InferenceError{InferenceError::Kind::SpawnFailed, "the application is quitting"});
  }
  std::function<void()> gate;
  {
    std::lock_guard lock(gate_mu_);
    gate = spawn_gate_;
  }
  // Called on a copy, with gate_mu_ released, so a slow gate does not block set_spawn_gate().
  if (gate) gate();

  auto spawn_failed = [](std::string detail) {
    return std::unexpected(InferenceError{InferenceError::Kind::SpawnFailed, std::move(detail)});
  };
  make_private_folder(log_path_.parent_path());
  // O_APPEND puts each write at the end of the file, so a new sidecar adds to the log of the one
  // before and does not overwrite it.
  const util::UniqueFd out_fd(::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!out_fd) return spawn_failed(fmt::format("open {}: {}", log_path_.string(), errno_text(errno)));
  ::fchmod(out_fd.get(), 0600);  // owner-only, also for a file an older run left wider
  // Standard error gets its own descriptor on the same open file, so each can be closed
  // independently while both write to one log.
  const util::UniqueFd err_fd(::fcntl(out_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!err_fd) return spawn_failed(fmt::format("dup log fd: {}", errno_text(errno)));

  auto life_line = posix::make_life_line();
  if (!life_line) return spawn_failed(life_line.error().message);

  const std::string bind = address();
  posix::SpawnSpec spec;
  spec.program = bin_;
  spec.args = {"--bind", bind};
  spec.env = child_environment();
  // In a session of its own the child leads a new process group, so signal_group() reaches it and
  // its descendants without hitting the application.
  spec.new_session = true;
  spec.stdin_null = true;
  spec.stdout_fd = out_fd.get();
  spec.stderr_fd = err_fd.get();
  spec.life_line = life_line->child_end.get();
  auto child = posix::spawn(spec);
  if (!child) return spawn_failed(fmt::format("exec {}: {}", bin_.string(), errno_text(child.error().code)));
  // The parent drops its copy of the child's end and keeps only our_end, which goes into the slot
  // and is held as long as the child is.
  life_line->child_end.reset();

  const pid_t pid = child->pid();
  util::log::info(kTarget, "inference: spawned pid={} bin={} bind={} key={} log={}", pid_debug(pid), bin_.string(), bind,
                  env_value(kCloudKeyVariable) ? "set" : "(unset)", log_path_.string());
  // fetch_add() returns the old value, so with the counter at 4 the new child is generation 5.
  // Raising it also ends any monitor chain or waiting recovery that belongs to generation 4.
  const uint64_t g = generation_.fetch_add(1) + 1;
  {
    std::lock_guard lock(child_mu_);
    child_.emplace(Held{std::move(*child), g, std::move(life_line->our_end)});
  }
  // Readiness belonged to the previous child; the new one has to earn it in wait_until_ready().
  ready_ = false;
  // Started after the slot is filled, because a tick that finds no child ends its chain and would
  // leave this child unwatched.
  start_exit_monitor(g);
  note_step(Step::SpawnEnded);
  return {};
}

// An empty answer from the listener check means that it could not tell, not that the port is
// someone else's, and only then does the /ready answer decide. The flag belongs to the caller, so
// one wait logs the fallback once however often it polls.
bool InferenceProcess::child_owns_port(bool& noted_unreadable) {
  auto pid = child_pid();
  if (!pid) return false;
  if (auto listens = listener_check_(*pid, port_)) return *listens;
  if (!noted_unreadable) {
    noted_unreadable = true;
    util::log::info(kTarget, "inference: socket tables unreadable; readiness from the child's own /ready answer");
  }
  return child_answers_with_token();
}

bool InferenceProcess::child_answers_with_token() {
  // A stranger on the port lacks this run's token, so a 2xx is our child's;
  // a child that ended meanwhile is not the one that answered.
  if (!endpoints::probe_ready(address(), kOwnAnswerLimit).responsive) return false;
  auto reaped = reap_if_exited();
  // reap_if_exited() reports an end just once, so it is logged here; the caller will only find an
  // empty slot.
  if (reaped.kind == ReapResult::Kind::Ended) {
    util::log::warn(kTarget, "inference: sidecar exited ({}) while waiting for ready", reaped.exit->debug());
  }
  return reaped.kind == ReapResult::Kind::StillRunning;
}

bool InferenceProcess::wait_until_ready(std::chrono::milliseconds limit) {
  return wait_until_ready(limit, std::chrono::steady_clock::now());
}

// `since` affects only the logged duration; the deadline counts from the call. With `since` 2 s in
// the past and a limit of 30 s, the wait may still last 30 s and the log shows 2 s more than was
// waited here.
bool InferenceProcess::wait_until_ready(std::chrono::milliseconds limit, std::chrono::steady_clock::time_point since) {
  const auto started = since;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool noted_foreign = false;
  bool noted_unreadable = false;
  for (;;) {
    // During a restart the old child may still be ready or the slot briefly empty, and neither
    // says anything about the child to come, so only the deadline can end the wait.
    if (!restarting_) {
      if (ready_) return true;
      // With no child and no respawn on its way nothing could become ready, so the wait ends
      // without using up the limit.
      if (!child_held() && !respawning_) return false;
      if (check_port(host_, port_)) {
        // Only our own live child counts: a leftover listener must not answer for it.
        auto reaped = reap_if_exited();
        if (reaped.kind == ReapResult::Kind::Ended) {
          util::log::warn(kTarget, "inference: sidecar exited ({}) while waiting for ready", reaped.exit->debug());
          // The next pass decides: it gives up on the empty slot, or keeps waiting if a respawn or
          // restart will fill it.
          continue;
        }
        if (reaped.kind == ReapResult::Kind::StillRunning && child_owns_port(noted_unreadable)) {
          ready_ = true;
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          util::log::info(kTarget, "inference: ready after ~{}ms", ms.count());
          learn_loaded_model_key();
          return true;
        }
        if (reaped.kind == ReapResult::Kind::StillRunning && !noted_foreign) {
          // Noted once per wait; the loop goes on, since the other listener may go away and let
          // the child bind.
          noted_foreign = true;
          util::log::warn(kTarget, "inference: {}:{} answers, but not from our child; waiting for the child", host_, port_);
        }
      }
    }
    // Also reached while the port is silent, so a child that dies before it listens is noticed at
    // the next poll and not at the deadline.
    auto reaped = reap_if_exited();
    if (reaped.kind == ReapResult::Kind::Ended) {
      util::log::warn(kTarget, "inference: sidecar exited ({}) while waiting for ready", reaped.exit->debug());
      continue;
    }
    // Tested at the end of the pass, so even a limit of 0 gets one complete check.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

std::expected<void, InferenceError> InferenceProcess::wait_ready() {
  const bool ready = wait_until_ready(ready_wait_);
  note_step(Step::ReadyWaitEnded);
  if (ready) return {};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ready_limit_).count();
  return std::unexpected(InferenceError{InferenceError::Kind::NotReady, {}, static_cast<uint64_t>(seconds)});
}

// Turns an exit into an ExitRecord and empties the slot in one step under child_mu_, so for each
// exit one caller sees Ended and later ones see NoChild. last_exit_mu_ is taken inside child_mu_;
// code that needs both must keep this order to avoid a deadlock.
ReapResult InferenceProcess::reap_if_exited() {
  std::lock_guard lock(child_mu_);
  if (!child_) return {ReapResult::Kind::NoChild, std::nullopt, 0};
  auto polled = child_->child.try_wait_checked();
  if (!polled) util::log::warn(kTarget, "inference: try_wait failed: {}", polled.error().message);
  // A status collected elsewhere (ECHILD) still means the child is gone.
  const auto& status = child_->child.status();
  if (!status) return {ReapResult::Kind::StillRunning, std::nullopt, 0};
  const ExitKind kind = classify_exit(*status);
  const int code = status->code.value_or(0);
  {
    std::lock_guard exit_lock(last_exit_mu_);
    // Carries the dead child's own generation, which recover_after_exit() compares with the
    // counter to learn whether anything newer has happened. It starts unclaimed, so that one path
    // can take it.
    last_exit_ = ExitRecord{kind, code, now(), child_->generation, false};
  }
  child_.reset();
  ready_ = false;
  return {ReapResult::Kind::Ended, kind, code};
}

// Asks for the model catalog in the background, so wait_until_ready() does not wait for the reply.
// The generation is read before the request, which ties the answer to the child that was just
// found ready.
void InferenceProcess::learn_loaded_model_key() {
  const uint64_t g = generation_.load();
  auto task = [this, g, address = address()] {
    auto catalog = fetch_models_catalog_within(address, kCatalogLimit);
    if (!catalog) {
      util::log::warn(kTarget, "inference: loaded model unknown: {}", catalog.error());
      return;
    }
    std::optional<std::string> key;
    if (catalog->is_object()) {
      auto it = catalog->find("active_model_key");
      if (it != catalog->end() && it->is_string()) {
        std::string text = it->get<std::string>();
        auto first = text.find_first_not_of(" \t\r\n");
        // For "  tiny \n" the first kept index is 2 and the last is 5, so 4 characters remain:
        // "tiny". A blank text leaves the key unset.
        if (first != std::string::npos) key = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
      }
    }
    util::log::info(kTarget, "inference: loaded model {}", key.value_or("(none)"));
    std::lock_guard lock(loaded_key_mu_);
    // A slow answer about generation 5 that arrives after one for generation 6 is dropped, so it
    // cannot replace the newer key.
    if (loaded_key_.learned && loaded_key_.generation > g) return;
    loaded_key_ = LoadedKey{g, true, std::move(key)};
  };
  std::shared_ptr<InferenceProcess> self = weak_from_this().lock();
  auto rt = runtime();
  if (rt && self) {
    // The task uses a raw `this`; the owning pointer captured beside it keeps the handle alive
    // until the query is done.
    rt->spawn_blocking([self, task] { task(); });
    return;
  }
  // Without a runtime the handle must outlive the query: only a handle that
  // is shared (and so can be kept alive) asks.
  if (!self) return;
  auto thread = util::spawn_named("sidecar-model-key", [self, task] { task(); });
  if (thread) thread->detach();
}

// The generation test hides the key as soon as a spawn or shutdown raises the counter, without
// anyone clearing it. No value can mean either that the key is not known yet or that the sidecar
// named no model.
std::optional<std::string> InferenceProcess::loaded_model_key() const {
  std::lock_guard lock(loaded_key_mu_);
  if (!loaded_key_.learned || loaded_key_.generation != generation_.load()) return std::nullopt;
  return loaded_key_.key;
}

// Takes the child out of the slot under the locks and ends it after releasing them, so other
// threads are not held up by the grace period or the port checks.
void InferenceProcess::end_held_child() {
  std::optional<Held> held;
  {
    auto ops = lock_ops();
    // Raised even when no child is held, so a recovery still in its backoff sees a newer action
    // and stands down.
    generation_.fetch_add(1);
    std::lock_guard lock(child_mu_);
    // Once the slot is empty reap_if_exited() can no longer see this child, so a deliberate end
    // leaves no exit record and triggers no respawn.
    held.swap(child_);
  }
  if (!held) return;
  ready_ = false;
  posix::Child& child = held->child;
  const pid_t pid = child.pid();
  util::log::info(kTarget, "inference: terminating pid={}", pid_debug(pid));
  if (!child.signal_group(SIGTERM) && !child.reaped()) {
    util::log::warn(kTarget, "inference: kill(-{}, SIGTERM) failed: {}", pid, errno_text(errno));
  }
  // Three results are possible: an error, an exit status, or an empty value when the child still
  // runs after the 1 s grace. Only the last leads to SIGKILL.
  auto waited = child.wait_for_checked(std::chrono::duration_cast<std::chrono::milliseconds>(kTermGrace));
  if (!waited) {
    util::log::warn(kTarget, "inference: wait error {}", waited.error().message);
  } else if (*waited) {
    util::log::info(kTarget, "inference: exited {}", status_text(**waited));
  } else {
    util::log::warn(kTarget, "inference: SIGTERM grace expired, sending SIGKILL to group");
    child.signal_group(SIGKILL);
    child.signal(SIGKILL);
    child.wait();
  }
  // Waits for the listener to go away, because a sidecar started next has to bind the same port. A
  // port still in use is only logged; the shutdown counts as done either way.
  for (int i = 0; i < kPortChecksAfterShutdown; ++i) {
    if (!check_port(host_, port_)) return;
    std::this_thread::sleep_for(kPollStep);
  }
  util::log::warn(kTarget, "inference: port {}:{} still in use 3s after shutdown", host_, port_);
}

void InferenceProcess::shutdown() {
  end_held_child();
  note_step(Step::ShutdownEnded);
}

// Asks /ready a single time and leaves ready_ as it is, so a busy sidecar that misses the limit
// does not lose its ready state.
bool InferenceProcess::probe_responsive(std::chrono::milliseconds limit) {
  auto probe = endpoints::probe_ready(address(), limit);
  if (!probe.responsive && !probe.note.empty()) util::log::info(kTarget, "{}", probe.note);
  return probe.responsive;
}

}  // namespace brindor::inference
