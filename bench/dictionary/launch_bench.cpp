// The dictionary's launch on the main thread, on a dictionary of 10,000
// words, 5,000 corrections and 1,000 snippets: with vocab.json as the last
// render left it (the current path: read, hash, generation found in the
// first bytes) and with vocab.json edited by hand (the merge path: the whole
// file parsed and compared with the database, the edits written in one
// transaction, the file rendered again, the day's safety copy made).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "dictionary/route.h"
#include "dictionary/rows.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "util/json.h"
#include "support/run_tag.h"

namespace {

namespace fs = std::filesystem;
using namespace brindor::dictionary;
using Conn = sqlite::Connection;

constexpr int64_t kNow = 1'772'366'400'000;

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

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) std::abort();
}

// A closed database file of the given size and its rendered vocab.json.
struct Master {
  Folder folder;
  Paths paths = Paths::make(folder.path / "data");
  std::string rendered;
  std::string edited;

  Master(int words, int corrections, int snippets) {
    fs::create_directories(paths.dict_dir);
    {
      auto conn = Conn::open(paths.db_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (!conn || !conn->execute("PRAGMA application_id = 1112690244")) std::abort();
    }
    {
      auto dict = Dictionary::open(paths, [] { return kNow; });
      if (!dict) std::abort();
      fill(**dict, words, corrections, snippets);
    }  // closed: the write-ahead log is folded into the file
    rendered = read_all(paths.vocab_file);
    edited = hand_edit(rendered);
  }

  static void fill(Dictionary& dict, int words, int corrections, int snippets) {
    auto filled = dict.act([&](Conn& c, int64_t now) -> std::expected<void, Error> {
      std::vector<std::string> ids;
      std::vector<std::string> texts;
      for (int i = 0; i < words; ++i) {
        texts.push_back("Word number " + std::to_string(i) + " caf\u00e9");
        auto id = rows::insert_word(c, texts.back(), std::nullopt, i, now, rows::OriginSource::Typed);
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
      }
      // Each correction writes the text of the word it points at.
      for (int i = 0; i < corrections; ++i) {
        const size_t word = static_cast<size_t>(i) % ids.size();
        auto id = rows::insert_form(c, ids[word], "heard form " + std::to_string(i), texts[word],
                                    rows::FormSource::Typed, i, now);
        if (!id) return std::unexpected(id.error());
      }
      for (int i = 0; i < snippets; ++i) {
        auto id = rows::insert_snippet(
            c, {"snippet trigger " + std::to_string(i), "Expansion text\nline two " + std::to_string(i), ""},
            std::nullopt, i, now, rows::OriginSource::Typed);
        if (!id) return std::unexpected(id.error());
      }
      return {};
    });
    if (!filled) std::abort();
  }

  // Ten words respelled, ten added, ten corrections added and five changed,
  // five snippets added; written back with another indentation.
  static std::string hand_edit(const std::string& rendered) {
    auto body = brindor::util::Json::parse(rendered);
    auto& terms = body["global_terms"];
    for (int i = 0; i < 10; ++i) {
      terms[static_cast<size_t>(i)] = "WORD NUMBER " + std::to_string(i) + " CAF\u00c9";
      terms.push_back("Hand added " + std::to_string(i));
    }
    auto& replacements = body["replacements"];
    for (int i = 0; i < 10; ++i) replacements["hand heard " + std::to_string(i)] = "Hand written " + std::to_string(i);
    for (int i = 0; i < 5; ++i) replacements["heard form " + std::to_string(i)] = "Rewritten " + std::to_string(i);
    for (int i = 0; i < 5; ++i) {
      body["snippets"].push_back({{"trigger", "hand trigger " + std::to_string(i)}, {"expansion", "hand text"}});
    }
    return body.dump(4);
  }
};

void launch(benchmark::State& state, bool edited) {
  static Master master(10'000, 5'000, 1'000);
  Folder run;
  const Paths paths = Paths::make(run.path / "data");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(paths.data_dir, ec);
    fs::create_directories(paths.dict_dir);
    fs::copy_file(master.paths.db_file, paths.db_file);
    write_all(paths.vocab_file, edited ? master.edited : master.rendered);
    auto route = std::make_unique<route::Route>();
    state.ResumeTiming();

    route::open_at_launch(*route, paths.data_dir, [] { return kNow; });

    state.PauseTiming();
    if (!route->database()) std::abort();
    route.reset();
    state.ResumeTiming();
  }
  state.counters["vocab_bytes"] = static_cast<double>((edited ? master.edited : master.rendered).size());
}

void BM_OpenAtLaunch_Current_10k(benchmark::State& state) { launch(state, false); }
BENCHMARK(BM_OpenAtLaunch_Current_10k)->Unit(benchmark::kMillisecond);

void BM_OpenAtLaunch_HandEdited_10k(benchmark::State& state) { launch(state, true); }
BENCHMARK(BM_OpenAtLaunch_HandEdited_10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
