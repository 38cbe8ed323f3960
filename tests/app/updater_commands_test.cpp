// The updater's commands through the real table and a headless shell whose
// updater plugin holds a scripted facility (the plugin registers it as the
// managed facility), in the build identity each test holds.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>

#include <fmt/format.h>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "shell/builtin_plugins.h"
#include "shell_fixture.h"
#include "platform/posix/process.h"
#include "report_intake/protocol.h"
#include "support/intake_peer.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updater/update_schedule.h"
#include "updater/updater_apply.h"
#include "updater/updater_flow.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

using Answer = std::expected<std::optional<shell::Update>, shell::UpdaterError>;

// Updaters built by one facility share a single answer queue, so a second check made through a new
// updater gets the second answer. An empty queue gives the error "unscripted" rather than
// repeating an old answer.
class ScriptedUpdater final : public shell::Updater {
 public:
  explicit ScriptedUpdater(std::shared_ptr<std::deque<Answer>> answers) : answers_(std::move(answers)) {}
  Answer check() override {
    if (answers_->empty()) return std::unexpected(shell::UpdaterError{"unscripted"});
    // Copied before the pop, which destroys the element that front() refers to.
    auto next = answers_->front();
    answers_->pop_front();
    return next;
  }

  // Two chunks of a body of unknown length, then a signature that does not hold.
  std::expected<std::string, shell::DownloadError> download(const shell::Update&, const shell::ChunkCallback& on_chunk,
                                                            const shell::EndCallback& on_end) override {
    // The missing total becomes "contentLength":null on the page's channel, and 10 and 6 become
    // its chunkLength values.
    on_chunk(10, std::nullopt);
    on_chunk(6, std::nullopt);
    on_end();
    return std::unexpected(shell::DownloadError{shell::DownloadError::Kind::Signature, "bad"});
  }
  std::expected<void, shell::InstallError> install(const shell::Update&, std::string_view) override {
    return std::unexpected(shell::InstallError{});
  }

 private:
  std::shared_ptr<std::deque<Answer>> answers_;
};

class ScriptedFacility final : public shell::UpdaterFacility {
 public:
  // The timeout is ignored. This const method can still hand out a queue that changes, because
  // `answers` is a shared pointer to it.
  std::expected<std::unique_ptr<shell::Updater>, shell::UpdaterError> build(std::chrono::milliseconds) const override {
    return std::make_unique<ScriptedUpdater>(answers);
  }
  std::shared_ptr<std::deque<Answer>> answers = std::make_shared<std::deque<Answer>>();
};

