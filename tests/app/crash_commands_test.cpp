// The crash prompt through the real command table and a headless shell: the
// launch-time offer, the windows each answer opens and closes, and the
// report's state on disk. Each case holds a production build's identity.
#include <gtest/gtest.h>

#include <iostream>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "crash/prompt.h"
#include "crash/report.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

namespace fs = std::filesystem;
namespace report = crash::report;
namespace prompt = crash::prompt;
using report::Status;

// A fixed time, so the event's day and the recorded time agree on every run.
constexpr uint64_t kNow = 1767225600;

// One production launch with its own home directory, log capture and simulated platform. Every
// case builds a fresh one, so no report or window carries over between cases. The prompt's own
// window handler is registered here, since a close request is read as an answer only through it.
struct CrashShell {
  CrashShell() : identity(std::string(core::bundle::kProductionId)) {
    // The sink goes in before the shell is built, so lines logged during its start are captured as
    // well. The destructor installs an empty list to take it out again.
    util::log::install({log});
    shell::Builder builder;
    builder.on_window_event(prompt::on_window_event);
    builder.on_window_event([this](shell::AppHandle, const std::string& label, const shell::WindowEvent& event) {
      events.add(label, event);
    });
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform::Platform::make_sim()}), runtime));
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kProductionId), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~CrashShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
    util::log::install({});
  }

  fs::path crash_dir() const { return prompt::crash_dir(); }

  // A report as the launch records it, with `events` crashes, then its status.
  void place_report(Status status, size_t crashes = 1) {
    // Crashes are recorded one second apart into the same directory: three of them use kNow, kNow
    // + 1 and kNow + 2, and the prompt then reports closes as 3. A failed ASSERT leaves only this
    // helper, not the calling test.
    for (size_t i = 0; i < crashes; ++i) {
      report::CrashEvent event{"closed_unexpectedly", report::utc_day(kNow), 5, std::nullopt};
      ASSERT_TRUE(report::record_crash(crash_dir(), event, {"0.1s I app: started"}, {"0.3.11", "12", "x86_64", "Box", 8},
                                       kNow + i, false));
    }
    // The state is read back and only its status replaced, so the report id and the rest stay as
    // record_crash wrote them.
    auto state = report::read_json(crash_dir() / report::kStateFile);
    ASSERT_TRUE(state);
    state->status = status;
    ASSERT_TRUE(report::write_json(crash_dir() / report::kStateFile, *state));
  }
  // Gives nullopt when no state can be read, which compares unequal to every Status, so a lost
  // file fails the checks instead of passing them.
  std::optional<Status> status() const {
    auto state = report::read_json(crash_dir() / report::kStateFile);
    return state ? std::optional(state->status) : std::nullopt;
  }

  // The offer runs on the shell's main thread, as it opens windows. The flags are copied into the
  // task, and settle lets the queued work finish before the caller looks at windows or the disk.
  void offer(bool rescued, bool setup_complete, bool idle) {
    auto app = shell.handle();
    app.run_on_main_thread([=] { prompt::on_recovery_placed(app, rescued, setup_complete, idle); });
    shell.settle();
  }

  // The label is only the identity the call is made under; no window of that name has to be open.
  // The reply is awaited first, then settle lets window work queued by the command run. An error
  // must hold a JSON string, or get throws.
  std::string call(const std::string& label, std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke(label, std::move(name), std::move(args)).get();
    shell.settle();
    if (reply) return reply->text();
    return "error: " + reply.error().value().get<std::string>();
  }
  // Returns a bool so that the caller's EXPECT_TRUE reports the failing line, and prints both
  // texts on a mismatch. The name is copied into the call because it is printed afterwards.
  // Callers that pass {} send a JSON null, not the empty object that call uses by default.
  bool expect(const std::string& label, std::string name, util::Json args, std::string_view want) {
    const auto got = call(label, name, std::move(args));
    if (got == want) return true;
    std::cerr << name << " as " << label << ": got " << got << ", want " << want << "\n";
    return false;
  }
  std::vector<std::string> windows() const { return shell.handle().window_labels(); }
  // Matches a whole message, not a part of one, anywhere in the capture. It prints the line it
  // missed, so checks that a line is absent use count_logged instead.
  bool logged(std::string_view line) const {
    for (const auto& m : log->messages()) {
      if (m == line) return true;
    }
    std::cerr << "not logged: " << line << "\n";
    return false;
  }
  size_t count_logged(std::string_view line) const {
    size_t n = 0;
    for (const auto& m : log->messages()) n += m == line;
    return n;
  }

  // The order of these members matters. The identity is set before the home and everything built
  // on it, and since destruction runs backwards it is also dropped last, after the shell, the
  // runtime and the log.
  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
  shell::test::WindowEventLog events;
};

