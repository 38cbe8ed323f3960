// The launch's order and gates over a host that records, and the launch's choice of the two hotkeys.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/startup/launch_hotkeys.h"
#include "app/startup/launch_sequence.h"
#include "hotkey/hotkey_settings.h"
#include "util/log.h"

namespace brindor::app::startup::launch_sequence {
namespace {

// The test's own enum. The sequence never sees it and learns the build through the host's yes or
// no answers.
enum class Flavour { Release, Developer, Audit };

// The defaults describe a developer launch, set up under current terms. Each test names the facts
// it changes, so {.synthetic = true} differs from the base run in that alone.
struct Facts {
  Flavour flavour = Flavour::Developer;
  bool setup_complete = true;
  bool terms_current = true;
  bool retention_forever = false;
  bool synthetic = false;
  bool menu_fails = false;
  bool rescued = false;
};

// Answers the gates from its facts and records every call, with the arguments the sequence chose.
class RecordingHost final : public LaunchHost {
 public:
  explicit RecordingHost(Facts facts) : f_(facts) {}
  std::vector<std::string> calls;

  // The gates from here to rivozuv_pinger_wanted return plain facts and are not recorded, so calls
  // holds steps alone and does not depend on how often a gate is asked.
  bool developer_build() override { return f_.flavour == Flavour::Developer; }
  bool audit_build() override { return f_.flavour == Flavour::Audit; }
  bool meetings_allowed() override { return f_.flavour == Flavour::Developer; }
  bool synthetic_run() override { return f_.synthetic; }
  bool setup_complete() override { return f_.setup_complete; }
  bool terms_current() override { return f_.terms_current; }
  bool retention_forever() override { return f_.retention_forever; }
  // Release answers yes here and Developer answers yes to the next gate. Audit answers no to both,
  // so its launch skips 36.1 and 36.4.
  bool polls_for_updates() override { return f_.flavour == Flavour::Release; }
  bool rivozuv_pinger_wanted() override { return f_.flavour == Flavour::Developer; }

