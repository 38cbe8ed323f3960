// Speed of the dictionary's hot paths: rendering vocab.json for a large
// dictionary, and one word insert through the whole write cycle (commit with
// its sync, render, file write, hash record).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "dictionary/lists.h"
#include "dictionary/rows.h"
#include "dictionary/snapshot.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "dictionary/words.h"
#include "platform/posix/process.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using namespace brindor::dictionary;
using Conn = sqlite::Connection;

// The clock lambda in open_fresh returns this one value, so time stands still for the whole run
// and the rows do not depend on the day the benchmark is started.
constexpr int64_t kNow = 1'772'366'400'000;

// A temporary directory that lives as long as the object. Each user declares it before its
// dictionary: locals are destroyed in reverse order, so the database is closed before its files
// are removed.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp overwrites the six trailing X's in place, so it needs the string's own writable
    // buffer and the X's must stay at the very end.
    std::string tmpl = (fs::temp_directory_path() / (brindor::testing::run_tagged("brindor-bench-") + "XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    // With an error code a failed removal is reported in ec and ignored; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Prepares the database file by hand, then opens it through Dictionary. Any failure aborts, since
// no timing would mean anything after it.
std::unique_ptr<Dictionary> open_fresh(const fs::path& data_dir) {
  const auto paths = Paths::make(data_dir);
  fs::create_directories(paths.dict_dir);
  {
    auto conn = sqlite::Connection::open(paths.db_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn || !conn->execute("PRAGMA application_id = 1112690244")) std::abort();
  }
  auto dict = Dictionary::open(paths, [] { return kNow; });
  if (!dict) std::abort();
  // The pointer has to be moved out of the result, because a unique_ptr cannot be copied.
  return std::move(*dict);
}

// 10,000 words, 5,000 corrections and 1,000 snippets.
void fill(Dictionary& dict, int words, int corrections, int snippets) {
  // Every row goes in through a single act call, so the write cycle runs once for the whole fill
  // and not once per row.
  auto filled = dict.act([&](Conn& c, int64_t now) -> std::expected<void, Error> {
    std::vector<std::string> ids;
    for (int i = 0; i < words; ++i) {
      // The accented letter puts non-ASCII text into every word. The ids are kept in insertion
      // order for the corrections below.
      auto id = rows::insert_word(c, "Word number " + std::to_string(i) + " caf\u00e9", std::nullopt, i, now,
                                  rows::OriginSource::Typed);
      // The first failed insert ends the lambda with its error, which makes filled false and
      // aborts the run.
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    for (int i = 0; i < corrections; ++i) {
      // Corrections are dealt out to the words in turn: 5,000 over 10,000 words give the first
      // 5,000 one each, and more corrections than words would wrap round to the first. There must
      // be at least one word if there are any corrections, or the remainder divides by zero.
      auto id = rows::insert_form(c, ids[static_cast<size_t>(i) % ids.size()], "heard form " + std::to_string(i),
                                  "Written " + std::to_string(i), rows::FormSource::Typed, i, now);
      if (!id) return std::unexpected(id.error());
    }
    for (int i = 0; i < snippets; ++i) {
      // The line break in the expansion has to be escaped in JSON, and only odd-numbered snippets
      // carry a label, so both cases are present.
      auto id = rows::insert_snippet(c, {"snippet trigger " + std::to_string(i), "Expansion text\nline two " + std::to_string(i),
                                         i % 2 ? "label" : ""},
                                     std::nullopt, i, now, rows::OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
    }
    return {};
  });
  if (!filled) std::abort();
}

void BM_RenderText_Large(benchmark::State& state) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, 10'000, 5'000, 1'000);
  size_t bytes = 0;
  for (auto _ : state) {
    // The lock is taken and released in every pass, so its cost is part of the measured time.
    auto reader = dict->lock_reader();
    auto text = snapshot::render_text(reader.conn());
    if (!text) std::abort();
    // The size of the last text is reported as a counter, so that a change in time can be told
    // from a change in output size.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderText_Large)->Unit(benchmark::kMillisecond);

// The three snapshot queries alone, for the split between database and serialiser.
void BM_SnapshotQueries_Large(benchmark::State& state) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, 10'000, 5'000, 1'000);
  for (auto _ : state) {
    // One reader lock covers all three queries. Comparing this time with BM_RenderText_Large,
    // which fills its dictionary alike, shows what the serialiser adds.
    auto reader = dict->lock_reader();
    auto terms = snapshot::query_terms_with(reader.conn());
    auto replacements = snapshot::query_replacements(reader.conn());
    auto snippets = snapshot::query_snippets(reader.conn());
    if (!terms || !replacements || !snippets) std::abort();
    benchmark::DoNotOptimize(terms);
  }
}
BENCHMARK(BM_SnapshotQueries_Large)->Unit(benchmark::kMillisecond);

// The whole render: text, atomic file write with fsync, hash record.
void BM_RenderLocked_Large(benchmark::State& state) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, 10'000, 5'000, 1'000);
  for (auto _ : state) {
    // render_locked works on the writer's connection, so the writer lock must be held until it
    // returns.
    auto writer = dict->lock_writer();
    if (!dict->render_locked(writer.conn())) std::abort();
  }
}
BENCHMARK(BM_RenderLocked_Large)->Unit(benchmark::kMillisecond);

// The dictionary grows by one word per pass, so the sizes given are those at the start.
void insert_words(benchmark::State& state, int words, int corrections, int snippets) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, words, corrections, snippets);  // also makes the day's safety copy
  int64_t n = 0;
  for (auto _ : state) {
    ++n;
    auto id = dict->act([&](Conn& c, int64_t now) {
      // n is raised first, so each text is new and each rank lies above those of fill: the first
      // pass inserts "inserted 1" with 1,000,001.
      return rows::insert_word(c, "inserted " + std::to_string(n), std::nullopt, 1'000'000 + n, now,
                               rows::OriginSource::Typed);
    });
    if (!id) std::abort();
  }
}

// The peer: the sqlite3 program inserting one word into a copy of the same
// 10,000-word database, one whole process per insert (its commit synced once,
// as ours is).
void BM_SqliteProgramInsert_Large(benchmark::State& state) {
  namespace posix = brindor::platform::posix;
  const auto program = posix::find_program("sqlite3");
  if (!program) {
    state.SkipWithError("no sqlite3 program");
    return;
  }
  Folder folder;
  const fs::path copy = folder.path / "peer.sqlite";
  {
    // The inner scope closes our dictionary before the timing starts; the peer works only on the
    // copy.
    auto dict = open_fresh(folder.path);
    fill(*dict, 10'000, 5'000, 1'000);
    if (!dict->vacuum_into(copy)) std::abort();
  }
  int64_t n = 0;
  for (auto _ : state) {
    ++n;
    // Only the digits of n are spliced in, so no quoting is needed. The first pass writes id
    // 'peer-1' with rank 1000001. The journal mode is stored in the file, so later passes find WAL
    // already set.
    const std::string sql = "PRAGMA journal_mode = WAL; INSERT INTO word (id, text, text_key, created_at, "
                            "legacy_rank, updated_at) VALUES ('peer-" + std::to_string(n) + "', 'inserted " +
                            std::to_string(n) + "', 'inserted " + std::to_string(n) + "', 1, " +
                            std::to_string(1'000'000 + n) + ", 1);";
    posix::SpawnSpec spec{*program, {copy.string(), sql}, posix::minimal_environment()};
    spec.output_append = folder.path / "peer.out";
    auto child = posix::spawn(spec);
    // Waiting inside the loop puts the process's start, insert and exit all in the measured time.
    if (!child || child->wait().code != 0) {
      state.SkipWithError("the sqlite3 program failed");
      return;
    }
  }
}
BENCHMARK(BM_SqliteProgramInsert_Large)->Unit(benchmark::kMillisecond);

// The same insert into 10 words and into 10,000: the difference is what the dictionary's size
// costs.
void BM_InsertWord_Small(benchmark::State& state) { insert_words(state, 10, 5, 1); }
BENCHMARK(BM_InsertWord_Small)->Unit(benchmark::kMillisecond);

void BM_InsertWord_Large(benchmark::State& state) { insert_words(state, 10'000, 5'000, 1'000); }
BENCHMARK(BM_InsertWord_Large)->Unit(benchmark::kMillisecond);

// The word list of the Dictionary page: 10,000 words with 5,000 heard forms.
void BM_DictList_Large(benchmark::State& state) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, 10'000, 5'000, 0);
  for (auto _ : state) {
    auto listed = dict->dict_list();
    // The count guards against timing a listing that is cut short.
    if (!listed || listed->words.size() != 10'000) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_DictList_Large)->Unit(benchmark::kMillisecond);

// Saving a word with 20 forms through the whole write cycle: each save respells all 20.
void save_word_20(benchmark::State& state, int words, int corrections, int snippets) {
  Folder folder;
  auto dict = open_fresh(folder.path);
  fill(*dict, words, corrections, snippets);
  std::vector<words::FormEdit> forms;
  // The forms have no id yet, so the first save creates them; the ids it returns are filled in
  // below.
  for (int i = 0; i < 20; ++i) forms.push_back({std::nullopt, "saved form " + std::to_string(i) + " a"});
  auto added = dict->add_word("Saved word");
  if (!added || !added->word) std::abort();
  const std::string id = added->word->id;
  auto first = dict->save_word(id, "Saved word", forms);
  if (!first || !first->word) std::abort();
  // Ids are matched by position, so this relies on the saved forms coming back in the order they
  // were sent.
  for (size_t i = 0; i < forms.size(); ++i) forms[i].id = first->word->forms[i].id;
  int64_t n = 0;
  for (auto _ : state) {
    ++n;
    for (size_t i = 0; i < forms.size(); ++i) {
      // The first save stored the " a" spellings, so pass 1 writes " b", pass 2 " a" and so on.
      // Each pass thus differs from what is stored; with a fixed text there would be nothing to
      // change.
      forms[i].text = "saved form " + std::to_string(i) + (n % 2 ? " b" : " a");
    }
    auto saved = dict->save_word(id, "Saved word", forms);
    // Any other outcome would mean that something other than a full save was timed.
    if (!saved || saved->outcome != words::SaveWord::Outcome::Saved) std::abort();
  }
}

void BM_SaveWord20_Small(benchmark::State& state) { save_word_20(state, 10, 5, 1); }
BENCHMARK(BM_SaveWord20_Small)->Unit(benchmark::kMillisecond);

void BM_SaveWord20_Large(benchmark::State& state) { save_word_20(state, 10'000, 5'000, 1'000); }
BENCHMARK(BM_SaveWord20_Large)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to the program's main function, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