using Strings = std::vector<std::string>;

void offered_once_when_set_up_and_idle() {
  CrashShell s;
  s.place_report(Status::Pending, 3);
  s.offer(true, true, true);
  EXPECT_TRUE(s.windows() == Strings{"crash-prompt"});
  // The offer itself moves the report from Pending to Prompted, before the user has answered
  // anything. That is what keeps the second offer below from opening or logging again.
  EXPECT_TRUE(s.status() == Status::Prompted);
  EXPECT_TRUE(s.logged("crash: opening the report dialog for " + report::short_id(report::read_json(s.crash_dir() / report::kStateFile)->report_id)));
  auto window = s.shell.handle().window("crash-prompt");
  EXPECT_TRUE(window && window->is_visible().value_or(false) && window->title().value_or("") == "Brindor");
  EXPECT_TRUE(window && window->url().value_or("") == "index.html?window=crash&view=prompt");
  const auto info = util::Json::parse(s.call("crash-prompt", "crash_report_prompt"));
  // The count comes from the three recorded crashes, and recording_rescued from the first flag
  // given to the offer.
  EXPECT_TRUE(info["closes"] == 3 && info["recording_rescued"] == true && info["kind"] == "closed_unexpectedly");
  EXPECT_TRUE(info["short_id"].get<std::string>().size() == 8);
  // The next launch of the same run would find it prompted: nothing again.
  s.offer(false, true, true);
  EXPECT_TRUE(s.count_logged("crash: opening the report dialog for " + info["short_id"].get<std::string>()) == 1);
}

void waits_when_not_set_up_or_dictating() {
  CrashShell s;
  s.place_report(Status::Pending);
  // One condition fails at a time: first setup is incomplete while idle, then setup is complete
  // while a dictation runs. Each has its own log line.
  s.offer(false, false, true);
  EXPECT_TRUE(s.logged("crash: a report waits until setup is complete"));
  s.offer(false, true, false);
  EXPECT_TRUE(s.logged("crash: a report waits; a dictation is running"));
  // Waiting must leave the status Pending, or a later launch would not offer the report.
  EXPECT_TRUE(s.windows().empty() && s.status() == Status::Pending);
  // A report that has not been offered yet is not shown to the page either: the command answers
  // null.
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_prompt", {}, "null"));
}

void answered_reports_open_nothing() {
  for (auto status : {Status::Prompted, Status::Dismissed, Status::Sent}) {
    CrashShell s;
    s.place_report(status);
    // Setup is incomplete on purpose. If the setup check came before the status check, the waiting
    // line would be logged for a report that is already answered, and the count below would not be
    // zero.
    s.offer(false, false, false);
    EXPECT_TRUE(s.windows().empty() && s.status() == status);
    EXPECT_TRUE(s.count_logged("crash: a report waits until setup is complete") == 0);
  }
}

void preview_only_from_the_prompt() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  // Neither the preview itself nor another window may open the preview. The empty note on disk
  // shows that the caller is checked before the note is stored.
  EXPECT_TRUE(s.expect("crash-preview", "crash_report_open_preview", {{"note", "typing"}}, "error: not_allowed"));
  EXPECT_TRUE(s.expect("hud", "crash_report_open_preview", {{"note", "typing"}}, "error: not_allowed"));
  EXPECT_TRUE(report::read_json(s.crash_dir() / report::kStateFile)->note.empty());
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_open_preview", {{"note", "typing a letter"}}, "null"));
  // The preview takes the prompt's place, so exactly one window remains.
  EXPECT_TRUE(s.windows() == Strings{"crash-preview"});
  auto window = s.shell.handle().window("crash-preview");
  EXPECT_TRUE(window && window->title().value_or("") == "Crash report");
  const auto preview = util::Json::parse(s.call("crash-preview", "crash_report_preview"));
  // The payload is JSON text held in a string inside the reply, so it is parsed a second time.
  const auto payload = util::Json::parse(preview["payload"].get<std::string>());
  EXPECT_TRUE(payload["what_were_you_doing"] == "typing a letter");
  // The prompt went by destroy: no close request, so no Not now.
  EXPECT_TRUE(s.status() == Status::Prompted);
}

