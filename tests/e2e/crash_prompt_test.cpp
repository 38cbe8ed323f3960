/*
 * Crashes the developer build and checks what its following launches offer the user. Each test
 * keeps one temporary home across several launches, because the crash record, the dismissal and
 * the client log must carry over from one process to the next. The first test kills the program
 * from outside, then reads and dismisses the prompt in a scripted run and expects a third launch
 * to stay silent. The second makes the program panic by itself through a trigger file and expects
 * the next launch to classify the crash. Results are read from the script log, the client log and
 * the files under the data folder.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A developer build's home set up under the current terms, whose runs use the stand-in sidecar.
struct CrashHome : ScriptedHome {
  CrashHome() {
    finish_setup(false);
    // The prompt is offered to a user set up under the current terms.
    write_file(data / "terms.toml", "version = \"2026-11-20-1\"\naccepted_at = \"2026-11-21T10:00:00Z\"\n");
  }
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", home.path().string()}, {"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH}};
  }
  // Each launch gets its own scratch subfolder by name, while the home stays the same for all of
  // them.
  RunningApp start(const std::string& name) const { return start_app(flavour, env(), scratch.path() / name); }
  ScriptRun script(const std::string& name, const std::string& steps) const {
    return run_script(*this, name, steps, {{"MERLOW_INFERENCE_BIN", SIDECAR_STUB_PATH}}, 60s);
  }
};

// Counts matches, overlapping ones included, since the search moves on by one character: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Killed by SIGSEGV, started again with setup complete under the current terms: the prompt is offered
// once, the page's Not now dismisses it on disk, and the next launch offers
// nothing.
TEST(CrashPromptEndToEnd, ACrashIsOfferedOnceAndNotNowDismissesIt) {
  const CrashHome at;
  const auto& data = at.data;
  const auto& logs = at.logs;
  // True once the sidecar's own log says it is listening, which shows that the program got far
  // enough to start it.
  const auto started = [&] { return read_file(logs / "inference.log").find("stub listening") != std::string::npos; };

  auto first = at.start("first");
  ASSERT_TRUE(eventually(started, 30s)) << read_file(logs / "client.log");
  // The signal goes to the process group, not only to the program. The wait that follows makes
  // sure the process has ended before the same home is used again.
  first.child.signal_group(SIGSEGV);
  first.child.wait();
  fs::remove(logs / "inference.log");

  // The prompt is asked for on both sides of the dismissal: the first answer must carry a report,
  // the second must be null. Both replies are then looked for in the same log.
  const auto second = at.script("second",
                                "invoke_as crash-prompt crash_report_prompt\n"
                                "invoke_as crash-prompt crash_report_dismiss\n"
                                "invoke_as crash-prompt crash_report_prompt\n"
                                "quit 0\n");
  ASSERT_TRUE(second.status) << "the run did not end";
  const std::string steps = second.log();
  const std::string client = read_file(logs / "client.log");
  EXPECT_EQ(second.status->code, 0) << steps << client;
  EXPECT_EQ(count(client, "crash: opening the report dialog for "), 1u) << client;
  EXPECT_NE(steps.find(R"(invoke crash_report_prompt ok {"short_id":")"), std::string::npos) << steps;
  EXPECT_NE(steps.find(R"("closes":1,"recording_rescued":false})"), std::string::npos) << steps;
  EXPECT_NE(steps.find("invoke crash_report_dismiss ok null"), std::string::npos) << steps;
  EXPECT_NE(steps.find("invoke crash_report_prompt ok null"), std::string::npos) << steps;
  // The dismissal has to reach the disk, since the next launch is a new process and can learn of
  // it only from there.
  const auto state = read_file(data / "crash" / "report-state.json");
  EXPECT_NE(state.find("\"status\": \"dismissed\""), std::string::npos) << state;

  auto third = at.start("third");
  ASSERT_TRUE(eventually(started, 30s)) << read_file(logs / "client.log");
  ASSERT_TRUE(third.child.signal(SIGTERM));
  EXPECT_TRUE(third.child.wait_for(scaled(30s)));
  // The client log still holds the second launch's entry, so the total must stay at 1; a prompt
  // offered by the third launch would make it 2.
  EXPECT_EQ(count(read_file(logs / "client.log"), "crash: opening the report dialog for "), 1u);
}

// A developer's trigger file makes the next developer launch panic where it
// says, once; the launch after it classifies the crash and offers the report.
TEST(CrashPromptEndToEnd, ADevPanicTriggerCrashesTheLaunchAndTheNextOffersTheReport) {
  struct Case {
    std::string_view trigger;
    std::string_view line;
  };
  const Case cases[] = {{"dev-panic-main", "crash: dev panic test on the main thread"},
                        {"dev-panic-background", "crash: dev panic test on a background thread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trigger));
    // A new home for each case, so the counts of 1 below are not raised by the other trigger's
    // crash.
    const CrashHome at;
    const auto& data = at.data;
    const auto& logs = at.logs;
    // The file is empty: its presence under this name is the trigger, and it must be there before
    // the launch.
    write_file(data / "crash" / std::string(c.trigger), "");

    auto first = at.start("first");
    auto ended = first.child.wait_for(scaled(60s));
    ASSERT_TRUE(ended) << "the triggered launch did not end\n" << read_file(logs / "client.log");
    // The panic has to end the process by abort; an ordinary exit, whatever its code, does not
    // count.
    EXPECT_EQ(ended->signal, SIGABRT) << read_file(logs / "client.log");
    // If the file were still there, the launch below would panic as well and never get to offer
    // the report.
    EXPECT_FALSE(fs::exists(data / "crash" / std::string(c.trigger))) << "the trigger is used once";
    EXPECT_NE(read_file(logs / "client.log").find(c.line), std::string::npos) << read_file(logs / "client.log");

    const auto second = at.script("second", "invoke_as crash-prompt crash_report_prompt\nquit 0\n");
    ASSERT_TRUE(second.status) << "the next launch did not end";
    const std::string client = read_file(logs / "client.log");
    EXPECT_EQ(second.status->code, 0) << client;
    // Unlike the SIGSEGV test, this one also checks the classification: the session must be
    // recorded as ended by a panic, once, and lead to a single dialog.
    EXPECT_EQ(count(client, "crash: the last session ended as CrashWithPanic"), 1u) << client;
    EXPECT_EQ(count(client, "crash: opening the report dialog for "), 1u) << client;
    const std::string steps = second.log();
    EXPECT_NE(steps.find(R"(invoke crash_report_prompt ok {"short_id":")"), std::string::npos) << steps;
  }
}

}  // namespace
}  // namespace brindor::testing
