// Sending a crash report: through the command table with no intake endpoint
// (this build's default), and the delivery of a prepared report against
// tests/support/intake_peer.py over HTTPS on 127.0.0.1 with a certificate
// the test makes. The table cases hold a production build's identity.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "app/commands/crash_commands.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "crash/pack.h"
#include "crash/prompt.h"
#include "crash/report.h"
#include "crash/shared_sanitizer.h"
#include "platform/posix/process.h"
#include "report_intake/http.h"
#include "shell_fixture.h"
#include "support/intake_peer.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/text.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace report = crash::report;
namespace prompt = crash::prompt;
namespace send = crash::send;
using report::Status;
using util::Json;

// Used both for recording the crash and for preparing the send, so the results do not depend on
// the clock.
constexpr uint64_t kNow = 1767225600;

// Reads in binary, so zip bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the file is complete on return and
// another process can read it.
void write_file(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Two digits per byte keep leading zeros, 10 becoming "0a", so the text can be compared with the
// digest the peer reports.
std::string sha256_hex(std::string_view bytes) {
  util::Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  auto d = sha.finish();
  std::string out;
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

// A prompted report in `crash_dir` whose log holds `log_line`.
void place_prompted(const fs::path& crash_dir, const std::string& log_line, std::string note = "") {
  // Writes the state an offer would leave, without opening any window. The note is set in the
  // state file, where the preview command would have stored it.
  report::CrashEvent event{"closed_unexpectedly", report::utc_day(kNow), 5, std::nullopt};
  ASSERT_TRUE(report::record_crash(crash_dir, event, {log_line}, {"0.3.11", "12", "x86_64", "Box", 8}, kNow, false));
  auto state = report::read_json(crash_dir / report::kStateFile);
  ASSERT_TRUE(state);
  state->status = Status::Prompted;
  state->note = std::move(note);
  ASSERT_TRUE(report::write_json(crash_dir / report::kStateFile, *state));
}

size_t outbox_entries(const fs::path& reports) {
  const auto outbox = reports / "outbox";
  // Iterating a directory that does not exist throws, so an outbox never created counts as empty.
  if (!fs::exists(outbox)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(outbox), fs::directory_iterator()));
}

// A production shell for the command alone: no window handlers are registered, and the calls only
// name the window they come from. The member order has the same purpose as in any fixture with a
// scoped identity: the identity outlives all that was built under it.
struct SendShell {
  SendShell() : identity(std::string(core::bundle::kProductionId)) {
    util::log::install({log});
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform::Platform::make_sim()}), runtime));
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kProductionId), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~SendShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
    util::log::install({});
  }

  // The reply is awaited, so the callers read the state file and the outbox after the command has
  // answered.
  std::string call(const std::string& label, std::string name) {
    auto reply = shell.handle().invoke(label, std::move(name), Json::object()).get();
    if (reply) return reply->text();
    return "error: " + reply.error().value().get<std::string>();
  }
  bool logged(std::string_view line) const {
    for (const auto& m : log->messages()) {
      if (m == line) return true;
    }
    std::cerr << "not logged: " << line << "\n";
    return false;
  }
  std::optional<Status> status() const {
    auto state = report::read_json(prompt::crash_dir() / report::kStateFile);
    return state ? std::optional(state->status) : std::nullopt;
  }

  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

void unconfigured_send_queues_once() {
  SendShell s;
  place_prompted(prompt::crash_dir(), "0.1s I app: started");
  // The id is read before the send, since the expected reply and log lines are built from it.
  const auto id = report::short_id(report::read_json(prompt::crash_dir() / report::kStateFile)->report_id);
  EXPECT_TRUE(s.call("crash-preview", "crash_report_send") == fmt::format(R"({{"short_id":"{}","outcome":"queued"}})", id));
  EXPECT_TRUE(s.logged(fmt::format("crash: report {} frozen for sending", id)));
  EXPECT_TRUE(s.logged(fmt::format("crash: report {} kept for a later launch (Some(NotConfigured))", id)));
  // The report counts as Sent once it is frozen in the outbox, even though nothing has left the
  // machine. A second send therefore finds no report to send and cannot queue it twice.
  EXPECT_TRUE(s.status() == Status::Sent && outbox_entries(core::paths::app_data_dir() / "reports") == 1);
  EXPECT_TRUE(s.call("crash-preview", "crash_report_send") == "error: no_report");
}

