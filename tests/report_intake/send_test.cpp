/*
 * Follows one report from the request to its outcome: stamping it with system and engine, freezing
 * it into the outbox, sending it and settling the entry. Driver supplies simulated system
 * services, a temporary reports folder, a failure recorder and a log sink, and each test replaces
 * just the endpoint or the transport it needs. The outcome returned, the entry on disk, the
 * recorded failure and the log line are checked together, because they must tell the same story. A
 * report answered as Queued must still be on disk, and one answered as sent or refused must not
 * be.
 */
#include "report_intake/send.h"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "fake_http.h"
#include "platform/sim/sim_system_facts.h"
#include "platform/sim/sim_system_tools.h"
#include "report_intake/feedback.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::report_intake {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(Stamp, TheOsVersionIsOneToThreeDottedGroupsOfDigits) {
  // Surrounding white space is trimmed first. A fourth group, an empty group, a group of four
  // digits and digits outside ASCII all turn the whole value into "unknown"; nothing is cut down
  // to fit.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"15.3.1", "15.3.1"},       {" 15.3.1\n", "15.3.1"}, {"12", "12"},          {"15.3.1.2", "unknown"},
      {"Version 15", "unknown"},  {"1234", "unknown"},     {"15..1", "unknown"},  {"15.", "unknown"},
      {"", "unknown"},            {std::nullopt, "unknown"}, {"١٢", "unknown"},
  };
  for (const auto& [read, want] : cases) EXPECT_EQ(os_version_from(read), want) << read.value_or("(none)");
}

TEST(Stamp, TheEngineIsTheModelKeyElseTheTier) {
  // A key that is blank after trimming falls back to the tier, but a key that is present and
  // malformed gives "unknown" and does not fall back. The limit of 64 characters applies to the
  // finished value, prefix included.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"", "balanced", "tier:balanced"},
      {"  ", " fast ", "tier:fast"},
      {"whisper-large_v3.q5", "balanced", "whisper-large_v3.q5"},
      {" parakeet ", "balanced", "parakeet"},
      {"has space", "balanced", "unknown"},
      {std::string(65, 'k'), "balanced", "unknown"},
      {std::string(64, 'k'), "balanced", std::string(64, 'k')},
      {"", "", "unknown"},
      {"", "bad/tier", "unknown"},
      {"", std::string(60, 't'), "unknown"},  // "tier:" makes it 65
  };
  for (const auto& [key, tier, want] : cases) EXPECT_EQ(engine_from(key, tier), want) << key << " / " << tier;
}

// Members are built before the constructor body runs, so the temporary home is in place when the
// paths are initialised. services holds pointers to tools and facts and a callback on this, so a
// Driver must not be copied or moved.
struct Driver {
  Driver() {
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    // Comes back as the os of the stored record in the test without an endpoint.
    facts.set({.os_product_version = "12"});
    services.tools = &tools;
    services.facts = &facts;
    services.reports = reports.path();
    services.record_failure = [this](std::string_view kind, std::optional<uint16_t> status, bool dropped) {
      recorded.emplace_back(std::string(kind), status, dropped);
    };
    services.endpoint = [] { return std::optional<std::string>("https://intake.test/v1/reports"); };
    log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
  }
  ~Driver() { util::log::install({}); }
  std::vector<fs::path> outbox() const { return feedback::entries(reports.path()); }

  testing::TempHome home;
  TempDir reports;
  platform::sim::SimSystemTools tools;
  platform::sim::SimSystemFacts facts;
  SendServices services;
  std::vector<std::tuple<std::string, std::optional<uint16_t>, bool>> recorded;
  std::shared_ptr<util::log::CaptureSink> log;
};

ReportRequest request(std::string text) { return ReportRequest{ReportKind::Bug, std::move(text), {}, {}}; }

TEST(SendRequest, ARefusedFreezeWritesNothingAndCountsADroppedFailure) {
  Driver d;
  // The factory is called only when a send is about to start. Reaching it fails the test, and the
  // empty fake it returns merely lets the call finish.
  d.services.transport = []() -> std::unique_ptr<http::Http> {
    ADD_FAILURE() << "no transport for a refused report";
    return std::make_unique<fake::FakeHttp>(std::vector<http::PostResult>{});
  };
  EXPECT_EQ(send_request(d.services, request("   "), "1.2.3"), SendOutcome(ReportError(EmptyText{})));
  EXPECT_FALSE(fs::exists(d.reports.path() / "outbox"));
  // Dropped is true because nothing was kept that could be tried again; there is no status because
  // nothing was sent.
  EXPECT_EQ(d.recorded, (decltype(d.recorded){{"empty_text", std::nullopt, true}}));
}

TEST(SendRequest, ADiskFailureIsLoggedAndAnsweredAsTheServers) {
  Driver d;
  // A plain file has the name of the outbox folder, so the folder can't be made and the freeze
  // fails on disk.
  testing::write_file(d.reports.path() / "outbox", "a file where the outbox goes");
  EXPECT_EQ(send_request(d.services, request("text"), "1.2.3"), SendOutcome(ReportError(Server{})));
  EXPECT_TRUE(d.log->contains("report intake: the report could not be kept on disk before sending: outbox: "));
  // The kind is the same as for a failing server, but the null status and the true flag set it
  // apart: no request was made and no entry is left to retry.
  EXPECT_EQ(d.recorded, (decltype(d.recorded){{"server", std::nullopt, true}}));
}

