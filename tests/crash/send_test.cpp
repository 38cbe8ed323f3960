/*
 * Exercises the way a crash report goes from disk to the outbox, with each stage also tested by
 * itself. sample() builds a report, write_report() stores it beside its state file, and
 * send_with() reads both back, checks the report for names that identify the user or machine, and
 * freezes the rendered payload as a zip in an outbox entry. The state file decides whether a send
 * may happen: it must say Prompted, and it changes to Sent only when the entry was kept. The fixed
 * report id, identity and clock let the tests compare names and contents with literals.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "crash/pack.h"
#include "crash/report.h"
#include "crash/send.h"
#include "report_intake/submission.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::crash {
namespace {

namespace fs = std::filesystem;
using report::CrashEvent;
using report::CrashReport;
using report::PanicSummary;
using report::Status;

constexpr uint64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// Binary mode keeps the zip's bytes as they are. A file that can't be opened yields an empty
// string, so the find() checks on the result fail instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tripwire cases depend on these values: the login and host are strong names, while "Marta",
// taken from the full name, is a weak one.
sanitize::Identity identity() {
  auto id = sanitize::Identity::from_sources({.login = "mkowalski", .gecos = "Marta Kowalski", .home = "/home/mkowalski",
                                              .user_env = std::nullopt, .host = "lab-box7"});
  return id;
}

// The id's first eight characters give the short id 3F2A9C1E that later tests look for in the file
// name and subject text. Callers vary only the log and the panic message, the two places where a
// name can be planted.
CrashReport sample(std::vector<std::string> log, std::string panic_message = "index out of range") {
  CrashReport r;
  r.report_id = "3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f";
  r.kind = "crash_panic";
  r.day = "2026-01-01";
  r.system = {"1.2.0", "12", "x86_64", "Box", 16};
  r.events.push_back(CrashEvent{"crash_panic", "2026-01-01", 42,
                                PanicSummary{std::move(panic_message), "src/a.rs:1:2", "main", {"f"}, 3}});
  r.log = std::move(log);
  return r;
}

TEST(ShortId, TakesEightCharactersInCapitals) {
  EXPECT_EQ(report::short_id("3f2a9c1e-7b4d-4c2a-9e1f-0a1b2c3d4e5f"), "3F2A9C1E");
  // Input shorter than eight characters comes back whole, and the dash is kept.
  EXPECT_EQ(report::short_id("ab-c"), "AB-C");
  EXPECT_EQ(report::short_id(""), "");
}

TEST(RenderPayload, HasTheTwelveKeysInOrderWithTheNote) {
  const auto payload = report::render_payload(sample({"0.1s I app: started"}), "typing a letter");
  const auto j = util::OrderedJson::parse(payload);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Comparing whole vectors fixes the order of the keys as well as their presence, so an added,
  // dropped or moved key fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "report_id", "kind", "day", "app_version", "macos", "arch",
                                            "mac_model", "memory_gb", "events", "log", "what_were_you_doing"}));
  EXPECT_EQ(j["what_were_you_doing"], "typing a letter");
  EXPECT_EQ(j["events"][0]["panic"]["other_frames"], 3);
  // The 14 characters are the brace, the newline, two spaces, the 8 of "schema" with its quotes,
  // the colon and a space, which pins the two-space indentation.
  EXPECT_EQ(payload.substr(0, 14), "{\n  \"schema\": ");
  // The events are written as report.json writes them.
  const auto stored = util::OrderedJson::parse(report::to_json(sample({"0.1s I app: started"})));
  EXPECT_EQ(j["events"], stored["events"]);
}

// One row: the log lines and panic message that go into the report, and the tokens that the
// tripwire must return for them, in any order.
struct TripCase {
  const char* name;
  std::vector<std::string> log;
  std::string panic;
  std::vector<std::string> tokens;
};

TEST(Tripwire, FindsStrongNamesAnywhereAndWeakOnesOnlyInMessages) {
  const std::vector<TripCase> cases = {
      {"clean", {"0.1s I app: started"}, "boom", {}},
      {"host in a message", {"0.1s I app: connected to lab-box7"}, "boom", {"[host]"}},
      {"login in a panic", {"0.1s I app: started"}, "mkowalski failed", {"[user]"}},
      // "Marta" is weak: in the prefix before ": " it is not a message.
      {"weak name outside the messages", {"Marta I app: started"}, "boom", {}},
      {"weak name in a message", {"0.1s I app: hello Marta"}, "boom", {"[user]"}},
      {"both, no repeats", {"0.1s I app: lab-box7 mkowalski", "0.2s I app: mkowalski"}, "boom", {"[user]", "[host]"}},
  };
  const auto id = identity();
  for (const auto& c : cases) {
    const auto r = sample(c.log, c.panic);
    // The payload is rendered with an empty note, so a token can only come from the report itself.
    auto tokens = report::tripwire(r, report::render_payload(r, ""), id);
    // Both sides are sorted because the order of tokens doesn't matter. Sorting keeps duplicates,
    // so in the last row, where mkowalski stands in two log lines, a second [user] would still
    // fail.
    std::sort(tokens.begin(), tokens.end());
    auto want = c.tokens;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tokens, want) << c.name;
  }
}

TEST(Pack, StoredZipHasTheFileAndItsChecksum) {
  // This is the published check value of the common CRC-32 for the digits 1 to 9.
  EXPECT_EQ(pack::crc32("123456789"), 0xCBF43926u);
  const auto zip = pack::stored_zip("a.json", "{}");
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  // With no compression and no extra field, the data follows the name directly in the local
  // header, so name and content can be found as one run of bytes.
  EXPECT_NE(zip.find("a.json{}"), std::string::npos);
  // The end record of a zip without an archive comment is 22 bytes long, so its signature must
  // stand exactly that far from the end.
  EXPECT_EQ(zip.substr(zip.size() - 22, 4), std::string("PK\x05\x06", 4));
}

class SendWith : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of the two paths below call dir.path(), and
  // members are initialized in the order of their declaration.
  testing::TempDir dir;
  fs::path crash = dir.path() / "crash";
  fs::path reports = dir.path() / "reports";
  report_intake::submission::Meta meta{"1.2.0", "12", "local", std::nullopt};

  // Stores the report and a state with the same id, replacing what an earlier call wrote. The
  // stream is a temporary, so the report is flushed and closed before the state is written. The
  // ASSERT leaves only this helper, not the calling test.
  void write_report(const CrashReport& r, Status status, std::string note = "") {
    fs::create_directories(crash);
    std::ofstream(crash / report::kReportFile) << report::to_json(r);
    ASSERT_TRUE(report::write_json(crash / report::kStateFile, {r.report_id, status, kNow, std::move(note), false}));
  }
  size_t entries() const {
    const auto outbox = reports / "outbox";
    // Iterating a folder that doesn't exist would throw, so a missing outbox counts as zero
    // entries.
    if (!fs::exists(outbox)) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(outbox), fs::directory_iterator()));
  }
};

TEST_F(SendWith, FreezesThePromptedReportWithItsNoteAndMarksItSent) {
  const auto r = sample({"0.1s I app: started"});
  write_report(r, Status::Prompted, "I was dictating");
  auto sent = send::send_with(crash, reports, identity(), meta, kNow);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->short_id, "3F2A9C1E");
  EXPECT_EQ(report::read_json(crash / report::kStateFile)->status, Status::Sent);
  const auto& record = sent->entry.submission;
  EXPECT_EQ(record.kind, report_intake::submission::WireKind::Crash);
  EXPECT_EQ(record.text, "Brindor crash report 3F2A9C1E");
  ASSERT_EQ(record.attachments.size(), 1u);
  EXPECT_EQ(record.attachments[0].file, "crash.zip");
  EXPECT_TRUE(report_intake::submission::load(sent->entry.folder / "report.json"));
  const auto zip = slurp(sent->entry.folder / "crash.zip");
  EXPECT_NE(zip.find("brindor-crash-report-3F2A9C1E.json"), std::string::npos);
  // The payload can be searched for in the raw zip because it is stored uncompressed. Rendering it
  // again with the same note shows that the note was frozen with the report.
  EXPECT_NE(zip.find(report::render_payload(r, "I was dictating")), std::string::npos);
  // The folder name starts with the time in seconds, padded to 12 digits: 1767225600 becomes
  // 001767225600, and the dash makes 13 characters. The padding lets names sort by time as plain
  // text.
  EXPECT_EQ(sent->entry.folder.filename().string().substr(0, 13), "001767225600-");
  // Sent once: no second time.
  EXPECT_TRUE(std::holds_alternative<send::NoReport>(send::send_with(crash, reports, identity(), meta, kNow).error()));
}

TEST_F(SendWith, RefusesWhatIsNotPromptedOrStillNamesTheMachine) {
  for (auto status : {Status::Pending, Status::Dismissed, Status::Sent}) {
    write_report(sample({}), status);
    auto refused = send::send_with(crash, reports, identity(), meta, kNow);
    // Must come before error(), which may only be called on a result that holds no value.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<send::NoReport>(refused.error()));
  }
  // The host stands in the log and in the note, but the refusal comes from the log line, since
  // notes are not examined. The state stays Prompted and no entry is left, so the refusal changes
  // nothing on disk that a later send depends on.
  write_report(sample({"0.1s I app: seen on lab-box7"}), Status::Prompted, "lab-box7 is mine");
  auto refused = send::send_with(crash, reports, identity(), meta, kNow);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<send::Tokens>(refused.error()));
  EXPECT_EQ(std::get<send::Tokens>(refused.error()).tokens, std::vector<std::string>{"[host]"});
  EXPECT_EQ(report::read_json(crash / report::kStateFile)->status, Status::Prompted);
  EXPECT_EQ(entries(), 0u);
}

TEST_F(SendWith, TheUsersNoteIsNotExamined) {
  // These are the same login and host that stop a send when they appear in the report; in the note
  // they pass.
  write_report(sample({"0.1s I app: started"}), Status::Prompted, "mkowalski on lab-box7");
  EXPECT_TRUE(send::send_with(crash, reports, identity(), meta, kNow).has_value());
}

TEST_F(SendWith, AFailedFreezeLeavesNoEntryAndTheReportPrompted) {
  write_report(sample({}), Status::Prompted);
  fs::create_directories(reports);
  // A regular file at the outbox path makes it impossible to create an entry folder below it,
  // which forces the freeze to fail after the state and name checks have passed.
  std::ofstream(reports / "outbox") << "a file where the outbox goes";
  auto refused = send::send_with(crash, reports, identity(), meta, kNow);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<send::KeepFailed>(refused.error()));
  EXPECT_TRUE(std::get<send::KeepFailed>(refused.error()).text.starts_with("outbox entry: "));
  EXPECT_EQ(report::read_json(crash / report::kStateFile)->status, Status::Prompted);
}

TEST(InFlight, MarksUntilTheGuardEnds) {
  send::InFlight set;
  {
    // The mark lasts as long as the guard, so the guard needs a name; a discarded temporary would
    // end the mark at once. The inner braces end it before the last check.
    auto guard = set.mark("/x/entry");
    EXPECT_TRUE(set.contains("/x/entry"));
  }
  EXPECT_FALSE(set.contains("/x/entry"));
}

}  // namespace
}  // namespace brindor::crash
