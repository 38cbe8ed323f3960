#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/log_bounds.h"

namespace brindor::util::log {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Record rec(std::string_view msg, Level level = Level::Info) {
  return Record{SystemTime(std::chrono::milliseconds(1772373909123)), level, "brindor::app", msg};
}

// A detached thread still logging while the process exits: the sinks must
// outlive static destruction (a sanitizer build reports the race otherwise).
TEST(LogExit, ADetachedThreadMayLogWhileTheProcessExits) {
  EXPECT_EXIT(
      {
        install({std::make_shared<CaptureSink>()});
        std::atomic<bool> started{false};
        std::thread([&started] {
          for (;;) {
            info("brindor::test", "still here");
            started = true;
          }
        }).detach();
        if (!brindor::testing::eventually([&] { return started.load(); })) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogFormat, LineIsTimeLevelTargetMessage) {
  EXPECT_EQ(format_line(rec("hello")), "2026-03-01T14:05:09.123Z[INFO][brindor::app] hello");
  EXPECT_EQ(format_line(rec("x", Level::Warn)), "2026-03-01T14:05:09.123Z[WARN][brindor::app] x");
  EXPECT_EQ(format_line(rec("x", Level::Error)), "2026-03-01T14:05:09.123Z[ERROR][brindor::app] x");
}

TEST(LogLevels, DebugIsDroppedAtTheDefaultMaximum) {
  auto capture = std::make_shared<CaptureSink>();
  install({capture});
  info("t", "kept {}", 1);
  debug("t", "dropped");
  install({});
  info("t", "no target");
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"kept 1"});
}

// (lines already in the folder, limit, lines to write) -> files left and the current file's lines.
// Start-up logs long before its targets exist: held lines reach the targets
// installed next, in order and before any later line; the hold ends there.
TEST(LogHold, LinesBeforeTheTargetsReachTheNextInstalledOnes) {
  install({});
  hold_until_installed();
  warn("brindor::app::startup", "inference: no binary");
  debug("brindor::app::startup", "below the level");
  info("brindor::core::paths", "moved {}", 1);
  auto capture = std::make_shared<CaptureSink>();
  install({capture});
  info("brindor::app", "after");
  EXPECT_EQ(capture->messages(), (std::vector<std::string>{"inference: no binary", "moved 1", "after"}));
  ASSERT_EQ(capture->lines().size(), 3u);
  EXPECT_TRUE(capture->lines()[0].ends_with("[WARN][brindor::app::startup] inference: no binary")) << capture->lines()[0];

  // Not holding: a line with no target is gone.
  install({});
  info("brindor::app", "dropped");
  auto later = std::make_shared<CaptureSink>();
  install({later});
  EXPECT_TRUE(later->messages().empty());
  install({});
}

TEST(LogHold, OnlyTheFirstLinesAreHeldAndTheRestCounted) {
  install({});
  hold_until_installed();
  for (size_t i = 0; i < kHeldLines + 5; ++i) info("t", "line {}", i);
  auto capture = std::make_shared<CaptureSink>();
  install({capture});
  const auto got = capture->messages();
  ASSERT_EQ(got.size(), kHeldLines + 1);
  EXPECT_EQ(got[kHeldLines - 1], fmt::format("line {}", kHeldLines - 1));
  EXPECT_EQ(got.back(), "log: 5 more lines written before the log was installed were not kept");
  install({});
}

TEST(RotatingFile, RotatesBeforeALineWouldPassTheLimit) {
  TempDir dir;
  ManualClock clock(SystemTime(std::chrono::seconds(1772373909)));
  const std::string line = format_line(rec("0123456789")) + "\n";
  const uint64_t limit = line.size() * 2;  // two lines fit exactly
  {
    RotatingFileSink sink(dir.path(), "client", limit, clock);
    sink.write(rec("0123456789"));
    sink.write(rec("0123456789"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client.log"});
    sink.write(rec("0123456789"));  // third line would pass: rotate first
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"client.log", "client_2026-03-01_14-05-09.log"}));
  EXPECT_EQ(read_file(dir.path() / "client.log"), line);
  EXPECT_EQ(read_file(dir.path() / "client_2026-03-01_14-05-09.log"), line + line);
}

TEST(RotatingFile, KeepsTwoDatedFilesAndMovesATakenNameToBak) {
  TempDir dir;
  write_file(dir.path() / "client_2026-01-01_00-00-00.log", "oldest");
  write_file(dir.path() / "client_2026-02-01_00-00-00.log", "older");
  write_file(dir.path() / "client_2026-03-01_14-05-09.log", "same stamp");
  write_file(dir.path() / "client.log", "current\n");
  ManualClock clock(SystemTime(std::chrono::seconds(1772373909)));
  {
    RotatingFileSink sink(dir.path(), "client", 10, clock);
    sink.write(rec("next"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"client.log", "client_2026-03-01_14-05-09.log",
                                                            "client_2026-03-01_14-05-09.log.bak"}));
  EXPECT_EQ(read_file(dir.path() / "client_2026-03-01_14-05-09.log"), "current\n");
  EXPECT_EQ(read_file(dir.path() / "client_2026-03-01_14-05-09.log.bak"), "same stamp");
}

TEST(RotatingFile, ALineLargerThanTheLimitIsStillWrittenToAnEmptyFile) {
  TempDir dir;
  {
    RotatingFileSink sink(dir.path(), "client", 8);
    sink.write(rec("a long line that passes the limit alone"));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"client.log"});
}

TEST(RotatingFile, UnwritableFolderDropsLinesWithoutCrashing) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  ::testing::internal::CaptureStderr();
  RotatingFileSink sink(dir.path() / "file" / "logs", "client");
  sink.write(rec("lost"));
  sink.write(rec("lost again"));
  const std::string noted = ::testing::internal::GetCapturedStderr();
  // One note for the whole run, naming the file and why; the lines are not in it.
  EXPECT_EQ(noted, "log: cannot open " + sink.current_path().string() + ": Not a directory; file logging is off\n");
  EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

}  // namespace
}  // namespace brindor::util::log

namespace brindor::util::log {
namespace {

// A flood writes a few lines each window and counts the rest, once.
TEST(LineBudgetTest, AFewLinesAWindowAndTheRestCounted) {
  ManualClock clock;
  LineBudget budget(3, std::chrono::seconds(5), clock);
  using V = LineBudget::Verdict;
  std::vector<V> verdicts;
  for (int i = 0; i < 6; ++i) verdicts.push_back(budget.admit());
  EXPECT_EQ(verdicts, (std::vector<V>{V::Write, V::Write, V::Write, V::LeaveOutFirst, V::LeaveOut, V::LeaveOut}));
  EXPECT_EQ(budget.take_left_out(), 3u);
  EXPECT_EQ(budget.take_left_out(), 0u);
  // Still the same window: the next one left out is the first of a new count.
  EXPECT_EQ(budget.admit(), V::LeaveOutFirst);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(budget.admit(), V::Write);
  EXPECT_EQ(budget.take_left_out(), 1u);
}

TEST(OnceSetTest, EachKeyIsFirstOnce) {
  OnceSet once;
  EXPECT_TRUE(once.first("a"));
  EXPECT_TRUE(once.first("b"));
  EXPECT_FALSE(once.first("a"));
  EXPECT_FALSE(once.first(std::string("b")));
}

}  // namespace
}  // namespace brindor::util::log
