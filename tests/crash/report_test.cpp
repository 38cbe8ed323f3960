/*
 * Exercises the crash report, a pair of JSON files that hold the content and the state and belong
 * together by report id. build_event turns a launch verdict into an event, record_crash merges it
 * into a Pending report or starts a new one, and the state then moves through claim_prompt,
 * close_unanswered and dismiss until sweep removes the pair. Times are passed in as Unix seconds,
 * so the tests can step over the one-week limits without waiting.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "crash/report.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::crash::report {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

std::string slurp(const fs::path& p) {
  // Binary mode keeps the bytes as they are, since the tests compare line ends and the missing
  // last newline.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

CrashEvent closed_event(uint64_t now, uint64_t uptime) {
  return CrashEvent{"closed_unexpectedly", utc_day(now), uptime, std::nullopt};
}

const System kSystem{"1.0", "12", "x86_64", "Box", 16};

class Report : public ::testing::Test {
 protected:
  // Must stay above crash, whose initializer uses it. The folder itself is not made here;
  // record_crash has to create it.
  testing::TempDir dir;
  fs::path crash = dir.path() / "crash";

  CrashReport record(uint64_t now, uint64_t uptime = 1) {
    // The uptime is repeated in the log line, so a test can tell which crash an event or a log
    // came from.
    auto r = record_crash(crash, closed_event(now, uptime), {"log " + std::to_string(uptime)}, kSystem, now, false);
    EXPECT_TRUE(r.has_value());
    return r.value_or(CrashReport{});
  }
  // Writes the state file directly and so reaches states such as Sent without going through the
  // calls that lead there. A failed ASSERT leaves only this helper; the calling test goes on.
  void set_status(Status s) {
    auto state = read_json(crash / kStateFile);
    ASSERT_TRUE(state);
    state->status = s;
    ASSERT_TRUE(write_json(crash / kStateFile, *state));
  }
};

TEST_F(Report, ANewReportIsPendingWithAFreshIdAndPrivateFiles) {
  const auto r = record(kNow);
  auto pair = load(crash);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->second, (ReportState{r.report_id, Status::Pending, kNow, "", false}));
  EXPECT_EQ(r.report_id.size(), 36u);
  // In the 36-character form of a UUID, index 14 is the version digit, and 4 means random.
  EXPECT_EQ(r.report_id[14], '4');
  EXPECT_EQ(r.report_id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_EQ(pair->first.schema, 1u);
  EXPECT_EQ(pair->first.day, "2026-01-01");
  for (auto name : {kReportFile, kStateFile}) {
    EXPECT_EQ(fs::status(crash / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // Anything but .json here would be a temporary file left behind by the writes.
  for (const auto& e : fs::directory_iterator(crash)) EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

TEST_F(Report, FilesArePrettyInKeyOrderWithoutTrailingNewline) {
  const auto r = record(kNow, 7);
  EXPECT_EQ(slurp(crash / kStateFile), "{\n  \"report_id\": \"" + r.report_id +
                                           "\",\n  \"status\": \"pending\",\n  \"created_unix\": " +
                                           std::to_string(kNow) + ",\n  \"note\": \"\",\n  \"recording_rescued\": false\n}");
  const std::string text = slurp(crash / kReportFile);
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": 1,\n  \"report_id\": ")) << text;
  EXPECT_NE(text.find("\"memory_gb\": 16,\n  \"events\": [\n    {\n      \"kind\": \"closed_unexpectedly\",\n"
                      "      \"day\": \"2026-01-01\",\n      \"uptime_s\": 7,\n      \"panic\": null\n    }\n  ],"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}")) << text;
}

// The merged report keeps its first id, but day, log and creation time come from the newest crash.
// With five events as the limit, uptime 1 drops out and 2 to 6 remain.
TEST_F(Report, SixCrashesMergeIntoTheNewestFive) {
  const auto first = record(kNow, 1);
  for (uint64_t i = 2; i <= 6; ++i) record(kNow + i * 86400, i);
  auto pair = load(crash);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.report_id, first.report_id);
  ASSERT_EQ(pair->first.events.size(), 5u);
  EXPECT_EQ(pair->first.events.front().uptime_s, 2u);
  EXPECT_EQ(pair->first.events.back().uptime_s, 6u);
  EXPECT_EQ(pair->first.day, utc_day(kNow + 6 * 86400));
  EXPECT_EQ(pair->first.log, std::vector<std::string>{"log 6"});
  EXPECT_EQ(pair->second.created_unix, kNow + 6 * 86400);
}

// The limit of 604800 seconds is inclusive. The second crash lands on it, merges and moves the
// creation time forward, so the third is measured from there: 604801 seconds later, one too many.
TEST_F(Report, MergeWindowEndsAfterAWeek) {
  const auto first = record(kNow);
  EXPECT_EQ(record(kNow + 604800).report_id, first.report_id);
  EXPECT_NE(record(kNow + 604800 + 604801).report_id, first.report_id);
}

TEST_F(Report, ACrashAfterADismissedOrSentReportStartsANewOne) {
  // Prompted belongs here too: once the user has been asked, the report no longer takes in new
  // crashes. The rounds share one folder, so ids are compared within a round only.
  for (Status s : {Status::Dismissed, Status::Sent, Status::Prompted}) {
    const auto before = record(kNow);
    set_status(s);
    const auto after = record(kNow + 1);
    EXPECT_NE(after.report_id, before.report_id);
    EXPECT_EQ(after.events.size(), 1u);
  }
}

// At exactly one week the report is still there, one second later both files are gone. The age is
// taken from created_unix, which changing the status does not touch.
TEST_F(Report, SweepRemovesAReportOlderThanAWeekWhateverItsStatus) {
  record(kNow);
  set_status(Status::Sent);
  sweep(crash, kNow + 604800);
  EXPECT_TRUE(load(crash));
  sweep(crash, kNow + 604801);
  EXPECT_FALSE(fs::exists(crash / kReportFile));
  EXPECT_FALSE(fs::exists(crash / kStateFile));
}

// Claiming moves Pending to Prompted, and just one caller gets the report. open_report finds it
// only in between, and closing makes it Dismissed, after which there is nothing left to close.
TEST_F(Report, PromptIsClaimedOnceAndAnUnansweredOneIsClosed) {
  EXPECT_EQ(close_unanswered(crash), false);
  record(kNow);
  EXPECT_FALSE(open_report(crash));
  auto claimed = claim_prompt(crash);
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->status, Status::Prompted);
  EXPECT_FALSE(claim_prompt(crash));
  EXPECT_TRUE(open_report(crash));
  EXPECT_EQ(close_unanswered(crash), true);
  EXPECT_EQ(load(crash)->second.status, Status::Dismissed);
  EXPECT_EQ(close_unanswered(crash), false);
}

// The call succeeds without a change, because the report has not been claimed for a prompt yet and
// must remain available to claim_prompt.
TEST_F(Report, DismissLeavesAPendingReportPending) {
  record(kNow);
  ASSERT_TRUE(dismiss(crash));
  EXPECT_EQ(load(crash)->second.status, Status::Pending);
}

TEST_F(Report, NoteIsTrimmedAndCut) {
  record(kNow);
  ASSERT_TRUE(set_note(crash, " \t\n "));
  EXPECT_EQ(load(crash)->second.note, "");
  std::string long_note(999999, 'a');
  long_note += "\xC3\xA9\xC3\xA9";  // the 1,000,000th and 1,000,001st characters
  // Trimming comes before the cut, or the two spaces would use up part of the million. The limit
  // counts characters, so the one accented letter that fits is kept with both its bytes.
  ASSERT_TRUE(set_note(crash, "  " + long_note));
  EXPECT_EQ(load(crash)->second.note, std::string(999999, 'a') + "\xC3\xA9");
}

TEST_F(Report, MismatchedOrIncompletePairsAreNoReport) {
  const auto r = record(kNow);
  auto state = *read_json(crash / kStateFile);
  // Picks a last digit that surely differs from the current one. The state file still reads well
  // by itself, so it is the mismatch that makes load return nothing.
  state.report_id.back() = state.report_id.back() == 'a' ? 'b' : 'a';
  ASSERT_TRUE(write_json(crash / kStateFile, state));
  EXPECT_FALSE(load(crash));
  EXPECT_TRUE(read_json(crash / kStateFile));

  const std::string text = to_json(r);
  for (const char* key : {"schema", "report_id", "kind", "day", "app_version", "macos", "arch", "mac_model",
                          "memory_gb", "events", "log"}) {
    // Parsed afresh in each round, so exactly one key is absent at a time.
    auto j = util::Json::parse(text);
    j.erase(key);
    EXPECT_FALSE(report_from_json(j.dump())) << key;
  }
  auto j = util::Json::parse(text);
  j["events"][0]["panic"] = {{"message", "m"}, {"location", "l"}, {"thread", "t"}, {"functions", {}}};
  EXPECT_FALSE(report_from_json(j.dump())) << "a summary without other_frames";
  // An event may lack both its panic and its uptime. They are written back as null rather than
  // left out.
  j["events"][0].erase("panic");
  j["events"][0].erase("uptime_s");
  auto back = report_from_json(j.dump());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->events[0].uptime_s);
  EXPECT_NE(to_json(*back).find("\"uptime_s\": null"), std::string::npos);
  // Status words must match in case. The other line shows that the absent note and
  // recording_rescued are not the reason, as they have defaults, and that unknown keys are
  // ignored.
  EXPECT_FALSE(state_from_json(R"({"report_id":"x","status":"Pending","created_unix":1})"));
  EXPECT_EQ(state_from_json(R"({"report_id":"x","status":"sent","created_unix":1,"more":2})"),
            (ReportState{"x", Status::Sent, 1, "", false}));
}

// The second argument is the uptime at the crash: 10.000 against 14.0 gives -4.000. A difference
// that rounds to zero is printed without a sign, a positive one with a plus, and lines without a
// "+" stamp pass unchanged.
TEST(ReportLines, TimesBecomeRelativeToTheCrash) {
  const std::vector<std::string> lines = {"+10.000s I app: a", "+14.0004s W app: b", "12.0s no plus", "plain"};
  EXPECT_EQ(relative_lines(lines, 14.0),
            (std::vector<std::string>{"-4.000s I app: a", "0.000s W app: b", "12.0s no plus", "plain"}));
  // Without an uptime the lines supply the zero point themselves, here 16.000, so the other
  // becomes -3.500.
  EXPECT_EQ(relative_lines({"+12.500s I app: a", "+16.000s I app: b"}, std::nullopt),
            (std::vector<std::string>{"-3.500s I app: a", "0.000s I app: b"}));
  EXPECT_EQ(relative_lines({"a", "b"}, std::nullopt), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(relative_lines({"+1.000s a"}, 0.5), std::vector<std::string>{"+0.500s a"});
}

TEST(ReportEvent, KindAndUptimeFollowTheVerdict) {
  using marker::Verdict;
  EXPECT_FALSE(build_event(Verdict::Reboot, kNow, std::nullopt, {}));
  EXPECT_FALSE(build_event(Verdict::HungQuit, kNow, std::nullopt, {}));
  EXPECT_FALSE(build_event(Verdict::Normal, kNow, std::nullopt, {}));
  // The uptime comes from the stamps in the log: 12.9 is cut to 12, and the unstamped "z" after it
  // is passed over. With no stamp at all the uptime stays empty.
  auto closed = build_event(Verdict::ClosedUnexpectedly, kNow, std::nullopt, {"+3.0s I a: x", "+12.9s I a: y", "z"});
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (CrashEvent{"closed_unexpectedly", "2026-01-01", 12, std::nullopt}));
  EXPECT_FALSE(build_event(Verdict::ClosedUnexpectedly, kNow, std::nullopt, {"z"})->uptime_s);
  // With a panic record its own uptime of 33 seconds counts, not the 99 from the log line.
  panic::PanicRecord rec{1, "boom", "src/a.cpp:1", "main", {"app::run()"}, 4, "1.0", 33, 33500, {}};
  auto crashed = build_event(Verdict::CrashWithPanic, kNow, rec, {"+99.0s I a: x"});
  ASSERT_TRUE(crashed);
  EXPECT_EQ(*crashed, (CrashEvent{"crash_panic", "2026-01-01", 33,
                                  PanicSummary{"boom", "src/a.cpp:1", "main", {"app::run()"}, 4}}));
}

}  // namespace
}  // namespace brindor::crash::report
