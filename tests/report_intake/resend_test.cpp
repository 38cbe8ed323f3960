/*
 * Runs the retry of queued reports against real outbox folders in a temporary directory, with a
 * scripted function in place of the network. Outbox writes entries as a freeze would, ScriptedSend
 * answers and records each send, and Capture collects the log lines. Most tests drive a single
 * pass through retry_in_with and then compare three things that must agree: the counts, the
 * entries left on disk and the failures recorded. The last two go through at_launch, which adds
 * the expiry line, the endpoint lookup, the summary and the sweep of old audio files.
 */
#include "report_intake/resend.h"

#include <filesystem>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "report_intake/feedback.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::report_intake::resend {
namespace {

namespace fs = std::filesystem;
using submission::AttachmentKind;
using submission::Submission;
using submission::WireKind;
using testing::TempDir;
using testing::write_file;

// Read once at start-up, so the ages given to entries and the time passed to retry_in_with are
// measured from the same second.
const uint64_t kNow = static_cast<uint64_t>(
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
const submission::Meta kMeta{"1.2.3", "12", "tier:balanced", std::nullopt};

using Recorded = std::vector<std::tuple<std::string, std::optional<uint16_t>, bool>>;

struct Outbox {
  TempDir dir;
  fs::path reports() const { return dir.path(); }

  // An entry as a freeze leaves it, with the files of `kinds`.
  fs::path add(WireKind kind, std::vector<AttachmentKind> kinds = {}, uint64_t created_at = kNow) {
    // The entry's name and its record both carry created_at, so a test ages an entry just by
    // passing an earlier second.
    auto entry = submission::make_entry_dir(submission::outbox_dir(reports()), submission::entry_name(created_at));
    EXPECT_TRUE(entry.has_value());
    std::vector<submission::Frozen> frozen;
    for (auto k : kinds) {
      const std::string name(submission::attachment_file(k));
      // The file goes in before the record that lists it, so a report.json never names a file that
      // is still to be written.
      write_file(*entry / name, k == AttachmentKind::Audio ? std::string("....ftypM4A ") : std::string("PK\x03\x04zip", 7));
      frozen.push_back({k, name, 7, std::string(submission::attachment_content_type(k)), std::string(44, 'A')});
    }
    EXPECT_TRUE(submission::persist(*entry / "report.json",
                                    Submission::create(kind, "text", kMeta, std::move(frozen), created_at)));
    return *entry;
  }
  std::vector<fs::path> entries() const { return feedback::entries(reports()); }
};

// Answers each send from a script, in order, and records what was sent.
struct ScriptedSend {
  // Read by position, one outcome per send. An entry that is sent twice, once whole and once
  // reduced, uses up two of them.
  std::vector<protocol::Outcome> script;
  std::vector<std::pair<fs::path, Submission>> sent;
  SendEntry fn() {
    // Captures this, so the ScriptedSend must stay in place and outlive the function it hands out.
    return [this](const Submission& s, const fs::path& entry) {
      sent.emplace_back(entry, s);
      // The current send is already in the list. With one scripted outcome the first call sees
      // size 1 and takes script[0]; the second sees 2 and gets a server failure, so an unexpected
      // send shows up in the counts instead of reading past the end.
      if (sent.size() > script.size()) return protocol::Outcome(std::unexpected(Failed{Server{}, 500}));
      return script[sent.size() - 1];
    };
  }
};

protocol::Outcome delivered() { return protocol::Delivered{"ABCD-1234", true}; }
// Leave the status out for failures that come without an HTTP answer, such as Network or
// NotConfigured.
protocol::Outcome failed(ReportError e, std::optional<uint16_t> status = std::nullopt) {
  return std::unexpected(Failed{std::move(e), status});
}

// Installs its sink for one scope and an empty list at the end, so later tests do not write into
// it. Tests that compare the whole message list need a fresh one for each part.
struct Capture {
  std::shared_ptr<util::log::CaptureSink> sink = std::make_shared<util::log::CaptureSink>();
  Capture() { util::log::install({sink}); }
  ~Capture() { util::log::install({}); }
};

TEST(RetryInWith, OutcomesOfOnePass) {
  struct Case {
    std::string name;
    std::vector<WireKind> kinds;
    std::vector<protocol::Outcome> script;
    size_t sends;
    Counts counts;
    size_t left;
    // Each tuple holds the failure's kind, its HTTP status if there was one, and whether the
    // report was dropped.
    Recorded recorded;
  };
  // Counts reads sent, kept, removed. Entries that a stopped pass never reached count as kept: in
  // the first row one network failure gives {0, 3, 0} after a single send. Network, rate limit and
  // a missing endpoint would meet the next report too, so they stop the pass; a server failure or
  // a refusal lets it go on.
  const Case cases[] = {
      {"a network failure stops the pass", {WireKind::Bug, WireKind::Bug, WireKind::Idea}, {failed(Network{})}, 1,
       {0, 3, 0}, 3, {{"network", std::nullopt, false}}},
      {"a server failure goes on", {WireKind::Bug, WireKind::Bug}, {failed(Server{}, 503), delivered()}, 2,
       {1, 1, 0}, 1, {{"server", 503, false}}},
      {"rate limited stops", {WireKind::Bug, WireKind::Bug}, {failed(RateLimited{60}, 429)}, 1, {0, 2, 0}, 2,
       {{"rate_limited", 429, false}}},
      {"not configured stops", {WireKind::Bug, WireKind::Bug}, {failed(NotConfigured{})}, 1, {0, 2, 0}, 2,
       {{"not_configured", std::nullopt, false}}},
      {"refused for good is removed", {WireKind::Bug, WireKind::Idea}, {failed(Rejected{}, 400), delivered()}, 2,
       {1, 0, 1}, 0, {{"rejected", 400, true}}},
      {"a crash report counts no statistic", {WireKind::Crash, WireKind::Crash},
       {failed(Rejected{}, 400), failed(Network{})}, 2, {0, 1, 1}, 1, {}},
      {"already stored counts as sent", {WireKind::Bug}, {protocol::Delivered{"ABCD-1234", false}}, 1, {1, 0, 0}, 0, {}},
  };
  for (const auto& c : cases) {
    Outbox box;
    // Each entry gets a later second than the one before. Names begin with that second, so they
    // sort in the order of kinds; within one second the random part would decide.
    for (size_t i = 0; i < c.kinds.size(); ++i) box.add(c.kinds[i], {}, kNow - 10 + i);
    ScriptedSend send{c.script};
    Recorded recorded;
    const FailureRecorder record = [&](std::string_view kind, std::optional<uint16_t> status, bool dropped) {
      recorded.emplace_back(std::string(kind), status, dropped);
    };
    EXPECT_EQ(retry_in_with(box.entries(), kNow, send.fn(), record), c.counts) << c.name;
    EXPECT_EQ(send.sent.size(), c.sends) << c.name;
    EXPECT_EQ(box.entries().size(), c.left) << c.name;
    EXPECT_EQ(recorded, c.recorded) << c.name;
  }
}

TEST(RetryInWith, StaleUnreadableAndMarkedEntries) {
  Capture log;
  Outbox box;
  // Ten seconds past the limit, so this entry is removed without a send and makes up the 1 in the
  // removed count.
  const auto stale = box.add(WireKind::Bug, {}, kNow - feedback::kExpirySeconds - 10);
  const auto unreadable = box.add(WireKind::Bug, {}, kNow - 5);
  // Spoils the record of a valid entry. The pass can't read it, but keeps it and counts it as
  // kept.
  write_file(unreadable / "report.json", "{not json");
  const auto marked = box.add(WireKind::Bug, {}, kNow - 4);
  const auto fine = box.add(WireKind::Bug, {}, kNow - 3);
  ScriptedSend send{{delivered()}};
  // Held across the pass, because the entry has to be marked when the pass reaches it. A marked
  // entry belongs to a send already under way, and a second send would compete with it.
  const auto mark = feedback::InFlight::mark(marked);
  EXPECT_EQ(retry_in_with(box.entries(), kNow, send.fn(), {}), (Counts{1, 2, 1}));
  ASSERT_EQ(send.sent.size(), 1u);
  EXPECT_EQ(send.sent[0].first, fine);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(unreadable));
  EXPECT_TRUE(fs::exists(marked));
  EXPECT_FALSE(feedback::in_flight(fine)) << "the mark ends with the entry";
}

TEST(RetryInWith, ARefusedAttachmentIsDroppedAndTheReportSentAgainUnderANewKey) {
  Capture log;
  Outbox box;
  const auto entry = box.add(WireKind::Bug, {AttachmentKind::Diagnostics, AttachmentKind::Audio});
  const auto before = submission::load(entry / "report.json");
  ASSERT_TRUE(before.has_value());
  ScriptedSend send{{failed(TooLarge{ReportPart::Audio}, 413), delivered()}};
  // Two sends, but one entry, so it counts once, as sent. The refused attempt adds nothing to kept
  // or removed.
  EXPECT_EQ(retry_in_with(box.entries(), kNow, send.fn(), {}), (Counts{1, 0, 0}));
  ASSERT_EQ(send.sent.size(), 2u);
  const Submission& again = send.sent[1].second;
  // The reduced report has different content, so it must not travel under the key of the full one.
  EXPECT_NE(again.idempotency_key, before->idempotency_key);
  ASSERT_EQ(again.attachments.size(), 1u);
  EXPECT_EQ(again.attachments[0].kind, AttachmentKind::Diagnostics);
  EXPECT_TRUE(log.sink->contains("feedback: a queued report's Audio was refused; its text goes without it"));
}

TEST(RetryInWith, AReducedReportThatFailsAgainStaysReduced) {
  Capture log;
  Outbox box;
  const auto entry = box.add(WireKind::Idea, {AttachmentKind::Audio});
  // The second send fails for a while: the entry must hold the reduced record and no audio.
  ScriptedSend send{{failed(Attachment{ReportPart::Audio}, 422), failed(Server{}, 500)}};
  EXPECT_EQ(retry_in_with(box.entries(), kNow, send.fn(), {}), (Counts{0, 1, 0}));
  EXPECT_FALSE(fs::exists(entry / "audio.m4a"));
  const auto kept = submission::load(entry / "report.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->attachments.empty());
  // The key on disk must be the one last sent. If that send did reach the intake, the next launch
  // repeats it under the same key and can be told that the report is already stored.
  EXPECT_EQ(kept->idempotency_key, send.sent[1].second.idempotency_key);
}

TEST(RetryInWith, ARefusalForAPartNoAttachmentHasRemovesTheReport) {
  Capture log;
  Outbox box;
  // This report holds diagnostics only, so a refusal of its audio leaves nothing to drop and the
  // whole report goes.
  box.add(WireKind::Bug, {AttachmentKind::Diagnostics}, kNow - 2);
  box.add(WireKind::Crash, {AttachmentKind::Crash}, kNow - 1);
  Recorded recorded;
  ScriptedSend send{{failed(TooLarge{ReportPart::Audio}, 413), failed(Attachment{ReportPart::Diagnostics}, 422)}};
  EXPECT_EQ(retry_in_with(box.entries(), kNow, send.fn(),
                          [&](std::string_view k, std::optional<uint16_t> s, bool d) {
                            recorded.emplace_back(std::string(k), s, d);
                          }),
            (Counts{0, 0, 2}));
  EXPECT_EQ(send.sent.size(), 2u) << "the crash report is not reduced";
  // Both reports are removed, but only the bug's failure reaches the recorder: crash reports stay
  // out of the statistic, as in the table above.
  EXPECT_EQ(recorded, (Recorded{{"too_large", 413, true}}));
  EXPECT_TRUE(log.sink->contains(
      "feedback: a queued report was refused for good and removed: Some(TooLarge { part: Audio })"));
}

TEST(AtLaunch, TheLinesOfThePass) {
  testing::TempHome home;
  // The paths are set up once per process, and another test may have done it already.
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  ::unsetenv("BRINDOR_REPORT_CA_FILE");
  SendServices services;
  {
    // No endpoint: both entries wait untouched.
    Capture log;
    Outbox box;
    box.add(WireKind::Bug);
    // Expired entries go even when there is no endpoint to send to, so two of these three are
    // left.
    box.add(WireKind::Bug, {}, kNow - feedback::kExpirySeconds - 60);
    box.add(WireKind::Idea, {}, kNow + 1);
    services.reports = box.reports();
    services.endpoint = [] { return std::optional<std::string>(); };
    at_launch(services, "feedback-audio-0123.wav");
    EXPECT_EQ(log.sink->messages(),
              (std::vector<std::string>{"feedback: 1 queued reports past 90 days removed",
                                        "feedback: queued reports wait, no intake endpoint in this build"}));
    EXPECT_EQ(box.entries().size(), 2u);
  }
  {
    // Nothing left after the expiry: no further line.
    Capture log;
    Outbox box;
    box.add(WireKind::Bug, {}, kNow - feedback::kExpirySeconds - 60);
    // The endpoint function from the block above is still set and still gives nothing. The waiting
    // line is missing only because no entry is left to wait.
    services.reports = box.reports();
    at_launch(services, "feedback-audio-0123.wav");
    EXPECT_EQ(log.sink->messages(), (std::vector<std::string>{"feedback: 1 queued reports past 90 days removed"}));
  }
  {
    // An endpoint that does not answer: kept for the next launch, with the summary.
    Capture log;
    Outbox box;
    box.add(WireKind::Bug, {}, kNow - 2);
    box.add(WireKind::Crash, {}, kNow - 1);
    Recorded recorded;
    services.reports = box.reports();
    services.endpoint = [] { return std::optional<std::string>("https://127.0.0.1:9/v1/reports"); };
    // The recorder refers to a list that ends with this block, while services lives on. A block
    // added below needs its own recorder.
    services.record_failure = [&](std::string_view k, std::optional<uint16_t> s, bool d) {
      recorded.emplace_back(std::string(k), s, d);
    };
    at_launch(services, "feedback-audio-0123.wav");
    const auto lines = log.sink->messages();
    ASSERT_FALSE(lines.empty());
    // Only the last line is compared, since the failed send may log lines of its own before the
    // summary.
    EXPECT_EQ(lines.back(), "feedback: queued reports at launch: 0 sent, 2 kept, 0 removed");
    // One failure for two entries: the network error on the bug stops the pass before the crash
    // report is tried.
    EXPECT_EQ(recorded, (Recorded{{"network", std::nullopt, false}}));
    EXPECT_EQ(box.entries().size(), 2u);
  }
}

TEST(AtLaunch, TheSweepKeepsThisRunsDescription) {
  Outbox box;
  write_file(box.reports() / "feedback-audio-0123.wav", "RIFF");
  write_file(box.reports() / "feedback-audio-4567.wav", "RIFF");
  // Both files get the same age, so only the name passed to at_launch can tell them apart. The
  // outbox is empty and no endpoint is set: the sweep must not depend on there being something to
  // send.
  fs::last_write_time(box.reports() / "feedback-audio-0123.wav", fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(box.reports() / "feedback-audio-4567.wav", fs::file_time_type::clock::now() - std::chrono::hours(1));
  SendServices services;
  services.reports = box.reports();
  at_launch(services, "feedback-audio-0123.wav");
  EXPECT_TRUE(fs::exists(box.reports() / "feedback-audio-0123.wav"));
  EXPECT_FALSE(fs::exists(box.reports() / "feedback-audio-4567.wav"));
}

}  // namespace
}  // namespace brindor::report_intake::resend
