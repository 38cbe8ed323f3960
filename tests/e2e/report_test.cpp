// Sending a report through the real program: a scripted run of the
// developer build calls send_report for a bug report with a text. Without an
// endpoint the report is kept in the outbox and the intake counts as not
// available; pointed at the local HTTPS intake stand-in through the
// developer build's endpoint and CA variables, the same run answers the
// report's code and the stand-in holds the report.
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/intake_peer.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kText = "the pill stayed red after the take";

// The reply of each invoke of the run, by command, as the page receives it.
std::map<std::string, std::string> run_reports(const ScriptedHome& at,
                                               std::map<std::string, std::optional<std::string>> env) {
  const json request = {{"request", {{"kind", "bug"}, {"text", kText}, {"diagnosticsPath", nullptr}}}};
  // The run waits for the recogniser, so it never quits while the launch still installs the shipped model.
  at.finish_setup(false);
  const auto ran = run_script(at, "run",
                              "wait_ready 60000\ninvoke send_report " + request.dump() +
                                  "\ninvoke report_intake_available {}\nquit 0\n",
                              std::move(env), 120s);
  const auto log = read_file(at.logs / "client.log");
  EXPECT_TRUE(ran.status) << "the run did not end";
  EXPECT_EQ(ran.status ? ran.status->code : std::optional<int>(), 0) << ran.stderr_text() << log;
  std::map<std::string, std::string> replies;
  std::istringstream lines(ran.log());
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("invoke ")) continue;
    const size_t name_end = line.find(' ', 7);
    replies[line.substr(7, name_end - 7)] = line.substr(name_end + 1);
  }
  return replies;
}

std::vector<fs::path> outbox_of(const fs::path& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(core::paths::app_data_dir_in(home, core::bundle::kDeveloperId) / "reports" / "outbox", ec)) {
    out.push_back(e.path());
  }
  return out;
}

TEST(ReportEndToEnd, WithoutAnEndpointTheReportIsKeptInTheOutbox) {
  const ScriptedHome at;
  const auto& home = at.home;
  const auto& scratch = at.scratch;
  auto replies = run_reports(at, {});
  EXPECT_EQ(replies["send_report"], R"(ok {"saved":true})");
  EXPECT_EQ(replies["report_intake_available"], "ok false");
  const auto outbox = outbox_of(home.path());
  ASSERT_EQ(outbox.size(), 1u);
  // Python's own reader takes the record as the outbox holds it.
  auto read = run_tool({"python3", "-c",
                        "import json, sys\nr = json.load(open(sys.argv[1]))\n"
                        "print(r['kind'], len(r['idempotency_key']), r['text'])",
                        (outbox[0] / "report.json").string()},
                       scratch.path() / "read.txt");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.out, std::string("bug 64 ") + kText + "\n");
}

TEST(ReportEndToEnd, PointedAtTheIntakeTheRunAnswersTheCode) {
  const ScriptedHome at;
  const auto& home = at.home;
  const auto& scratch = at.scratch;
  IntakePeer peer(scratch.path(), delivering_script({}, "QRST-5678"));
  if (!peer.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start";
  auto replies = run_reports(at,
                             {{"BRINDOR_REPORT_ENDPOINT", peer.url("/v1/reports")},
                              {"BRINDOR_REPORT_CA_FILE", peer.cert().string()}});
  EXPECT_EQ(replies["send_report"], R"(ok {"code":"QRST-5678"})");
  EXPECT_EQ(replies["report_intake_available"], "ok true");
  EXPECT_TRUE(outbox_of(home.path()).empty());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto initiate = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(initiate["text"], kText);
  EXPECT_EQ(initiate["kind"], "bug");
  EXPECT_EQ(requests[1]["path"], "/v1/reports/finalize");
}

// A launch that only waits for the recogniser and quits.
std::string run_launch(const ScriptedHome& at, const std::string& name,
                       std::map<std::string, std::optional<std::string>> env) {
  const auto ran = run_script(at, name, "wait_ready 60000\nsleep 500\nquit 0\n", std::move(env), 120s);
  const auto log = read_file(at.logs / "client.log");
  EXPECT_TRUE(ran.status) << "the run did not end";
  EXPECT_EQ(ran.status ? ran.status->code : std::optional<int>(), 0) << ran.stderr_text() << log;
  return log;
}

size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The entry a run without an endpoint left waits through a launch without
// one, and the next launch that has one sends it.
TEST(ReportEndToEnd, TheOutboxIsSentAgainAtTheNextLaunchThatHasAnEndpoint) {
  const ScriptedHome at;
  const auto& home = at.home;
  const auto& scratch = at.scratch;
  auto replies = run_reports(at, {});
  ASSERT_EQ(replies["send_report"], R"(ok {"saved":true})");
  ASSERT_EQ(outbox_of(home.path()).size(), 1u);

  const std::string waited = run_launch(at, "no-endpoint", {});
  // The first run's pass found an empty outbox and said nothing; this one waits.
  EXPECT_EQ(count_of(waited, "feedback: queued reports wait, no intake endpoint in this build"), 1u) << waited;
  EXPECT_EQ(outbox_of(home.path()).size(), 1u);

  IntakePeer peer(scratch.path(), delivering_script({}, "WXYZ-0001"));
  if (!peer.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start";
  const std::string sent = run_launch(at, "endpoint",
                                      {{"BRINDOR_REPORT_ENDPOINT", peer.url("/v1/reports")},
                                       {"BRINDOR_REPORT_CA_FILE", peer.cert().string()}});
  EXPECT_NE(sent.find("feedback: queued reports at launch: 1 sent, 0 kept, 0 removed"), std::string::npos) << sent;
  EXPECT_TRUE(outbox_of(home.path()).empty());
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["text"], kText);
}

}  // namespace
}  // namespace brindor::testing