void a_host_name_in_the_log_stops_the_send() {
  SendShell s;
  const auto names = crash::computer_names();
  // The log line holds this machine's real name, so the check runs against what the sanitizer
  // looks up itself. front needs a non-empty list, which the TEST below makes sure of.
  place_prompted(prompt::crash_dir(), "0.1s I app: connected to " + names.front());
  EXPECT_TRUE(s.call("crash-preview", "crash_report_send") == "error: not_sent");
  EXPECT_TRUE(s.logged("crash: send refused by the tripwire ([host])"));
  // The refusal comes before anything is frozen: the status is unchanged and the outbox has no
  // entry.
  EXPECT_TRUE(s.status() == Status::Prompted && outbox_entries(core::paths::app_data_dir() / "reports") == 0);
}

TEST(CrashSend, UnconfiguredSendQueuesOnce) {
  unconfigured_send_queues_once();
}
TEST(CrashSend, AHostNameInTheLogStopsTheSend) {
  if (crash::computer_names().empty()) GTEST_SKIP() << "nothing names this machine";
  a_host_name_in_the_log_stops_the_send();
}

using Peer = testing::IntakePeer;

// One scripted answer of the peer. The body is text, so JSON bodies are dumped before they are
// passed in.
Json reply(int status, std::string body) { return Json{{"status", status}, {"body", std::move(body)}}; }

// The answer to the first request, naming where to upload and where to finalize. "{port}" stays
// literal here, because the script is built before the peer has a port; it has to be filled in on
// the peer's side.
Json upload_initiate() {
  Json r = {{"state", "upload"},
            {"session", "sess-1"},
            {"finalize_url", "https://127.0.0.1:{port}/v1/reports/finalize"},
            {"server_time", "2026-01-01T00:00:00Z"},
            {"expires_at", "2026-01-01T00:10:00Z"},
            {"uploads", Json::array({Json{{"kind", "crash"},
                                          {"url", "https://127.0.0.1:{port}/upload"},
                                          {"attachment_id", "att-c"},
                                          {"fields", {{"key", "c/1"}}}}})}};
  return r;
}

// Runs the delivery without a shell or command table. Each test gets its own temporary directory,
// and dir is declared first because the two paths after it are built from it.
class Delivery : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path crash = dir.path() / "crash";
  fs::path reports = dir.path() / "reports";
  send::InFlight in_flight;
  // The zip's bytes, copied during the delivery because the entry's folder is removed after a
  // success.
  std::string kept_zip;

  send::Prepared prepare(std::string note) {
    place_prompted(crash, "0.1s I app: started", std::move(note));
    auto prepared = send::send_with(crash, reports, crash::sanitize::Identity{}, {"0.3.11", "12", "local", std::nullopt},
                                    kNow);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(prepared.has_value());
    return *prepared;
  }
  // The delivery of the peer's endpoint, keeping what crash.zip held.
  Reply deliver(const send::Prepared& prepared, const Peer& peer) {
    // The callback stands in for the configured sender. It runs while the entry is marked in
    // flight, which is checked inside it; the tests check afterwards that the mark is gone.
    return deliver_prepared(prepared, in_flight, [&](const send::Entry& entry) {
      kept_zip = slurp(entry.folder / "crash.zip");
      EXPECT_TRUE(in_flight.contains(entry.folder));
      // The peer's certificate is made by the test and unknown to the system, so the client is
      // given it as its CA file.
      auto client = report_intake::http::WebClient::create({.ca_file = peer.cert().string()});
      return report_intake::protocol::deliver(client, peer.url("/v1/reports"), entry.submission, entry.folder);
    });
  }
};