  Done require_identifier() override { return note("require_identifier"); }
  Done note_synthetic_run() override { return note("note_synthetic_run"); }
  Done spawn_quit_on_signal() override { return note("spawn_quit_on_signal"); }
  Done serve_reopen() override { return note("serve_reopen"); }
  Done wire() override { return note("wire"); }
  Done fill_terms_hooks() override { return note("fill_terms_hooks"); }
  Done set_tracer_flag() override { return note("set_tracer_flag"); }
  Done store_meetings_app() override { return note("store_meetings_app"); }
  Done sweep_meeting_trash() override { return note("sweep_meeting_trash"); }
  Done store_meeting_events_app() override { return note("store_meeting_events_app"); }
  Done init_meeting_capture() override { return note("init_meeting_capture"); }
  Done warm_account_first_name() override { return note("warm_account_first_name"); }
  Done install_hud_shadow() override { return note("install_hud_shadow"); }
  Done disable_app_nap() override { return note("disable_app_nap"); }
  Done make_hud_panel() override { return note("make_hud_panel"); }
  // The one step that answers absent. It gets a log entry with this text as its detail but leaves
  // nothing in calls.
  Done hud_native_switches() override { return absent("native surfaces"); }
  Done set_hud_anchor() override { return note("set_hud_anchor"); }
  Done start_hud_companions() override { return note("start_hud_companions"); }
  Done start_hud_twin_driver() override { return note("start_hud_twin_driver"); }
  Done start_microphone_services() override { return note("start_microphone_services"); }
  Done append_recording_hook() override { return note("append_recording_hook"); }
  Done set_recording_hotkey() override { return note("set_recording_hotkey"); }
  Done init_recording_shortcut() override { return note("init_recording_shortcut"); }
  Done set_paste_chord() override { return note("set_paste_chord"); }
  Done start_phantom_shadow() override { return note("start_phantom_shadow"); }
  Done install_event_tap() override { return note("install_event_tap"); }
  Done promote_pending_orphans() override { return note("promote_pending_orphans"); }
  // The result travels back through the reference. The sequence must hand it on to
  // offer_crash_prompt, several steps later, so this step has to run first.
  Done adopt_mirror_leftovers(bool& rescued) override {
    rescued = f_.rescued;
    return note("adopt_mirror_leftovers");
  }
  Done sweep_recovery_stores() override { return note("sweep_recovery_stores"); }
  Done complete_held_deletes() override { return note("complete_held_deletes"); }
  // The argument becomes part of the recorded text, so a test can check which value the sequence
  // worked out as well as that the call was made.
  Done sweep_history_trash(bool limited) override {
    return note(std::string("sweep_history_trash limited=") + (limited ? "1" : "0"));
  }
  // Records both arguments, for example "offer_crash_prompt rescued=1 offered=0" for a rescued
  // recording in a launch that is not set up.
  Done offer_crash_prompt(bool rescued, bool set_up_and_current) override {
    return note(std::string("offer_crash_prompt rescued=") + (rescued ? "1" : "0") +
                " offered=" + (set_up_and_current ? "1" : "0"));
  }
  Done store_app_version() override { return note("store_app_version"); }
  Done run_telemetry_pass() override { return note("run_telemetry_pass"); }
  Done spawn_outbox_pass() override { return note("spawn_outbox_pass"); }
  Done enforce_archive_retention() override { return note("enforce_archive_retention"); }
  // The one step whose type lets it fail. The call is noted before the failure is returned, so a
  // failed launch still ends with build_menu in calls.
  std::expected<Done, std::string> build_menu() override {
    (void)note("build_menu");
    if (f_.menu_fails) return std::unexpected(std::string("tray: no status item"));
    return ran();
  }
  Done log_ready(bool setup_complete) override {
    return note(std::string("log_ready setup=") + (setup_complete ? "1" : "0"));
  }
  Done hide_hud() override { return note("hide_hud"); }
  Done supervise_sidecar() override { return note("supervise_sidecar"); }
  Done retire_cloud_option() override { return note("retire_cloud_option"); }
  Done open_dictionary() override { return note("open_dictionary"); }
  Done start_bundled_model() override { return note("start_bundled_model"); }
  Done open_setup_for_onboarding() override { return note("open_setup_for_onboarding"); }
  Done settle_setup_window(bool terms_current) override {
    return note(std::string("settle_setup_window terms=") + (terms_current ? "1" : "0"));
  }
  Done start_sidecar() override { return note("start_sidecar"); }
  Done open_audit_tab() override { return note("open_audit_tab"); }
  Done spawn_update_pinger() override { return note("spawn_update_pinger"); }
  Done spawn_degraded_watcher() override { return note("spawn_degraded_watcher"); }
  Done maybe_spawn_trace_test() override { return note("maybe_spawn_trace_test"); }
  Done spawn_vocabulary_pinger() override { return note("spawn_vocabulary_pinger"); }
  Done start_scripted_run() override { return note("start_scripted_run"); }

