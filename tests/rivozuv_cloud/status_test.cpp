// The cloud run's status, consent and profile, on an injected clock and in a
// temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/history_entry.h"
#include "history/history_file.h"
#include "paths_once.h"
#include "rivozuv_cloud/status.h"
#include "run_fixture.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using testing::kDay;
using testing::kMonth;
using testing::kNow;
using testing::kToday;
using testing::times_at;
using util::Json;

std::string stamp_at(int64_t unix_seconds) {
  return util::rfc3339_local(util::SystemTime(std::chrono::seconds(unix_seconds)), testing::FixedZone(3600));
}

CloudState ran_today(std::string outcome, std::optional<std::string> run_at) {
  CloudState s;
  s.last_call_day = std::string(kToday);
  s.last_outcome = std::move(outcome);
  s.last_run_at = std::move(run_at);
  return s;
}

TEST(StatusFor, TableOfTheStateFields) {
  // One minute old, so it counts as new until last_sent_ts reaches it: a watermark equal to the
  // row's stamp already hides it. Rows with blank text, the wide space U+3000 included, or 31 days
  // old do not count either.
  const std::vector<Row> fresh{{"a new dictation", std::nullopt, kNow - 60}};
  struct Case {
    std::string name;
    CloudState state;
    std::vector<Row> rows;
    Status want;
  };
  auto with = [](CloudState s, auto change) {
    change(s);
    return s;
  };
  const CloudState base;
  // A run marked running is given 240 seconds: at 240 it is still going, at 241 it counts as
  // failed. A missing or unreadable start counts as failed too, though the broken text is passed
  // on in last_run_at. An error matters only if last_call_day is today. Presses left are 10 minus
  // the count, 10 - 3 = 7, and stop at 0 for 12; a count from an earlier month leaves 10. Spending
  // of exactly 5,000,000 is over the cap and 4,999,999 is not, while last month's 9,000,000 is
  // ignored.
  const std::vector<Case> cases{
      {"fresh state, no rows", base, {}, {.nothing_new = true}},
      {"a new row", base, fresh, {.nothing_new = false}},
      {"the row is the watermark", with(base, [](CloudState& s) { s.last_sent_ts = kNow - 60; }), fresh,
       {.nothing_new = true}},
      {"a blank row", base, {{" \u3000 ", std::nullopt, kNow - 60}}, {.nothing_new = true}},
      {"a row older than the window", base, {{"old", std::nullopt, kNow - 31 * kDay}}, {.nothing_new = true}},
      {"running 241 s", ran_today("running", stamp_at(kNow - 241)), {},
       {.last_run_at = stamp_at(kNow - 241), .ran_today = true, .failed_today = true, .nothing_new = true}},
      {"running 240 s", ran_today("running", stamp_at(kNow - 240)), {},
       {.last_run_at = stamp_at(kNow - 240), .ran_today = true, .failed_today = false, .nothing_new = true}},
      {"running without a start", ran_today("running", std::nullopt), {},
       {.ran_today = true, .failed_today = true, .nothing_new = true}},
      {"running with a broken start", ran_today("running", "yesterday-ish"), {},
       {.last_run_at = "yesterday-ish", .ran_today = true, .failed_today = true, .nothing_new = true}},
      {"error today", ran_today("error", stamp_at(kNow - 10)), {},
       {.last_run_at = stamp_at(kNow - 10), .ran_today = true, .failed_today = true, .nothing_new = true}},
      {"error yesterday",
       with(ran_today("error", std::nullopt), [](CloudState& s) { s.last_call_day = "2026-03-17"; }), {},
       {.ran_today = false, .failed_today = false, .nothing_new = true}},
      {"ok today", ran_today("ok", stamp_at(kNow - 10)), {},
       {.last_run_at = stamp_at(kNow - 10), .ran_today = true, .nothing_new = true}},
      {"12 presses this month", with(base, [](CloudState& s) { s.run_now_month = "2026-03"; s.run_now_count = 12; }),
       {}, {.nothing_new = true, .run_now_left = 0}},
      {"3 presses this month", with(base, [](CloudState& s) { s.run_now_month = "2026-03"; s.run_now_count = 3; }),
       {}, {.nothing_new = true, .run_now_left = 7}},
      {"presses of an earlier month",
       with(base, [](CloudState& s) { s.run_now_month = "2026-02"; s.run_now_count = 10; }), {},
       {.nothing_new = true, .run_now_left = 10}},
      {"above the cap last month",
       with(base, [](CloudState& s) { s.month = "2026-02"; s.spent_micro_usd = 9'000'000; }), {},
       {.nothing_new = true, .over_cap = false}},
      {"at the cap this month",
       with(base, [](CloudState& s) { s.month = "2026-03"; s.spent_micro_usd = 5'000'000; }), {},
       {.nothing_new = true, .over_cap = true}},
      {"just under the cap",
       with(base, [](CloudState& s) { s.month = "2026-03"; s.spent_micro_usd = 4'999'999; }), {},
       {.nothing_new = true, .over_cap = false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_for(c.state, false, c.rows, kNow, kToday, kMonth, kMonthlyCapMicroUsd), c.want) << c.name;
  }
  // Consent is a separate argument: base holds no consented_at, yet the flag comes out true.
  EXPECT_TRUE(status_for(base, true, {}, kNow, kToday, kMonth, kMonthlyCapMicroUsd).cloud_consent);
}

TEST(StatusJson, KeysAndTheLocalStatus) {
  // The texts depend on Json printing its keys in sorted order. engine tells the two apart, and an
  // unset last_run_at is written as null, not left out.
  EXPECT_EQ(local_status().dump(),
            R"({"cloud_consent":false,"engine":"local","failed_today":false,"last_run_at":null,)"
            R"("nothing_new":false,"over_cap":false,"ran_today":false,"run_now_left":10})");
  EXPECT_EQ(status_json({.cloud_consent = true, .last_run_at = "2026-03-18T09:00:00+01:00", .run_now_left = 4})
                .dump(),
            R"({"cloud_consent":true,"engine":"cloud","failed_today":false,"last_run_at":"2026-03-18T09:00:00+01:00",)"
            R"("nothing_new":false,"over_cap":false,"ran_today":false,"run_now_left":4})");
}

// Runs the status, consent and profile calls on real files under a temporary home. The tests pass
// in the paths and, where time matters, the clock; stored() loads the state afresh to check what
// reached the disk.
class StatusFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_paths_once();
    fs::create_directories(home.path() / "data");
  }
  fs::path state_file() const { return home.path() / "data" / "rivozuv-cloud.json"; }
  fs::path history_file() const { return home.path() / "data" / "history.jsonl"; }
  void write_rows(const std::vector<std::pair<int64_t, std::string>>& rows) {
    std::string text;
    for (const auto& [ts, body] : rows) {
      history::HistoryEntry e;
      e.ts = ts;
      e.text = body;
      e.backend = "local";
      text += *history::history_line(e) + "\n";
    }
    write_file(history_file(), text);
  }
  CloudState stored() const { return load_state_at(state_file()); }

  TempHome home;
};

