// The store sweeps the launch runs inline on the main thread, before the menu
// shows, over large stores: the history trash's sweep with 5,000 rows in
// Recently deleted (beside a 50,000-row history) and the archive's retention
// over 3,000 clips, none old enough to go (the common launch: everything is read, nothing removed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/archive.h"
#include "history/history.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using brindor::history::History;
using brindor::history::HistoryEntry;
namespace archive = brindor::history::archive;

constexpr int kRows = 50'000;
constexpr int kTrashed = 5'000;
constexpr int kClips = 3'000;
constexpr int64_t kBase = 1'800'000'000;  // later than the machine's clock: no clip is past its retention

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-launch-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

HistoryEntry dictation(int i) {
  HistoryEntry e;
  e.ts = kBase + i;
  e.text = "Let us meet on Thursday at ten to go over the quarterly numbers with the team, row " +
           std::to_string(i) + ".";
  e.latency_ms = 412.5;
  e.backend = "mlx_local";
  e.duration_ms = 6400;
  e.word_count = 19;
  e.session_id = "20260301-140509.123Z";
  return e;
}

History open_history(const fs::path& dir) {
  return History(dir / "history.jsonl", {.keep_history = [] { return true; }});
}

// No take mirror beside the history.
class NoTakes final : public brindor::history::trash::TakeStores {
 public:
  std::vector<brindor::history::trash::Leftover> rescued_in(const fs::path&) override { return {}; }
  std::vector<brindor::history::trash::Leftover> cancelled_in(const fs::path&) override { return {}; }
};

// kTrashed rows cleared into the trash, then a history of kRows beside them, made once.
const fs::path& trashed_history() {
  static Folder folder;
  static const fs::path path = [] {
    auto write_rows = [](int from, int count) {
      std::ofstream out(folder.path / "history.jsonl", std::ios::binary | std::ios::app);
      for (int i = from; i < from + count; ++i) out << *brindor::history::history_line(dictation(i)) << '\n';
    };
    write_rows(0, kTrashed);
    NoTakes takes;
    if (!open_history(folder.path).clear(takes)) std::abort();
    write_rows(kTrashed, kRows);
    return folder.path;
  }();
  return path;
}

void BM_HistoryTrashSweep(benchmark::State& state) {
  const History history = open_history(trashed_history());
  for (auto _ : state) benchmark::DoNotOptimize(history.trash_sweep(archive::kRetentionSecs));
  state.counters["trash_rows"] = kTrashed;
}
BENCHMARK(BM_HistoryTrashSweep)->Unit(benchmark::kMillisecond);

// Clips of a tenth of a second each, with their sidecars.
const fs::path& large_archive() {
  static Folder folder;
  static const fs::path path = [] {
    const std::vector<uint8_t> samples(3'200, 0);
    for (int i = 0; i < kClips; ++i) {
      archive::ArchiveEntry entry;
      entry.session_id = "20270115-0800" + std::to_string(10 + i / 100) + "." + std::to_string(100 + i % 100) + "Z";
      entry.captured_at = kBase + i;
      entry.duration_ms = 100;
      entry.language = "en";
      entry.versions.push_back({.text = "a clip", .backend = "mlx_local", .latency_ms = 300, .transcribed_at = kBase + i});
      if (!archive::save_in(folder.path, entry.session_id, samples, entry)) std::abort();
    }
    return folder.path;
  }();
  return path;
}

void BM_ArchiveRetention(benchmark::State& state) {
  const fs::path& dir = large_archive();
  for (auto _ : state) archive::enforce_retention_in(dir, archive::kRetentionSecs, kBase);
  state.counters["clips"] = kClips;
}
BENCHMARK(BM_ArchiveRetention)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
