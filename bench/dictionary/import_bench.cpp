// The import's dry run, which the page repeats whenever the selection
// changes: 5,000 words, 2,000 pairs and 500 snippets counted inside a
// transaction that is rolled back, into an empty dictionary (every row new)
// and into one that already holds them all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "dictionary/import_plan.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "smoke.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using namespace brindor::dictionary;

constexpr int64_t kNow = 1'772'366'400'000;

// Must be declared before the dictionary that uses it, so that the files are removed only after
// the database is closed.
struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The raw connection is closed at the end of its scope, before Dictionary::open takes over the
// file it has just given a header.
std::unique_ptr<Dictionary> open_fresh(const fs::path& data_dir) {
  const auto paths = Paths::make(data_dir);
  fs::create_directories(paths.dict_dir);
  {
    auto conn = sqlite::Connection::open(paths.db_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn || !conn->execute("PRAGMA application_id = 1112690244")) std::abort();
  }
  auto dict = Dictionary::open(paths, [] { return kNow; });
  if (!dict) std::abort();
  return std::move(*dict);
}

dict_import::ImportRows rows() {
  dict_import::ImportRows r;
  for (int i = 0; i < 5000; ++i) r.words.push_back("Imported word " + std::to_string(i));
  for (int i = 0; i < 2000; ++i) {
    // The 2,000 pairs share 700 meant words: pairs 0, 700 and 1400 all mean "Meant word 0". Words
    // 0 to 599 get three heard forms each, the last hundred two.
    r.pairs.emplace_back("heard form " + std::to_string(i), "Meant word " + std::to_string(i % 700));
  }
  for (int i = 0; i < 500; ++i) {
    r.snippets.push_back({"snippet trigger " + std::to_string(i), "The text of snippet " + std::to_string(i), ""});
  }
  return r;
}

void dry_run(benchmark::State& state, bool already_there) {
  Folder folder;
  auto dict = open_fresh(folder.path / "data");
  const auto r = rows();
  // The flag false makes this a real import, done once before the timing; without already_there
  // the short circuit skips it.
  if (already_there && !dict->import(r, dict_import::App::Csv, false, std::nullopt)) std::abort();
  for (auto _ : state) {
    // The flag true asks for the dry run. As it is rolled back, each pass starts from the same
    // dictionary and passes can be compared.
    auto counted = dict->import(r, dict_import::App::Csv, true, std::nullopt);
    if (!counted) std::abort();
    benchmark::DoNotOptimize(counted->counts);
  }
}

void BM_ImportDryRunAllNew(benchmark::State& state) { dry_run(state, false); }
void BM_ImportDryRunAllThere(benchmark::State& state) { dry_run(state, true); }

// Only the aggregates over the repetitions are reported, not each single run.
BENCHMARK(BM_ImportDryRunAllNew)->Unit(benchmark::kMillisecond)->Repetitions(brindor::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportDryRunAllThere)->Unit(benchmark::kMillisecond)->Repetitions(brindor::bench::repetitions(5))->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