TEST_F(StatusFiles, WithoutARouteTheStatusIsLocalEvenWithConsent) {
  CloudState s;
  s.consented_at = stamp_at(kNow - kDay);
  ASSERT_TRUE(write_state_at(state_file(), s));
  write_rows({{kNow - 60, "new words"}});
  // Consent and a new row are both in place, so the missing route alone makes the status local.
  EXPECT_EQ(engine_status(Route::none(), state_file(), history_file(), times_at(kNow)), local_status());
  const Json cloud = engine_status(Route::relay("https://relay.example"), state_file(), history_file(), times_at(kNow));
  EXPECT_EQ(cloud["engine"], "cloud");
  EXPECT_EQ(cloud["cloud_consent"], true);
  EXPECT_EQ(cloud["nothing_new"], false);
}

TEST_F(StatusFiles, TheHistoryIsReadOnlyWithConsent) {
  write_rows({{kNow - 60, "new words"}});
  const Json status = engine_status(Route::relay("https://relay.example"), state_file(), history_file(), times_at(kNow));
  EXPECT_EQ(status["cloud_consent"], false);
  // The file holds a new row, yet nothing_new is true: without consent the row is not looked at.
  EXPECT_EQ(status["nothing_new"], true);
  // A missing history file: nothing new.
  CloudState s;
  s.consented_at = stamp_at(kNow);
  ASSERT_TRUE(write_state_at(state_file(), s));
  fs::remove(history_file());
  EXPECT_EQ(engine_status(Route::relay("https://relay.example"), state_file(), history_file(), times_at(kNow))
                ["nothing_new"],
            true);
}

