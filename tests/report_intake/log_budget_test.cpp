/*
 * Checks how logs are cut down to a shared budget of 3,145,728 bytes and redacted on the way. The
 * first tests take the steps one at a time: dividing the budget, dropping partial lines, finding
 * the prefix that is kept, and rewriting lines. The later ones run copy_within_budget from a logs
 * folder to an out folder and compare the returned notes, the copies and the JSON record. Most of
 * those use filters and sanitizers that change nothing, so a copy can be matched byte for byte
 * with its source.
 */
#include "report_intake/log_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crash/sanitize.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::report_intake::log_budget {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Returns the line unchanged; it serves both as sanitizer and as filter where a test looks only at
// sizes and cuts.
std::string same(std::string_view s) { return std::string(s); }
const LineSanitizer kKeep = same;
const LineFilter kNoFilter = same;

// `bytes` long: numbered lines of 64 bytes each ("line 000017 xxxx...\n").
std::string lines_of(uint64_t bytes, char fill = 'x') {
  std::string out;
  out.reserve(bytes);
  // Adds whole 64-byte lines while they fit; what remains is filled up and closed with a newline.
  // For 70,000 bytes that is 1,093 lines, or 69,952 bytes, and a last line of 48.
  for (uint64_t n = 0; out.size() + 64 <= bytes; ++n) {
    std::string line = fmt::format("line {:06} ", n);
    line.resize(63, fill);
    out += line + '\n';
  }
  out.resize(bytes, fill);
  // back() on an empty string is undefined, hence the check for zero bytes.
  if (bytes > 0) out.back() = '\n';
  return out;
}

struct Fixture {
  TempDir dir;
  fs::path logs() const { return dir.path() / "logs"; }
  fs::path out() const { return dir.path() / "out"; }
  Fixture() {
    fs::create_directories(logs());
    fs::create_directories(out());
  }
  // Writes the log and returns the source for it; the same name is used for the file and for its
  // copy in the out folder.
  LogSource add(const std::string& name, std::string_view bytes, LineFilter filter = kNoFilter) const {
    write_file(logs() / name, bytes);
    return {logs() / name, name, std::move(filter)};
  }
};

util::Json record_in(const fs::path& folder) { return util::Json::parse(read_file(folder / kRecordName)); }

