// The first window a new user meets: from the spawn of brindor-dev with a
// fresh HOME on a private Xvfb to the server's map of its setup window.
// Beside it, in the same run, its peers: a GTK window holding a WebKitWebView
// (the first-window goal is measured against it) and a bare GTK window.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/posix/process.h"
#include "smoke.h"
#include "x11_session.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSetupTitle = "Brindor setup";
constexpr std::string_view kPeerTitle = "First window peer";

struct Subject {
  fs::path program;
  std::vector<std::string> args;
  std::string_view title;
};

// One server for every run: its start is no part of a figure. It ends with
// the program (it runs in a session of its own and would outlive it).
brindor::platform::testing::XvfbServer* server() {
  static std::optional<brindor::platform::testing::XvfbServer> started = brindor::platform::testing::XvfbServer::start();
  return started ? &*started : nullptr;
}

// Watches the root window for a top-level window titled `title` being mapped.
class MapWatch {
 public:
  explicit MapWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~MapWatch() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  bool wait_for(std::string_view title, Clock::time_point give_up) {
    while (Clock::now() < give_up) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && titled(event.xmap.window, title)) return true;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      (void)::poll(&fd, 1, 50);
    }
    return false;
  }

 private:
  bool titled(Window window, std::string_view title) {
    char* name = nullptr;
    if (!XFetchName(display_, window, &name) || !name) return false;
    const bool same = title == name;
    XFree(name);
    return same;
  }
  Display* display_;
};

// The time from spawn to map for one run of `subject`, or why it has none.
std::expected<double, std::string> time_to_map(const brindor::platform::testing::XvfbServer& xvfb, const Subject& subject) {
  std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-home-") + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected("no home for the run");
  const fs::path home = tmpl;
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  MapWatch watch(xvfb.display());
  if (!watch.ok()) {
    fs::remove_all(home);
    return std::unexpected("the bench cannot open the display");
  }
  brindor::platform::posix::SpawnSpec spec;
  spec.program = subject.program;
  spec.args = subject.args;
  spec.env = {{"HOME", home.string()},
              {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
              {"DISPLAY", xvfb.display()},
              {"XDG_RUNTIME_DIR", runtime.string()},
              {"TMPDIR", fs::temp_directory_path().string()}};
  if (const char* cache = std::getenv("MESA_SHADER_CACHE_DIR")) spec.env.emplace_back("MESA_SHADER_CACHE_DIR", cache);
  // Under a test run: no accessibility bus that would outlive the window, the run's sound-server folder.
  brindor::testing::keep_run_env(spec.env);
  spec.output_append = home / "output.txt";
  const auto start = Clock::now();
  auto child = brindor::platform::posix::spawn(spec);
  if (!child) {
    fs::remove_all(home);
    return std::unexpected("spawn failed");
  }
  const bool mapped = watch.wait_for(subject.title, start + std::chrono::seconds(60));
  const auto elapsed = Clock::now() - start;
  child->signal(SIGTERM);
  child->wait();
  fs::remove_all(home);
  if (!mapped) return std::unexpected(fmt::format("{} never mapped {:?}", subject.program.filename().string(), subject.title));
  return std::chrono::duration<double>(elapsed).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration runs the setup window and then its two peers, so that all
// three share the machine's moods; the iteration's time is the setup
// window's, the counters give the medians and the pairwise ratio.
void BM_FirstWindowMapped(benchmark::State& state) {
  auto* xvfb = server();
  if (!xvfb) {
    state.SkipWithError("Xvfb cannot start here");
    return;
  }
  const Subject subjects[] = {{fs::path(BRINDOR_BIN_DIR) / "brindor-dev", {}, kSetupTitle},
                              {BRINDOR_FIRST_WINDOW_PEER, {std::string(kPeerTitle)}, kPeerTitle},
                              {BRINDOR_FIRST_WINDOW_PEER, {std::string(kPeerTitle), "bare"}, kPeerTitle}};
  std::vector<double> times[3];
  std::vector<double> ratios;
  for (auto _ : state) {
    double run[3] = {};
    for (int i = 0; i < 3; ++i) {
      auto seconds = time_to_map(*xvfb, subjects[i]);
      if (!seconds) {
        state.SkipWithError(seconds.error().c_str());
        return;
      }
      run[i] = *seconds;
      times[i].push_back(*seconds * 1000);
    }
    ratios.push_back(run[0] / run[1]);
    state.SetIterationTime(run[0]);
  }
  state.counters["setup_ms"] = median(times[0]);
  state.counters["webview_peer_ms"] = median(times[1]);
  state.counters["bare_peer_ms"] = median(times[2]);
  state.counters["setup_over_webview"] = median(ratios);
}

BENCHMARK(BM_FirstWindowMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(10));

}  // namespace

BENCHMARK_MAIN();
