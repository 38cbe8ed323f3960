// send_report and report_intake_available through the real table, dispatcher
// and a headless shell, against the stand-in intake over HTTPS on 127.0.0.1.
// The process runs as a developer build, which takes the endpoint and the CA
// file from the environment.
#include <stdlib.h>

#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "report_intake/feedback.h"
#include "report_intake/protocol.h"
#include "report_intake/submission.h"
#include "shell_fixture.h"
#include "support/intake_peer.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IntakePeer;
using testing::write_file;

using Recorded = std::vector<std::tuple<std::string, std::optional<uint16_t>, bool>>;

struct ReportShell {
  ReportShell() {
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    ::unsetenv("BRINDOR_REPORT_ENDPOINT");
    ::unsetenv("BRINDOR_REPORT_CA_FILE");
    util::log::install({log});
    Services services{platform::Platform::make_sim()};
    services.report_failures = [rec = recorded](std::string_view kind, std::optional<uint16_t> status, bool dropped) {
      rec->emplace_back(std::string(kind), status, dropped);
    };
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table(services), runtime));
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~ReportShell() {
    shell.stop();
    ::unsetenv("BRINDOR_REPORT_ENDPOINT");
    ::unsetenv("BRINDOR_REPORT_CA_FILE");
    util::log::install({});
  }

  void point_at(const IntakePeer& peer) {
    ::setenv("BRINDOR_REPORT_ENDPOINT", peer.url("/v1/reports").c_str(), 1);
    ::setenv("BRINDOR_REPORT_CA_FILE", peer.cert().c_str(), 1);
  }
  // The reply's JSON text, or "error: " and the error's JSON text.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke("main", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    return "error: " + reply.error().text();
  }
  std::string send(util::Json request) { return call("send_report", {{"request", std::move(request)}}); }

  fs::path reports() const { return report_intake::submission::reports_dir(); }
  std::vector<fs::path> outbox() const { return report_intake::feedback::entries(reports()); }
  // A diagnostics archive and a one-second description in the reports folder.
  util::Json with_attachments(std::string text) const {
    fs::create_directories(reports());
    write_file(reports() / "diagnostics-20260101-000000Z.zip", std::string("PK\x03\x04", 4) + "bundle");
    std::string wav = "RIFF____WAVEfmt ";
    wav.resize(44, '\0');
    write_file(reports() / "feedback-take.wav", wav + std::string(32'000, '\0'));
    return {{"kind", "bug"},
            {"text", std::move(text)},
            {"diagnosticsPath", (reports() / "diagnostics-20260101-000000Z.zip").string()},
            {"audioPath", (reports() / "feedback-take.wav").string()}};
  }

  testing::TempHome home;
  testing::TempDir peer_dir;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

#define START_PEER(name, s, script)   \
  IntakePeer name((s).peer_dir.path(), script); \
  if (!name.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start"

const util::Json kTextOnly = {{"kind", "idea"}, {"text", "a text"}};

TEST(SendReport, AReportWithDiagnosticsAndAudioIsDeliveredAndItsEntryGone) {
  ReportShell s;
  START_PEER(peer, s, testing::delivering_script({"diagnostics", "audio"}, "ABCD-1234"));
  s.point_at(peer);
  EXPECT_EQ(s.send(s.with_attachments("it froze")), R"({"code":"ABCD-1234"})");
  EXPECT_TRUE(s.outbox().empty());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["path"], "/v1/reports");
  const auto initiate = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(initiate["text"], "it froze");
  EXPECT_EQ(initiate["kind"], "bug");
  EXPECT_EQ(requests[1]["path"], "/store/diagnostics");
  EXPECT_EQ(requests[2]["path"], "/store/audio");
  EXPECT_EQ(requests[3]["path"], "/v1/reports/finalize");
  EXPECT_TRUE(s.log->contains("report intake: report sent"));
  EXPECT_TRUE(s.recorded->empty());
  // The working files stay for the pages to discard.
  EXPECT_TRUE(fs::exists(s.reports() / "feedback-take.wav"));
}

std::string idempotency_key(const json& request) {
  for (const auto& h : request["headers"]) {
    if (h[0] == "idempotency-key") return h[1];
  }
  return "";
}

TEST(SendReport, ThreeUnavailableInitiatesKeepTheEntryWithItsKey) {
  ReportShell s;
  const json unavailable = {{"status", 503}, {"body", "{}"}};
  START_PEER(peer, s, json::array({unavailable, unavailable, unavailable}));
  s.point_at(peer);
  EXPECT_EQ(s.send(kTextOnly), R"({"saved":true})");
  const auto outbox = s.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  const auto record = report_intake::submission::load(outbox[0] / "report.json");
  ASSERT_TRUE(record.has_value());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(idempotency_key(r), record->idempotency_key);
  EXPECT_FALSE(report_intake::feedback::in_flight(outbox[0]));
  EXPECT_EQ(*s.recorded, (Recorded{{"server", 503, false}}));
}

TEST(SendReport, ARefusalWithoutAReasonIsRejectedAndTheEntryGone) {
  ReportShell s;
  START_PEER(peer, s, json::array({{{"status", 400}, {"body", "{}"}}}));
  s.point_at(peer);
  EXPECT_EQ(s.send(kTextOnly), R"(error: {"kind":"rejected"})");
  EXPECT_TRUE(s.outbox().empty());
  EXPECT_TRUE(s.log->contains("report intake: send failed: Failed { error: Rejected, status: Some(400) }"));
  EXPECT_EQ(*s.recorded, (Recorded{{"rejected", 400, true}}));
}

TEST(SendReport, RateLimitedIsSavedAndCountedWithItsStatus) {
  ReportShell s;
  START_PEER(peer, s, json::array({{{"status", 429}, {"headers", {{"Retry-After", "60"}}}, {"body", "{}"}}}));
  s.point_at(peer);
  EXPECT_EQ(s.send(kTextOnly), R"({"saved":true})");
  EXPECT_EQ(s.outbox().size(), 1u);
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(*s.recorded, (Recorded{{"rate_limited", 429, false}}));
  EXPECT_TRUE(s.log->contains("(Some(RateLimited { retry_after_seconds: Some(60) }))"));
}

TEST(SendReport, WithoutAnEndpointTheReportIsSavedAndWaits) {
  ReportShell s;
  EXPECT_EQ(s.call("report_intake_available"), "false");
  EXPECT_EQ(s.send(s.with_attachments("no intake here")), R"({"saved":true})");
  const auto outbox = s.outbox();
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_TRUE(fs::exists(outbox[0] / "diagnostics.zip"));
  EXPECT_TRUE(fs::exists(outbox[0] / "audio.m4a"));
  const auto record = report_intake::submission::load(outbox[0] / "report.json");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->meta.app, "0.3.11");
  EXPECT_TRUE(
      s.log->contains("report intake: report kept on disk for a later launch, under its key (Some(NotConfigured))"));
  EXPECT_EQ(*s.recorded, (Recorded{{"not_configured", std::nullopt, false}}));
}

TEST(SendReport, IntakeAvailableFollowsTheEndpoint) {
  ReportShell s;
  EXPECT_EQ(s.call("report_intake_available"), "false");
  ::setenv("BRINDOR_REPORT_ENDPOINT", "https://127.0.0.1:9/v1/reports", 1);
  EXPECT_EQ(s.call("report_intake_available"), "true");
  ::setenv("BRINDOR_REPORT_ENDPOINT", "http://127.0.0.1:9/v1/reports", 1);
  EXPECT_EQ(s.call("report_intake_available"), "false");
}

TEST(SendReport, RequestsAreReadStrictlyAndRefusalsLeaveNothing) {
  ReportShell s;
  fs::create_directories(s.reports());
  testing::TempDir outside;
  write_file(outside.path() / "diagnostics.zip", std::string("PK\x03\x04", 4) + "x");
  const std::string unreadable = "error: \"invalid args `request` for command `send_report`: ";
  struct Case {
    const char* name;
    util::Json request;
    std::string reply_start;
    size_t entries_after;
  };
  const std::vector<Case> cases = {
      {"kind crash", {{"kind", "crash"}, {"text", "x"}}, unreadable, 0},
      {"an extra key", {{"kind", "bug"}, {"text", "x"}, {"severity", "high"}}, unreadable, 0},
      {"no text", {{"kind", "bug"}}, unreadable, 0},
      {"a text of another type", {{"kind", "bug"}, {"text", 5}}, unreadable, 0},
      {"a text of spaces", {{"kind", "bug"}, {"text", "   "}}, R"(error: {"kind":"empty_text"})", 0},
      {"diagnostics outside the reports folder",
       {{"kind", "bug"}, {"text", "x"}, {"diagnosticsPath", (outside.path() / "diagnostics.zip").string()}},
       R"(error: {"kind":"attachment","part":"diagnostics"})", 0},
      {"a null diagnostics path sends the text alone",
       {{"kind", "bug"}, {"text", "x"}, {"diagnosticsPath", nullptr}}, R"({"saved":true})", 1},
  };
  for (const auto& c : cases) {
    const std::string reply = s.send(c.request);
    EXPECT_TRUE(reply.starts_with(c.reply_start)) << c.name << ": " << reply;
    EXPECT_EQ(s.outbox().size(), c.entries_after) << c.name;
    for (const auto& e : s.outbox()) fs::remove_all(e);
  }
  EXPECT_TRUE(s.call("send_report", util::Json::object()).starts_with("error: \"invalid args `request`"));
}

}  // namespace
}  // namespace brindor::app::commands