TEST(LogBudget, WaterFillServesTheSmallFirstAndNeverExceedsADemandOrTheBudget) {
  struct Case {
    std::vector<uint64_t> demands;
    uint64_t budget;
    std::vector<uint64_t> given;
  };
  // In the second row an even share would be 100. The demand of 10 is met and leaves 290 for two,
  // 20 is met and leaves 270, which goes to the largest. In the third, 100 over three gives 33,
  // then 67 over two gives 33, and the last takes the remaining 34.
  const Case cases[] = {
      {{}, 100, {}},
      {{10, 1000, 20}, 300, {10, 270, 20}},  // the small ones whole, what they leave to the large one
      {{100, 100, 100}, 100, {33, 33, 34}},  // equal demands in their order
      {{5, 5}, 0, {0, 0}},
      {{50, 10}, 1000, {50, 10}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(water_fill(c.demands, c.budget), c.given) << c.budget;
  }
}

TEST(LogBudget, AllotmentsFollowTheBudget) {
  // Exactly the budget: whole.
  EXPECT_EQ(allot(std::vector<uint64_t>{3'000'000, 145'728}),
            (std::vector<Allotment>{{3'000'000, 0}, {145'728, 0}}));
  // 4 MiB and 10 KiB: the small one whole, the large one its head and the rest of the budget.
  EXPECT_EQ(allot(std::vector<uint64_t>{4 * 1024 * 1024, 10'240}),
            (std::vector<Allotment>{{65'536, 3'145'728 - 512 - 65'536 - 10'240}, {10'240, 0}}));
  // Heads over the budget: 49 logs of 70 KB share the heads and keep no tail.
  const std::vector<uint64_t> many(49, 70'000);
  // 49 heads of 65,536 bytes would need 3,211,264. After 256 bytes per log are set aside for
  // markers, 3,133,184 remain, so the first head gets 63,942.
  const auto shared = allot(many);
  ASSERT_EQ(shared.size(), 49u);
  EXPECT_EQ(shared.front(), (Allotment{(3'145'728 - 49 * 256) / 49, 0}));
  // 12,288 logs leave no budget at all once their markers are reserved.
  const std::vector<uint64_t> crowd(12'288, 300);
  // 12,288 times 256 is exactly 3,145,728, the whole budget.
  for (const auto& a : allot(crowd)) ASSERT_EQ(a, (Allotment{0, 0}));
}

TEST(LogBudget, FitDropsWholeLines) {
  struct Case {
    std::string text;
    uint64_t limit;
    bool from_front;
    std::string fitted;
  };
  // With from_front false, lines go from the end; with true, from the start. A limit of 6 on the
  // nine-byte text leaves "a\nbb\n", five bytes, or "ccc\n", four, since "bb\nccc\n" would need
  // seven. Text without a newline has no whole line to keep, so nothing of it stays.
  const Case cases[] = {
      {"a\nbb\n", 5, false, "a\nbb\n"},
      {"a\nbb\nccc\n", 6, false, "a\nbb\n"},
      {"a\nbb\nccc\n", 1, false, ""},
      {"a\n\n\n", 2, false, ""},  // trailing newlines go first, then no newline is left
      {"a\nbb\nccc\n", 6, true, "ccc\n"},
      {"a\nbb\nccc\n", 8, true, "bb\nccc\n"},
      {"abcdef", 3, true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit(c.text, c.limit, c.from_front), c.fitted) << c.text;
}

TEST(LogBudget, KeptPrefixesOfEachForm) {
  struct Case {
    std::string line;
    std::string prefix;
  };
  // A stamp with T counts only together with its bracketed level and target. A stamp with a space
  // is kept by itself when the level is not in capitals or the target has a character that is not
  // allowed. The web server form needs a known level, a colon and at least one space.
  const Case cases[] = {
      {"2026-12-27T09:55:18.123Z[INFO][brindor::inference] ready", "2026-12-27T09:55:18.123Z[INFO][brindor::inference] "},
      {"2026-12-27T09:55:18.123Z[INFO][brindor::inference]", "2026-12-27T09:55:18.123Z[INFO][brindor::inference]"},
      {"2026-12-27T09:55:18.123Z[IN FO][x] m", ""},
      {"2026-12-27T09:55:18.123Z ready", ""},
      {"2026-12-27T09:55:18.123Z", ""},
      {"2026-12-27 09:55:18,123 INFO voice.server started", "2026-12-27 09:55:18,123 INFO voice.server "},
      {"2026-12-27 09:55:18,123 info voice started", "2026-12-27 09:55:18,123 "},
      {"2026-12-27 09:55:18,123 INFO voice/server x", "2026-12-27 09:55:18,123 "},
      {"2026-12-27 09:55:18,123 INFO voice", "2026-12-27 09:55:18,123 INFO voice"},
      {"INFO:     GET /home/alice/x", "INFO:     "},
      {"WARNING: disk", "WARNING: "},
      {"INF: x", ""},
      {"INFO:x", ""},
      {"plain text", ""},
  };
  // kept_prefix returns a length, so the prefix is cut from the line for comparison.
  for (const auto& c : cases) EXPECT_EQ(c.line.substr(0, kept_prefix(c.line)), c.prefix) << c.line;
}

TEST(LogBudget, StampAtNeedsDigitsAndTheSeparator) {
  EXPECT_TRUE(stamp_at("2026-12-27T09:55:18", 'T'));
  EXPECT_FALSE(stamp_at("2026-12-27T09:55:18", ' '));
  EXPECT_FALSE(stamp_at("2026-12-27T09:55:1", 'T'));
  EXPECT_FALSE(stamp_at("2026-1a-27T09:55:18", 'T'));
}

// The web server's lines keep only their level and its spaces; the rest of the
// line is sanitized, so a home path in it is hidden.
TEST(LogBudget, TheWebServerPrefixLeavesTheMessageToTheSanitizer) {
  crash::sanitize::IdentitySources who;
  who.login = "alice";
  who.home = "/home/alice";
  const crash::sanitize::Sanitizer sanitizer(crash::sanitize::Identity::from_sources(who));
  // The lambda refers to the sanitizer above, which must outlive the call to redact_lines.
  const LineSanitizer sanitize = [&](std::string_view t) { return sanitizer.diagnostics(t); };
  const std::string out = redact_lines("INFO:     GET /home/alice/x\n", kNoFilter, sanitize);
  EXPECT_EQ(out, "INFO:     GET [path]\n");
}

TEST(LogBudget, RedactLinesEndsEveryLineWithOneNewline) {
  EXPECT_EQ(redact_lines("", kNoFilter, kKeep), "");
  EXPECT_EQ(redact_lines("a\r\nb\r\n", kNoFilter, kKeep), "a\nb\n");
  // A carriage return inside a line stays; only one right before the newline goes. A last line
  // without a newline gets one.
  EXPECT_EQ(redact_lines("a\rb", kNoFilter, kKeep), "a\rb\n");
  // Each invalid byte becomes one U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(redact_lines("ok \xff\xfe end", kNoFilter, kKeep), "ok \xEF\xBF\xBD\xEF\xBF\xBD end\n");
  // The filter runs first, the sanitizer only after the prefix.
  const LineFilter upper = [](std::string_view l) { return std::string(l) + "!"; };
  const LineSanitizer tag = [](std::string_view t) { return "<" + std::string(t) + ">"; };
  // "INFO: hi" becomes "INFO: hi!" in the filter, the prefix "INFO: " is set aside, and only "hi!"
  // reaches the sanitizer. The second line has no prefix, so the whole of it is wrapped.
  EXPECT_EQ(redact_lines("INFO: hi\nplain", upper, tag), "INFO: <hi!>\n<plain!>\n");
}

TEST(LogBudget, AnEmptySourceListWritesAnEmptyRecord) {
  Fixture f;
  EXPECT_TRUE(copy_within_budget({}, f.out(), kKeep).empty());
  const std::string text = read_file(f.out() / kRecordName);
  // Compared byte for byte, so indentation, the order of the names, the wording of the note and
  // the missing final newline are all fixed here.
  EXPECT_EQ(text,
            "{\n  \"budget_bytes\": 3145728,\n  \"head_bytes\": 65536,\n  \"note\": \"Each log keeps its first head_bytes "
            "and its newest bytes within the budget; a marker line stands where bytes were left out. Every kept line "
            "is sanitized after its time, level and target: names and hosts are replaced, paths in a home or a volume "
            "become [path], and a message over 600 characters is cut.\",\n  \"files\": []\n}");
}

TEST(LogBudget, LogsOfExactlyTheBudgetAreCopiedWhole) {
  Fixture f;
  const auto a = f.add("client.log", lines_of(3'000'000));
  const auto b = f.add("inference.log", lines_of(145'728, 'y'));
  const auto notes = copy_within_budget({a, b}, f.out(), kKeep);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], (FileNote{"client.log", 3'000'000, 3'000'000, 0, false, std::nullopt}));
  EXPECT_EQ(notes[1], (FileNote{"inference.log", 145'728, 145'728, 0, false, std::nullopt}));
  EXPECT_EQ(read_file(f.out() / "client.log"), read_file(a.path));
  EXPECT_EQ(read_file(f.out() / "client.log").find("[brindor:"), std::string::npos);
  const auto record = record_in(f.out());
  EXPECT_EQ(record["files"][1]["name"], "inference.log");
  // A log that was copied has no skipped entry at all, not an empty one.
  EXPECT_FALSE(record["files"][1].contains("skipped"));
}

TEST(LogBudget, ALargeLogKeepsItsHeadAndNewestBytesAroundOneMarker) {
  Fixture f;
  const uint64_t big = 4 * 1024 * 1024;
  const auto large = f.add("client.log", lines_of(big));
  const auto small = f.add("client_2026-12-01_10-00-00.log", lines_of(10'240, 'z'));
  const auto notes = copy_within_budget({large, small}, f.out(), kKeep);
  // 512 is the marker space of two logs, 256 each. With the large log's head and the whole small
  // log also taken off, 3,069,440 bytes remain for the tail.
  const uint64_t tail = 3'145'728 - 512 - 65'536 - 10'240;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], (FileNote{small.name, 10'240, 10'240, 0, false, std::nullopt}));
  EXPECT_TRUE(notes[0].truncated);
  EXPECT_EQ(notes[0].omitted_bytes, big - 65'536 - tail);

  const std::string copy = read_file(f.out() / "client.log");
  const std::string source = read_file(large.path);
  // kept_bytes is the size of the finished copy, the marker line included.
  EXPECT_EQ(notes[0].kept_bytes, copy.size());
  const size_t marker = copy.find("[brindor: ");
  ASSERT_NE(marker, std::string::npos);
  const std::string head = copy.substr(0, marker);
  const size_t marker_end = copy.find('\n', marker) + 1;
  const std::string rest = copy.substr(marker_end);
  // Whole lines: the head is the file's start, the rest its very end.
  EXPECT_EQ(head.size(), 65'536u);  // 64-byte lines fill the head exactly
  EXPECT_EQ(source.substr(0, head.size()), head);
  EXPECT_LE(rest.size(), tail);
  EXPECT_EQ(source.substr(source.size() - rest.size()), rest);
  // Starting the tail on a whole line may cost one 64-byte line at most.
  EXPECT_GE(rest.size(), tail - 64);
  // The marker counts what the kept text left out, which differs from omitted_bytes.
  const uint64_t marker_count = big - head.size() - rest.size();
  EXPECT_EQ(copy.substr(marker, marker_end - marker), marker_line(marker_count) + "\n");
  // omitted_bytes comes from the allotted ranges and is 1,059,328 here. The head loses nothing, so
  // the counts differ only through the tail: one dropped line of 64 bytes makes the marker say
  // 1,059,392.
  EXPECT_NE(marker_count, notes[0].omitted_bytes);
}

TEST(LogBudget, HeadsOverTheBudgetKeepASharedHeadAndNoTail) {
  Fixture f;
  std::vector<LogSource> sources;
  for (int i = 0; i < 49; ++i) sources.push_back(f.add(fmt::format("client{:02}.log", i), lines_of(70'000)));
  const auto notes = copy_within_budget(sources, f.out(), kKeep);
  const auto shares = allot(std::vector<uint64_t>(49, 70'000));
  ASSERT_EQ(notes.size(), 49u);
  for (size_t i = 0; i < notes.size(); ++i) {
    ASSERT_TRUE(notes[i].truncated);
    ASSERT_EQ(notes[i].omitted_bytes, 70'000 - shares[i].head);
  }
  const uint64_t share = shares[0].head;
  const std::string copy = read_file(f.out() / "client00.log");
  // Rounds the share down to whole 64-byte lines: 63,942 becomes 63,936. The marker therefore
  // counts 6,064 bytes, while omitted_bytes is 6,058.
  const size_t kept_head = share / 64 * 64;
  EXPECT_EQ(copy, read_file(sources[0].path).substr(0, kept_head) + marker_line(70'000 - kept_head) + "\n");
}

TEST(LogBudget, AHeadWithoutANewlineAndATailWithOneKeepNothingOfTheHeadAndTheTextAfterTheNewline) {
  Fixture f;
  const uint64_t size = 4 * 1024 * 1024;
  // With a single log, only one marker's 256 bytes are held back.
  const uint64_t tail = 3'145'728 - 256 - 65'536;
  std::string bytes(size, 'a');
  // One newline inside the tail range, a few bytes before the end.
  bytes[size - 10] = '\n';
  const auto src = f.add("client.log", bytes);
  const auto notes = copy_within_budget({src}, f.out(), kKeep);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].omitted_bytes, size - 65'536 - tail);
  // The head has no newline, so none of it stays. Nine bytes follow the newline in the tail, and
  // the newline added after them counts as kept text, which makes the marker's number size - 10.
  EXPECT_EQ(read_file(f.out() / "client.log"), marker_line(size - 10) + "\n" + std::string(9, 'a') + "\n");
}

TEST(LogBudget, ALogDeletedBetweenSizingAndCopyingIsNotedAndLeavesNoCopy) {
  Fixture f;
  auto capture = std::make_shared<util::log::CaptureSink>();
  util::log::install({capture});
  const auto later = f.add("client.log", lines_of(6400));
  // The first log's filter runs while it is copied, after every size was taken.
  const auto first = f.add("client_a.log", lines_of(640), [&](std::string_view l) {
    // The filter runs for each of the ten lines, but removing a file that is already gone only
    // returns false, so the later calls do no harm.
    fs::remove(later.path);
    return std::string(l);
  });
  // Left by an earlier run, as it were: the skipped log must not leave this old text behind under
  // its name.
  write_file(f.out() / "client.log", "stale copy");
  // The order matters: the log whose filter deletes the other one has to be copied first.
  const auto notes = copy_within_budget({first, later}, f.out(), kKeep);
  // The capturing sink is taken out before the assertions, because a failed ASSERT would leave the
  // test with it still installed.
  util::log::install({});
  ASSERT_EQ(notes.size(), 2u);
  // A log that could not be read counts as skipped, not truncated: nothing kept, and its full size
  // of 6,400 bytes omitted.
  EXPECT_EQ(notes[1], (FileNote{"client.log", 6400, 0, 6400, false, std::string("entity not found")}));
  EXPECT_FALSE(fs::exists(f.out() / "client.log"));
  EXPECT_EQ(record_in(f.out())["files"][1]["skipped"], "entity not found");
  EXPECT_TRUE(capture->contains("diag bundle: client.log left out: No such file or directory"));
}

// A log far larger than memory costs only its allotment: a sparse 64 GiB file
// is copied at once.
TEST(LogBudget, OnlyTheAllottedRangesAreRead) {
  Fixture f;
  const fs::path path = f.logs() / "client.log";
  write_file(path, "first line\n");
  const uint64_t size = uint64_t{64} << 30;
  // Growing the file this way leaves a hole that reads as zeros and takes up hardly any disk space
  // where the file system supports sparse files.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string end = "\nnewest line\n";
    // Written so that its last byte is the last byte of the file, which keeps the size at exactly
    // 64 GiB.
    ASSERT_EQ(::pwrite(fd, end.data(), end.size(), static_cast<off_t>(size - end.size())),
              static_cast<ssize_t>(end.size()));
    ::close(fd);
  }
  const auto notes = copy_within_budget({{path, "client.log", kNoFilter}}, f.out(), kKeep);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].original_bytes, size);
  const std::string copy = read_file(f.out() / "client.log");
  // The zeros after the first line have no newline within the head, so they are dropped as a
  // partial line and the marker follows directly.
  EXPECT_TRUE(copy.starts_with("first line\n[brindor: "));
  EXPECT_TRUE(copy.ends_with("\nnewest line\n"));
  // The marker counts towards the budget as well, so the whole copy must stay within it.
  EXPECT_LE(copy.size(), 3'145'728u);
}

}  // namespace
}  // namespace brindor::report_intake::log_budget
