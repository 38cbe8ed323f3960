// voice-server: the speech-recognition sidecar that Brindor starts, with
// pocketsphinx behind the HTTP and WebSocket interface the application uses.
//
//   voice-server --bind 127.0.0.1:PORT
//
// Standard output carries one line, "listening on 127.0.0.1:<port>", once the
// port accepts connections; the log goes to standard error. Exit status: 0
// after a termination signal, 1 when the port cannot be bound, 2 for a bad
// command line or environment, 86 when a decoder stops making progress
// (the sidecar declares itself wedged). Given the application's life line
// (BRINDOR_SIDECAR_LIFE_FD), it stops as on SIGTERM once that is gone.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/log.h"
#include "util/thread.h"
#include "voice-server/life_line.h"
#include "voice-server/options.h"
#include "voice-server/server.h"
#include "voice-server/service.h"

#ifndef VOICE_SERVER_MODEL_DIR
#define VOICE_SERVER_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace {

using namespace brindor;
using namespace brindor::voice_server;

constexpr std::string_view kLog = "brindor::voice_server";
constexpr int kExitBadUsage = 2;
constexpr int kExitCannotBind = 1;
constexpr int kExitWedged = 86;
constexpr auto kWedgeLimit = std::chrono::seconds(60);
constexpr auto kWedgeCheckEvery = std::chrono::milliseconds(100);
constexpr size_t kNetworkThreads = 2;
constexpr int kJobGraceMs = 800;

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Rung once when the server stops; a waiting thread wakes at once instead of
// at the end of its next sleep.
class StopBell {
 public:
  void ring() {
    {
      std::lock_guard lock(mu_);
      rung_ = true;
    }
    cv_.notify_all();
  }
  // True when rung, at once or within `limit`.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return rung_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool rung_ = false;
};

// A decoder that has not moved for a minute is stuck inside the library and
// will not come back; the application restarts a sidecar that exits with 86.
void watch_for_wedge(Service& service, StopBell& stopped) {
  while (!stopped.wait_for(kWedgeCheckEvery)) {
    auto stall = service.watch().longest_stall(std::chrono::steady_clock::now());
    if (stall && *stall > kWedgeLimit) {
      util::log::error(kLog, "voice-server: a decoder made no progress for {}s; declaring the sidecar wedged",
                       std::chrono::duration_cast<std::chrono::seconds>(*stall).count());
      std::fflush(nullptr);
      std::_Exit(kExitWedged);
    }
  }
}

int run(const std::vector<std::string>& args) {
  util::log::install({std::make_shared<util::log::StderrSink>()});
  auto command = parse_command_line(args);
  if (!command) {
    std::fprintf(stderr, "voice-server: %s\n", command.error().c_str());
    return kExitBadUsage;
  }
  auto env = read_environment(process_environment());
  if (!env) {
    std::fprintf(stderr, "voice-server: %s\n", env.error().c_str());
    return kExitBadUsage;
  }
  // Watched from the start: an application killed while the model loads leaves nothing behind either.
  if (env->life_line_fd) (void)stop_when_application_ends(*env->life_line_fd);

  ServicePaths paths{std::filesystem::path(VOICE_SERVER_MODEL_DIR) / "en-us", executable_dir() / "voice-server-assets"};
  Service service(std::move(*env), std::move(paths));

  // The port is claimed first, so a taken port fails at once; connections are
  // accepted only once the model is loaded, which is what readiness means to
  // the application (the port answers, held by its child).
  Server server(service, command->bind);
  if (auto bound = server.bind(); !bound) {
    util::log::error(kLog, "voice-server: {}", bound.error());
    return kExitCannotBind;
  }
  service.warm_up();
  auto port = server.listen();
  if (!port) {
    util::log::error(kLog, "voice-server: {}", port.error());
    return kExitCannotBind;
  }
  std::fputs(fmt::format("{}\n", fmt::format(fmt::runtime(kListeningLine), command->bind.host, *port)).c_str(), stdout);
  std::fflush(stdout);
  util::log::info(kLog, "voice-server: listening on {}:{} with {} (tier {})", command->bind.host, *port,
                  service.active_key(), service.env().tier);

  StopBell stopped;
  auto watchdog = util::spawn_named("voice-watchdog", [&service, &stopped] { watch_for_wedge(service, stopped); });
  server.run(kNetworkThreads);
  service.stopping().store(true);
  stopped.ring();
  if (watchdog) watchdog->join();
  if (!server.wait_for_jobs(kJobGraceMs)) {
    util::log::warn(kLog, "voice-server: jobs still running at exit; leaving them");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  util::log::info(kLog, "voice-server: stopped");
  // Nothing is left to save; tearing the loaded decoders down one allocation at a time
  // would only delay an exit that returns their memory anyway.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