// Runs a whole headless shell for one test, in a temporary home and under the given bundle id.
// Members are destroyed in reverse order, so the shell goes first and the home and identity last.
struct UpdaterShell {
  explicit UpdaterShell(std::string_view bundle_id = core::bundle::kProductionId) : identity(std::string(bundle_id)) {
    util::log::install({log});
    // The first check finds 0.4.0 and the second finds nothing; a third would get "unscripted".
    facility->answers->push_back(std::optional(shell::Update{"0.4.0", std::nullopt, "Notes", "https://h/a", "s"}));
    facility->answers->push_back(std::optional<shell::Update>{});
    flow = updater::flow::UpdaterFlow::at_launch_in(home.path() / "updates");
    shell::Builder builder;
    builder.manage(flow);
    builder.manage(runtime);
    builder.plugin(std::make_unique<shell::UpdaterPlugin>(facility));
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform::Platform::make_sim()}), runtime));
    // This 0.3.11 is the running version that the check replies, log lines and report text show.
    shell.build(builder, shell::BuildContext{std::string(bundle_id), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~UpdaterShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
    util::log::install({});
  }

  // Blocks until the reply is ready and flattens it to one string. A string error is shown bare
  // after "error: ", and an object error as its JSON, as in error:
  // {"kind":"install","reportable":true}.
  std::string call(std::string name, util::Json args) {
    auto reply = shell.handle().invoke("updater", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    const util::Json error = reply.error().value();
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
  }
  // Prints both texts itself, because the EXPECT_TRUE around it would report just false. The name
  // is passed on as a copy since the message needs it afterwards.
  bool expect(std::string name, util::Json args, std::string_view want) {
    const auto got = call(name, std::move(args));
    if (got == want) return true;
    std::cerr << name << ": got " << got << ", want " << want << "\n";
    return false;
  }
  // Matches a whole line anywhere in the log since this shell was set up, so it cannot show that a
  // line was logged again; lines_since serves for that.
  bool logged(std::string_view line) {
    for (const auto& m : log->messages()) {
      if (m == line) return true;
    }
    std::cerr << "not logged: " << line << "\n";
    return false;
  }
  // The lines logged since the `from`th.
  std::vector<std::string> lines_since(size_t from) const {
    auto all = log->messages();
    // Clamping `from` keeps the start iterator inside the vector: with 5 lines and a `from` of 9
    // the result is empty.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<ScriptedFacility> facility = std::make_shared<ScriptedFacility>();
  std::shared_ptr<updater::flow::UpdaterFlow> flow;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

void check_and_skip_through_the_table() {
  UpdaterShell s;
  EXPECT_TRUE(s.expect("updater_check", {{"manual", true}},
                       R"({"currentVersion":"0.3.11","update":{"version":"0.4.0","date":null,"body":"Notes"},)"
                       R"("dev":false,"ready":false})"));
  // `checked` keeps the last outcome: filled by the 0.4.0 answer here, emptied again by the "up to
  // date" answer below.
  EXPECT_TRUE(s.flow->checked.get().has_value() && s.logged("updater: manual check: 0.4.0 available (running 0.3.11, not downloaded yet)"));
  // `manual` left out reads as false.
  EXPECT_TRUE(s.expect("updater_check", util::Json::object(),
                       R"({"currentVersion":"0.3.11","update":null,"dev":false,"ready":false})"));
  EXPECT_TRUE(!s.flow->checked.get().has_value() && s.logged("updater: scheduled check: up to date (0.3.11)"));
  // Both scripted answers are used up by now, so getting the argument error and not "unscripted"
  // shows that the arguments are read before the updater is asked.
  EXPECT_TRUE(s.expect("updater_check", {{"manual", "yes"}},
                       "error: invalid args `manual` for command `updater_check`: invalid type: string \"yes\", expected a "
                       "boolean"));
  // The reason code is logged in words, "not_idle" as "waiting for no dictation", and the count in
  // brackets is 1 for this first skip.
  EXPECT_TRUE(s.expect("updater_check_skipped", {{"reason", "not_idle"}}, "null"));
  EXPECT_TRUE(s.logged("updater: scheduled check not run: waiting for no dictation (1 this launch)"));
  EXPECT_TRUE(s.call("updater_check_skipped", {{"manual", true}}).starts_with("error: invalid args `reason`"));
}

void download_sends_progress_on_the_pages_channel() {
  UpdaterShell s;
  // The window is created and settled first, since the download's messages are read from this
  // page's channel.
  EXPECT_TRUE(s.shell.handle().create_window(shell::WindowConfig{.label = "updater"}).has_value());
  s.shell.settle();
  s.call("updater_check", {{"manual", true}});
  // 7 is the channel number the page passes, and the messages are read back under the same number.
  // The page is told kind "install", while the log names the signature as the cause.
  EXPECT_TRUE(s.expect("updater_download", {{"version", "0.4.0"}, {"onEvent", 7}}, R"(error: {"kind":"install","reportable":true})"));
  EXPECT_EQ(s.shell.front.channel_messages("updater", 7),
            (std::vector<std::string>{R"({"event":"Started","data":{"contentLength":null}})",
                                      R"({"event":"Progress","data":{"chunkLength":10}})",
                                      R"({"event":"Progress","data":{"chunkLength":6}})"}));
  EXPECT_TRUE(s.logged("updater: download of 0.4.0 failed (signature)"));
  // A second try at the same version answers differently: kind "failed", with no report offered.
  EXPECT_TRUE(s.expect("updater_download", {{"version", "0.4.0"}, {"onEvent", 7}}, R"(error: {"kind":"failed","reportable":false})"));
  EXPECT_TRUE(s.expect("updater_apply", {{"version", "0.4.0"}}, "error: updater: the update flow is not set up"));
}

constexpr std::string_view kFailedVersion = "0.4.0";

// Puts a failure straight into the flow's map, so a report can be tested without running an
// install. The map is keyed by version, so recording 0.4.0 again replaces the earlier entry.
void record_failure(updater::flow::UpdaterFlow& flow, std::string stage, std::string code) {
  flow.failures.with([&](auto& failures) {
    failures[std::string(kFailedVersion)] = updater::flow::InstallFailure{std::move(stage), std::move(code)};
  });
}

size_t outbox_entries() {
  const auto outbox = core::paths::app_data_dir() / "reports" / "outbox";
  // A directory_iterator on a missing folder throws, so a missing outbox is counted as empty here.
  if (!std::filesystem::exists(outbox)) return 0;
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(outbox), std::filesystem::directory_iterator()));
}

// The default build has no intake endpoint: the report waits in the outbox.
void an_unconfigured_report_is_kept_once() {
  UpdaterShell s;
  record_failure(*s.flow, "install", "binary_not_found");
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", "0.5.0"}}, "false"));
  EXPECT_TRUE(s.lines_since(0).empty()) << "a version that never failed logs nothing";
  // The answer says whether the report was delivered, so one kept for later still reads "false".
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", kFailedVersion}}, "false"));
  EXPECT_TRUE(s.logged("updater: Send report pressed for 0.4.0"));
  EXPECT_TRUE(s.logged("updater: sending the 0.4.0 failure report (install, binary_not_found)"));
  EXPECT_TRUE(s.logged("updater: the failure report is kept for a later launch"));
  EXPECT_TRUE(outbox_entries() == 1) << "one entry kept in the outbox";
  // The first press has already logged its lines, so this count marks where the second press
  // begins.
  const size_t seen = s.log->messages().size();
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", kFailedVersion}}, "false"));
  EXPECT_TRUE(s.lines_since(seen).empty()) << "a second press logs nothing";
  EXPECT_TRUE(outbox_entries() == 1) << "a second press keeps nothing more";
  // The report was tried, so a new failure of the version offers none.
  EXPECT_TRUE(!updater::apply::install_failed(*s.flow, std::string(kFailedVersion), "install", "io_Other").reportable) << "a failure after the report is not reportable";
}

// The audit build sends to the intake peer its environment names.
struct SendToPeer {
  // Both variables are set for this object's lifetime. Declare it before the UpdaterShell, so that
  // they are in place before the shell starts and stay until it has stopped. The second one names
  // the peer's own certificate.
  explicit SendToPeer(const testing::IntakePeer& peer)
      : endpoint(std::string(report_intake::protocol::kEndpointVariable), peer.url("/v1/reports")),
        ca_file(std::string(report_intake::protocol::kCaFileVariable), peer.cert().string()) {}
  testing::ScopedEnv endpoint, ca_file;
};

void a_delivered_report_answers_true_with_the_text_byte_for_byte(const std::filesystem::path& dir) {
  testing::IntakePeer peer(dir, testing::delivering_script({}, "7K3M-Q9TX"));
  // ASSERT_TRUE returns from this helper alone, which is enough because its test does nothing
  // after the call.
  ASSERT_TRUE(peer.up()) << "the HTTPS peer (python3, openssl) did not start";
  const SendToPeer to_peer(peer);
  UpdaterShell s(core::bundle::kAuditId);
  record_failure(*s.flow, "hash", "sha256_mismatch");
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", kFailedVersion}}, "true"));
  const auto requests = peer.requests();
  EXPECT_TRUE(requests.size() == 2) << "initiate and finalize, no upload";
  // The EXPECT_TRUE above does not stop the function, and requests[0] on an empty vector is
  // undefined.
  if (requests.empty()) return;
  const auto body = util::Json::parse(requests[0]["body"].get<std::string>());
  EXPECT_TRUE(body["text"].get<std::string>() ==
                        "Brindor could not install an update.\nRunning: 0.3.11\nUpdate: 0.4.0\nStage: hash\n"
                        "Code: sha256_mismatch\nSent from the update card's Send report (Dev look 2026-11-06).") << "the report text";
  EXPECT_TRUE(body["kind"] == "bug" && body["attachments"] == util::Json::array()) << "a bug without attachments";
  EXPECT_TRUE(body["app_version"] == "0.3.11") << "the running version";
  EXPECT_TRUE(outbox_entries() == 0) << "a sent report leaves the outbox";
  EXPECT_TRUE(!updater::apply::install_failed(*s.flow, std::string(kFailedVersion), "install", "io_Other").reportable) << "a failure after a sent report is not reportable";
  // The call that answered "true" before now answers "false": this version's report goes out once.
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", kFailedVersion}}, "false"));
  EXPECT_TRUE(peer.requests().size() == 2) << "nothing more reaches the intake";
}

void a_refused_report_answers_false_and_logs_the_error(const std::filesystem::path& dir) {
  testing::IntakePeer peer(dir, util::Json::array({{{"status", 400}, {"body", R"({"error":"bad_request"})"}}}));
  ASSERT_TRUE(peer.up()) << "the HTTPS peer (python3, openssl) did not start";
  const SendToPeer to_peer(peer);
  UpdaterShell s(core::bundle::kAuditId);
  record_failure(*s.flow, "install", "extract_path");
  // A 400 from the intake drops the report, unlike the unconfigured case, where it waits in the
  // outbox.
  EXPECT_TRUE(s.expect("updater_send_report", {{"version", kFailedVersion}}, "false"));
  EXPECT_TRUE(s.logged("updater: the failure report was not sent (Rejected)"));
  EXPECT_TRUE(outbox_entries() == 0) << "a refused report is not kept";
}

std::string prefs(UpdaterShell& s) { return s.call("get_updater_prefs", util::Json::object()); }

// A kept archive of `version` in the flow's updates folder.
std::filesystem::path keep_archive(updater::flow::UpdaterFlow& flow, const std::string& version) {
  const auto path = flow.updates_folder() / fmt::format("Brindor-{}.tar.gz", version);
  testing::write_file(path, "archive bytes");
  shell::Update update{version, std::nullopt, std::nullopt, "https://h/a", "s"};
  // The parse result is dereferenced directly, so `version` must be valid semver. The slot points
  // at the file just written, which lets a test check file and slot together.
  flow.ready.set(updater::flow::Ready{update, version, path, *util::semver::parse(version), {}});
  return path;
}

void skip_and_snooze_are_stored_and_read_back() {
  UpdaterShell s;
  // The file starts with another section and no [updater], so the first read must give the
  // defaults. The tomllib step at the end checks that [onboarding] survived the writes.
  testing::write_file(core::paths::app_data_dir() / "secrets.toml", "[onboarding]\ncompleted = true\n");
  EXPECT_TRUE(prefs(s) == R"({"skipped_version":"","snooze_until_epoch":0})") << "no [updater] section";

  const auto archive = keep_archive(*s.flow, "1.4.0");
  EXPECT_TRUE(s.expect("set_updater_skip", {{"version", "1.4.1"}}, "null"));
  EXPECT_TRUE(std::filesystem::exists(archive) && s.flow->ready_version() == "1.4.0") << "another version's archive stays";
  s.flow->busy = true;  // the slot alone says what is kept
  // The archive goes when the skipped version equals the one in the slot: 1.4.1 left 1.4.0 alone,
  // while 1.4.0 removes both the file and the slot's entry.
  EXPECT_TRUE(s.expect("set_updater_skip", {{"version", "1.4.0"}}, "null"));
  EXPECT_TRUE(!std::filesystem::exists(archive) && !s.flow->ready_version()) << "the skipped version's archive goes";
  s.flow->busy = false;

  EXPECT_TRUE(s.expect("set_updater_snooze", {{"epoch", 1767225600}}, "null"));
  EXPECT_TRUE(prefs(s) == R"({"skipped_version":"1.4.0","snooze_until_epoch":1767225600})") << "a snooze keeps the skip";
  EXPECT_TRUE(s.expect("set_updater_skip", {{"version", "1.4.1"}}, "null"));
  EXPECT_TRUE(prefs(s) == R"({"skipped_version":"1.4.1","snooze_until_epoch":0})") << "a skip ends the snooze";
  EXPECT_TRUE(s.expect("set_updater_snooze", {{"epoch", -86400}}, "null"));
  EXPECT_TRUE(prefs(s) == R"({"skipped_version":"1.4.1","snooze_until_epoch":-86400})") << "a negative epoch";

  EXPECT_TRUE(s.call("set_updater_snooze", {{"epoch", 1.5}}).starts_with("error: invalid args `epoch`")) << "a fraction";
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
  EXPECT_TRUE(s.call("set_updater_snooze", {{"epoch", 9223372036854775808ull}}).starts_with("error: invalid args `epoch`")) << "above the signed range";
  EXPECT_TRUE(prefs(s) == R"({"skipped_version":"1.4.1","snooze_until_epoch":-86400})") << "refusals change nothing";

  // A separate TOML parser reads the file, which would catch a mistake shared by the app's own
  // writer and reader. The stored key is snooze_until, where the command's reply says
  // snooze_until_epoch. print adds the newline that the expected output ends with.
  auto read = platform::posix::run_tool(
      "/usr/bin/python3",
      {"-c",
       "import json,sys,tomllib\nd=tomllib.load(open(sys.argv[1],'rb'))\n"
       "print(json.dumps([d['updater']['skipped_version'],d['updater']['snooze_until'],d['onboarding']['completed']]))",
       (core::paths::app_data_dir() / "secrets.toml").string()},
      {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30));
  EXPECT_TRUE(read && read->status.code == 0 && read->output == "[\"1.4.1\", -86400, true]\n") << "tomllib reads the same values: " + (read ? read->output : std::string("(no run)"));
}

// The pinger's ping reaches every window as "check_updates" {"manual": false}.
void the_ping_reaches_every_window() {
  UpdaterShell s;
  EXPECT_TRUE(s.shell.handle().create_window(shell::WindowConfig{.label = "updater"}).has_value());
  EXPECT_TRUE(s.shell.handle().create_window(shell::WindowConfig{.label = "settings"}).has_value());
  s.shell.settle();
  const auto ping = updater::schedule::check_updates_ping(s.shell.handle());
  EXPECT_TRUE(ping().has_value()) << "the ping is sent";
  // Settling again lets the event reach both pages before their events are read.
  s.shell.settle();
  for (const char* label : {"updater", "settings"}) {
    const auto events = s.shell.front.events_named(label, "check_updates");
    EXPECT_TRUE(events.size() == 1 && events[0].payload == R"({"manual":false})") << label;
  }
}

TEST(UpdaterCommands, AnUnconfiguredReportIsKeptOnce) {
  an_unconfigured_report_is_kept_once();
}

class UpdaterReportToPeer : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so a machine without these tools reports
  // a skip and not a peer that failed to start.
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/openssl") || !std::filesystem::exists("/usr/bin/python3")) {
      GTEST_SKIP() << "the HTTPS peer needs python3 and openssl";
    }
  }
  // Outlives the peer, which is a local of the helper that receives this path.
  testing::TempDir dir;
};

TEST_F(UpdaterReportToPeer, ADeliveredReportAnswersTrueWithTheTextByteForByte) {
  a_delivered_report_answers_true_with_the_text_byte_for_byte(dir.path());
}

TEST_F(UpdaterReportToPeer, ARefusedReportAnswersFalseAndLogsTheError) {
  a_refused_report_answers_false_and_logs_the_error(dir.path());
}

TEST(UpdaterCommands, SkipAndSnoozeAreStoredAndReadBack) {
  skip_and_snooze_are_stored_and_read_back();
}

TEST(UpdaterCommands, ThePingReachesEveryWindow) {
  the_ping_reaches_every_window();
}

TEST(UpdaterCommands, DownloadSendsProgressOnThePagesChannel) {
  download_sends_progress_on_the_pages_channel();
}

// The helper builds its own UpdaterShell, so its queue starts with both answers whatever tests ran
// before.
TEST(UpdaterCommands, CheckAndSkipThroughTheTable) {
  check_and_skip_through_the_table();
}

}  // namespace
}  // namespace brindor::app::commands
