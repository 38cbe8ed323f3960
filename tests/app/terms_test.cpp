// The terms acceptance: reading terms.toml, the unsaved acceptance of the
// session and the background writer's schedule.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>

#include "app/settings/terms.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::settings::terms {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::eventually;

// Each text overwrites the same file and one Terms object reads them all, so its answers must
// follow the file and not an earlier read. The version is compared exactly: a trailing space in
// "2026-11-20-1 " still gives an acceptance, but not a current one. A missing field, a number in
// place of the version string or an unclosed quote gives no acceptance at all.
TEST(TermsFile, OnlyTheCurrentAndTheHonouredVersionsCount) {
  struct Case {
    const char* text;
    bool accepted;
    bool current;
  };
  const Case cases[] = {
      {"version = \"2026-11-20-1\"\naccepted_at = \"2026-12-01T09:00:00+00:00\"\n", true, true},
      {"version = \"2026-11-08-2\"\naccepted_at = \"2026-12-01T09:00:00+00:00\"\n", true, true},
      {"version = \"2026-11-20-2\"\naccepted_at = \"2026-12-01T09:00:00+00:00\"\n", true, false},
      {"version = \"2026-11-20-1 \"\naccepted_at = \"2026-12-01T09:00:00+00:00\"\n", true, false},
      {"version = \"2026-11-20-1\"\n", false, false},
      {"accepted_at = \"2026-12-01T09:00:00+00:00\"\n", false, false},
      {"version = 20261120\naccepted_at = \"x\"\n", false, false},
      {"version = \"2026-11-20-1\n", false, false},
  };
  testing::TempDir dir;
  Terms terms({.path = [&] { return dir.path() / "terms.toml"; }});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_file(dir.path() / "terms.toml", c.text);
    EXPECT_EQ(terms.in_force().has_value(), c.accepted);
    EXPECT_EQ(terms.current(), c.current);
    // "Older" here means on file but not counted as current, whatever its number: 2026-11-20-2
    // sorts after the current version and is still reported.
    EXPECT_EQ(terms.older_on_file(), c.accepted && !c.current);
  }
  fs::remove(dir.path() / "terms.toml");
  EXPECT_FALSE(terms.in_force());
}

TEST(TermsFile, AnAcceptanceIsWrittenOwnerOnlyWithItsUtcTime) {
  testing::TempDir dir;
  // 1'764'579'600'250 ms is 2025-12-01 09:00:00.250 UTC, so the stored text must keep the
  // milliseconds and spell the offset as +00:00.
  util::ManualClock clock(util::SystemTime(std::chrono::milliseconds(1'764'579'600'250)));
  // Folder "a" does not exist yet, so record() has to create it before it can write.
  auto terms = std::make_shared<Terms>(Terms::Options{.path = [&] { return dir.path() / "a" / "terms.toml"; },
                                                      .clock = &clock});
  terms->record("something-else");  // stored as given
  const auto file = dir.path() / "a" / "terms.toml";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // st_mode also carries the file type, and the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(terms->in_force(), (TermsAcceptance{"something-else", "2025-12-01T09:00:00.250+00:00"}));
  EXPECT_FALSE(terms->current());
  EXPECT_FALSE(terms->retry_running());
  EXPECT_EQ(to_json(*terms->in_force()).dump(),
            R"({"version":"something-else","accepted_at":"2025-12-01T09:00:00.250+00:00"})");
}

TEST(TermsRetry, TheWaitsDoubleUpToTheCap) {
  // Seeded with the first wait, the loop derives the other eleven from next_retry_wait. Doubling
  // 1280 would give 2560, which the cap cuts to 1800, and 1800 then stays where it is.
  std::vector<int64_t> waits{5};
  while (waits.size() < 12) waits.push_back(next_retry_wait(std::chrono::seconds(waits.back())).count());
  EXPECT_EQ(waits, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 1800, 1800, 1800}));
}

// The sleeps the writer asks for, answered by the test one at a time.
class Sleeps {
 public:
  void sleep(std::chrono::seconds d) {
    std::unique_lock lock(mu_);
    asked_.push_back(d.count());
    cv_.notify_all();
    // Grants are counted, not signalled, so one given before the writer reaches this wait is not
    // lost. The nth sleep returns once n grants exist, which assumes a single sleeper at a time.
    cv_.wait(lock, [&] { return granted_ >= asked_.size(); });
  }
  bool wait_asked(size_t n) {
    std::unique_lock lock(mu_);
    // The time limit turns a writer that never asks into a failed assertion instead of a hung
    // test.
    return cv_.wait_for(lock, 10s, [&] { return asked_.size() >= n; });
  }
  void grant() {
    std::lock_guard lock(mu_);
    ++granted_;
    cv_.notify_all();
  }
  std::vector<int64_t> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Its length is also the number of sleeps begun, which both waits compare against.
  std::vector<int64_t> asked_;
  size_t granted_ = 0;
};

TEST(TermsRetry, AnUnwritableFolderKeepsTheAcceptanceAndRetriesUntilItLands) {
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  testing::TempDir dir;
  const auto blocked = dir.path() / "data";
  testing::write_file(blocked, "a file where the data folder belongs");  // no folder can be made here
  // The sleep callback holds its own share, so the object lives as long as a writer may still be
  // blocked in it.
  auto sleeps = std::make_shared<Sleeps>();
  auto terms = std::make_shared<Terms>(Terms::Options{
      .path = [&] { return blocked / "terms.toml"; }, .sleep = [sleeps](std::chrono::seconds d) { sleeps->sleep(d); }});

  terms->record(kCurrentVersion);
  EXPECT_TRUE(terms->current());
  EXPECT_EQ(terms->in_force()->version, kCurrentVersion);
  EXPECT_TRUE(terms->retry_running());
  for (size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(sleeps->wait_asked(attempt));
    sleeps->grant();
  }
  // Once the fourth wait is asked, the three earlier retries have failed and the writer is parked,
  // so nothing else writes while the next lines run.
  ASSERT_TRUE(sleeps->wait_asked(4));
  terms->record(kCurrentVersion);  // a second failure meanwhile starts no second writer
  EXPECT_EQ(sleeps->asked().size(), 4u);
  // The obstacle has to go before the grant, because the writer tries again as soon as its sleep
  // returns.
  fs::remove(blocked);
  sleeps->grant();
  EXPECT_TRUE(eventually([&] { return !terms->retry_running(); }));
  EXPECT_EQ(sleeps->asked(), (std::vector<int64_t>{5, 10, 20, 40}));
  EXPECT_TRUE(fs::exists(blocked / "terms.toml"));
  EXPECT_TRUE(terms->current());
  const auto lines = log->messages();
  // Five failures: the first record(), the retries after 5, 10 and 20 seconds, and the second
  // record().
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("terms acceptance not saved, agreed for this session only: mkdir ");
                          }),
            5);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kSavedOnRetryLine)), 1);
  util::log::install({});
}

}  // namespace
}  // namespace brindor::app::settings::terms