// The light read keeps exactly the rows the full read would let a run select.
TEST_F(StatusFiles, TheLightReadMatchesTheFullReadOnAMixedFile) {
  // Three rows set the edges: 40 days old falls outside the window, a stamp equal to after is
  // excluded, and one second later is the first to count.
  const int64_t after = kNow - 2 * kDay;
  write_rows({{kNow - 40 * kDay, "too old"}, {after, "the watermark"}, {after + 1, "just after"}});
  std::string extra;
  // Lines a quick scan could misjudge: ts not in first place, a missing closing brace, ts given
  // twice, and blank lines.
  extra += R"({"text":"keys in another order","ts":)" + std::to_string(kNow - 100) + R"(,"latency_ms":1,"backend":"x"})" "\n";
  extra += R"({"ts":)" + std::to_string(kNow - 50) + R"(,"text":"broken")" "\n";
  extra += R"({"ts":5,"text":"a second ts","latency_ms":1,"backend":"x","ts":)" + std::to_string(kNow - 20) + "}\n";
  extra += "\n   \n";
  extra += R"({"ts":)" + std::to_string(kNow - 10) + R"(,"text":"newest","latency_ms":1,"backend":"x"})" "\n";
  write_file(history_file(), read_file(history_file()) + extra);

  std::vector<Row> expected;
  for (auto& e : history::read_lines(history_file())) {
    // after is exclusive and the window's start inclusive. The file runs from old to new, so
    // inserting at the front puts the newest row first, as rows_newer_than() returns them.
    if (e.ts > after && e.ts >= kNow - kReadWindowSeconds) expected.insert(expected.begin(), {e.text, std::nullopt, e.ts});
  }
  const auto got = rows_newer_than(history_file(), after, kNow);
  EXPECT_EQ(got, expected);
  // Rules out two readers that agree on an empty result. "just after", "keys in another order" and
  // "newest" pass; the row with two ts values does not.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.front().text, "newest");
}

