// get_rivozuv_engine's body with consent over a 20,000- and a 100,000-row
// history whose run read everything but the last day: the whole status, its
// history read alone, and the full read the status would need without the
// light one (History::list of every row, then status_for).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bundle.h"
#include "core/paths.h"
#include "history/history.h"
#include "history/history_entry.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/state.h"
#include "rivozuv_cloud/status.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
namespace rc = brindor::rivozuv_cloud;

constexpr int64_t kNow = 1'773'824'400;
// Gives one row every 2,160 seconds. Use a divisor of 86,400, or the integer division drops the
// remainder and the rows no longer fill the day evenly.
constexpr int64_t kRowsPerDay = 40;

// A temporary home for one fixture. It must exist before app_data_dir is asked for, as the
// constructor sets HOME and creates the data directory.
struct Home {
  fs::path path;
  Home() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-status-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
    ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // Both row counts and all three benchmarks run in one process, so only the first Home
    // initialises the paths.
    if (!brindor::core::paths::is_initialised()) brindor::core::paths::init(std::string(brindor::core::bundle::kDeveloperId));
    fs::create_directories(brindor::core::paths::app_data_dir());
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Rows `kRowsPerDay` a day, oldest first, ending now, of about 200 characters.
void write_history(const fs::path& file, int rows) {
  std::ofstream out(file);
  const int64_t step = 86'400 / kRowsPerDay;
  for (int i = 0; i < rows; ++i) {
    brindor::history::HistoryEntry entry;
    // The newest row is 2,160 seconds before kNow, not at it. 20,000 rows reach back 500 days and
    // 100,000 rows 2,500 days, but the last day has the same rows in both.
    entry.ts = kNow - static_cast<int64_t>(rows - i) * step;
    entry.text = "a dictation of an ordinary length that mentions Kubernetes and Postgres now and then, with a "
                 "second sentence so the row is about as long as a real one of two hundred characters, row " +
                 std::to_string(i);
    entry.backend = "local";
    entry.latency_ms = 412.5;
    entry.duration_ms = 5200;
    entry.word_count = 36;
    entry.session_id = "20260301-120000.000Z";
    entry.target_app_bundle_id = "org.gnome.TextEditor";
    out << *brindor::history::history_line(entry) << "\n";
  }
}

// Home comes first because the two paths below it are worked out from the directory it sets up.
struct Fixture {
  Home home;
  fs::path history = brindor::core::paths::app_data_dir() / "history.jsonl";
  fs::path state = brindor::core::paths::app_data_dir() / "rivozuv-cloud.json";
  rc::RunTimes times;

  explicit Fixture(int rows) {
    write_history(history, rows);
    rc::CloudState s;
    s.consented_at = "2026-01-01T10:00:00+01:00";
    // The mark is one day back. 39 rows are strictly newer, and the fortieth from the end falls
    // exactly on it, as 40 * 2,160 = 86,400.
    s.last_sent_ts = kNow - 86'400;
    // The state file is written with its write lock held until the constructor ends.
    std::lock_guard lock(rc::state_write_lock());
    (void)rc::write_state_at(state, s);
    times.now = kNow;
    times.today = "2026-03-18";
    times.month = "2026-03";
  }
};

void BM_EngineStatus(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  const auto route = rc::Route::relay("https://relay.example");
  // Takes file paths, not loaded data, so the cost of reading the state and history is part of
  // each iteration.
  for (auto _ : st) benchmark::DoNotOptimize(rc::engine_status(route, f.state, f.history, f.times));
}
BENCHMARK(BM_EngineStatus)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_EngineStatusHistoryRead(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  // Starts at the same mark as the fixture's last_sent_ts, so this is the read for the same last
  // day.
  for (auto _ : st) benchmark::DoNotOptimize(rc::rows_newer_than(f.history, kNow - 86'400, kNow));
}
BENCHMARK(BM_EngineStatusHistoryRead)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_StatusOverTheFullRead(benchmark::State& st) {
  Fixture f(static_cast<int>(st.range(0)));
  brindor::history::History history(f.history);
  for (auto _ : st) {
    // The state and the rows are loaded again in each iteration, to compare fairly with
    // engine_status; only the History object is made once. All rows are turned into a list, so the
    // cost should follow the row count.
    const rc::CloudState state = rc::load_state_at(f.state);
    const auto rows = rc::rows_from_history(history);
    benchmark::DoNotOptimize(
        rc::status_for(state, true, rows, kNow, f.times.today, f.times.month, rc::kMonthlyCapMicroUsd));
  }
}
BENCHMARK(BM_StatusOverTheFullRead)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
