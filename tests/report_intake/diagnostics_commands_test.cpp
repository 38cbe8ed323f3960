// feedback_gather_diagnostics and build_diagnostic_bundle through the real
// table, dispatcher and a headless shell: against the real voice-server,
// with the sidecar down, and against a scripted sidecar whose answers carry
// this user's and machine's names. Archives are made by the real zip and read
// with unzip and Python's zipfile.
#include <pwd.h>
#include <unistd.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/report_commands.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "crash/shared_sanitizer.h"
#include "history/pending.h"
#include "platform/posix/posix_system_tools.h"
#include "platform/sim/sim_system_tools.h"
#include "report_intake/submission.h"
#include "shell_fixture.h"
#include "sidecar_fixture.h"
#include "support/eventually.h"
#include "support/scripted_http_server.h"
#include "zip_reader.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::eventually;

// An account without a password entry gives an empty string, which personal_words() drops.
std::string login_name() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

// gethostname() is offered one byte less than the zeroed buffer holds, so the text is terminated
// even when a long name is cut.
std::string host_name() {
  char buf[256] = {};
  return ::gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
}

// Every personal word the bundle promises to leave out: the home folder, the
// login, the host name and the computer's other names. Generic account names
// ("root", "user", ...) are no one's name and stay as they are.
std::vector<std::string> personal_words() {
  std::vector<std::string> words = {std::getenv("HOME"), login_name(), host_name()};
  for (const auto& n : crash::computer_names()) words.push_back(n);
  const std::set<std::string> generic = {"mac", "root", "user", "test", "admin", "guest", "brindor"};
  // Empty and one-letter words would turn up in ordinary text: holds_word() finds an empty word
  // between any two punctuation marks side by side.
  std::erase_if(words, [&](const std::string& w) { return w.size() < 2 || generic.contains(w); });
  return words;
}

bool holds_word(const std::string& text, const std::string& word) {
  // Escapes regex characters: a host called my.host is searched as my\.host, so its dot matches
  // nothing but a dot.
  const std::string escaped = std::regex_replace(word, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
  // The word edges are spelled out because \b fails before the slash that starts a home folder
  // unless a word character precedes it. For the word ann, "by ann" and "/home/ann/x" match, while
  // "annual" and "ann_2" do not.
  return std::regex_search(text, std::regex("(^|[^A-Za-z0-9_])" + escaped + "($|[^A-Za-z0-9_])"));
}

// Gives a test its own shell with the report commands. start() wires platform, command table and
// dispatcher; call() sends a command through them and waits; open() and top_of() read the archive
// that comes back. A test picks its sidecar by setting ctx->sidecar after start-up and before
// call().
class DiagnosticsCommandsTest : public inference::test::SidecarTest {
 protected:
  void SetUp() override {
    // The skip returns before start(), so shell stays null and TearDown() has to allow for that.
    if (!testing::zip_tools_present()) GTEST_SKIP() << "zip, unzip and python3 are needed";
    start(std::make_unique<platform::posix::PosixSystemTools>());
    fs::create_directories(core::paths::app_log_dir());
  }
  void TearDown() override {
    if (shell && shell->app) shell->stop();
  }
  // The running shell is stopped before start() replaces it. start() also points tools at the new
  // object, so a pointer taken from tools earlier must not be used afterwards.
  void restart_with(std::unique_ptr<platform::SystemTools> with) {
    shell->stop();
    start(std::move(with));
  }
  void start(std::unique_ptr<platform::SystemTools> with) {
    std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
    // The system tools go in before Services is built, so the commands registered below get the
    // ones the test handed over. The platform owns them; tools is a plain pointer for scripting
    // them.
    platform->system_tools = std::move(with);
    tools = platform->system_tools.get();
    Services services{platform};
    auto table = std::make_shared<CommandTable>();
    add_report_commands(*table, services);
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
    shell = std::make_unique<shell::test::RunningShell>();
    shell->build(builder, shell::BuildContext{std::string(core::bundle::kProductionId), "Brindor", "0.3.11", {}});
    shell->start();
    shell->handle().manage(runtime);
    // ctx is shared with the shell, so a sidecar that a test stores in it later is the one the
    // commands talk to.
    shell->handle().manage(ctx);
  }

  // The archive's path, or "error: " and the error's JSON text.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    // get() blocks until the command has answered. An error comes back as text, so the path checks
    // in the tests fail on it and print its message.
    auto reply = shell->handle().invoke("report", std::move(name), std::move(args)).get();
    if (!reply) return "error: " + reply.error().text();
    return util::Json::parse(reply->text()).get<std::string>();
  }

  // Logs in the application's log folder that name the user and the machine.
  void write_personal_logs() const {
    const std::string home = std::getenv("HOME");
    const auto dir = core::paths::app_log_dir();
    testing::write_file(
        dir / "client.log",
        fmt::format("2026-12-27T09:00:00.000Z[INFO][brindor::app] app: data in {}/.local/share for {} on {}\n"
                    "2026-12-27T09:00:01.000Z[INFO][brindor::hotkey] hotkey: frontmost=com.example.Secret pressed\n",
                    home, login_name(), host_name()));
    testing::write_file(dir / "client_2026-12-01_10-00-00.log", fmt::format("older run by {}\n", login_name()));
    // The GET line has no timestamp, so the home folder must be found in lines of another shape
    // too. The last line holds dictated text, which a search for names would not catch.
    testing::write_file(
        dir / "inference.log",
        fmt::format("2026-12-27 09:00:02,000 INFO voice.server loading {}/models\n"
                    "INFO:     GET {}/x HTTP/1.1\n"
                    "2026-12-27 09:00:03,000 WARN voice.server completed AFTER user release text=my secret words\n",
                    home, home));
  }

  std::map<std::string, std::string> open(const fs::path& archive) {
    // EXPECT is used because ASSERT cannot return a value. An unreadable archive gives an empty
    // map, and the at() calls in the tests then throw, which fails the test.
    EXPECT_TRUE(testing::unzip_tests_clean(archive)) << archive;
    auto entries = testing::zip_entries(archive);
    EXPECT_TRUE(entries.has_value()) << archive;
    return entries.value_or(std::map<std::string, std::string>{});
  }

  // Entries sit in a folder named after the archive: a.zip holds a/report.txt.
  static std::string top_of(const fs::path& archive) { return archive.stem().string() + "/"; }

  std::shared_ptr<app::AppContext> ctx = std::make_shared<app::AppContext>();
  platform::SystemTools* tools = nullptr;
  std::unique_ptr<shell::test::RunningShell> shell;
};

