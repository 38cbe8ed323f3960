/*
 * Supplies what a restart needs: a host that tells the restarter when recording is idle and passes
 * on its restart request, and the relaunch itself. `relaunch` picks the program, reads this
 * process's arguments from `/proc` and hands both to the platform's relauncher.
 */
#include "app/hosts/updater_host.h"

#include "core/secrets.h"
#include "updater/installer.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/thread.h"

namespace brindor::app::hosts {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "brindor::restart";

class UpdaterHost final : public updater::apply::Host {
 public:
  UpdaterHost(shell::WeakAppHandle app, std::shared_ptr<AppContext> ctx) : app_(std::move(app)), ctx_(std::move(ctx)) {}

  bool recorder_idle() const override { return !ctx_->state || ctx_->state->is_idle(); }
  bool meeting_recording() const override { return false; }
  void listen(std::string event, std::function<void()> handler) override {
    // The event's content is dropped, as the handler only needs to know that it happened. If the
    // application is already gone, nothing is registered.
    if (auto app = app_.lock()) app->listen(std::move(event), [handler = std::move(handler)](const shell::Event&) { handler(); });
  }
  bool spawn(std::function<void()> task) override {
    auto thread = util::spawn_named("restart-when-idle", std::move(task));
    if (!thread) {
      util::log::warn(kTarget, "restart: no thread for the restart ({})", thread.error().message);
      return false;
    }
    // Nothing joins this thread, so the task must own whatever it uses.
    thread->detach();
    return true;
  }
  void restart() override {
    if (auto app = app_.lock()) app->request_restart();
  }

 private:
  shell::WeakAppHandle app_;
  std::shared_ptr<AppContext> ctx_;
};

}  // namespace

std::shared_ptr<updater::apply::Restarter> make_restarter(const shell::AppHandle& app, std::shared_ptr<AppContext> ctx) {
  return std::make_shared<updater::apply::Restarter>(std::make_shared<UpdaterHost>(shell::WeakAppHandle(app), std::move(ctx)));
}

// An installed program found in the configured directory comes first; otherwise the link to the
// running executable is used. The `error_code` overload does not throw on a failed read but gives
// an empty path.
fs::path program_to_restart() {
  const auto install_dir = core::secrets::load().updater.install_dir;
  if (install_dir && !install_dir->empty()) {
    if (auto program = updater::installer::installed_program(*install_dir)) return *program;
  }
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  auto cmdline = util::read_file("/proc/self/cmdline");
  if (!cmdline) return out;
  std::string_view rest(*cmdline);
  while (!rest.empty()) {
    // Arguments are separated by NUL bytes, so `app\0\0-v\0` yields "app", an empty string and
    // "-v". A last piece without a NUL is still kept.
    const size_t end = rest.find('\0');
    out.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

void relaunch(platform::Relauncher& relauncher) {
  const fs::path program = program_to_restart();
  auto args = own_arguments();
  // The list begins with the program's own name, so when it could not be read the path takes that
  // place.
  if (args.empty()) args.push_back(program.string());
  util::log::info(kTarget, "restart: starting {}", program.string());
  if (auto done = relauncher.relaunch(program, args); !done) {
    util::log::error(kTarget, "restart: could not start the program again ({})", done.error());
  }
}

}  // namespace brindor::app::hosts
