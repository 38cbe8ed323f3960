// InferenceProcess: the reclaim of a port held by a leftover sidecar and the
// kill of a hung child (declared in inference_process.h).
//
// Only orphans are signalled: processes that run our sidecar executable and
// whose application is gone. A sidecar that another running copy of this
// program started is left alone with one line naming that copy; anything
// else listening on the port is logged and left alone, and the application's
// own process group is never signalled.
#include "inference/port_reclaim.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "util/log.h"
#include "util/thread.h"
#include "util/text.h"

namespace brindor::inference {

namespace posix = platform::posix;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "brindor::inference";
constexpr std::string_view kPortTool = "lsof";
constexpr auto kToolLimit = 10s;
constexpr int kReclaimChecks = 30;
constexpr int kForceAtCheck = 10;
constexpr auto kPollStep = 100ms;
constexpr auto kHungKillWait = 1s;
constexpr std::string_view kHeldByCopyLine =
    "inference: {}:{} is held by pid={}, the sidecar of another running copy (pid={} {}); leaving it alone";

std::string_view without_deleted(std::string_view exe) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
  return exe;
}

// The process that started `pid`: the first ancestor that does not run the
// same executable (a sidecar's own helpers run it too); none past a few steps.
std::optional<pid_t> owner_of(pid_t pid) {
  constexpr int kMaxSteps = 8;
  const auto exe = posix::process_executable(pid);
  pid_t at = pid;
  for (int i = 0; i < kMaxSteps; ++i) {
    auto parent = posix::parent_of(at);
    if (!parent || *parent < 1) return std::nullopt;
    if (*parent == 1 || !exe || posix::process_executable(*parent) != exe) return *parent;
    at = *parent;
  }
  return std::nullopt;
}

// Another live process of this program (the same executable name; also a
// copy built elsewhere): its sidecar is not ours to end.
std::optional<std::string> live_copy_executable(pid_t owner) {
  if (owner < 2 || owner == ::getpid()) return std::nullopt;
  auto theirs = posix::process_executable(owner);
  auto ours = posix::process_executable(::getpid());
  if (!theirs || !ours) return std::nullopt;
  const auto their_name = std::filesystem::path(without_deleted(*theirs)).filename();
  if (their_name != std::filesystem::path(without_deleted(*ours)).filename()) return std::nullopt;
  return std::string(without_deleted(*theirs));
}

}  // namespace

std::vector<pid_t> parse_listener_pids(std::string_view output) {
  const std::string text = decode_utf8_lossy(output);
  std::vector<pid_t> pids;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    auto line = util::trim_ascii(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    int32_t pid = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (line.empty() || ec != std::errc() || end != line.data() + line.size() || pid < 2) continue;
    pids.push_back(static_cast<pid_t>(pid));
  }
  return pids;
}

bool InferenceProcess::kill_orphans_unless_owned(bool force) {
  auto ops = lock_ops();
  if (child_held()) {
    util::log::info(kTarget, "inference: port held by our own child; reclaim stands down");
    return false;
  }
  auto tool = posix::find_program(kPortTool);
  if (!tool) {
    util::log::warn(kTarget, "inference: reclaim lsof failed: {}", "lsof not found");
    return true;
  }
  auto run = posix::run_tool(*tool, {"-nP", fmt::format("-iTCP:{}", port_), "-sTCP:LISTEN", "-t"},
                             posix::minimal_environment(), kToolLimit);
  if (!run) {
    util::log::warn(kTarget, "inference: reclaim lsof failed: {}", run.error().message);
    return true;
  }
  const pid_t own_group = ::getpgrp();
  bool held_by_copy = false;
  for (pid_t pid : parse_listener_pids(run->output)) {
    const auto owner = owner_of(pid);
    if (auto copy = owner ? live_copy_executable(*owner) : std::nullopt) {
      if (!held_by_copy) {
        util::log::warn(kTarget, kHeldByCopyLine, host_, port_, pid, *owner, *copy);
      }
      held_by_copy = true;
      continue;
    }
    if (!posix::process_runs(pid, bin_)) {
      util::log::info(kTarget, "inference: reclaim leaves pid={} alone: it runs {}, not the sidecar", pid,
                      posix::process_executable(pid).value_or("an executable that cannot be read"));
      continue;
    }
    const pid_t pgid = ::getpgid(pid);
    util::log::info(kTarget, "inference: reclaim kill pid={} pgid={} force={}", pid, pgid, force);
    const int sig = force ? SIGKILL : SIGTERM;
    if (pgid > 1 && pgid != own_group) {
      posix::signal_foreign_group(pgid, sig);
    } else {
      posix::signal_foreign_process(pid, sig);  // its group is unknown or ours: the process alone
    }
  }
  return !held_by_copy;
}

void InferenceProcess::reclaim_orphan_port() {
  if (!check_port(host_, port_)) return;
  util::log::warn(kTarget, "inference: {}:{} already in use — reclaiming from an orphan sidecar", host_, port_);
  if (!kill_orphans_unless_owned(false)) return;
  for (int i = 0; i < kReclaimChecks; ++i) {
    if (!check_port(host_, port_)) {
      util::log::info(kTarget, "inference: orphan port reclaimed after ~{}ms", i * kPollStep.count());
      return;
    }
    if (i == kForceAtCheck && !kill_orphans_unless_owned(true)) return;
    std::this_thread::sleep_for(kPollStep);
  }
  util::log::warn(kTarget, "inference: {}:{} still in use after reclaim attempt", host_, port_);
}

std::optional<ExitRecord> InferenceProcess::kill_hung_child(uint64_t generation, std::string_view reason) {
  std::optional<Held> held;
  {
    auto ops = lock_ops();
    std::lock_guard lock(child_mu_);
    if (!child_) {
      util::log::info(kTarget, "inference: not killing the sidecar: no child held");
      return std::nullopt;
    }
    if (child_->generation != generation) {
      util::log::info(kTarget,
                      "inference: not killing the sidecar: the attempt hung on generation {} and generation {} is running now",
                      generation, child_->generation);
      return std::nullopt;
    }
    respawning_ = true;
    ready_ = false;
    held.swap(child_);
  }
  posix::Child& child = held->child;
  const pid_t pid = child.pid();
  util::log::warn(kTarget,
                  "inference: killing the hung sidecar (pid=Some({}), generation {}) and respawning it through the "
                  "auto-respawn budget: {}",
                  pid, generation, reason);
  if (!child.signal_group(SIGKILL) && !child.reaped()) {
    util::log::warn(kTarget, "inference: kill(-{}, SIGKILL) failed: {}", pid, std::strerror(errno));
  }
  auto waited = child.wait_for_checked(std::chrono::duration_cast<std::chrono::milliseconds>(kHungKillWait));
  if (!waited) {
    util::log::warn(kTarget, "inference: killing the hung sidecar: {}", waited.error().message);
  } else if (*waited) {
    util::log::info(kTarget, "inference: hung sidecar pid=Some({}) killed and reaped", pid);
  } else {
    util::log::warn(kTarget, "inference: the hung sidecar did not exit within {}s of SIGKILL", kHungKillWait.count());
  }
  if (!child.reaped()) {
    // Collected later, so that it does not stay a zombie.
    auto reaper = util::spawn_named("sidecar-reaper", [late = std::make_shared<posix::Child>(std::move(child))] { late->wait(); });
    if (reaper) reaper->detach();
  }
  ExitRecord exit{ExitKind::hung(), 0, now(), generation, true};
  {
    std::lock_guard lock(last_exit_mu_);
    last_exit_ = exit;
  }
  return exit;
}

}  // namespace brindor::inference