void send_from_the_prompt_is_refused() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  // Sending is accepted from the preview, where the user has seen the contents. A refusal from the
  // prompt leaves the report Prompted, so it can still be sent.
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_send", {}, "error: not_allowed"));
  EXPECT_TRUE(s.logged("crash: send refused from window crash-prompt") && s.status() == Status::Prompted);
}

void not_now_closes_both() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_open_preview", {{"note", ""}}, "null"));
  auto app = s.shell.handle();
  // Opening the preview has already destroyed the prompt, so the prompt is opened again directly
  // to have both windows up at once.
  app.run_on_main_thread([app] { (void)prompt::open_window(app, "crash-prompt", "prompt"); });
  s.shell.settle();
  EXPECT_TRUE(s.windows().size() == 2);
  EXPECT_TRUE(s.expect("crash-preview", "crash_report_dismiss", {}, "null"));
  EXPECT_TRUE(s.windows().empty() && s.status() == Status::Dismissed);
  // Windows closed by the dismiss command must not also count as close requests, which would
  // record the same answer twice.
  EXPECT_TRUE(s.count_logged("crash: a report window was closed; read as Not now") == 0);
  // Once dismissed, the report is gone for the pages: asking for it gives null, and opening a
  // preview gives no_report.
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_prompt", {}, "null"));
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_open_preview", {{"note", "x"}}, "error: no_report"));
}

void a_close_request_reads_as_not_now() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  auto app = s.shell.handle();
  // A second open only brings it forward: one handler, one line.
  app.run_on_main_thread([app] { (void)prompt::open_window(app, "crash-prompt", "prompt"); });
  s.shell.settle();
  (void)app.window("crash-prompt")->close();
  s.shell.settle();
  // close sends a close request, unlike the destroy used when the preview opens, so here the
  // status does move from Prompted to Dismissed.
  EXPECT_TRUE(s.windows().empty() && s.status() == Status::Dismissed);
  EXPECT_TRUE(s.count_logged("crash: a report window was closed; read as Not now") == 1);
}

void a_dictation_closes_both_and_idle_nothing() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_open_preview", {{"note", ""}}, "null"));
  auto app = s.shell.handle();
  // An idle state is no dictation and must leave the preview open. The event below has another
  // shape, an array holding "recording", and that one closes it.
  app.emit("state_changed", util::Json{{"state", "idle"}});
  s.shell.settle();
  EXPECT_TRUE(s.windows() == Strings{"crash-preview"} && s.status() == Status::Prompted);
  app.emit("state_changed", util::Json::array({"recording"}));
  s.shell.settle();
  EXPECT_TRUE(s.windows().empty() && s.status() == Status::Dismissed);
  EXPECT_TRUE(s.logged("crash: a dictation began; the report windows close as Not now"));
  // The dictation has its own log line; the one for a window closed by the user must not appear
  // beside it.
  EXPECT_TRUE(s.count_logged("crash: a report window was closed; read as Not now") == 0);
}

void close_leaves_the_state() {
  CrashShell s;
  s.place_report(Status::Pending);
  s.offer(false, true, true);
  // Closing this way is not an answer, so the status stays Prompted. The report is still not
  // offered again, since only a Pending one is.
  EXPECT_TRUE(s.expect("crash-prompt", "crash_report_close", {}, "null"));
  EXPECT_TRUE(s.windows().empty() && s.status() == Status::Prompted);
}

TEST(CrashPrompt, OfferedOnceWhenSetUpAndIdle) { offered_once_when_set_up_and_idle(); }
TEST(CrashPrompt, WaitsWhenNotSetUpOrDictating) { waits_when_not_set_up_or_dictating(); }
TEST(CrashPrompt, AnsweredReportsOpenNothing) { answered_reports_open_nothing(); }
TEST(CrashPrompt, PreviewOnlyFromThePrompt) { preview_only_from_the_prompt(); }
TEST(CrashPrompt, SendFromThePromptIsRefused) { send_from_the_prompt_is_refused(); }
TEST(CrashPrompt, NotNowClosesBoth) { not_now_closes_both(); }
TEST(CrashPrompt, ACloseRequestReadsAsNotNow) { a_close_request_reads_as_not_now(); }
TEST(CrashPrompt, ADictationClosesBothAndIdleNothing) { a_dictation_closes_both_and_idle_nothing(); }
TEST(CrashPrompt, CloseLeavesTheState) { close_leaves_the_state(); }

}  // namespace
}  // namespace brindor::app::commands
