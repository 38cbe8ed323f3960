// The history file: its line form, its readers and its writers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "history/history.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace brindor::history::test {
namespace {

using testing::read_file;
using testing::write_file;

class HistoryFileTest : public HomeTest {
 protected:
  std::filesystem::path history_path() const { return data_dir() / "history.jsonl"; }
  History open() const { return History(history_path(), {.keep_history = [] { return true; }}); }
};

TEST(HistoryLine, WritesPresentKeysInFieldOrderAndReadsBack) {
  HistoryEntry e = row(1700000000, "Grüße \"quoted\"\nnext");
  e.latency_ms = 12.5;
  EXPECT_EQ(*history_line(e),
            R"({"ts":1700000000,"text":"Grüße \"quoted\"\nnext","latency_ms":12.5,"backend":"mlx_local"})");

  e.duration_ms = 4000;
  e.word_count = 3;
  e.session_id = "20260301-140509.123Z";
  e.corrections.push_back({.term = "Ana", .kind = "bias", .from = "anna", .start = 0, .end = 3});
  e.target_app_bundle_id = "com.example.editor";
  e.target_app_name = "Editor";
  e.recording_id = "R";
  e.segment_index = 2;
  e.segment_count = 3;
  const auto line = *history_line(e);
  EXPECT_EQ(line,
            R"({"ts":1700000000,"text":"Grüße \"quoted\"\nnext","latency_ms":12.5,"backend":"mlx_local",)"
            R"("duration_ms":4000,"word_count":3,"session_id":"20260301-140509.123Z",)"
            R"("corrections":[{"term":"Ana","kind":"bias","from":"anna","start":0,"end":3}],)"
            R"("target_app_bundle_id":"com.example.editor","target_app_name":"Editor","recording_id":"R",)"
            R"("segment_index":2,"segment_count":3})");
  EXPECT_EQ(*parse_history_entry(line), e);
}

TEST(HistoryLine, RefusesWhatCouldNotBeReadBack) {
  HistoryEntry e = row(1, std::string("bad \xff byte"));
  EXPECT_FALSE(history_line(e).has_value());
  e = row(1, "ok");
  e.latency_ms = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(history_line(e).has_value());
}

TEST(HistoryLine, ReaderRules) {
  struct Case {
    const char* line;
    const char* error;  // empty: reads
  };
  const Case cases[] = {
      {R"({"text":"a","latency_ms":1,"backend":"b"})", "missing field `ts`"},
      {R"({"ts":1,"latency_ms":1,"backend":"b"})", "missing field `text`"},
      {R"({"ts":1,"text":"a","backend":"b"})", "missing field `latency_ms`"},
      {R"({"ts":1,"text":"a","latency_ms":1})", "missing field `backend`"},
      {R"({"ts":1,"ts":2,"text":"a","latency_ms":1,"backend":"b"})", "duplicate field `ts`"},
      {R"({"ts":1.5,"text":"a","latency_ms":1,"backend":"b"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"ts":1,"text":"a","latency_ms":1,"backend":"b","word_count":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ts":1,"text":"a","latency_ms":1,"backend":"b","duration_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"ts":1,"text":"a","latency_ms":1,"backend":"b","corrections":null})",
       "invalid type: null, expected a sequence"},
      {R"({"ts":1,"text":"a","latency_ms":1,"backend":"b","corrections":[{"kind":"bias"}]})", "term"},
      {R"({"ts":1,"text":"a","latency_ms":1,"backend":"b"} x)", "not valid JSON (at byte 50)"},
      {"5", "invalid type: integer `5`, expected struct HistoryEntry"},
      // Keys in any order, unknown keys ignored, null optionals absent.
      {R"({"backend":"b","latency_ms":7,"text":"a","ts":-3,"extra":{"x":1},"session_id":null})", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_history_entry(c.line);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(parsed.has_value()) << c.line << ": " << parsed.error();
      EXPECT_EQ(parsed->ts, -3);
      EXPECT_EQ(parsed->latency_ms, 7.0);
      EXPECT_FALSE(parsed->session_id.has_value());
      EXPECT_TRUE(parsed->corrections.empty());
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.line;
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.line << " -> " << parsed.error();
    }
  }
}

