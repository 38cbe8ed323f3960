/*
 * Implements the shared pieces of the sidecar tests: starting loose processes on a port, capturing
 * the log, collecting recovery outcomes and owning the handles under test. SidecarTest keeps each
 * handle that make() returns and ends them in its destructor, together with the clock and the
 * runtime they use. Outcomes is filled from other threads through its reporter, so its list is
 * guarded by a mutex, and waiting tests are woken by a condition variable.
 */
#include "sidecar_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "inference/inference_process.h"
#include "support/ports.h"
#include "support/temp_home.h"

namespace brindor::inference::test {

uint16_t free_port() { return brindor::testing::process_port(); }

std::filesystem::path stub_path() { return SIDECAR_STUB_PATH; }
std::filesystem::path voice_server_path() { return brindor::testing::build_dir() / "bin" / "voice-server"; }

void init_paths_once() {
  // Paths are set up once per program, while many tests ask for it, so later calls do nothing.
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kProductionId));
}

namespace {

// Whether a process other than a zombie is in group `pgid` (from /proc/<pid>/stat).
bool group_has_live_member(pid_t pgid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last one. From "42 (a) b) S 1 42" this leaves state S, parent 1 and
    // group 42.
    auto close = text.rfind(')');
    // A process may end between the listing and the read, which leaves the text empty.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    pid_t ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    // A killed child stays as a zombie until its parent reaps it; counting it would make a dead
    // group look alive.
    if (group == pgid && state != 'Z') return true;
  }
  return false;
}

}  // namespace

bool group_gone(pid_t pgid, std::chrono::milliseconds limit) {
  return eventually([pgid] { return !group_has_live_member(pgid); }, limit);
}

bool port_answers(uint16_t port) { return check_port("127.0.0.1", port); }

LogCapture::LogCapture() : sink_(std::make_shared<util::log::CaptureSink>()) {
  util::log::set_max_level(util::log::Level::Info);
  util::log::install({sink_});
}

LogCapture::~LogCapture() { util::log::install({}); }

size_t LogCapture::count(std::string_view needle) const {
  size_t n = 0;
  // Counts messages that hold the needle, not the occurrences within one message.
  for (const auto& m : sink_->messages()) n += m.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

std::string LogCapture::dump() const {
  std::string out;
  for (const auto& line : sink_->lines()) out += line + "\n";
  return out;
}

LooseProcess::LooseProcess(const std::filesystem::path& program, uint16_t port,
                           std::vector<std::pair<std::string, std::string>> extra, bool new_session)
    : own_group_(new_session) {
  platform::posix::SpawnSpec spec;
  spec.program = program;
  spec.args = {"--bind", "127.0.0.1:" + std::to_string(port)};
  spec.env = platform::posix::current_environment();
  spec.env.emplace_back("BRINDOR_SIDECAR_TOKEN", std::string(64, 'a'));
  for (auto& pair : extra) spec.env.push_back(std::move(pair));
  spec.new_session = new_session;
  auto child = platform::posix::spawn(spec);
  if (!child) {
    // A constructor cannot use ASSERT, so the failure is recorded and child_ stays without a
    // process, which the destructor checks for.
    ADD_FAILURE() << child.error().message;
    return;
  }
  child_ = std::move(*child);
}

LooseProcess::~LooseProcess() {
  if (child_.reaped() || child_.pid() < 2) return;
  // Only for a process with a group of its own; otherwise the signal would hit the test program
  // too.
  if (own_group_) child_.signal_group(SIGKILL);
  child_.signal(SIGKILL);
  child_.wait();
}

// Asking also reaps: once the process has ended, try_wait() collects its status.
bool LooseProcess::alive() { return !child_.try_wait().has_value(); }

Reporter Outcomes::reporter() {
  // Captures this, so the Outcomes object has to outlive whatever holds the reporter.
  return [this](const SupervisionOutcome& outcome) {
    std::lock_guard lock(mu_);
    items_.push_back(outcome);
    cv_.notify_all();
  };
}

size_t Outcomes::wait_for(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return items_.size() >= n; });
  // On a timeout this is less than n, so callers compare the result instead of assuming success.
  return items_.size();
}

std::vector<SupervisionOutcome> Outcomes::all() const {
  std::lock_guard lock(mu_);
  return items_;
}

SidecarTest::SidecarTest() { init_paths_once(); }

// The order matters. The handles are shut down first, so a recovery that wakes when the clock
// moves stands down instead of starting a new child; the runtime stops last.
SidecarTest::~SidecarTest() {
  for (auto& handle : handles_) handle->shutdown();
  // A recovery still waiting out its backoff on the stepped clock ends now.
  clock.advance(std::chrono::hours(1));
  runtime->shutdown();
}

std::shared_ptr<InferenceProcess> SidecarTest::make(const std::filesystem::path& bin, bool stepped_clock) {
  InferenceProcess::Options options;
  if (stepped_clock) options.clock = &clock;
  return make(bin, std::move(options));
}

std::shared_ptr<InferenceProcess> SidecarTest::make(const std::filesystem::path& bin, InferenceProcess::Options options) {
  auto handle = std::make_shared<InferenceProcess>(bin, "127.0.0.1", port, options);
  handle->attach_runtime(runtime);
  handles_.push_back(handle);
  return handle;
}

std::expected<void, InferenceError> SidecarTest::spawn(InferenceProcess& process) {
  // The lock is held until spawn_locked() has returned, which keeps other lifecycle actions out
  // during the spawn.
  auto ops = process.lock_ops();
  return process.spawn_locked(ops);
}

}  // namespace brindor::inference::test