 private:
  // Shared by the steps that simply succeed: the call is appended first, so the order of calls is
  // the order of execution.
  Done note(std::string call) {
    calls.push_back(std::move(call));
    return ran();
  }
  Facts f_;
};

// Every entry of a developer launch, set up under the current terms, in order.
const std::vector<std::pair<std::string, std::string>> kSteps{
    {"1", "bundle identifier"},  {"2", "synthetic run"},       {"3", "quit on signal"},
    {"reopen", "serve reopen"},  {"wire", "wiring"},           {"4", "terms hooks"},
    {"5", "tracer flag"},        {"6.1", "meetings app"},      {"6.2", "meeting trash sweep"},
    {"6.3", "meeting events app"}, {"6.4", "meeting capture init"}, {"7", "account first name"},
    {"8", "hud shadow"},         {"9", "app nap"},             {"10", "hud panel"},
    {"11", "hud native switches"}, {"12", "hud anchor"},       {"13", "hud companions"},
    {"13", "hud twin driver"},   {"14", "microphone services"}, {"14.4", "recording hook"},
    {"15", "recording hotkey"},  {"16", "recording shortcut init"}, {"17", "paste chord"},
    {"18", "phantom shadow"},    {"19", "event tap"},          {"20.1", "pending orphans"},
    {"20.2", "mirror leftovers"}, {"20.3", "recovery stores"}, {"20.4", "held deletes"},
    {"21", "history trash"},     {"22", "crash prompt"},       {"23", "app version"},
    {"24", "telemetry pass"},    {"25", "outbox pass"},        {"26", "archive retention"},
    {"27", "menu"},              {"28", "ready line"},         {"29", "hide hud"},
    {"30", "sidecar supervision"}, {"31", "cloud retirement"}, {"32", "dictionary"},
    {"33", "bundled model"},     {"34", "setup window"},       {"34", "sidecar start"},
    {"35", "audit tab"},         {"36.1", "update pinger"},    {"36.2", "degraded watcher"},
    {"36.3", "trace test"},      {"36.4", "vocabulary pinger"}, {"scripted", "scripted run"},
};

// Two views of one launch: log is what the sequence wrote about its steps, skipped and absent ones
// included, and calls is what reached the host.
struct Run {
  std::vector<Entry> log;
  std::vector<std::string> calls;
  std::expected<void, std::string> result;
};

// A fresh host and log for each run, so nothing carries over between cases. Both are copied out
// before they go out of scope.
Run run_with(Facts facts) {
  RecordingHost host(facts);
  CallLog log;
  Run out;
  out.result = run(host, log);
  out.log = log.entries();
  out.calls = host.calls;
  return out;
}

// Joins number and name because numbers repeat: "34" covers both the setup window and the sidecar
// start, and one can be skipped without the other.
std::set<std::string> skipped_of(const std::vector<Entry>& log) {
  std::set<std::string> out;
  for (const auto& e : log) {
    if (e.outcome == Outcome::Skipped) out.insert(e.number + " " + e.name);
  }
  return out;
}

// Matches the whole text, so a step recorded with arguments must be asked for with them, as in
// "log_ready setup=1".
bool called(const Run& r, std::string_view call) {
  return std::find(r.calls.begin(), r.calls.end(), call) != r.calls.end();
}

TEST(LaunchSequence, RunsEveryStepInOrderAndMarksTheAbsentOnes) {
  const auto r = run_with({});
  ASSERT_TRUE(r.result.has_value());
  // The sizes must match before the loop indexes both lists. They do although the developer run
  // skips 36.1, because a skipped step still gets its entry.
  ASSERT_EQ(r.log.size(), kSteps.size());
  for (size_t i = 0; i < kSteps.size(); ++i) {
    EXPECT_EQ(r.log[i].number, kSteps[i].first) << i;
    EXPECT_EQ(r.log[i].name, kSteps[i].second) << i;
  }
  // Looking up by number is enough here, as "11" occurs once in the table.
  const auto native = std::find_if(r.log.begin(), r.log.end(), [](const Entry& e) { return e.number == "11"; });
  EXPECT_EQ(native->outcome, Outcome::Absent);
  EXPECT_EQ(native->detail, "native surfaces");
  // The scripted run has to come last, after everything it might drive has been started.
  EXPECT_EQ(r.log.back().number, "scripted");
}

// The skipped entries of each flavour and gate; every other entry runs.
TEST(LaunchSequence, GatesSkipTheirSteps) {
  // The four meeting steps share one gate, meetings_allowed, which is false for both Release and
  // Audit.
  const std::set<std::string> meetings{"6.1 meetings app", "6.2 meeting trash sweep", "6.3 meeting events app",
                                       "6.4 meeting capture init"};
  // Takes the set by value, so adding a case's own steps leaves the shared meetings set unchanged.
  auto with = [](std::set<std::string> a, std::initializer_list<std::string> more) {
    a.insert(more.begin(), more.end());
    return a;
  };
  struct Case {
    std::string name;
    Facts facts;
    std::set<std::string> skipped;
  };
  // Every developer case skips 36.1, as that flavour does not poll for updates. Incomplete setup
  // also skips the sidecar start and the audit tab. Stale terms skip the audit tab but still start
  // the sidecar.
  const std::vector<Case> cases{
      {"developer, set up, current", {}, {"36.1 update pinger"}},
      {"release", {.flavour = Flavour::Release}, with(meetings, {"36.3 trace test", "36.4 vocabulary pinger"})},
      {"audit",
       {.flavour = Flavour::Audit},
       with(meetings, {"14 microphone services", "14.4 recording hook", "36.1 update pinger",
                       "36.2 degraded watcher", "36.3 trace test", "36.4 vocabulary pinger"})},
      {"setup incomplete", {.setup_complete = false}, {"34 sidecar start", "35 audit tab", "36.1 update pinger"}},
      {"terms stale", {.terms_current = false}, {"35 audit tab", "36.1 update pinger"}},
      {"kept for ever", {.retention_forever = true}, {"26 archive retention", "36.1 update pinger"}},
      {"synthetic run", {.synthetic = true}, {"24 telemetry pass", "36.1 update pinger"}},
  };
  for (const auto& c : cases) {
    const auto r = run_with(c.facts);
    ASSERT_TRUE(r.result.has_value()) << c.name;
    // Gating must not shorten the log: a step missing from it would otherwise look the same as one
    // that ran.
    EXPECT_EQ(r.log.size(), kSteps.size()) << c.name;
    EXPECT_EQ(skipped_of(r.log), c.skipped) << c.name;
  }
}

TEST(LaunchSequence, TheFirstRunGateStartsTheSidecarOnlyWhenSetUp) {
  struct Case {
    Facts facts;
    std::vector<std::string> expected;  // the gate's calls, in order
  };
  // Without setup the launch opens onboarding and starts no sidecar. With setup it settles the
  // window first and then starts the sidecar, whether or not the terms are current, and passes
  // that fact along.
  const std::vector<Case> cases{
      {{.setup_complete = false}, {"open_setup_for_onboarding"}},
      {{.terms_current = true}, {"settle_setup_window terms=1", "start_sidecar"}},
      {{.terms_current = false}, {"settle_setup_window terms=0", "start_sidecar"}},
  };
  for (const auto& c : cases) {
    const auto r = run_with(c.facts);
    std::vector<std::string> gate;
    for (const auto& call : r.calls) {
      // Prefixes are used because the settle call carries its argument: "settle_setup_window
      // terms=0" and "terms=1" must both be picked up.
      if (call.starts_with("open_setup") || call.starts_with("settle_setup") || call == "start_sidecar") {
        gate.push_back(call);
      }
    }
    EXPECT_EQ(gate, c.expected);
    // The audit tab needs both facts, so of the three cases it opens in the second alone.
    EXPECT_EQ(called(r, "open_audit_tab"), c.facts.setup_complete && c.facts.terms_current);
    EXPECT_TRUE(called(r, std::string("log_ready setup=") + (c.facts.setup_complete ? "1" : "0")));
  }
}

TEST(LaunchSequence, TheSweepsResultsAndTheSetupFactsReachTheCrashPromptAndTheTrash) {
  // The host reports the rescue from the mirror leftovers step, and the 1 must reach the prompt
  // unchanged.
  EXPECT_TRUE(called(run_with({.rescued = true}), "offer_crash_prompt rescued=1 offered=1"));
  // Either fact being false is enough for offered=0. This run has stale terms and the next has
  // incomplete setup.
  EXPECT_TRUE(called(run_with({.terms_current = false}), "offer_crash_prompt rescued=0 offered=0"));
  EXPECT_TRUE(called(run_with({.setup_complete = false}), "offer_crash_prompt rescued=0 offered=0"));
  // The trash limit is the opposite of keeping history for ever: retention_forever false gives
  // limited=1, and true gives limited=0.
  EXPECT_TRUE(called(run_with({}), "sweep_history_trash limited=1"));
  EXPECT_TRUE(called(run_with({.retention_forever = true}), "sweep_history_trash limited=0"));
}

// A menu that cannot be built ends the launch at its step with its error.
TEST(LaunchSequence, AMenuFailureEndsTheLaunch) {
  const auto r = run_with({.menu_fails = true});
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), "tray: no status item");
  // As the last recorded call, build_menu shows that none of the later steps, such as the ready
  // line or the sidecar, was tried.
  EXPECT_EQ(r.calls.back(), "build_menu");
  EXPECT_EQ(r.log.back().number, "27");
  // The caller gets the bare error, while the log entry puts "failed: " before the same text.
  EXPECT_EQ(r.log.back().detail, "failed: tray: no status item");
}

