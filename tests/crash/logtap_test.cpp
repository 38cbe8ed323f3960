/*
 * Exercises the log context kept for crash reports: a ring of recent lines in memory and a
 * size-limited file on disk. A ContextLog drops clipboard targets, folds repeats, replaces private
 * details and formats what is left into lines for the ring and the installed file. ContextFile
 * puts a launch line in at the start and moves a full file aside as the previous one;
 * read_last_session joins the two and returns what follows the newest launch line. The folding
 * tests run on a manual clock, so their results hang on the order of writes and advances. The free
 * functions init_context, context_dispatch and ring_lines work on one context shared by the
 * process.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "crash/logtap.h"
#include "crash/sanitize.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::crash::logtap {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using util::log::Level;
namespace fs = std::filesystem;

constexpr std::string_view kHud = "brindor::hud";

// The line after its "+S.SSSs L target: " prefix.
std::string body(const std::string& line) {
  // The target holds no space, so the match ends at the first colon and space. In "+2.500s W hud:
  // hud: shown" the second "hud: " belongs to the message and stays.
  static const std::regex kPrefix(R"(^\+[0-9]+\.[0-9]{3}s [EWIDT] [^ ]+: )");
  std::smatch m;
  // The bad line goes into the result, so the caller's comparison fails and shows it.
  if (!std::regex_search(line, m, kPrefix)) return "<no prefix: " + line + ">";
  return m.suffix();
}

std::vector<std::string> bodies(const ContextLog& log) {
  std::vector<std::string> out;
  for (const auto& l : log.ring_lines()) out.push_back(body(l));
  return out;
}

// A distinct text per number, without digits (digits would fold into one shape).
std::string letters(size_t n) {
  std::string s;
  do {
    // Base 26 with the lowest digit first: 0 gives "a", 25 gives "z", 26 gives "ab". The do loop
    // is what gives zero its one letter.
    s.push_back(static_cast<char>('a' + n % 26));
    n /= 26;
  } while (n > 0);
  return "rec " + s;
}

mode_t mode_of(const fs::path& p) {
  // The mask below drops the file type bits, so the result compares directly with 0600.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class Folding : public ::testing::Test {
 protected:
  // Declared before the log, which reads this clock on later writes: the clock has to be built
  // first and destroyed last. The second constructor argument is the zero point of the uptime in
  // the lines.
  util::ManualClock clock;
  ContextLog log{clock, clock.monotonic()};
};

// Thirty writes 30 ms apart take 0.9 s. The first 20 pass, the 21st becomes the summary with count
// 1, and the other 9 are counted without a line.
TEST_F(Folding, TwentyPassThenOneSummaryThenQuietUntilTheNote) {
  for (int i = 0; i < 30; ++i) {
    log.write("hud: shown", Level::Info, kHud);
    clock.advance(30ms);
  }
  std::vector<std::string> expected(20, "hud: shown");
  expected.push_back("suppressed 1 repeats of: hud: shown");
  EXPECT_EQ(bodies(log), expected);

  // Ten quiet seconds let the next write through as itself, with the 9 pending repeats in its
  // note; the note also takes them off the count.
  clock.advance(10s);
  log.write("hud: shown", Level::Info, kHud);
  expected.push_back("hud: shown (after 9 suppressed repeats)");
  EXPECT_EQ(bodies(log), expected);
}

TEST_F(Folding, ContinuousRepeatsGiveOneSummaryAboutEveryTenSeconds) {
  for (int i = 0; i < 250; ++i) {
    log.write("audio: level low", Level::Warn, "brindor::audio");
    clock.advance(100ms);
  }
  std::vector<std::string> expected(20, "audio: level low");
  for (int count : {1, 100, 100}) expected.push_back(fmt::format("suppressed {} repeats of: audio: level low", count));
  EXPECT_EQ(bodies(log), expected);
}

TEST_F(Folding, NumbersDoNotMatterButTargetsDo) {
  for (int i = 0; i < 20; ++i) {
    log.write("hud: tick", Level::Info, "brindor::hud");
    log.write("hud: tick", Level::Info, "brindor::audio");
  }
  EXPECT_EQ(log.ring_lines().size(), 40u);  // two keys: nothing folded

  // The 21 texts differ ("took 0 ms", "took 37 ms") but share one shape, so the last one is
  // folded. The summary prints the shape, since no single number would stand for them.
  for (int i = 0; i < 21; ++i) log.write(fmt::format("took {} ms", i * 37), Level::Info, "brindor::x");
  EXPECT_EQ(body(log.ring_lines().back()), "suppressed 1 repeats of: took # ms");
}

TEST_F(Folding, StaleEntriesArePurgedWhenTheTableGrows) {
  for (int i = 0; i < 22; ++i) log.write("hud: busy", Level::Info, kHud);  // one repeat pending
  clock.advance(61s);
  // The distinct texts make the folding table grow far enough to purge, and they come after the 61
  // s pause that made the busy entry stale. Had that entry been kept, the last line would end in
  // "(after 1 suppressed repeats)".
  for (size_t i = 0; i < 1030; ++i) log.write(letters(i), Level::Info, kHud);
  log.write("hud: busy", Level::Info, kHud);
  // Purged with the other stale entries, the pending count went with it.
  EXPECT_EQ(body(log.ring_lines().back()), "hud: busy");
}

// With 201 distinct texts nothing folds, so the loss of number 0 is the ring's doing alone.
TEST(ContextLogRing, KeepsTheNewest200) {
  util::ManualClock clock;
  ContextLog log(clock, clock.monotonic());
  for (size_t i = 0; i < 201; ++i) log.write(letters(i), Level::Info, kHud);
  const auto lines = bodies(log);
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), letters(1));
  EXPECT_EQ(lines.back(), letters(200));
  EXPECT_EQ(log.try_ring_lines()->size(), 200u);
}

// The uptime counts from the time given to the constructor, 2.5 s and then 2.501 s. The address is
// replaced before the line reaches the ring, and the bare "brindor" target is written as "app".
TEST(ContextLogRing, LinesCarryUptimeLevelAndShortTarget) {
  util::ManualClock clock;
  ContextLog log(clock, clock.monotonic());
  clock.advance(2500ms);
  log.write("hud: shown at 10.1.2.3", Level::Warn, "brindor::hud");
  clock.advance(1ms);
  log.write("started", Level::Error, "brindor");
  EXPECT_EQ(log.ring_lines(),
            (std::vector<std::string>{"+2.500s W hud: hud: shown at [ip]", "+2.501s E app: started"}));
}

// The filter covers the clipboard target and the targets below it, for the ring as well as the
// file. The file is started before it is moved into the log, so its launch line is there and shows
// that the file itself works.
TEST(ContextLogRing, ClipboardRecordsNeverArrive) {
  TempDir dir;
  util::ManualClock clock;
  ContextLog log(clock, clock.monotonic());
  ContextFile file(dir.path(), launch_line("1.0"));
  ASSERT_TRUE(file.start());
  log.install_file(std::move(file));
  log.write("copied hunter2", Level::Info, sanitize::kClipboardTarget);
  log.write("copied hunter2", Level::Info, std::string(sanitize::kClipboardTarget) + "::x11");
  EXPECT_TRUE(log.ring_lines().empty());
  EXPECT_EQ(read_file(dir.path() / kContextFile), "--- launch 1.0 ---\n");
}

// The crate part is cut only where "brindor" is followed by "::", so "brindorx::y" keeps its full
// name.
TEST(ContextLine, PiecesOfTheLine) {
  struct Case {
    Level level;
    std::string target;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Level::Error, "brindor::hud", "+0.000s E hud: m"},
      {Level::Warn, "brindor", "+0.000s W app: m"},
      {Level::Info, "brindor::app::tray", "+0.000s I app::tray: m"},
      {Level::Debug, "brindorx::y", "+0.000s D brindorx::y: m"},
      {Level::Trace, "other", "+0.000s T other: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_line(0ns, c.level, c.target, "m"), c.line);
  // Milliseconds are rounded, not cut: 12.345678 s becomes 12.346.
  EXPECT_EQ(context_line(12345678us, Level::Info, "x", "m"), "+12.346s I x: m");
}

// The limit of 160 applies to the folded text: 159 letters and "12345" give 160 characters with
// the "#" as the last. After 160 letters there is no room for the mark.
TEST(Shape, DigitRunsFoldAndLengthIsBounded) {
  EXPECT_EQ(shape("took 12 ms, 3.5 s, id 007"), "took # ms, #.# s, id #");
  EXPECT_EQ(shape(std::string(200, 'x')).size(), 160u);
  EXPECT_EQ(shape(std::string(159, 'x') + "12345"), std::string(159, 'x') + "#");
  EXPECT_EQ(shape(std::string(160, 'x') + "1"), std::string(160, 'x'));
  std::string accented;
  // The limit counts characters, not bytes: 160 two-byte characters make 320 bytes, and none is
  // split.
  for (int i = 0; i < 170; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(shape(accented), accented.substr(0, 320));
}

// ---- the file ----

TEST(ContextFileTest, StartWritesTheLaunchLineOnceWithOwnerOnlyMode) {
  TempDir dir;
  const fs::path folder = dir.path() / "logs" / "nested";
  ContextFile file(folder, launch_line("2.3.4"));
  ASSERT_TRUE(file.start());
  // A second start on an open file succeeds and writes nothing, so callers may repeat it. The
  // first one also made both missing folders.
  ASSERT_TRUE(file.start());
  ASSERT_TRUE(file.write_raw("+0.001s I app: x"));
  EXPECT_EQ(read_file(folder / kContextFile), "--- launch 2.3.4 ---\n+0.001s I app: x\n");
  EXPECT_EQ(mode_of(folder / kContextFile), 0600u);
  EXPECT_EQ(file.size(), read_file(folder / kContextFile).size());
}

// The size has to begin with the bytes already on disk, or rotation would come too late: 6 old
// bytes, 16 of launch line and a newline make 23. Opening also narrows an existing 0644 file to
// 0600.
TEST(ContextFileTest, SizeCountsWhatWasThereBefore) {
  TempDir dir;
  write_file(dir.path() / kContextFile, "older\n");
  ::chmod((dir.path() / kContextFile).c_str(), 0644);
  ContextFile file(dir.path(), launch_line("1"));
  ASSERT_TRUE(file.start());
  EXPECT_EQ(file.size(), 6u + launch_line("1").size() + 1);
  EXPECT_EQ(read_file(dir.path() / kContextFile), "older\n--- launch 1 ---\n");
  EXPECT_EQ(mode_of(dir.path() / kContextFile), 0600u);
}

TEST(ContextFileTest, RotatesBeforeALineWouldPassTheLimit) {
  TempDir dir;
  ContextFile file(dir.path(), launch_line("1.0"));
  ASSERT_TRUE(file.start());
  const std::string head = read_file(dir.path() / kContextFile);
  // Leaves exactly 8 bytes free: the subtraction covers the launch line already there and the
  // newline that write_raw adds. The next line needs 21 bytes, so it must rotate first.
  const std::string filler(kContextSizeLimit - 8 - head.size() - 1, 'f');
  ASSERT_TRUE(file.write_raw(filler));
  ASSERT_EQ(file.size(), 524'280u);
  const std::string line(20, 'l');
  ASSERT_TRUE(file.write_raw(line));
  EXPECT_EQ(read_file(dir.path() / kContextFile), line + "\n");  // no launch line after a rotation
  EXPECT_EQ(read_file(dir.path() / kPreviousContextFile), head + filler + "\n");
  EXPECT_EQ(mode_of(dir.path() / kPreviousContextFile), 0600u);
  EXPECT_EQ(file.size(), 21u);
}

// Rotating an empty file would gain nothing, so the 101 bytes go in despite the limit of 64. The
// next write finds the file over its limit and moves it aside whole.
TEST(ContextFileTest, ALineLongerThanTheLimitGoesWholeIntoAnEmptyFile) {
  TempDir dir;
  ContextFile file(dir.path(), "", 64);
  ASSERT_TRUE(file.open());
  const std::string big(100, 'b');
  ASSERT_TRUE(file.write_raw(big));
  EXPECT_EQ(read_file(dir.path() / kContextFile), big + "\n");
  ASSERT_TRUE(file.write_raw("next"));
  EXPECT_EQ(read_file(dir.path() / kContextFile), "next\n");
  EXPECT_EQ(read_file(dir.path() / kPreviousContextFile), big + "\n");
}

TEST(ContextFileTest, AFailedRotationClosesTheFileAndTheNextStartReopensIt) {
  TempDir dir;
  // A folder in the way makes the rename fail.
  fs::create_directories(dir.path() / kPreviousContextFile / "blocker");
  ContextFile file(dir.path(), launch_line("9"), 64);
  ASSERT_TRUE(file.start());
  ASSERT_TRUE(file.write_raw(std::string(40, 'a')));
  const auto failed = file.write_raw(std::string(40, 'b'));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(file.start());  // rotation still blocked: the launch line cannot go in
  fs::remove_all(dir.path() / kPreviousContextFile);
  // Closing the file also ends its launch: this start writes a launch line again. With 58 bytes on
  // disk, 17 more would pass 64, so it rotates first.
  ASSERT_TRUE(file.start());
  ASSERT_TRUE(file.write_raw("c"));
  // The reopened file had to rotate before its launch line fitted.
  EXPECT_EQ(read_file(dir.path() / kContextFile), "--- launch 9 ---\nc\n");
  EXPECT_EQ(read_file(dir.path() / kPreviousContextFile), "--- launch 9 ---\n" + std::string(40, 'a') + "\n");
}

TEST(ContextFileTest, InitReportsAFolderThatCannotBeMade) {
  TempDir dir;
  // A regular file where a parent folder should be makes creating the folder fail. init_context
  // returns normally and tells of it on stderr.
  write_file(dir.path() / "file", "x");
  ::testing::internal::CaptureStderr();
  init_context(dir.path() / "file" / "logs", "1.0");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("crash: could not open the context log: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
}

// ---- through the logging facade ----

TEST(ContextDispatch, RecordsReachTheFileAfterTheLaunchLine) {
  TempDir dir;
  init_context(dir.path(), "3.1.0");
  util::log::install({context_dispatch()});
  util::log::warn("brindor::hud", "hud: panel moved for unique-marker-one");
  util::log::install({});
  // The launch line marks where the session begins and is not returned itself, so one record gives
  // one line.
  const auto lines = read_last_session(dir.path(), 200);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\+[0-9]+\.[0-9]{3}s W hud: .*hud: panel moved for unique-marker-one)")))
      << lines[0];
  EXPECT_TRUE(read_file(dir.path() / kContextFile).starts_with("--- launch 3.1.0 ---\n"));
  const auto ring = ring_lines();
  ASSERT_FALSE(ring.empty());
  // Compares the last ring line, because the ring belongs to the process and may hold records of
  // other tests. File and ring carry the same text.
  EXPECT_EQ(ring.back(), lines[0]);
}

// The time is printed in UTC with milliseconds, and the target is kept in full, unlike in the
// context line.
TEST(ContextDispatch, FormatIsTheApplicationLogLine) {
  const util::log::Record r{util::SystemTime(std::chrono::milliseconds(1772373909123)), Level::Info, "brindor::app",
                            "hi"};
  EXPECT_EQ(clock_format(r), "2026-03-01T14:05:09.123Z[INFO][brindor::app] hi");
}

// ---- the previous session ----

TEST(ReadLastSession, FindsTheLinesAfterTheNewestLaunch) {
  struct Case {
    std::optional<std::string> previous, current;
    size_t limit;
    std::vector<std::string> lines;
  };
  // The previous file is read before the current one, and an unfinished last line ("b") is not
  // glued to the next file's first. The limit keeps the newest lines. "--- launch" without a
  // version still starts a session, "--- launc" does not. Carriage returns are dropped and a bad
  // byte becomes U+FFFD.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, 200, {}},
      {"a\n--- launch 1 ---\nb", "c\nd\n", 200, {"b", "c", "d"}},
      {std::nullopt, "x\n--- launch 2 ---\n", 200, {}},
      {"p\nq\n", "r\n", 200, {"p", "q", "r"}},
      {"p\nq\n", "r\n", 2, {"q", "r"}},
      {"--- launch 1 ---\nold\n", "--- launch 2 ---\r\nnew\r\nlast", 200, {"new", "last"}},
      {std::nullopt, "--- launc\nkept\n", 200, {"--- launc", "kept"}},
      {std::nullopt, "--- launch\nafter\n", 200, {"after"}},
      {"\xFF\n", "ok\n", 200, {"\xEF\xBF\xBD", "ok"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.previous) write_file(dir.path() / kPreviousContextFile, *c.previous);
    if (c.current) write_file(dir.path() / kContextFile, *c.current);
    EXPECT_EQ(read_last_session(dir.path(), c.limit), c.lines)
        << c.previous.value_or("-") << "|" << c.current.value_or("-");
  }
}

}  // namespace
}  // namespace brindor::crash::logtap