// A macro because it declares the peer in the caller's scope and GTEST_SKIP has to return from the
// test itself. Commas in the script must stay inside parentheses, or they would split the
// argument.
#define START_PEER(name, script)                                                \
  Peer name(dir.path(), script);                                                \
  if (!name.up()) GTEST_SKIP() << "the HTTPS peer (python3, openssl) did not start"

TEST_F(Delivery, AnAcceptedReportAnswersItsCodeAndLeavesTheOutbox) {
  // Three answers in the order of the requests: initiate, upload, finalize. The code in the last
  // one is what the reply must carry.
  START_PEER(peer, Json::array({reply(200, upload_initiate().dump()), reply(204, ""),
                                reply(201, R"({"code":"7K3M-Q9TX"})")}));
  const auto prepared = prepare("I was dictating");
  auto answer = deliver(prepared, peer);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text(), fmt::format(R"({{"short_id":"{}","outcome":"sent","code":"7K3M-Q9TX"}})", prepared.short_id));
  // A delivered entry must leave the outbox, or a later launch could send it again.
  EXPECT_FALSE(fs::exists(prepared.entry.folder));
  EXPECT_FALSE(in_flight.contains(prepared.entry.folder));
  EXPECT_EQ(report::read_json(crash / report::kStateFile)->status, Status::Sent);

  // What went up is the zip, and Python's zipfile finds the payload the
  // preview showed, with the note, in it.
  const auto requests = peer.requests();
  // ASSERT, because the next line indexes the second request, the upload.
  ASSERT_EQ(requests.size(), 3u);
  const auto& files = requests[1]["form"]["files"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["sha256"], sha256_hex(kept_zip));
  write_file(dir.path() / "sent.zip", kept_zip);
  auto read = platform::posix::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nn=z.namelist()\nprint(n[0])\n"
       "print(json.dumps(json.loads(z.read(n[0]))['what_were_you_doing']))",
       (dir.path() / "sent.zip").string()},
      {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30));
  ASSERT_TRUE(read && read->status.code == 0);
  // The script prints the first name in the archive and then the note as JSON, which is why the
  // quotation marks are part of the expected output.
  EXPECT_EQ(read->output, fmt::format("brindor-crash-report-{}.json\n\"I was dictating\"\n", prepared.short_id));
  auto pair = report::load(crash);
  // Rendering and packing the report again must give the same bytes, so the upload holds exactly
  // the stored report and its note.
  EXPECT_EQ(kept_zip, crash::pack::stored_zip(fmt::format("brindor-crash-report-{}.json", prepared.short_id),
                                              report::render_payload(pair->first, "I was dictating")));
}

TEST_F(Delivery, ARefusalRemovesTheEntryAndATransientFailureKeepsIt) {
  struct Case {
    const char* name;
    Json script;
    bool kept;
    std::string answer;
  };
  // A 400 is final: the entry goes and the page gets not_sent. A 429 may pass, so the entry stays
  // and the page is told "queued".
  const std::vector<Case> cases = {
      {"refused", Json::array({reply(400, R"({"error":"bad_request"})")}), false, "error: not_sent"},
      {"rate limited", Json::array({reply(429, R"({"error":"rate_limited"})")}), true, "queued"},
  };
  for (const auto& c : cases) {
    START_PEER(peer, c.script);
    // The earlier case leaves its report marked Sent; clearing the directory lets the next one
    // start with a new report.
    fs::remove_all(crash);
    const auto prepared = prepare("");
    auto answer = deliver(prepared, peer);
    // Success and failure are folded into one text, so both can be compared with the table's
    // answer.
    const std::string got = answer ? Json::parse(answer->text())["outcome"].get<std::string>()
                                   : "error: " + answer.error().value().get<std::string>();
    EXPECT_EQ(got, c.answer) << c.name;
    EXPECT_EQ(fs::exists(prepared.entry.folder), c.kept) << c.name;
    // The mark is released on either outcome; a kept entry still marked would look as if it were
    // being sent.
    EXPECT_FALSE(in_flight.contains(prepared.entry.folder)) << c.name;
  }
}

}  // namespace
}  // namespace brindor::app::commands
