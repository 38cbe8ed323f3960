#include "app/startup/single_instance.h"

#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/paths.h"
#include "platform/posix/process.h"
#include "util/log.h"

namespace brindor::app::startup {

namespace posix = platform::posix;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "brindor::app::single_instance";
// The running copy may still be starting when a second launch asks.
constexpr auto kHandOverLimit = 10s;

fs::path instance_folder() {
  if (auto runtime = posix::user_runtime_dir()) return *runtime;
  return core::paths::app_data_dir();
}

fs::path lock_path() { return instance_folder() / (core::paths::bundle_id() + ".lock"); }
fs::path socket_path() { return instance_folder() / (core::paths::bundle_id() + ".sock"); }
// Two copies with one HOME but two runtime folders share this one; its text
// names the socket of the copy that holds it.
fs::path data_lock_path() { return core::paths::app_data_dir() / (core::paths::bundle_id() + ".lock"); }

// Logging has no targets yet this early: the line goes to standard error.
void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);  // a private store
}

InstanceClaim hand_over(std::string_view product_name, const fs::path& held, const fs::path& socket) {
  auto pid = posix::ask_running_copy_to_reopen(socket, kHandOverLimit);
  if (!pid) {
    say(fmt::format("{}: another copy holds {} but did not answer ({}); exiting", product_name, held.string(),
                    pid.error().message));
    return InstanceClaim{std::nullopt, std::nullopt, 1};
  }
  say(fmt::format("{}: already running (pid {}); asked it to reopen", product_name, *pid));
  return InstanceClaim{std::nullopt, std::nullopt, 0};
}

// The socket the holder of the data folder's lock wrote there; it writes it
// right after taking the lock, so an empty text is only a copy mid-start.
fs::path socket_of_data_lock_holder() {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  for (;;) {
    std::string note = posix::InstanceLock::read_note(data_lock_path());
    if (!note.empty() || std::chrono::steady_clock::now() >= deadline) return fs::path(note);
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

InstanceClaim claim_single_instance(std::string_view product_name) {
  make_private_folder(instance_folder());
  auto lock = posix::InstanceLock::try_take(lock_path());
  if (!lock) {
    // Better two copies than none.
    say(fmt::format("{}: cannot tell whether another copy runs ({}); starting", product_name, lock.error().message));
    return {};
  }
  if (!*lock) return hand_over(product_name, lock_path(), socket_path());
  InstanceClaim claim{std::move(*lock), std::nullopt, std::nullopt};
  if (data_lock_path() == lock_path()) return claim;
  make_private_folder(data_lock_path().parent_path());
  auto data = posix::InstanceLock::try_take(data_lock_path());
  if (!data) {
    say(fmt::format("{}: cannot tell whether another copy uses the data folder ({}); starting", product_name,
                    data.error().message));
    return claim;
  }
  if (!*data) return hand_over(product_name, data_lock_path(), socket_of_data_lock_holder());
  if (auto noted = (*data)->write_note(socket_path().string()); !noted) {
    say(fmt::format("{}: {}; a second launch on this data folder cannot hand over", product_name,
                    noted.error().message));
  }
  claim.data_lock = std::move(*data);
  return claim;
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
  app.manage(std::shared_ptr<posix::ReopenListener>(std::move(*listener)));
}

void stop_reopen(shell::AppHandle app) {
  if (auto listener = app.try_state<posix::ReopenListener>()) listener->stop();
}

}  // namespace brindor::app::startup