TEST_F(DiagnosticsCommandsTest, AgainstTheRealSidecarTheReportNamesItsModelAndTheArchiveNoPersonalWord) {
  ctx->sidecar = make(inference::test::voice_server_path());
  ASSERT_TRUE(spawn(*ctx->sidecar).has_value());
  ASSERT_TRUE(ctx->sidecar->wait_ready().has_value()) << log.dump();
  // The model key is waited for separately from readiness, because it is dereferenced below for
  // the comparison with the report.
  ASSERT_TRUE(inference::test::eventually([&] { return ctx->sidecar->loaded_model_key().has_value(); }, 20s));
  write_personal_logs();

  const fs::path archive = call("feedback_gather_diagnostics");
  ASSERT_EQ(archive.parent_path(), report_intake::submission::reports_dir()) << archive;
  EXPECT_TRUE(archive.filename().string().starts_with("feedback-diagnostics-"));
  EXPECT_TRUE(log.contains("feedback: diagnostics gathered"));
  const auto entries = open(archive);
  const std::string top = top_of(archive);
  std::set<std::string> names;
  for (const auto& [name, _] : entries) names.insert(name);
  // Comparing whole sets catches an extra entry as well as a missing one. top by itself is the
  // folder's own entry.
  EXPECT_EQ(names, (std::set<std::string>{top, top + "report.txt", top + "manifest.json", top + "settings.json",
                                          top + "client.log", top + "client_2026-12-01_10-00-00.log",
                                          top + "inference.log", top + "log-budget.json"}));

  const std::string report = entries.at(top + "report.txt");
  EXPECT_NE(report.find("\"active_model_key\":\"" + *ctx->sidecar->loaded_model_key()), std::string::npos) << report;
  EXPECT_NE(report.find("sidecar /version: {\"backend\""), std::string::npos) << report;
  EXPECT_EQ(util::Json::parse(entries.at(top + "settings.json"))["dictation_ready"], true);
  // The line filters ran before the sanitizer.
  EXPECT_EQ(entries.at(top + "client.log").find("com.example.Secret"), std::string::npos);
  // The label is still there, so the filter cut out the value and did not drop the line.
  EXPECT_NE(entries.at(top + "client.log").find("hotkey: frontmost="), std::string::npos);
  EXPECT_NE(entries.at(top + "inference.log").find("[redacted: late-completion transcript text]"), std::string::npos);
  for (const auto& [name, text] : entries) {
    EXPECT_EQ(text.find("my secret words"), std::string::npos) << name;
    for (const auto& word : personal_words()) EXPECT_FALSE(holds_word(text, word)) << name << " holds " << word;
  }
}