TEST_F(StatusFiles, ConsentOffWithoutAStateFileWritesNothing) {
  // No file already means no consent, so the call succeeds without making one.
  EXPECT_TRUE(set_cloud_consent(state_file(), false, false, times_at(kNow)));
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(StatusFiles, ConsentTwiceKeepsTheFirstOptInDayAndResetsTheWatermarks) {
  // With the third argument false, both the sent watermark and the read floor start at the time of
  // consent, so older rows do not count as new.
  ASSERT_TRUE(set_cloud_consent(state_file(), true, false, times_at(kNow)));
  CloudState first = stored();
  EXPECT_EQ(first.optin_day, "2026-03-18");
  EXPECT_EQ(first.consented_at, stamp_at(kNow));
  EXPECT_EQ(first.last_sent_ts, kNow);
  EXPECT_EQ(first.read_floor_ts, kNow);

  first.last_sent_ts = kNow + 500;
  first.profile = {"a nurse", "notes"};
  ASSERT_TRUE(write_state_at(state_file(), first));
  // With true both go back to 0, whatever was stored. The consent stamp is renewed, but the opt-in
  // day of the first consent and the profile are kept.
  ASSERT_TRUE(set_cloud_consent(state_file(), true, true, times_at(kNow + 3 * kDay)));
  const CloudState second = stored();
  EXPECT_EQ(second.optin_day, "2026-03-18");
  EXPECT_EQ(second.consented_at, stamp_at(kNow + 3 * kDay));
  EXPECT_EQ(second.last_sent_ts, 0);
  EXPECT_EQ(second.read_floor_ts, 0);
  EXPECT_EQ(second.profile, (Profile{"a nurse", "notes"}));

  // Withdrawal removes the stamp only.
  ASSERT_TRUE(set_cloud_consent(state_file(), false, false, times_at(kNow + 4 * kDay)));
  // Built from the earlier state minus the stamp, so the comparison fails if withdrawing touches
  // the watermarks, the opt-in day or the profile.
  CloudState withdrawn = second;
  withdrawn.consented_at.reset();
  EXPECT_EQ(stored(), withdrawn);
}

TEST_F(StatusFiles, AFolderWhereTheStateGoesFailsBothWrites) {
  // A folder at the state path makes the write fail. Withdrawing must report this too, not succeed
  // as it does when nothing is there.
  fs::create_directories(state_file());
  for (bool consent : {true, false}) {
    auto done = set_cloud_consent(state_file(), consent, false, times_at(kNow));
    ASSERT_FALSE(done) << consent;
    EXPECT_EQ(done.error(), kCouldNotSave);
  }
  auto saved = set_profile(state_file(), "a", "b");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), kCouldNotSave);
  EXPECT_TRUE(fs::is_directory(state_file()));
}

TEST(ClampProfile, Table) {
  const std::string letters600(600, 'x');
  const std::string a300(300, 'a');
  const std::string b300(300, 'b');
  std::string accented;
  // Two bytes each in UTF-8, 1000 in all. The text is kept whole, so the limit of 500 counts
  // characters, not bytes.
  for (int i = 0; i < 500; ++i) accented += "\u00e9";
  // The cut of i_am ends in a space: it goes, and its character is i_dictate's.
  const std::string spaced = std::string(499, 'c') + " " + "tail";
  struct Case {
    std::string name, i_am, i_dictate;
    Profile want;
  };
  // The two fields share 500 characters, i_am first, after whitespace is collapsed. 300 and 300
  // leave 200 for i_dictate, and 600 leave none. Trimming follows the cut: "abcd   efgh" collapses
  // to "abcd efgh", the 5 characters left after 495 give "abcd ", and the space goes. A space
  // trimmed from i_am frees its place, so 499 letters leave one character, the "o" of "ok".
  const std::vector<Case> cases{
      {"collapsed", "  I  am\n a   nurse ", "", {"I am a nurse", ""}},
      {"600 letters", letters600, "notes", {std::string(500, 'x'), ""}},
      {"300 and 300", a300, b300, {a300, std::string(200, 'b')}},
      {"cut on a space", spaced, "ok", {std::string(499, 'c'), "o"}},
      {"500 accented letters", accented, "", {accented, ""}},
      {"i_dictate cut then trimmed", std::string(495, 'd'), "abcd   efgh", {std::string(495, 'd'), "abcd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_profile(c.i_am, c.i_dictate), c.want) << c.name;
}

TEST_F(StatusFiles, TheProfileIsSavedClampedAndReadBack) {
  EXPECT_EQ(stored_profile(state_file()), Profile{});
  // There is no state file yet, so this write creates one. The returned profile is the clamped one
  // and matches what a later read gives.
  auto saved = set_profile(state_file(), "  I  am\n a   nurse ", " ward\tnotes ");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (Profile{"I am a nurse", "ward notes"}));
  EXPECT_EQ(stored_profile(state_file()), *saved);
  EXPECT_EQ(profile_json(*saved).dump(), R"({"i_am":"I am a nurse","i_dictate":"ward notes"})");
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
