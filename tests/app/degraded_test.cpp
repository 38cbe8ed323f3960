// The degraded state: its precedence over scripted permission, tap and
// override inputs, the watcher's timing tick by tick, the menu-bar row, and
// the two commands in a developer, a production and an audit build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/degraded.h"
#include "app/tray/tray_rows.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "platform/sim/sim_status_menu.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "telemetry/worker.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::degraded {
namespace {

// Stands in for the permission and tap queries. Its fields are public so that a test can change
// them between two ticks, and the state under test shares the same object through a shared_ptr.
class ScriptedReads final : public Reads {
 public:
  // The defaults describe a process with its permissions granted and no tap installed yet, which
  // counts as healthy. Tests change only what they are about.
  bool trusted = true;
  TapView taps[2];
  MicAuthorization mic = MicAuthorization::Authorized;
  bool state_changed = false;

  bool accessibility_trusted() override { return trusted; }
  TapView tap(size_t index) override { return taps[index]; }
  MicAuthorization microphone() override { return mic; }
  // Reading the flag also lowers it, so one raised change causes one early computation and not one
  // on every later tick.
  bool take_tap_state_changed() override { return std::exchange(state_changed, false); }
};

// One row of inputs and the expected answer. An empty Kind means healthy, and an empty
// override_kind means that no override is set.
struct PrecedenceCase {
  std::string name;
  bool trusted;
  TapView hotkey;
  TapView click;
  MicAuthorization mic;
  std::optional<std::string> override_kind;
  Kind want;
};

// A working tap: port and run loop present, with no bar, no refusal and no ended install. Rows
// about one defect add it to these two flags.
constexpr TapView kHealthyTap{.has_port = true, .has_run_loop = true};

class Precedence : public ::testing::TestWithParam<PrecedenceCase> {};

// Each row gets a new state and calls compute() directly, without a watcher, so only the ranking
// of the inputs is tested and not the timing.
TEST_P(Precedence, AnswersTheFirstKindThatHolds) {
  const auto& c = GetParam();
  auto reads = std::make_shared<ScriptedReads>();
  reads->trusted = c.trusted;
  reads->taps[kHotkeyTap] = c.hotkey;
  reads->taps[kClickTap] = c.click;
  reads->mic = c.mic;
  DegradedState state(reads);
  // Asserted because a refused override would leave compute() answering from the reads alone, and
  // the row would test something else.
  ASSERT_TRUE(state.set_override(c.override_kind).has_value());
  EXPECT_EQ(state.compute(), c.want);
}

const auto M = MicAuthorization::Authorized;
const auto kDenied = MicAuthorization::Denied;

// Rows with two causes fix the ranking: an override beats lost trust and an ended install, lost
// trust beats a denied microphone, a refusal beats a relaunch bar, and an ended install beats a
// denied microphone. The port matters too: an accessibility bar counts on a tap with a port but
// not on one without, and a refused tap that has a run loop but no port asks for a restart, not
// kHotkeyRefused.
INSTANTIATE_TEST_SUITE_P(
    Table, Precedence,
    ::testing::Values(
        PrecedenceCase{"healthy", true, kHealthyTap, kHealthyTap, M, std::nullopt, std::nullopt},
        PrecedenceCase{"no_taps_yet", true, {}, {}, MicAuthorization::NotDetermined, std::nullopt, std::nullopt},
        PrecedenceCase{"untrusted_and_mic_denied", false, kHealthyTap, kHealthyTap, kDenied, std::nullopt,
                       kAccessibility},
        PrecedenceCase{"click_tap_bar_with_port", true, kHealthyTap,
                       {.has_port = true, .has_run_loop = true, .accessibility_bar = true}, M, std::nullopt,
                       kAccessibility},
        PrecedenceCase{"bar_without_port_is_not_accessibility", true,
                       {.has_port = false, .has_run_loop = false, .accessibility_bar = true}, {}, M, std::nullopt,
                       std::nullopt},
        PrecedenceCase{"refused_beats_relaunch", true,
                       {.has_port = true, .has_run_loop = true, .refused = true, .relaunch_bar = true}, {}, M,
                       std::nullopt, kHotkeyRefused},
        PrecedenceCase{"refused_without_port_is_relaunch", true,
                       {.has_port = false, .has_run_loop = true, .refused = true}, {}, M, std::nullopt,
                       kAccessibilityRestart},
        PrecedenceCase{"install_ended", true, {.install_ended = true}, {}, kDenied, std::nullopt,
                       kAccessibilityRestart},
        PrecedenceCase{"relaunch_bar", true, {.has_port = true, .has_run_loop = true, .relaunch_bar = true}, {}, M,
                       std::nullopt, kAccessibilityRestart},
        PrecedenceCase{"mic_denied", true, kHealthyTap, {}, kDenied, std::nullopt, kMicrophone},
        PrecedenceCase{"mic_restricted", true, kHealthyTap, {}, MicAuthorization::Restricted, std::nullopt,
                       kMicrophone},
        PrecedenceCase{"override_beats_everything", false, {.install_ended = true}, {}, kDenied,
                       std::string("microphone"), kMicrophone},
        PrecedenceCase{"override_on_a_healthy_process", true, kHealthyTap, {}, M, std::string("hotkey_refused"),
                       kHotkeyRefused}),
    [](const auto& info) { return info.param.name; });

TEST(DegradedOverride, AnUnknownWordKeepsThePreviousOverride) {
  auto reads = std::make_shared<ScriptedReads>();
  DegradedState state(reads);
  ASSERT_TRUE(state.set_override(std::string("accessibility")).has_value());
  // take_recheck() hands the flag over once. Taking it here is what gives the later EXPECT_FALSE
  // its meaning: the rejected word must not have raised it again.
  EXPECT_TRUE(state.take_recheck());
  auto refused = state.set_override(std::string("bluetooth"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown degraded kind: bluetooth");
  EXPECT_FALSE(state.take_recheck());
  // The rejected word changed nothing, so the earlier "accessibility" override still decides
  // although the reads are healthy.
  EXPECT_EQ(state.compute(), kAccessibility);
  // nullopt lifts the override, and the answer comes from the scripted reads again, which are
  // healthy by default.
  ASSERT_TRUE(state.set_override(std::nullopt).has_value());
  EXPECT_EQ(state.compute(), std::nullopt);
}

// Records what the watcher reports, stamped with the tick that the test last set. changed() gets
// the published kinds, while evaluated() marks each computation, including those that publish
// nothing.
class RecordingPublisher final : public Publisher {
 public:
  void changed(Kind kind) override { published.emplace_back(tick, kind); }
  void evaluated(Reads&) override { evaluations.push_back(tick); }
  int tick = 0;
  std::vector<std::pair<int, Kind>> published;
  std::vector<int> evaluations;
};

// At a tick, what the test changes before the watcher's tick runs.
struct Step {
  // The tick, counted from 0, before which the change is made.
  int at;
  std::function<void(ScriptedReads&, DegradedState&)> change;
};

struct TimingCase {
  std::string name;
  std::vector<Step> steps;
  // The last tick to run, inclusive: 29 means thirty ticks, 0 to 29.
  int ticks;
  std::vector<std::pair<int, Kind>> want;  // (tick, published kind)
};

class Timing : public ::testing::TestWithParam<TimingCase> {};

// Tick 0 is the watcher's first run; each later tick is one second.
TEST_P(Timing, PublishesAtTheExpectedTicks) {
  const auto& c = GetParam();
  auto reads = std::make_shared<ScriptedReads>();
  // The tap needs its port from the start: the row that sets refused on it expects kHotkeyRefused,
  // and without a port the answer would be a different kind.
  reads->taps[kHotkeyTap] = kHealthyTap;
  DegradedState state(reads);
  RecordingPublisher publisher;
  Watcher watcher(state, publisher);
  for (int t = 0; t <= c.ticks; ++t) {
    // Changes come before the tick of the same number, so a microphone denied at 0 can be
    // published at 0.
    for (const auto& step : c.steps) {
      if (step.at == t) step.change(*reads, state);
    }
    // Set before watcher.tick(), because the publisher stamps its records during that call.
    publisher.tick = t;
    watcher.tick();
  }
  // The whole list is compared, so a repeated or extra publication fails as surely as a missing or
  // late one.
  EXPECT_EQ(publisher.published, c.want);
}

// Nothing changes over 66 ticks, so nothing is published, yet evaluated() is still called at each
// computation. A healthy watcher computes at 0, 30 and 60, and the run ends at 65, before the next
// one is due.
TEST(DegradedWatcher, EveryComputationHandsOverThePermissionStates) {
  auto reads = std::make_shared<ScriptedReads>();
  reads->taps[kHotkeyTap] = kHealthyTap;
  DegradedState state(reads);
  RecordingPublisher publisher;
  Watcher watcher(state, publisher);
  for (int t = 0; t <= 65; ++t) {
    publisher.tick = t;
    watcher.tick();
  }
  EXPECT_EQ(publisher.evaluations, (std::vector<int>{0, 30, 60}));
}

// An undetermined microphone maps to an empty optional and not to false, so "not asked yet" stays
// apart from "refused". Denied and Restricted both map to false.
TEST(DegradedWatcher, PermissionStatesOfTheReads) {
  struct Case {
    MicAuthorization mic;
    bool trusted;
    bool tap_refused;
    std::optional<bool> want_mic;
    bool want_tap;
  };
  for (const auto& c : {Case{MicAuthorization::Authorized, true, false, true, true},
                        Case{MicAuthorization::NotDetermined, true, false, std::nullopt, true},
                        Case{MicAuthorization::Denied, false, true, false, false},
                        Case{MicAuthorization::Restricted, true, false, false, true}}) {
    ScriptedReads reads;
    reads.mic = c.mic;
    reads.trusted = c.trusted;
    reads.taps[kHotkeyTap] = kHealthyTap;
    // Set after the healthy tap is copied in, so the refusal alone turns event_tap_ok false while
    // the port is still there.
    reads.taps[kHotkeyTap].refused = c.tap_refused;
    const auto states = permission_states(reads);
    EXPECT_EQ(states.microphone, c.want_mic);
    EXPECT_EQ(states.accessibility, c.trusted);
    EXPECT_EQ(states.event_tap_ok, c.want_tap);
  }
}

// Changes the permission and raises no flag, so the watcher finds out only at its next scheduled
// computation.
auto deny_mic = [](ScriptedReads& r, DegradedState&) { r.mic = MicAuthorization::Denied; };
auto allow_mic = [](ScriptedReads& r, DegradedState&) { r.mic = MicAuthorization::Authorized; };

// The rows separate the two intervals from the flags that cut them short. In the restored row the
// degraded watcher computes at 0, 4 and 8, so a microphone allowed at 5 is published at 8. In the
// recheck row the denial at 3 goes unseen until raise_recheck() at 5. The last row stops at 29,
// one tick before the healthy interval would reveal the change.
INSTANTIATE_TEST_SUITE_P(
    Table, Timing,
    ::testing::Values(
        TimingCase{"healthy_start_publishes_nothing", {}, 65, {}},
        TimingCase{"degraded_start_publishes_at_once", {{0, deny_mic}}, 3, {{0, kMicrophone}}},
        // Healthy: looks again 30 s after the last computation.
        TimingCase{"revoked_mic_seen_within_30s", {{1, deny_mic}}, 40, {{30, kMicrophone}}},
        // Degraded: every 4 s.
        TimingCase{"restored_mic_seen_within_4s", {{0, deny_mic}, {5, allow_mic}}, 12,
                   {{0, kMicrophone}, {8, std::nullopt}}},
        TimingCase{"override_seen_at_the_next_tick",
                   {{7, [](ScriptedReads&, DegradedState& s) { (void)s.set_override(std::string("microphone")); }}},
                   8,
                   {{7, kMicrophone}}},
        TimingCase{"tap_state_flag_seen_at_the_next_tick",
                   {{10,
                     [](ScriptedReads& r, DegradedState&) {
                       // The tap keeps its port, so the refusal reads as kHotkeyRefused.
                       r.taps[kHotkeyTap].refused = true;
                       // Without this flag the healthy watcher would not compute again until tick
                       // 30. With it the refusal is published at 10.
                       r.state_changed = true;
                     }}},
                   12,
                   {{10, kHotkeyRefused}}},
        TimingCase{"reopen_recheck_seen_at_the_next_tick",
                   {{3, deny_mic}, {5, [](ScriptedReads&, DegradedState& s) { s.raise_recheck(); }}},
                   6,
                   {{5, kMicrophone}}},
        TimingCase{"a_change_without_a_flag_waits_for_the_limit", {{2, deny_mic}}, 29, {}}),
    [](const auto& info) { return info.param.name; });

// The port decides and the run loop does not: a port without a run loop is healthy, a run loop
// without a port is not. With both present, an ended install, a relaunch bar or a refusal is each
// enough to make the tap unhealthy.
TEST(DegradedSnapshot, TheHotkeyTapIsHealthyOnlyWithItsPortAndNoBarOrRefusal) {
  const std::vector<std::pair<TapView, bool>> cases = {
      {kHealthyTap, true},
      {{.has_port = true, .has_run_loop = false}, true},
      {{.has_port = false, .has_run_loop = true}, false},
      {{}, false},
      {{.has_port = true, .has_run_loop = true, .install_ended = true}, false},
      {{.has_port = true, .has_run_loop = true, .relaunch_bar = true}, false},
      {{.has_port = true, .has_run_loop = true, .refused = true}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(hotkey_tap_ok(cases[i].first), cases[i].second) << "case " << i;
}

TEST(TrayDegradedRow, InsertsAtTheTopRelabelsAndRemoves) {
  platform::sim::SimStatusMenu menu;
  // A row is already in the menu, so the checks can show that the degraded row goes above it and
  // leaves it in place when removed.
  ASSERT_TRUE(menu.insert_item(tray::kInferenceRow, 0, tray::kTranscriptionReady).has_value());
  tray::DegradedRow row;
  row.update(kMicrophone);  // before registration: nothing
  EXPECT_EQ(menu.rows().size(), 1u);
  row.register_menu(menu);
  // The same kind as before registration. The earlier call must not have been remembered as shown,
  // or this one would see no change and insert nothing.
  row.update(kMicrophone);
  using Row = platform::sim::SimStatusMenu::Row;
  EXPECT_EQ(menu.rows(), (std::vector<Row>{{std::string(tray::kDegradedRow), "Dictation off: permission needed"},
                                           {std::string(tray::kInferenceRow), "Transcription: Ready ✓"}}));
  // A second kind changes the text of the row already there, and the next update, with nullopt,
  // takes that one row out.
  row.update(kHotkeyRefused);
  EXPECT_EQ(menu.rows().front().text, "Dictation off: the hotkey stopped");
  row.update(std::nullopt);
  EXPECT_EQ(menu.rows().size(), 1u);
}

// A change counts as done only when the menu accepted it. After a failure, the same update again
// has to retry and not be skipped as already shown.
TEST(TrayDegradedRow, AFailedChangeIsLoggedAndTriedAgain) {
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  platform::sim::SimStatusMenu menu;
  tray::DegradedRow row;
  row.register_menu(menu);
  // Scripts a failure for the next insert only, so the second update below succeeds without any
  // reset.
  menu.fail_next(platform::sim::SimStatusMenu::Call::Insert);
  row.update(kAccessibility);
  EXPECT_TRUE(menu.rows().empty());
  EXPECT_TRUE(log->contains("tray degraded insert: scripted failure"));
  row.update(kAccessibility);
  ASSERT_EQ(menu.rows().size(), 1u);
  // The same rule for removal: the row is still in the menu after the failure, and the second
  // nullopt removes it.
  menu.fail_next(platform::sim::SimStatusMenu::Call::Remove);
  row.update(std::nullopt);
  EXPECT_TRUE(log->contains("tray degraded remove: scripted failure"));
  row.update(std::nullopt);
  EXPECT_TRUE(menu.rows().empty());
  util::log::install({});
}

// The starting flag follows the last status shown and does not depend on a menu: it is set before
// one is registered and cleared by "running". Labels change only once register_menu() has been
// called.
TEST(TrayInferenceRow, ShowsTheStatusTextAndTheStartingFlag) {
  platform::sim::SimStatusMenu menu;
  tray::InferenceRow row;
  row.show("starting");  // no menu yet: only the flag
  EXPECT_TRUE(row.starting());
  row.register_menu(menu);
  row.show("starting");
  EXPECT_EQ(menu.label(tray::kInferenceRow), "Transcription: Starting…");
  row.show("running");
  EXPECT_EQ(menu.label(tray::kInferenceRow), "Transcription: Ready ✓");
  EXPECT_FALSE(row.starting());
  row.show("down");
  EXPECT_EQ(menu.label(tray::kInferenceRow), "Transcription: Unavailable");
}

// The commands through the real table, in a build of the given identity.
struct DegradedShell {
  // The bundle id is put in scope in the initializer list, ahead of the other members and of the
  // body, so the command table and the shell are built under the identity being tested.
  explicit DegradedShell(std::string_view bundle_id) : identity(std::string(bundle_id)) {
    platform = platform::Platform::make_sim();
    reads = std::make_shared<ScriptedReads>();
    // Denied from the start, so degraded_status has something to report without an override. A
    // "null" reply then has to come from the build's identity.
    reads->mic = MicAuthorization::Denied;
    shell::Builder builder;
    builder.manage(std::make_shared<DegradedState>(reads));
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table({platform}), runtime));
    shell.build(builder, shell::BuildContext{std::string(bundle_id), "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
    shell.start();
  }
  ~DegradedShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
  }
  // Success returns the reply's JSON text, so a string keeps its quotes and an empty result reads
  // "null". Failures are the bare error text after "error: ", which keeps the two apart.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke("settings", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    return "error: " + reply.error().value().get<std::string>();
  }
  // Members are built in this order and destroyed in reverse. The runtime exists before the
  // constructor body hands it to the dispatcher, and the shell goes first at the end, while the
  // runtime, temporary home and identity are still there.
  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<ScriptedReads> reads;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

// Walks one override through its life: the scripted microphone, then hotkey_refused on top of it,
// then an unknown word that leaves hotkey_refused standing, then null, which brings the microphone
// back.
void commands_in_a_developer_build() {
  DegradedShell s(core::bundle::kDeveloperId);
  EXPECT_TRUE(s.call("degraded_status") == R"("microphone")");
  EXPECT_TRUE(s.call("dev_degraded_override", {{"kind", "hotkey_refused"}}) == "null");
  EXPECT_TRUE(s.call("degraded_status") == R"("hotkey_refused")");
  EXPECT_TRUE(s.call("dev_degraded_override", {{"kind", "nope"}}) == "error: unknown degraded kind: nope");
  EXPECT_TRUE(s.call("degraded_status") == R"("hotkey_refused")");
  EXPECT_TRUE(s.call("dev_degraded_override", {{"kind", nullptr}}) == "null");
  EXPECT_TRUE(s.call("degraded_status") == R"("microphone")");
}

// Outside the developer build the override command answers with an error, while degraded_status
// still reports the real cause from the reads.
void commands_in_a_production_build() {
  DegradedShell s(core::bundle::kProductionId);
  EXPECT_TRUE(s.call("dev_degraded_override", {{"kind", "microphone"}}) ==
              "error: Degraded tour is only available in Brindor Dev.");
  EXPECT_TRUE(s.call("degraded_status") == R"("microphone")");
}

// The microphone is denied here exactly as in the other two builds, so the null reply comes from
// the identity alone.
void status_in_the_audit_build() {
  DegradedShell s(core::bundle::kAuditId);
  EXPECT_EQ(s.call("degraded_status"), "null");
}

TEST(DegradedCommands, InADeveloperBuild) {
  commands_in_a_developer_build();
}

TEST(DegradedCommands, InAProductionBuild) {
  commands_in_a_production_build();
}

TEST(DegradedCommands, TheAuditBuildAnswersNullWhateverThePermissions) {
  status_in_the_audit_build();
}

}  // namespace
}  // namespace brindor::app::degraded