TEST_F(DiagnosticsCommandsTest, WithTheSidecarDownTheBundleIsStillMadeWithItsMarkersAndTheNewestClipsAudio) {
  ctx->sidecar = make(inference::test::voice_server_path());  // never started
  const std::vector<uint8_t> pcm(3200, 0);
  history::pending::PendingClip clip;
  clip.session_id = "20261227-090000.000Z";
  // 1,798,362,000 is 2026-12-27 09:00:00 UTC, the moment that the session id spells out.
  clip.captured_at = 1'798'362'000;
  clip.error_code = "timeout";
  ASSERT_TRUE(history::pending::save(clip.session_id, pcm, clip).has_value());

  const std::string stub_dir = (home.path() / "bin").string();
  fs::create_directories(stub_dir);
  const fs::path argv = home.path() / "argv";
  // The stub writes its arguments, one in brackets per line, to a .part file and then renames it.
  // Waiting for argv to exist is therefore enough: the file is complete once it has that name.
  testing::write_file(stub_dir + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " +
                                                  argv.string() + ".part\nmv " + argv.string() + ".part " +
                                                  argv.string() + "\n");
  fs::permissions(stub_dir + "/xdg-open", fs::perms::owner_all);
  // With its folder first in PATH the stub wins over an installed xdg-open. The old value is put
  // back right after the call, so later tests do not inherit the stub.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (stub_dir + ":" + saved_path).c_str(), 1);
  const fs::path archive = call("build_diagnostic_bundle", {{"includeAudio", true}});
  ::setenv("PATH", saved_path.c_str(), 1);

  ASSERT_TRUE(archive.filename().string().starts_with("brindor-report-")) << archive;
  EXPECT_TRUE(log.contains("diag bundle: wrote " + archive.string()));
  // The opener may still be running when the command replies, hence the wait. The expected text is
  // a single argument: the folder around the archive, not the archive itself.
  EXPECT_TRUE(eventually([&] { return fs::exists(argv); }));
  EXPECT_EQ(testing::read_file(argv), "[" + archive.parent_path().string() + "]\n");

  const auto entries = open(archive);
  const std::string top = top_of(archive);
  const std::string report = entries.at(top + "report.txt");
  EXPECT_NE(report.find("\nsidecar /version: <unreachable: "), std::string::npos) << report;
  EXPECT_NE(report.find("\nsidecar /diag:    <unreachable: "), std::string::npos) << report;
  EXPECT_NE(report.find("  session_id: 20261227-090000.000Z\n  error_code: timeout\n"), std::string::npos) << report;
  const auto settings = util::Json::parse(entries.at(top + "settings.json"));
  EXPECT_EQ(settings["dictation_ready"], false);
  EXPECT_EQ(settings["last_error_codes"], util::Json({"timeout"}));
  EXPECT_EQ(settings["permissions"]["microphone"], "authorized");
  EXPECT_TRUE(entries.contains(top + "20261227-090000.000Z.wav"));
  EXPECT_EQ(util::Json::parse(entries.at(top + "manifest.json"))["include_audio"], true);
}

TEST_F(DiagnosticsCommandsTest, ASidecarThatAnswersWithPersonalWordsIsSanitizedLineByLine) {
  const std::string home_dir = std::getenv("HOME");
  // The /diag body is a JSON object, a line break and a plain sentence, so as a whole it is not
  // JSON.
  testing::ScriptedHttpServer fake({
      {"/version", {200, "", "application/json", R"({"name":"voice-server","version":"9.9.9"})"}},
      {"/diag",
       {200, "", "application/json",
        fmt::format("{{\"cache\":\"{}/.cache\",\"user\":\"{}\"}}\nhost {} ready", home_dir, login_name(), host_name())}},
  });
  // This test spawns no process: the object is pointed at the scripted server's port, and fake has
  // to live until the call has returned.
  ctx->sidecar = std::make_shared<inference::InferenceProcess>(inference::test::voice_server_path(), "127.0.0.1",
                                                               fake.port());
  write_personal_logs();
  const fs::path archive = call("feedback_gather_diagnostics");
  ASSERT_TRUE(fs::exists(archive)) << archive;
  const auto entries = open(archive);
  const std::string top = top_of(archive);
  EXPECT_NE(entries.at(top + "report.txt").find("9.9.9"), std::string::npos);
  const auto manifest = util::Json::parse(entries.at(top + "manifest.json"));
  // The surviving line break shows that the lines were not joined while the names were taken out.
  EXPECT_NE(manifest["sidecar_diag"].get<std::string>().find('\n'), std::string::npos) << "line by line";
  for (const auto& [name, text] : entries) {
    for (const auto& word : personal_words()) EXPECT_FALSE(holds_word(text, word)) << name << " holds " << word;
  }
}

// A failed reveal must not cost the archive: the reply is still its path, and the log holds both
// the failure and the success line.
TEST_F(DiagnosticsCommandsTest, AMissingOpenerOnlyLogs) {
  restart_with(std::make_unique<platform::sim::SimSystemTools>());
  // The cast holds because restart_with() has just installed this type. The refusal must be
  // scripted before the call, as the folder is opened in response to it.
  static_cast<platform::sim::SimSystemTools*>(tools)->refuse_with("xdg-open not found");
  const fs::path archive = call("build_diagnostic_bundle", {{"includeAudio", false}});
  EXPECT_TRUE(fs::exists(archive)) << archive;
  EXPECT_TRUE(log.contains("diag bundle: reveal failed: xdg-open not found"));
  EXPECT_TRUE(log.contains("diag bundle: wrote " + archive.string()));
}

}  // namespace
}  // namespace brindor::app::commands
