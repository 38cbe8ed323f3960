// Start-up from process entry to the running event loop: the time from the
// spawn of brindor-dev until its launch sequence logs the ready line.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;

bool has_ready_line(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find("brindor client ready.") != std::string::npos;
}

void BM_StartupToEventLoop(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-home-") + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no home for the run");
    return;
  }
  const fs::path home = tmpl;
  const auto log = brindor::core::paths::app_log_dir_in(home, brindor::core::bundle::kDeveloperId) / "client.log";
  for (auto _ : state) {
    fs::remove_all(home / ".local");
    brindor::platform::posix::SpawnSpec spec;
    spec.program = fs::path(BRINDOR_BIN_DIR) / "brindor-dev";
    // The sound library keeps its runtime files in XDG_RUNTIME_DIR, or else under /tmp.
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    spec.env = {{"HOME", home.string()},
                {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"TMPDIR", fs::temp_directory_path().string()}};
    spec.output_append = home / "stderr.txt";
    const auto start = std::chrono::steady_clock::now();
    auto child = brindor::platform::posix::spawn(spec);
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    // A program that ends or never gets ready fails the run instead of holding it.
    const auto give_up = start + std::chrono::seconds(60);
    while (!has_ready_line(log)) {
      if (child->try_wait() || std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!has_ready_line(log)) {
      child->signal(SIGTERM);
      child->wait();
      state.SkipWithError("brindor-dev did not log its ready line");
      break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    child->signal(SIGTERM);
    child->wait();
  }
  fs::remove_all(home);
}

BENCHMARK(BM_StartupToEventLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(20));

}  // namespace

BENCHMARK_MAIN();