TEST(LaunchSequence, AnAbsentStepIsLogged) {
  auto log = std::make_shared<util::log::CaptureSink>();
  // The sink must be in place before the run, because the line is written while the sequence goes
  // through its steps.
  util::log::install({log});
  (void)run_with({});
  EXPECT_TRUE(log->contains("launch: step 11 (hud native switches) not built: native surfaces"));
}

}  // namespace
}  // namespace brindor::app::startup::launch_sequence

namespace brindor::app::startup::launch_hotkeys {
namespace {

TEST(LaunchHotkeys, ARecordingHotkeyThatDoesNotParseFallsBackToTheDefault) {
  // A saved value that parses is kept without its outer spaces and gives no warning.
  const auto kept = choose_recording_hotkey("  Control+Option+Space  ", "OptionDouble");
  EXPECT_EQ(kept.text, "Control+Option+Space");
  EXPECT_FALSE(kept.warning);
  const auto fallback = choose_recording_hotkey("K", "OptionDouble");
  EXPECT_EQ(fallback.text, "OptionDouble");
  // Text and binding must fall back together, or the program would show one hotkey and listen for
  // another.
  EXPECT_EQ(fallback.binding, *hotkey::parse_hotkey("OptionDouble"));
  ASSERT_TRUE(fallback.warning);
  // The start and end of the warning are checked separately, since the parser's own reason stands
  // between them.
  EXPECT_TRUE(fallback.warning->starts_with("saved hotkey \"K\" did not parse: ")) << *fallback.warning;
  EXPECT_TRUE(fallback.warning->ends_with("; falling back to OptionDouble")) << *fallback.warning;
}

TEST(LaunchHotkeys, APasteChordFallsBackToTheDefaultOrStaysUnbound) {
  struct Case {
    std::string saved;
    std::string recording;
    // Empty means that no chord is bound at all, not that the default applies.
    std::optional<std::string> bound;  // the chord in force
    std::vector<std::string> warning_starts;
  };
  // The third case saves the recording chord itself, so the default takes over with one warning.
  // In the fourth, the empty value already means the default, which equals the recording chord.
  // The first check fails, the fallback to the same default fails too, and the result is two
  // warnings and no binding.
  const std::vector<Case> cases{
      {"", "OptionDouble", "Control+Cmd+KeyV", {}},
      {"  Control+Option+KeyP ", "OptionDouble", "Control+Option+KeyP", {}},
      {"Control+Option+Space", "Control+Option+Space", "Control+Cmd+KeyV",
       {"saved paste hotkey \"Control+Option+Space\" did not validate: "}},
      {"", "Control+Cmd+KeyV", std::nullopt,
       {"saved paste hotkey \"Control+Cmd+KeyV\" did not validate: ",
        "paste hotkey left unbound: default \"Control+Cmd+KeyV\" also failed against recording \"Control+Cmd+KeyV\": "}},
  };
  for (const auto& c : cases) {
    const auto choice = choose_paste_chord(c.saved, c.recording);
    if (c.bound) {
      ASSERT_TRUE(choice.binding) << c.saved;
      EXPECT_EQ(*choice.binding, *hotkey::parse_hotkey(*c.bound)) << c.saved;
    } else {
      EXPECT_FALSE(choice.binding) << c.saved;
    }
    // Stops here on a wrong count, because the loop indexes warnings by the expected size.
    ASSERT_EQ(choice.warnings.size(), c.warning_starts.size()) << c.saved;
    for (size_t i = 0; i < c.warning_starts.size(); ++i) {
      EXPECT_TRUE(choice.warnings[i].starts_with(c.warning_starts[i])) << choice.warnings[i];
    }
    // One warning means that the fallback worked, so it must name the chord now in force. With
    // two, the fallback failed as well, and the second warning says so.
    if (choice.warnings.size() == 1) {
      EXPECT_TRUE(choice.warnings[0].ends_with("; falling back to Control+Cmd+KeyV"));
    }
  }
}

}  // namespace
}  // namespace brindor::app::startup::launch_hotkeys
