// Speed of the history's hot paths: the history page's listing of the newest
// 500 rows of a 100,000-row history, one append of a finished dictation (the
// row written and fsynced: its wall time is the disk's flush time), and
// (for start-up) the listing of every row.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "history/history.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using brindor::history::History;
using brindor::history::HistoryEntry;

constexpr int kRows = 100'000;

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-history-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

HistoryEntry dictation(int i) {
  HistoryEntry e;
  e.ts = 1'750'000'000 + i;
  e.text = "Let us meet on Thursday at ten to go over the quarterly numbers with Ana and the team, row " +
           std::to_string(i) + ".";
  e.latency_ms = 412.5;
  e.backend = "mlx_local";
  e.duration_ms = 6400;
  e.word_count = 19;
  e.session_id = "20260301-140509.123Z";
  if (i % 4 == 0) e.corrections.push_back({.term = "Ana", .kind = "bias", .from = "anna", .start = 69, .end = 72});
  e.target_app_bundle_id = "com.example.editor";
  e.target_app_name = "Editor";
  return e;
}

History open_history(const fs::path& dir) {
  return History(dir / "history.jsonl", {.keep_history = [] { return true; }});
}

// One file of kRows rows, written once for every benchmark that reads it.
const fs::path& large_history() {
  static Folder folder;
  static const fs::path path = [] {
    std::ofstream out(folder.path / "history.jsonl", std::ios::binary);
    for (int i = 0; i < kRows; ++i) out << *brindor::history::history_line(dictation(i)) << '\n';
    return folder.path;
  }();
  return path;
}

void BM_ListNewest500(benchmark::State& state) {
  const History history = open_history(large_history());
  for (auto _ : state) {
    auto rows = history.list(500);
    benchmark::DoNotOptimize(rows.data());
    if (rows.size() != 500) state.SkipWithError("short listing");
  }
}
BENCHMARK(BM_ListNewest500)->Unit(benchmark::kMillisecond);

void BM_ListEveryRow(benchmark::State& state) {
  const History history = open_history(large_history());
  for (auto _ : state) {
    auto rows = history.list(std::nullopt);
    benchmark::DoNotOptimize(rows.data());
    if (rows.size() != kRows) state.SkipWithError("short listing");
  }
}
BENCHMARK(BM_ListEveryRow)->Unit(benchmark::kMillisecond)->Iterations(brindor::bench::iterations(3));

void BM_Append(benchmark::State& state) {
  Folder folder;
  const History history = open_history(folder.path);
  int i = 0;
  for (auto _ : state) {
    if (!history.append(dictation(i++))) state.SkipWithError("append failed");
  }
}
BENCHMARK(BM_Append)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
