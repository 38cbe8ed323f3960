/*
 * Keeps one copy of the application per user by a lock file, with a socket beside it for handing
 * over. A launch that gets the lock goes on and later serves the socket; one that finds it taken
 * asks the holder to reopen and gets an exit status instead. Both paths come from the same folder
 * and bundle identifier, so every launch must resolve them alike to meet the other.
 */
#include "app/single_instance.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "platform/posix/process.h"
#include "util/log.h"

namespace brindor::app {

namespace posix = platform::posix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "brindor::app::single_instance";
// The running copy may still be starting when a second launch asks.
constexpr auto kHandOverLimit = 10s;

fs::path instance_folder() {
  if (auto runtime = posix::user_runtime_dir()) return *runtime;
  return paths::app_data_dir();
}

fs::path lock_path() { return instance_folder() / (paths::bundle_id() + ".lock"); }
fs::path socket_path() { return instance_folder() / (paths::bundle_id() + ".sock"); }

// Logging has no targets yet this early: the line goes to standard error.
void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view product_name) {
  std::error_code ec;
  const fs::path folder = instance_folder();
  // True only when this call created the folder, so the permissions of an existing one are left
  // alone.
  if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);  // a private store
  auto lock = posix::InstanceLock::try_take(lock_path());
  if (!lock) {
    // Better two copies than none.
    say(fmt::format("{}: cannot tell whether another copy runs ({}); starting", product_name, lock.error().message));
    // Neither a lock nor an exit status: the caller starts unguarded.
    return {};
  }
  // The claim carries the lock, which holds only as long as its owner keeps it.
  if (*lock) return InstanceClaim{std::move(*lock), std::nullopt};
  auto pid = posix::ask_running_copy_to_reopen(socket_path(), kHandOverLimit);
  if (!pid) {
    say(fmt::format("{}: another copy holds {} but did not answer ({}); exiting", product_name, lock_path().string(),
                    pid.error().message));
    // Status 1 tells a silent holder from a successful hand-over, which exits with 0.
    return InstanceClaim{std::nullopt, 1};
  }
  say(fmt::format("{}: already running (pid {}); asked it to reopen", product_name, *pid));
  return InstanceClaim{std::nullopt, 0};
}

void serve_reopen(shell::AppHandle app) {
  auto listener = posix::ReopenListener::start(socket_path(), [app] {
    util::log::info(kTarget, "single instance: a second launch handed over; reopening");
    app.reopen();
  });
  if (!listener) {
    util::log::warn(kTarget, "single instance: {}; a second launch cannot hand over", listener.error().message);
    return;
  }
  // Managed state keeps the listener alive after this function and lets stop_reopen find it.
  app.manage(std::shared_ptr<posix::ReopenListener>(std::move(*listener)));
}

void stop_reopen(shell::AppHandle app) {
  // Does nothing when the listener never started.
  if (auto listener = app.try_state<posix::ReopenListener>()) listener->stop();
}

}  // namespace brindor::app
