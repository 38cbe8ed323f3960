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

namespace {

namespace fs = std::filesystem;

bool has_ready_line(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find("brindor client ready.") != std::string::npos;
}

void BM_StartupToEventLoop(benchmark::State& state) {
  char tmpl[] = "/tmp/brindor-bench-home-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  const auto log = brindor::paths::app_log_dir_in(home, brindor::bundle::kDeveloperId) / "client.log";
  for (auto _ : state) {
    fs::remove_all(home / ".local");
    brindor::platform::posix::SpawnSpec spec;
    spec.program = fs::path(BRINDOR_BIN_DIR) / "brindor-dev";
    spec.env = {{"HOME", home.string()}, {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    spec.output_append = home / "stderr.txt";
    const auto start = std::chrono::steady_clock::now();
    auto child = brindor::platform::posix::spawn(spec);
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    while (!has_ready_line(log)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    child->signal(SIGTERM);
    child->wait();
  }
  fs::remove_all(home);
}

BENCHMARK(BM_StartupToEventLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