TEST(SpokenWordCount, CountsSnippetsAsWhatWasSpoken) {
  using inference::transport::Correction;
  auto snippet = [](uint64_t start, uint64_t end, std::optional<std::string> from) {
    return Correction{.term = "signature", .kind = "snippet", .from = std::move(from), .start = start, .end = end};
  };
  struct Case {
    std::string text;
    std::vector<Correction> corrections;
    uint32_t words;
  };
  const Case cases[] = {
      {"Hello there friend", {}, 3},
      {" \t\u3000 ", {}, 0},
      {"Best regards, Ana", {snippet(0, 17, "sign off")}, 2},
      {"Best regards, Ana", {snippet(0, 40, "sign off")}, 3},  // past the end: dropped
      {"Best regards, Ana", {snippet(0, 17, std::nullopt)}, 1},  // the term stands in
      // The second span starts inside the first: only the first is replaced.
      {"one two three four", {snippet(0, 7, "a b c"), snippet(4, 13, "x")}, 5},
      // An offset inside a character outside the BMP drops the span.
      {"\U0001F600 smile", {snippet(1, 2, "a b c d")}, 2},
      {"\U0001F600 smile", {snippet(0, 2, "a b c d")}, 5},
      // Not a snippet: the text counts as it is.
      {"Best regards, Ana", {Correction{.term = "Ana", .kind = "bias", .start = 14, .end = 17}}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(spoken_word_count(c.text, c.corrections), c.words) << c.text;
}

TEST_F(HistoryFileTest, MissingFileListsNothingAndTheFirstAppendCreatesIt) {
  auto history = open();
  EXPECT_TRUE(history.list(500).empty());
  EXPECT_TRUE(history.list(std::nullopt).empty());
  EXPECT_TRUE(read_lines(history_path()).empty());
  ASSERT_TRUE(history.append(row(1, "first")));
  EXPECT_EQ(file_lines(history_path()).size(), 1u);
  EXPECT_EQ(std::filesystem::status(history_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(HistoryFileTest, ListIsNewestLineFirstAndCutToTheLimit) {
  auto history = open();
  for (auto [ts, text] : {std::pair{30, "A"}, {10, "B"}, {20, "C"}}) ASSERT_TRUE(history.append(row(ts, text)));
  auto texts = [](const std::vector<HistoryEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.text);
    return out;
  };
  EXPECT_EQ(texts(history.list(2)), (std::vector<std::string>{"C", "B"}));
  EXPECT_TRUE(history.list(0).empty());
  EXPECT_EQ(texts(history.list(std::nullopt)), (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(texts(read_lines(history_path())), (std::vector<std::string>{"A", "B", "C"}));
}

// Blank lines, malformed lines and a line that is not UTF-8 are passed over;
// the rows after them still list.
TEST_F(HistoryFileTest, DamagedLinesNeverHideTheRowsBehindThem) {
  const std::string good1 = *history_line(row(1, "one"));
  const std::string good2 = *history_line(row(2, "two"));
  const std::string good3 = *history_line(row(3, "three"));
  write_file(history_path(), good1 + "\n\n   \n{\"ts\":5}\n" + good2 + "\n\xff\xfe not text\n" + good3 + "\r\n");
  auto history = open();
  for (auto limit : {std::optional<size_t>(), std::optional<size_t>(10)}) {
    const auto rows = history.list(limit);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "three");
    EXPECT_EQ(rows[2].text, "one");
  }
  EXPECT_EQ(read_lines(history_path()).size(), 3u);
  // One debug line per damaged line on a full listing.
  EXPECT_GE(count_logged("history: skip malformed line:"), 2u);
}

// Runs fn on a thread with a small stack: a parse that took a stack frame per
// nesting level would overflow it on a deep row.
void on_small_stack(const std::function<void()>& fn) {
  constexpr size_t kStack = 256 * 1024;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Lines with no line feed, no carriage return and no white space only, from a fixed seed.
std::string garbage_lines(size_t lines) {
  std::string out;
  uint32_t state = 12345;
  for (size_t l = 0; l < lines; ++l) {
    for (int i = 0; i < 80; ++i) {
      state = state * 1664525u + 1013904223u;
      char c = static_cast<char>(state >> 24);
      if (c == '\n' || c == '\r' || c == ' ' || c == '\t' || c == '\v' || c == '\f') c = '#';
      out.push_back(c);
    }
    out.push_back('\n');
  }
  return out;
}

// Each listing of a file with damaged lines says, in one line, how many it
// left out and of which file; the rows around them still list.
TEST_F(HistoryFileTest, DamagedLinesAreCountedOnceAListingWithTheirFile) {
  const std::string good1 = *history_line(row(1, "one"));
  const std::string good2 = *history_line(row(2, "two"));
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_row = R"({"ts":3,"text":"x","latency_ms":1,"backend":"b","corrections":)" + deep + "}";
  struct Case {
    std::string name;
    std::string bytes;
    size_t rows;
    size_t damaged;
  };
  const std::vector<Case> cases = {
      {"a garbage line", good1 + "\nnot a row at all\n" + good2 + "\n", 2, 1},
      {"a torn last line", good1 + "\n" + good2 + "\n{\"ts\":3,\"te", 2, 1},
      {"bad UTF-8", good1 + "\n\xff\xfe{\"ts\":3}\n" + good2 + "\n", 2, 1},
      {"a NUL", good1 + "\n" + std::string(R"({"ts":3,"text":"a)") + '\0' +
                    R"(b","latency_ms":1,"backend":"b"})" + "\n" + good2 + "\n",
       2, 1},
      {"a 100,000-deep row", good1 + "\n" + deep_row + "\n" + deep + "\n" + std::string(100'000, '{') + "\n" + good2,
       2, 3},
      {"a wholly garbage file", garbage_lines(50), 0, 50},
  };
  auto history = open();
  for (const auto& c : cases) {
    write_file(history_path(), c.bytes);
    const std::string said =
        fmt::format("history: damaged lines left out of the list: {} in {}", c.damaged, history_path().string());
    for (auto limit : {std::optional<size_t>(), std::optional<size_t>(10)}) {
      const size_t before = count_logged("history: damaged lines left out of the list");
      std::vector<HistoryEntry> rows;
      on_small_stack([&] { rows = history.list(limit); });
      EXPECT_EQ(rows.size(), c.rows) << c.name;
      EXPECT_EQ(count_logged("history: damaged lines left out of the list"), before + 1) << c.name;
      EXPECT_TRUE(logged(said)) << c.name;
    }
  }
  // A file without damage says nothing.
  write_file(history_path(), good1 + "\n" + good2 + "\n");
  const size_t before = count_logged("history: damaged lines left out of the list");
  EXPECT_EQ(history.list(std::nullopt).size(), 2u);
  EXPECT_EQ(count_logged("history: damaged lines left out of the list"), before);
}

// The tail reader walks back across its read chunks; rows that straddle a
// chunk boundary and long lines still come back whole.
TEST_F(HistoryFileTest, TailListingMatchesAFullReadOnALargeFile) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    const size_t width = i == 1500 ? 200'000 : static_cast<size_t>(i % 97) * 13;  // one line wider than a chunk
    auto r = row(i, std::string(width, 'x') + std::to_string(i));
    bytes += *history_line(r) + "\n";
  }
  write_file(history_path(), bytes);
  auto history = open();
  const auto all = history.list(std::nullopt);
  const auto tail = history.list(1234);
  ASSERT_EQ(all.size(), 3000u);
  ASSERT_EQ(tail.size(), 1234u);
  for (size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], all[i]) << i;
  EXPECT_EQ(history.list(5000).size(), 3000u);
}

// A crash in the middle of an append leaves a torn last line; the next row
// starts on a line of its own instead of merging with it.
TEST_F(HistoryFileTest, AppendAfterATornLineKeepsTheNewRow) {
  write_file(history_path(), *history_line(row(1, "kept")) + "\n{\"ts\":2,\"te");
  auto history = open();
  ASSERT_TRUE(history.append(row(3, "new")));
  const auto rows = history.list(std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "new");
  EXPECT_EQ(rows[1].text, "kept");
}

// Writers hold the file lock; a reader meanwhile sees whole rows only (a
// last line still being written is passed over), and no row is lost.
TEST_F(HistoryFileTest, ConcurrentAppendsKeepEveryRowWhole) {
  auto history = open();
  std::atomic<bool> done{false};
  std::atomic<bool> torn_row_listed{false};
  std::thread reader([&] {
    while (!done) {
      for (const auto& r : history.list(50)) {
        if (!r.text.starts_with("writer ") || r.text.size() != 8) torn_row_listed = true;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&history, w] {
      for (int i = 0; i < 200; ++i) ASSERT_TRUE(History(history).append(row(w * 1000 + i, "writer " + std::to_string(w))));
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(history.list(std::nullopt).size(), 800u);
  EXPECT_EQ(file_lines(history_path()).size(), 800u);
  EXPECT_FALSE(torn_row_listed);
}

TEST_F(HistoryFileTest, ReplaceLinesAtomicWritesWholeLines) {
  std::filesystem::create_directories(data_dir());
  ASSERT_TRUE(replace_lines_atomic(history_path(), {"{\"a\":1}", "not json"}));
  EXPECT_EQ(read_file(history_path()), "{\"a\":1}\nnot json\n");
  ASSERT_TRUE(replace_lines_atomic(history_path(), {}));
  EXPECT_EQ(read_file(history_path()), "");
  // A target in a folder that does not exist fails and leaves nothing behind.
  const auto missing = data_dir() / "nowhere" / "history.jsonl";
  EXPECT_FALSE(replace_lines_atomic(missing, {"x"}));
  EXPECT_TRUE(logged("history: rewrite of \"" + missing.string() + "\" failed:"));
}

TEST_F(HistoryFileTest, AppendFailureIsAnsweredAndLogged) {
  std::filesystem::create_directories(history_path());  // a folder where the file belongs
  auto history = open();
  EXPECT_FALSE(history.append(row(1, "x")));
  EXPECT_TRUE(logged("history: open \""));
}

TEST_F(HistoryFileTest, DiscardingRowsRemovesLeftoverTemporariesOfTheHistoryFilesOnly) {
  std::filesystem::create_directories(data_dir());
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  auto history = open();
  auto leftover = [&](const std::filesystem::path& file) {
    return data_dir() / fmt::format(".{}.tmp-{}-0123456789abcdef", file.filename().string(), dead);
  };
  const std::filesystem::path history_files[] = {history.path(), history.segments_path(), history.tally_path()};
  for (const auto& file : history_files) write_file(leftover(file), "partial");
  const auto other = leftover(data_dir() / "stats.json");
  write_file(other, "partial");

  history.discard_segments("R");

  for (const auto& file : history_files) EXPECT_FALSE(std::filesystem::exists(leftover(file))) << file;
  EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace brindor::history::test