TEST(SendRequest, WithoutAnEndpointTheReportWaitsInTheOutbox) {
  Driver d;
  d.services.endpoint = [] { return std::optional<std::string>(); };
  // The stored model key must appear as the engine in the record. Without one, the engine would be
  // the tier.
  ASSERT_TRUE(core::secrets::update([](core::secrets::Secrets& s) -> core::secrets::ChangeResult {
    s.model.key = "parakeet-v2";
    return {};
  }));
  EXPECT_EQ(send_request(d.services, request(" kept "), "1.2.3-beta.1+7"), SendOutcome(Queued{}));
  const auto outbox = d.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  // A mark left behind would make a retry pass skip this entry.
  EXPECT_FALSE(feedback::in_flight(outbox[0]));
  auto record = submission::load(outbox[0] / "report.json");
  ASSERT_TRUE(record.has_value());
  // The text is stored trimmed: " kept " went in.
  EXPECT_EQ(record->text, "kept");
  EXPECT_EQ(record->meta, (submission::Meta{"1.2.3-beta.1+7", "12", "parakeet-v2", std::nullopt}));
  EXPECT_TRUE(d.log->contains("report intake: report kept on disk for a later launch, under its key (Some(NotConfigured))"));
  // The caller is told Queued, while the recorder gets the reason behind it. Dropped is false
  // because the entry is still there.
  EXPECT_EQ(d.recorded, (decltype(d.recorded){{"not_configured", std::nullopt, false}}));
}

TEST(SendRequest, TheEntryIsMarkedWhileItIsSentAndGoneAfterItsCode) {
  Driver d;
  bool marked_during_send = false;
  // The transport is asked for after the freeze and before the send ends, so this is the place to
  // look at the mark from within send_request.
  d.services.transport = [&]() -> std::unique_ptr<http::Http> {
    const auto outbox = d.outbox();
    marked_during_send = outbox.size() == 1 && feedback::in_flight(outbox[0]);
    // The state "landed" stands for a report the intake already had. It still counts as sent and
    // removes the entry; only the log line differs.
    return std::make_unique<fake::FakeHttp>(
        std::vector<http::PostResult>{fake::reply(200, R"({"state":"landed","code":"ABCD-1234"})")});
  };
  EXPECT_EQ(send_request(d.services, request("text"), "1.2.3"), SendOutcome(Sent{"ABCD-1234"}));
  EXPECT_TRUE(marked_during_send);
  EXPECT_TRUE(d.outbox().empty());
  EXPECT_TRUE(d.log->contains("report intake: report already stored, its code answered again"));
  EXPECT_TRUE(d.recorded.empty());
}

TEST(Answer, SettlesTheEntryByTheKindOfFailure) {
  struct Case {
    const char* name;
    protocol::Outcome result;
    SendOutcome outcome;
    bool kept;
    std::string line;
  };
  // Failures that may pass, such as rate limit, network and server, become Queued and keep the
  // entry. Final ones return the error itself and remove it. Too large is final here, whereas the
  // retry pass first tries the report without the refused part.
  const std::vector<Case> cases = {
      {"sent", protocol::Delivered{"ABCD-1234", true}, Sent{"ABCD-1234"}, false, "report intake: report sent"},
      {"rejected", std::unexpected(Failed{Rejected{}, 400}), ReportError(Rejected{}), false,
       "report intake: send failed: Failed { error: Rejected, status: Some(400) }"},
      {"too large", std::unexpected(Failed{TooLarge{ReportPart::Audio}, 413}),
       ReportError(TooLarge{ReportPart::Audio}), false, "report intake: send failed: "},
      {"rate limited", std::unexpected(Failed{RateLimited{60}, 429}), Queued{}, true,
       "report intake: report kept on disk for a later launch, under its key (Some(RateLimited { "
       "retry_after_seconds: Some(60) }))"},
      {"network", std::unexpected(Failed{Network{}, std::nullopt}), Queued{}, true, "(Some(Network))"},
      {"server", std::unexpected(Failed{Server{}, 503}), Queued{}, true, "(Some(Server))"},
  };
  for (const auto& c : cases) {
    // A new Driver for each row, so that no log line or recorded failure carries over from the row
    // before.
    Driver d;
    // The entry is a bare folder without a record: answer has to settle it by the result alone.
    const fs::path entry = d.reports.path() / "outbox" / "000000000001-e";
    fs::create_directories(entry);
    EXPECT_EQ(answer(d.services, entry, c.result), c.outcome) << c.name;
    EXPECT_EQ(fs::exists(entry), c.kept) << c.name;
    EXPECT_TRUE(d.log->contains(c.line)) << c.name;
    if (c.result) {
      EXPECT_TRUE(d.recorded.empty()) << c.name;
    } else {
      // A failed report is either kept for later or dropped, so the flag is the opposite of kept.
      const bool dropped = !c.kept;
      EXPECT_EQ(d.recorded, (decltype(d.recorded){{std::string(c.result.error().error.kind()),
                                                   c.result.error().status, dropped}}))
          << c.name;
    }
  }
}

TEST(SentInfo, CarriesTheCodeOnlyOnceSent) {
  // A queued report leaves the code member out instead of writing null. The dump also fixes the
  // order, with short_id first.
  EXPECT_EQ(sent_info("abc123", std::nullopt).dump(), R"({"short_id":"abc123","outcome":"queued"})");
  EXPECT_EQ(sent_info("abc123", "ABCD-1234").dump(),
            R"({"short_id":"abc123","outcome":"sent","code":"ABCD-1234"})");
}

}  // namespace
}  // namespace brindor::report_intake
