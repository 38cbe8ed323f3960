/*
 * Checks the log of sent requests, which keeps one JSON file per day in a folder, each with that
 * day's runs in order. append_sent_in checks the day, reads what the file already holds, adds the
 * run and puts the new file in place by a rename; parse_sent_day reads the result back. Most tests
 * pass a folder under a fresh TempDir. The last one goes through sent_dir() and so needs the
 * application paths set up first.
 */
#include "rivozuv_cloud/sent_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "paths_once.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;

// Time, model and the old-window count of 2 are fixed, so the expected JSON can be written out in
// full.
SentRun run_of(std::string request, uint32_t risk = 0) {
  return SentRun{"2026-03-01T09:00:00+01:00", "claude-sonnet-5-5", std::move(request), risk, 2};
}

// The mask drops the file type bits and leaves the permissions. If stat fails, the zeroed struct
// gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(SentLog, OnlyTheDayShapeCountsAndNoPathIsBuiltFromABadOne) {
  // Only the shape counts, not the calendar, so month 13 and day 45 pass. The last entry has ten
  // characters but opens with a digit outside ASCII, and "../03-01.x" has the right length but
  // would lead out of the folder.
  const std::pair<std::string_view, bool> cases[] = {
      {"2025-03-01", true},  {"2025-13-45", true},   {"0000-00-00", true},  {"2025-3-01", false},
      {"2025-03-1", false},  {"2025/03/01", false},  {"2025-03-011", false}, {"", false},
      {"../03-01.x", false}, {"2025-03-0a", false}, {"2025-03-01\n", false}, {"\u0662025-03-01", false},
  };
  TempDir dir;
  const auto sent = dir.path() / "rivozuv-cloud" / "sent";
  for (const auto& [day, ok] : cases) {
    SCOPED_TRACE(day);
    EXPECT_EQ(is_day_key(day), ok);
    if (!ok) {
      EXPECT_EQ(append_sent_in(sent, day, run_of("{}")), std::unexpected(SentLogError::BadDay));
      // The day is checked before the folder is made, so a bad one leaves no trace on disk.
      EXPECT_FALSE(fs::exists(sent));
    }
  }
  EXPECT_EQ(sent_log_error_text(SentLogError::BadDay), "bad day");
}

TEST(SentLog, TwoAppendsOfADayLeaveOneFileWithBothRunsInOrder) {
  TempDir dir;
  const auto sent = dir.path() / "sent";
  ASSERT_TRUE(append_sent_in(sent, "2026-03-01", run_of("{\"a\":\"\u00e9\"}", 1)));
  ASSERT_TRUE(append_sent_in(sent, "2026-03-01", run_of("second")));
  // One entry also means that no temporary file stays behind.
  ASSERT_EQ(std::distance(fs::directory_iterator(sent), fs::directory_iterator()), 1);
  // Compared as exact text: key order, two-space indent, é left unescaped and no newline at the
  // end.
  EXPECT_EQ(read_file(sent / "2026-03-01.json"), R"({
  "day": "2026-03-01",
  "runs": [
    {
      "sent_at": "2026-03-01T09:00:00+01:00",
      "model": "claude-sonnet-5-5",
      "request": "{\"a\":\"é\"}",
      "risk_mentions": 1,
      "old_window_risk_mentions": 2
    },
    {
      "sent_at": "2026-03-01T09:00:00+01:00",
      "model": "claude-sonnet-5-5",
      "request": "second",
      "risk_mentions": 0,
      "old_window_risk_mentions": 2
    }
  ]
})");
}

TEST(SentLog, AnUnreadableDayFileStartsAfresh) {
  const SentRun kept = run_of("kept");
  struct Case {
    const char* name;
    std::string text;
    // Missing counts read as 0 and the run is kept, while a run without its model or with a
    // negative count loses the file's old runs.
    std::vector<SentRun> runs_before;  // what a readable file keeps
  };
  const std::vector<Case> cases = {
      {"no day key", R"({"runs":[]})", {}},
      {"runs missing", R"({"day":"2026-03-01"})", {}},
      {"counts missing", R"({"day":"x","runs":[{"sent_at":"s","model":"m","request":"kept"}]})",
       {SentRun{"s", "m", "kept", 0, 0}}},
      {"a run without its model", R"({"day":"2026-03-01","runs":[{"sent_at":"s","request":"r"}]})", {}},
      {"runs not an array", R"({"day":"2026-03-01","runs":{}})", {}},
      {"a negative count", R"({"day":"d","runs":[{"sent_at":"s","model":"m","request":"r","risk_mentions":-1}]})",
       {}},
      {"not JSON", "{\"day\":", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = dir.path() / c.name;
    fs::create_directories(sent);
    write_file(sent / "2026-03-01.json", c.text);
    ASSERT_TRUE(append_sent_in(sent, "2026-03-01", run_of("new")));
    auto day = parse_sent_day(read_file(sent / "2026-03-01.json"));
    ASSERT_TRUE(day);
    std::vector<SentRun> expected = c.runs_before;
    expected.push_back(run_of("new"));
    // The day comes from the append and not from the old file, so "x" becomes "2026-03-01".
    EXPECT_EQ(*day, (SentDay{"2026-03-01", expected}));
  }
}

TEST(SentLog, FailuresNameTheirStep) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // The day file's name taken by a folder: the rename fails.
  fs::create_directories(dir.path() / "sent" / "2026-03-01.json" / "inside");
  // The byte 0xff never occurs in valid UTF-8.
  const std::string broken_utf8 = "\xff";

  struct Case {
    const char* name;
    fs::path dir;
    SentRun run;
    SentLogError error;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"a file where the folder goes", dir.path() / "file" / "sent", run_of("r"), SentLogError::Folder,
       "sent log folder"},
      {"a request that is not UTF-8", dir.path() / "other", run_of(broken_utf8), SentLogError::Encode,
       "sent log encode"},
      {"the day file's name taken", dir.path() / "sent", run_of("r"), SentLogError::Write, "sent log write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(append_sent_in(c.dir, "2026-03-01", c.run), std::unexpected(c.error));
    EXPECT_EQ(sent_log_error_text(c.error), c.text);
  }
  // The failed rename leaves the folder in its place, contents included.
  EXPECT_TRUE(fs::is_directory(dir.path() / "sent" / "2026-03-01.json" / "inside"));
}

TEST(SentLog, FoldersAreOwnerOnlyAndFilesToo) {
  testing::init_paths_once();
  brindor::testing::TempHome home;
  // With a umask of 0 the modes checked below come from the code alone and not from the caller's
  // mask. The umask belongs to the whole process, so it is restored before the first ASSERT can
  // leave the test.
  const mode_t old = ::umask(0);
  const auto appended = append_sent_in(sent_dir(), "2026-03-01", run_of("{}"));
  ::umask(old);
  ASSERT_TRUE(appended);
  EXPECT_EQ(sent_dir(), core::paths::app_data_dir() / "rivozuv-cloud" / "sent");
  EXPECT_EQ(mode_of(sent_dir()), 0700u);
  // The parent folder must be closed to others as well, not just the last level.
  EXPECT_EQ(mode_of(sent_dir().parent_path()), 0700u);
  EXPECT_EQ(mode_of(sent_dir() / "2026-03-01.json"), 0600u);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
