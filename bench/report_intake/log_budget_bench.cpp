// copy_within_budget over three logs of 40 MiB each, with the sanitizer the
// bundle uses (this user's and machine's names): only the allotted ranges
// are read and sanitized, whatever the logs' size.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "crash/sanitize.h"
#include "crash/shared_sanitizer.h"
#include "report_intake/log_budget.h"
#include "smoke.h"

namespace {

namespace fs = std::filesystem;
using namespace brindor;
namespace lb = report_intake::log_budget;

// The size of each log; with three of them the benchmark needs about 120 MiB of temporary space.
constexpr uint64_t kLogBytes = 40ull * 1024 * 1024;

void write_log(const fs::path& path, bool sidecar) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The running user's own home path goes into each client line, so the sanitizer meets a real
  // name.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/home/someone";
  uint64_t written = 0;
  // Stops at the first line that reaches the size, so a log exceeds it by less than one line.
  for (uint64_t n = 0; written < kLogBytes; ++n) {
    const std::string line =
        sidecar ? fmt::format("2026-12-27 09:{:02}:{:02},{:03} INFO voice.server session {} done in {} ms\n",
                              n / 60 % 60, n % 60, n % 1000, n, n % 977)
                : fmt::format("2026-12-27T09:{:02}:{:02}.{:03}Z[INFO][brindor::dictation] dictation: take {} "
                              "pasted into frontmost=com.example.App from {}/Documents words={}\n",
                              n / 60 % 60, n % 60, n % 1000, n, home, n % 40);
    out << line;
    written += line.size();
  }
}

struct Logs {
  // The process id keeps two runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / fmt::format("brindor-log-budget-bench-{}", ::getpid());
  std::vector<lb::LogSource> sources;
  Logs() {
    fs::create_directories(dir / "logs");
    // Returns lines unchanged, leaving the cleaning to the sanitizer passed to copy_within_budget.
    const auto keep = [](std::string_view l) { return std::string(l); };
    for (const char* name : {"client.log", "client_2026-12-26_10-00-00.log"}) {
      write_log(dir / "logs" / name, false);
      sources.push_back({dir / "logs" / name, name, keep});
    }
    write_log(dir / "logs" / "inference.log", true);
    sources.push_back({dir / "logs" / "inference.log", "inference.log", keep});
  }
  ~Logs() {
    // With an error code remove_all reports failure instead of throwing, which would end the
    // program from a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_CopyWithinBudget(benchmark::State& state) {
  // Static, so the logs are written once and shared by all repetitions, then removed at exit.
  static Logs logs;
  auto identity = crash::sanitize::Identity::current();
  for (const auto& name : crash::computer_names()) identity.add_host(name);
  auto sanitizer = std::make_shared<const crash::sanitize::Sanitizer>(std::move(identity));
  // The lambda holds its own shared pointer, which keeps the sanitizer alive as long as the
  // function.
  const lb::LineSanitizer sanitize = [sanitizer](std::string_view t) { return sanitizer->diagnostics(t); };
  uint64_t kept = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path out = logs.dir / fmt::format("out{}", round++);
    fs::create_directories(out);
    const auto notes = lb::copy_within_budget(logs.sources, out, sanitize);
    // Reset each round, so the counter reports one copy's bytes and not the total.
    kept = 0;
    for (const auto& n : notes) kept += n.kept_bytes;
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.counters["kept_bytes"] = static_cast<double>(kept);
  state.counters["log_bytes"] = static_cast<double>(3 * kLogBytes);
}
BENCHMARK(BM_CopyWithinBudget)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(7))->Repetitions(brindor::bench::repetitions(3));

}  // namespace

BENCHMARK_MAIN();
