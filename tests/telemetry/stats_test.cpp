/*
 * Checks the dictation statistics: the stored file, the rebuild from history, streaks, words per
 * minute and the mapping of moments to local days. The fixture gives each test its own folder, a
 * clock set by hand and a captured log. Opening the store again on the same path stands for a new
 * launch, so tests compare what is held in memory with what reached the file. The table tests
 * delete the data folder before each case, because figures left in the file would otherwise add
 * up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "core/bundle.h"
#include "core/paths.h"
#include "support/temp_home.h"
#include "telemetry/local_date.h"
#include "telemetry/stats.h"
#include "util/log.h"

namespace brindor::telemetry::stats {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Unix seconds of a UTC wall time.
int64_t utc(int y, unsigned m, unsigned d, int hh = 12, int mm = 0) {
  // The default time is noon, which keeps a UTC day clear of its edges. For 2024-06-15 that is
  // 19,889 days * 86,400 + 12 * 3,600 = 1,718,452,800.
  const sys_days date{year{y} / month{m} / day{d}};
  return date.time_since_epoch().count() * 86'400 + hh * 3600 + mm * 60;
}

util::SystemTime wall(int64_t unix_seconds) { return util::SystemTime(seconds(unix_seconds)); }

std::shared_ptr<const TimeZone> zone(const char* name) {
  auto z = named_time_zone(name);
  // Throwing names the bad zone and ends the test, so no null zone reaches the store.
  if (!z) throw std::runtime_error(std::string("no zone ") + name);
  return z;
}

// Leaving out the word count makes the rebuild count the text; leaving out the duration makes an
// untimed row.
history::HistoryEntry row(int64_t ts, std::string text, std::optional<uint64_t> ms,
                          std::optional<uint32_t> words = std::nullopt) {
  history::HistoryEntry e;
  e.ts = ts;
  e.text = std::move(text);
  e.duration_ms = ms;
  e.word_count = words;
  return e;
}

util::Json read_json(const std::filesystem::path& p) { return util::Json::parse(testing::read_file(p)); }

// Member order matters: path is built from dir. The stores keep working with the fixture's clock,
// so it has to outlive them; the tests hold them as locals, which end first.
class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override { util::log::install({capture}); }
  void TearDown() override { util::log::install({}); }
  // Each call loads the file again. The clock is passed by address, so a test that moves it must
  // do so with the store's later reads in mind.
  std::shared_ptr<Stats> open(const char* zone_name = "UTC") {
    return Stats::load_at(path, {.clock = &clock, .zone = zone(zone_name)});
  }
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "data" / "stats.json";
  util::ManualClock clock{wall(utc(2024, 6, 15, 12))};
  std::shared_ptr<util::log::CaptureSink> capture = std::make_shared<util::log::CaptureSink>();
};

TEST_F(StatsTest, FreshFileIsRebuiltFromHistoryOnce) {
  std::vector<history::HistoryEntry> rows;
  // The days repeat as 10, 11, 12, giving them 3, 2 and 2 rows: 70 words and 140,000 ms in all.
  for (int i = 0; i < 7; ++i) rows.push_back(row(utc(2024, 6, 10 + i % 3), "", 20'000, 10));  // timed
  // No count is stored, so the text is counted: 3 rows of 3 words add 9 and bring the total to 79.
  for (int i = 0; i < 3; ++i) rows.push_back(row(utc(2024, 6, 14), "one two three", std::nullopt));

  auto stats = open();
  stats->backfill_from_history(rows);
  auto file = read_json(path);
  EXPECT_EQ(file["lifetime_words"], 79);
  EXPECT_EQ(file["lifetime_dictations"], 10);
  EXPECT_EQ(file["lifetime_speaking_ms"], 140'000);
  // Only the rows with a duration count here; the 9 untimed words stay out so that they cannot
  // raise the words per minute.
  EXPECT_EQ(file["lifetime_timed_words"], 70);
  EXPECT_EQ(file["backfilled"], true);
  EXPECT_EQ(file["version"], 2);
  EXPECT_EQ(file["days"]["2024-06-14"], (util::Json{{"words", 9}, {"dictations", 3}, {"speaking_ms", 0}, {"timed_words", 0}}));
  EXPECT_EQ(file["longest_streak_days"], 3);  // the 10th to the 12th; the 14th stands alone
  const std::string first_launch = testing::read_file(path);

  // The next launch replays nothing, also when the history has grown.
  rows.push_back(row(utc(2024, 6, 15), "late", 1000, 1));
  auto again = open();
  again->backfill_from_history(rows);
  // Compared as raw text, so even a rewrite with other formatting would fail.
  EXPECT_EQ(testing::read_file(path), first_launch);
  // The write left no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(StatsTest, FileTextIsVersionTwoInKeyOrder) {
  auto stats = open();
  // Recording into a new store also marks it as backfilled, as the expected text shows, so a later
  // replay of the history would not count this dictation twice.
  stats->record(3, 1500, utc(2024, 6, 15));
  EXPECT_EQ(testing::read_file(path), R"({
  "lifetime_words": 3,
  "lifetime_dictations": 1,
  "lifetime_speaking_ms": 1500,
  "lifetime_timed_words": 3,
  "longest_streak_days": 1,
  "days": {
    "2024-06-15": {
      "words": 3,
      "dictations": 1,
      "speaking_ms": 1500,
      "timed_words": 3
    }
  },
  "backfilled": true,
  "version": 2
})");
}

// Three results are kept apart: a missing or older file is rebuilt from history and ends with the
// 2 words of "a b", an unparseable one starts at 0 and stays there, and a valid one keeps its 40
// words.
TEST_F(StatsTest, WhatTheExistingFileLeadsTo) {
  const std::vector<history::HistoryEntry> history = {row(utc(2024, 6, 1), "a b", 5000)};
  // The unknown key "extra" must not make the file invalid.
  const std::string valid_v2 =
      R"({"lifetime_words":40,"lifetime_dictations":4,"lifetime_speaking_ms":9000,"days":{},"backfilled":true,"version":2,"extra":1})";
  struct Case {
    const char* what;
    std::optional<std::string> content;
    uint64_t words_after_rebuild;  // lifetime_words after backfill_from_history
    const char* log;               // a line that must be logged, or ""
  };
  const Case cases[] = {
      {"no file: rebuilt", std::nullopt, 2, ""},
      {"not JSON: fresh, not rebuilt", "{not json", 0, "unparseable ("},
      {"a required key missing: fresh, not rebuilt",
       R"({"lifetime_words":1,"lifetime_dictations":1,"version":2})", 0, "unparseable (missing field `lifetime_speaking_ms`"},
      {"a negative count: fresh, not rebuilt",
       R"({"lifetime_words":-1,"lifetime_dictations":1,"lifetime_speaking_ms":1})", 0, "unparseable ("},
      {"a float count: fresh, not rebuilt",
       R"({"lifetime_words":1.0,"lifetime_dictations":1,"lifetime_speaking_ms":1})", 0, "unparseable ("},
      {"a day without its dictations: fresh, not rebuilt",
       R"({"lifetime_words":1,"lifetime_dictations":1,"lifetime_speaking_ms":1,"days":{"2024-01-01":{"words":1,"speaking_ms":1}},"version":2})",
       0, "unparseable (missing field `dictations` in day 2024-01-01"},
      {"a key given twice: fresh, not rebuilt",
       R"({"lifetime_words":1,"lifetime_words":2,"lifetime_dictations":1,"lifetime_speaking_ms":1})", 0, "unparseable ("},
      {"version 1: reset and rebuilt",
       R"({"lifetime_words":40,"lifetime_dictations":4,"lifetime_speaking_ms":9000,"backfilled":true,"version":1})", 2,
       " is v1 (< v2); resetting to re-backfill"},
      {"no version counts as 1: reset and rebuilt",
       R"({"lifetime_words":40,"lifetime_dictations":4,"lifetime_speaking_ms":9000,"backfilled":true})", 2,
       " is v1 (< v2); resetting to re-backfill"},
      {"valid version 2: kept, not replayed", valid_v2, 40, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path.parent_path());
    if (c.content) testing::write_file(path, *c.content);
    // A new sink for each case, installed before the file is opened, so a line from an earlier
    // case cannot satisfy this one.
    capture = std::make_shared<util::log::CaptureSink>();
    util::log::install({capture});
    auto stats = open();
    stats->backfill_from_history(history);
    EXPECT_EQ(stats->snapshot().lifetime_words, c.words_after_rebuild) << c.what;
    // A case that names no line requires that nothing at all was logged.
    if (*c.log) EXPECT_TRUE(capture->contains(c.log)) << c.what;
    else EXPECT_THAT(capture->messages(), IsEmpty()) << c.what;
  }
}

TEST_F(StatsTest, UnparseableFileIsWarnedWithItsPath) {
  // This is well-formed JSON of the wrong type, so the complaint is about the type and not the
  // syntax. Loading alone gives the warning, and exactly one.
  testing::write_file(path, "[]");
  open();
  EXPECT_THAT(capture->lines(), ElementsAre(HasSubstr("[WARN][brindor::telemetry::stats] stats: " + path.string() +
                                                      " unparseable (invalid type: [], expected an object); starting fresh")));
}

// A current streak may end today or yesterday. With dictations on the 13th and 14th it is 2 on the
// 15th and 0 on the 16th, while the longest stays 2.
TEST_F(StatsTest, StreaksAcrossDaysAndZones) {
  struct Case {
    const char* what;
    const char* zone;
    std::vector<int64_t> dictations;  // moments, UTC seconds
    int64_t now;
    uint32_t current;
    uint32_t longest;
    uint64_t today_words;  // each dictation has 2 words
  };
  // The Paris cases turn on one hour. 22:30 UTC on 30 March is 23:30 local, still the 30th. After
  // the change, 22:30 UTC on the 31st is 00:30 on 1 April, so the 31st stays empty and the run is
  // 1; 21:30 UTC is 23:30 on the 31st and the run is 2.
  const Case cases[] = {
      {"yesterday and the day before, none today", "UTC", {utc(2024, 6, 13), utc(2024, 6, 14)}, utc(2024, 6, 15), 2, 2, 0},
      {"one day later the streak is over", "UTC", {utc(2024, 6, 13), utc(2024, 6, 14)}, utc(2024, 6, 16), 0, 2, 0},
      {"today continues the run", "UTC", {utc(2024, 6, 14), utc(2024, 6, 15), utc(2024, 6, 15, 13)}, utc(2024, 6, 15), 2, 2, 4},
      {"across a month and a year end", "UTC", {utc(2023, 12, 31), utc(2024, 1, 1), utc(2024, 1, 2)}, utc(2024, 1, 2), 3, 3, 2},
      {"across February 29", "UTC", {utc(2024, 2, 28), utc(2024, 2, 29), utc(2024, 3, 1)}, utc(2024, 3, 1), 3, 3, 2},
      {"a gap splits the run", "UTC", {utc(2024, 6, 1), utc(2024, 6, 2), utc(2024, 6, 3), utc(2024, 6, 5)}, utc(2024, 6, 5), 1, 3, 2},
      // 03:30 UTC on the 15th is still the 14th in Los Angeles.
      {"late evening counts for the local day", "America/Los_Angeles", {utc(2024, 6, 14, 3, 30), utc(2024, 6, 15, 3, 30)},
       utc(2024, 6, 15, 18), 2, 2, 0},
      {"the same moments in UTC are two other days", "UTC", {utc(2024, 6, 14, 3, 30), utc(2024, 6, 15, 3, 30)},
       utc(2024, 6, 15, 18), 2, 2, 2},
      {"Tokyo is already tomorrow", "Asia/Tokyo", {utc(2024, 6, 14, 16)}, utc(2024, 6, 14, 16), 1, 1, 2},
      {"two UTC days are one Tokyo day", "Asia/Tokyo", {utc(2024, 6, 14, 16), utc(2024, 6, 15, 1)}, utc(2024, 6, 15, 1), 1, 1, 4},
      // Paris moves to summer time in the night of 30-31 March 2024.
      {"the night of the clock change", "Europe/Paris", {utc(2024, 3, 30, 22, 30), utc(2024, 3, 31, 22, 30)},
       utc(2024, 3, 31, 22, 30), 1, 1, 2},
      {"the day after the clock change", "Europe/Paris", {utc(2024, 3, 30, 22, 30), utc(2024, 3, 31, 21, 30)},
       utc(2024, 3, 31, 21, 30), 2, 2, 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path.parent_path());
    // The clock is set before opening, so the store sees the case's own present from the start.
    clock.set(wall(c.now));
    auto stats = open(c.zone);
    for (auto at : c.dictations) stats->record(2, 1000, at);
    const auto snap = stats->snapshot();
    EXPECT_EQ(snap.current_streak_days, c.current) << c.what;
    EXPECT_EQ(snap.longest_streak_days, c.longest) << c.what;
    EXPECT_EQ(snap.today_words, c.today_words) << c.what;
    // The longest run must also be in the file, not only worked out for the snapshot.
    EXPECT_EQ(read_json(path)["longest_streak_days"], c.longest) << c.what;
  }
}

TEST_F(StatsTest, LongestStreakMarkNeverFalls) {
  // The stored mark of 9 has no days behind it. The single recorded day makes a run of 1, which
  // must not replace it, either in memory or on disk.
  testing::write_file(path, R"({"lifetime_words":0,"lifetime_dictations":0,"lifetime_speaking_ms":0,"longest_streak_days":9,"version":2})");
  auto stats = open();
  stats->record(1, 1, utc(2024, 6, 15));
  EXPECT_EQ(stats->snapshot().longest_streak_days, 9u);
  EXPECT_EQ(read_json(path)["longest_streak_days"], 9);
}

// The minimum is inclusive: 59,999 ms gives no figure, 60,000 ms gives one. It is tested
// separately for the lifetime and for the seven-day window, so one can be present without the
// other.
TEST_F(StatsTest, WordsPerMinuteNeedsOneMinute) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, uint64_t>> dictations;  // moment, speaking ms; 150 words each
    std::optional<double> lifetime;
    std::optional<double> seven_days;
  };
  const int64_t today = utc(2024, 6, 15);
  // In the last case the lifetime has 450 words in 4 minutes, 112.5 per minute. The dictation of 1
  // June is outside the window, which leaves 300 words in 2 minutes, 150.
  const Case cases[] = {
      {"59,999 ms", {{today, 59'999}}, std::nullopt, std::nullopt},
      {"60,000 ms", {{today, 60'000}}, 150.0, 150.0},
      {"six days ago is inside the window", {{utc(2024, 6, 9), 60'000}}, 150.0, 150.0},
      {"eight days ago is outside the window", {{utc(2024, 6, 7), 60'000}}, 150.0, std::nullopt},
      {"two minutes", {{today, 60'000}, {utc(2024, 6, 14), 60'000}, {utc(2024, 6, 1), 120'000}}, 450.0 / 4.0, 150.0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(path.parent_path());
    auto stats = open();
    for (auto [at, ms] : c.dictations) stats->record(150, ms, at);
    const auto snap = stats->snapshot();
    EXPECT_EQ(snap.wpm_lifetime, c.lifetime) << c.what;
    EXPECT_EQ(snap.wpm_7d, c.seven_days) << c.what;
  }
}

TEST_F(StatsTest, UntimedRowsAddWordsButNoWordsPerMinute) {
  auto stats = open();
  // Only the second row is timed: 100 words in one minute give 100. Dividing all 600 words by that
  // minute would give 600.
  stats->backfill_from_history({row(utc(2024, 6, 15), "", std::nullopt, 500), row(utc(2024, 6, 15), "", 60'000, 100)});
  const auto snap = stats->snapshot();
  EXPECT_EQ(snap.lifetime_words, 600u);
  EXPECT_EQ(snap.wpm_lifetime, 100.0);
  EXPECT_EQ(snap.wpm_7d, 100.0);
}

TEST_F(StatsTest, LaterClipOfALongDictationOnANewDay) {
  auto stats = open();
  // The first clip counts the dictation; the second, past midnight, adds its words and time to the
  // new day without counting another. The totals are 110 words, 70,000 ms and one dictation.
  stats->record_count({.speaking_ms = 30'000, .words = 50, .counts_dictation = true}, utc(2024, 6, 14, 23, 59));
  stats->record_count({.speaking_ms = 40'000, .words = 60, .counts_dictation = false}, utc(2024, 6, 15, 0, 1));
  const auto snap = stats->snapshot();
  EXPECT_EQ(snap.lifetime_dictations, 1u);
  EXPECT_EQ(snap.lifetime_words, 110u);
  EXPECT_EQ(snap.lifetime_speaking_ms, 70'000u);
  EXPECT_EQ(snap.today_words, 60u);
  EXPECT_EQ(snap.current_streak_days, 1u);  // today has no dictation of its own; yesterday has
  // 70 seconds are 7/6 of a minute, so the figure is about 94.3. It includes the later clip,
  // although that one counts no dictation.
  EXPECT_EQ(snap.wpm_lifetime, 110.0 / (70.0 / 60.0));
  ASSERT_EQ(snap.per_day.size(), 2u);
  EXPECT_EQ(snap.per_day[1].date, "2024-06-15");
  EXPECT_EQ(snap.per_day[1].dictations, 0u);
  EXPECT_EQ(snap.per_day[1].words, 60u);
}

TEST_F(StatsTest, KeyThatIsNotADateIsListedButCountsForNothing) {
  // "someday" has no date form, and "2024-02-30" has the form but is not a real day. Both load
  // without being rejected.
  testing::write_file(path, R"({"lifetime_words":5,"lifetime_dictations":1,"lifetime_speaking_ms":60000,
    "lifetime_timed_words":5,"days":{"someday":{"words":5,"dictations":1,"speaking_ms":60000,"timed_words":5},
    "2024-02-30":{"words":0,"dictations":1,"speaking_ms":0}},"backfilled":true,"version":2})");
  auto stats = open();
  const auto snap = stats->snapshot();
  EXPECT_EQ(snap.current_streak_days, 0u);
  EXPECT_EQ(snap.longest_streak_days, 0u);
  // The lifetime figure comes from the stored totals, 5 words in one minute, so it does not need
  // the days to be dates. The seven-day figure does, and is absent.
  EXPECT_EQ(snap.wpm_lifetime, 5.0);
  EXPECT_EQ(snap.wpm_7d, std::nullopt);
  // The days come out sorted by key, not in the file's order, and an absent figure is written as
  // null instead of being left out.
  EXPECT_EQ(snap.to_json().dump(),
            R"({"lifetime_words":5,"lifetime_dictations":1,"lifetime_speaking_ms":60000,"today_words":0,)"
            R"("current_streak_days":0,"longest_streak_days":0,"wpm_lifetime":5.0,"wpm_7d":null,"per_day":[)"
            R"({"date":"2024-02-30","words":0,"dictations":1,"speaking_ms":0},)"
            R"({"date":"someday","words":5,"dictations":1,"speaking_ms":60000}]})");
}

TEST_F(StatsTest, RecordOnceAtCountsOnlyIntoABackfilledFile) {
  // With no file there is nothing to add to: the call returns false and does not even create the
  // folder.
  EXPECT_FALSE(record_once_at(path, 4, 1000, utc(2024, 6, 15)));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));  // nothing created

  // A count of nothing is enough to write a file marked as backfilled. Its dictations stay at 0,
  // so the 1 read below can only come from record_once_at.
  open()->record_count({.speaking_ms = 0, .words = 0, .counts_dictation = false}, utc(2024, 6, 15));  // backfilled
  EXPECT_TRUE(record_once_at(path, 4, 1000, utc(2024, 6, 15)));
  EXPECT_EQ(read_json(path)["lifetime_dictations"], 1);
  EXPECT_EQ(read_json(path)["lifetime_words"], 4);

  // Without the "backfilled" key the file still awaits its rebuild, so the call refuses and leaves
  // it unchanged.
  testing::write_file(path, R"({"lifetime_words":0,"lifetime_dictations":0,"lifetime_speaking_ms":0,"version":2})");
  EXPECT_FALSE(record_once_at(path, 4, 1000, utc(2024, 6, 15)));  // the coming rebuild counts it
  EXPECT_EQ(read_json(path)["lifetime_dictations"], 0);
}

TEST_F(StatsTest, FailedWriteKeepsTheFiguresInMemory) {
  // A plain file takes the folder's name, so stats.json cannot be created below it and the write
  // fails on any platform.
  testing::write_file(dir.path() / "data", "a file where the folder should be");
  auto stats = open();
  stats->record(7, 1000, utc(2024, 6, 15));
  EXPECT_TRUE(capture->contains("stats: persist " + path.string() + " failed: "));
  EXPECT_EQ(stats->snapshot().lifetime_words, 7u);
  std::filesystem::remove(dir.path() / "data");
  // 7 words from the failed write and 1 new word give 8, which shows that the earlier figures were
  // kept and written with this change.
  stats->record(1, 1000, utc(2024, 6, 15));  // the next change writes the whole file
  EXPECT_EQ(read_json(path)["lifetime_words"], 8);
}

TEST(StatsWords, UnicodeWhiteSpaceSeparatesWords) {
  struct Case {
    const char* text;
    uint64_t words;
  };
  // In the last row the literal is split because a hex escape takes in as many hex digits as
  // follow, and the b of "byte" is one.
  const Case cases[] = {
      {"", 0},
      {" \t\n ", 0},
      {"  two\twords  ", 2},
      {"no\u00a0break", 2},       // no-break space is white space
      {"ideo\u3000graphic", 2},   // ideographic space
      {"line\u2028sep", 2},       // line separator
      {"zero\u200bwidth", 1},     // zero-width space is not white space
      {"caf\u00e9 cr\u00e8me", 2},
      {"bad\xff" "byte", 1},      // an invalid byte is part of a word
  };
  for (const auto& c : cases) EXPECT_EQ(count_words(c.text), c.words) << c.text;
}

TEST(StatsWords, RowsWithoutAWordCountAreCountedFromTheirText) {
  testing::TempDir dir;
  auto stats = Stats::load_at(dir.path() / "stats.json", {.zone = named_time_zone("UTC")});
  // The first row has no count and its text gives 2, with the tab and the spaces around it adding
  // nothing. The second has a stored count of 5, which wins over its one-word text: 7 in all.
  stats->backfill_from_history({row(utc(2024, 6, 15), " two \t words ", 1000), row(utc(2024, 6, 15), "ignored", 1000, 5)});
  EXPECT_EQ(stats->snapshot().lifetime_words, 7u);
}

TEST(StatsLocalDate, DayOfAMoment) {
  struct Case {
    const char* zone;
    int64_t moment;
    const char* key;
  };
  // Pairs one minute apart sit on either side of a local midnight. New York is at UTC-5 in
  // January, so 04:59 UTC is 23:59 the day before. Moments outside the range of dates give
  // 1970-01-01 instead of a wrapped date or an error.
  const Case cases[] = {
      {"UTC", 0, "1970-01-01"},
      {"UTC", -1, "1969-12-31"},
      {"America/New_York", utc(2024, 1, 1, 4, 59), "2023-12-31"},
      {"America/New_York", utc(2024, 7, 1, 3, 59), "2024-06-30"},  // summer time: UTC-4
      {"America/New_York", utc(2024, 7, 1, 4, 0), "2024-07-01"},
      {"Pacific/Kiritimati", utc(2024, 6, 14, 10), "2024-06-15"},  // UTC+14
      {"Asia/Kolkata", utc(2024, 6, 14, 18, 29), "2024-06-14"},    // UTC+5:30
      {"Asia/Kolkata", utc(2024, 6, 14, 18, 30), "2024-06-15"},
      {"UTC", utc(9999, 12, 31, 23, 59), "9999-12-31"},
      {"Pacific/Kiritimati", utc(9999, 12, 31, 23, 59), "1970-01-01"},  // past the last date
      {"UTC", INT64_MAX, "1970-01-01"},
      {"UTC", INT64_MIN, "1970-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(day_key(local_date(c.moment, *zone(c.zone))), c.key) << c.zone << " " << c.moment;
  // An unknown zone name gives null and does not throw, so callers have to test the result.
  EXPECT_EQ(named_time_zone("Not/AZone"), nullptr);
}

// The form is strict: padded digits, nothing before or after, and a day that exists. 2024-02-29
// passes and 2023-02-29 does not; year 0001 is the first accepted and 0000 is refused.
TEST(StatsLocalDate, OnlyRealDatesParse) {
  for (const char* good : {"2024-02-29", "0001-01-01", "9999-12-31"}) EXPECT_TRUE(parse_day_key(good)) << good;
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "0000-01-01", "2024-01-01 ", "x024-01-01", ""})
    EXPECT_FALSE(parse_day_key(bad)) << bad;
}

TEST(StatsLive, FirstLoadPublishesTheStoreFromTheDataFolder) {
  testing::TempHome home;
  // Runs in a child process because the paths and the live store are process-wide, and the first
  // check needs a store that has not been loaded yet. Failures there would not reach this process,
  // so each result is folded into ok and returned as the exit code. Two loads give two objects,
  // and live() stays with the first.
  EXPECT_EXIT(
      {
        core::paths::init(std::string(core::bundle::kDeveloperId));
        bool ok = live() == nullptr;
        auto first = Stats::load();
        auto second = Stats::load();
        ok = ok && live() == first && first->path() == core::paths::app_data_dir() / "stats.json";
        live()->record(3, 100, 1'718'452'800);
        ok = ok && first->snapshot().lifetime_words == 3 && std::filesystem::exists(first->path());
        ok = ok && second != first;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::telemetry::stats
