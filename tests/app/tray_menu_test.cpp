/*
 * Builds the tray menu on a simulated status menu and checks its rows, its failures and what each
 * click does, with no desktop involved. Build facts choose the rows and fillers supply the icon
 * and the callbacks; the finished tree is rendered to text and compared whole. For clicks, a
 * handler is connected to the menu and given a recorder's actions, so a click becomes an ordered
 * list of call names. Spawned work waits in the recorder until the test drains it, which keeps the
 * order fixed. Tests that look for warnings share a fixture that captures the process-wide log and
 * puts it back afterwards.
 */
#include "app/tray/tray_menu.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "app/tray/tray_rows.h"
#include "platform/sim/sim_status_menu.h"
#include "util/log.h"

namespace brindor::app::tray::menu {
namespace {

using platform::MenuRow;
using platform::sim::SimStatusMenu;
using platform::SubmenuEntry;
using RK = MenuRow::Kind;
using EK = SubmenuEntry::Kind;

// The build takes these nine bytes although they are no real image; the test compares just their
// number. The hex escape ends at the P, which is not a hex digit.
constexpr std::string_view kIcon = "\x89PNG-icon";

// One row as the test reads it: kind, id, label, enabled, checked, accelerator.
std::string render(const MenuRow& r) {
  // Indexed by the enum's numeric value, so the order here must follow MenuRow::Kind; a kind added
  // in the middle would mislabel the rows after it.
  constexpr std::string_view kinds[] = {"item", "check", "separator", "submenu"};
  // The {:?} format quotes and escapes the label, so an empty label shows as "" and stray spaces
  // become visible. The check state is printed for check rows alone.
  return fmt::format("{} {} {:?} {}{}{}", kinds[static_cast<int>(r.kind)], r.id, r.label,
                     r.enabled ? "enabled" : "disabled", r.kind == RK::Check ? (r.checked ? " checked" : " unchecked") : "",
                     r.accelerator ? " [" + *r.accelerator + "]" : "");
}

std::vector<std::string> render(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(render(r));
  return out;
}

// Thirteen rows that each build starts with. A case below replaces index 5, the paste_last row, so
// a row inserted before it means changing that index too. Ctrl+Cmd+V is what the menu shows when
// the paste chord is empty or blank.
std::vector<std::string> common_head() {
  return {
      R"(item version "Brindor v1.4.2" disabled)",
      R"(item inf_status "Transcription: Starting…" disabled)",
      R"(separator separator:1 "" enabled)",
      R"(item toggle "Start or Stop Dictation" enabled)",
      R"(item cancel "Cancel" enabled)",
      R"(item paste_last "Paste Last Transcript" disabled [Ctrl+Cmd+V])",
      R"(separator separator:2 "" enabled)",
      R"(item open_brindor "Open Brindor" enabled)",
      R"(item settings "Settings" enabled)",
      R"(submenu mic_menu "Microphone" enabled)",
      R"(submenu model_menu "Model" enabled)",
      R"(submenu help_menu "Help" enabled)",
      R"(item check_updates "Check for Updates" enabled)",
  };
}

// The closing separator and Quit follow even when `middle` is empty, which is how the production
// list gets its third separator. The rows are taken by value, so the caller's list is left as it
// was.
std::vector<std::string> with_tail(std::vector<std::string> rows, std::initializer_list<std::string> middle) {
  rows.insert(rows.end(), middle);
  rows.push_back(R"(separator separator:3 "" enabled)");
  rows.push_back(R"(item quit "Quit" enabled [Cmd+Q])");
  return rows;
}

struct FlavourCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique in the suite.
  std::string name;
  BuildFacts facts;
  std::vector<std::string> rows;
};

class TrayMenuFlavours : public ::testing::TestWithParam<FlavourCase> {};

TEST_P(TrayMenuFlavours, TheBuiltMenuHasTheRowsOfItsBuildInOrder) {
  const auto& c = GetParam();
  SimStatusMenu menu;
  // Starts as the opposite of the fact, so a build that fails to report the twin is caught. In
  // production the fact is false, `twin` starts true, and the check below passes only if the build
  // calls back with false.
  bool twin = !c.facts.parity_twin;
  std::vector<std::string> registered;
  // The empty fillers must be tolerated: with no model filler, the Model submenu keeps the
  // "Loading models…" note that the build itself puts there.
  Fillers fillers{.set_parity_twin = [&](bool on) { twin = on; },
                  .microphone = nullptr,
                  .model_rows = nullptr,
                  .gallery_rows = nullptr,
                  .register_rows = [&](platform::StatusMenu&) { registered.push_back("rows"); },
                  .icon_png = kIcon};
  ASSERT_TRUE(build(menu, c.facts, fillers).has_value());
  EXPECT_EQ(render(menu.tree()), c.rows);
  // The twin needs both facts, so a parity fact in a build that is not a developer one has to come
  // out as off.
  EXPECT_EQ(twin, c.facts.developer && c.facts.parity_twin);
  EXPECT_EQ(menu.submenu("help_menu"),
            (std::vector<SubmenuEntry>{{EK::Item, "help_troubleshoot", "Brindor Help", false},
                                       {EK::Item, "view_logs", "View Logs", false},
                                       {EK::Item, "report_problem", "Send Feedback", false},
                                       {EK::Item, "test_paste", "Test Paste", false},
                                       {EK::Item, "restart_inference", "Restart Dictation", false}}));
  EXPECT_EQ(menu.submenu("model_menu"),
            (std::vector<SubmenuEntry>{{EK::Note, "model_loading", "Loading models…", false}}));
  // The degraded notice is built with its text but stays out of the menu.
  EXPECT_EQ(menu.label("degraded_notice"), "Dictation off: permission needed");
  // label() answers for an item that exists, while row() looks for it in the shown menu, so the
  // pair tells "built but not inserted" from "not built".
  EXPECT_FALSE(menu.row("degraded_notice"));
  EXPECT_EQ(menu.status_item_id(), "merlow-tray");
  EXPECT_EQ(menu.icon_bytes(), kIcon.size());
  EXPECT_EQ(registered.size(), 1u);
}

const BuildFacts kProduction{.version = "1.4.2", .paste_chord = "", .developer = false};

// The audit case sets recording_gate without developer and gets no recording row, so that row
// needs both. Its paste chord of two spaces must act like an empty one. The last argument names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Builds, TrayMenuFlavours,
    ::testing::Values(
        // Production and audit builds have the same rows: exactly three separators, no developer rows.
        FlavourCase{"production", kProduction, with_tail(common_head(), {})},
        FlavourCase{"audit", BuildFacts{.version = "1.4.2", .paste_chord = "  ", .recording_gate = true},
                    with_tail(common_head(), {})},
        FlavourCase{"developer",
                    BuildFacts{.version = "1.4.2", .paste_chord = "", .developer = true, .recording_gate = true,
                               .parity_twin = true},
                    with_tail(common_head(), {R"(item dev_simulate_update_restart "Dev: Simulate Update Restart" enabled)",
                                              R"(submenu hud_gallery_menu "Dev: Show HUD surface" enabled)",
                                              R"(item recordings_open "Start Recording" enabled)",
                                              R"(check parity_twin "Parity Twin" enabled checked)"})},
        FlavourCase{"developer_without_meetings_or_twin",
                    BuildFacts{.version = "1.4.2", .paste_chord = "Control+Option+KeyP", .developer = true},
                    [] {
                      auto rows = with_tail(common_head(),
                                            {R"(item dev_simulate_update_restart "Dev: Simulate Update Restart" enabled)",
                                             R"(submenu hud_gallery_menu "Dev: Show HUD surface" enabled)",
                                             R"(check parity_twin "Parity Twin" enabled unchecked)"});
                      // Control, Option and KeyP are shown as Ctrl, Alt and P. The rest of the
                      // list stays shared, so this case differs from the default in one
                      // accelerator.
                      rows[5] = R"(item paste_last "Paste Last Transcript" disabled [Ctrl+Alt+P])";
                      return rows;
                    }()}),
    [](const auto& info) { return info.param.name; });

// The value is compared whole: "true" and "1 " are both off, with no trimming and no other
// spelling of yes.
TEST(TrayMenu, OnlyExactlyOneTurnsTheParityTwinOn) {
  EXPECT_FALSE(parity_twin_on(std::nullopt));
  EXPECT_FALSE(parity_twin_on("true"));
  EXPECT_FALSE(parity_twin_on("1 "));
  EXPECT_FALSE(parity_twin_on(""));
  EXPECT_TRUE(parity_twin_on("1"));
}

class TrayMenuLog : public ::testing::Test {
 protected:
  TrayMenuLog() : log(std::make_shared<util::log::CaptureSink>()) {
    util::log::install({log});
    // Lowered to Debug so that lines below the usual Info level reach the sink too.
    util::log::set_max_level(util::log::Level::Debug);
  }
  // The sink and the level are global to the process. Restoring them in the destructor covers
  // tests that an assertion ends early, so later tests do not inherit them.
  ~TrayMenuLog() override {
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({});
  }
  std::shared_ptr<util::log::CaptureSink> log;
};

TEST_F(TrayMenuLog, APasteChordTheMenuCannotShowLeavesPasteLastWithoutAnAccelerator) {
  struct Case {
    std::string chord;
    std::optional<std::string> accelerator;
    bool warned;
  };
  const std::vector<Case> cases{
      {"OptionDouble", std::nullopt, false},      // a lone modifier tap has no accelerator
      {"Control+Cmd+KeyÄ", std::nullopt, true},   // one the menu refuses is dropped with a warning
      {"Control+Shift+KeyL", "Ctrl+Shift+L", false},
  };
  for (const auto& c : cases) {
    SimStatusMenu menu;
    // One log serves all the cases, so the warning from the second is still there during the
    // third. Requiring new lines as well as the text keeps that old warning from counting again.
    const size_t before = log->messages().size();
    ASSERT_TRUE(build(menu, BuildFacts{.version = "1", .paste_chord = c.chord}, Fillers{.icon_png = kIcon}));
    // The row itself must exist in each case; only its accelerator may be missing.
    EXPECT_EQ(menu.row("paste_last")->accelerator, c.accelerator) << c.chord;
    const bool warned = log->messages().size() > before &&
                        log->contains(R"(tray: dropping unrepresentable accelerator "Ctrl+Cmd+Ä" for "paste_last")");
    EXPECT_EQ(warned, c.warned) << c.chord;
  }
}

// The function is tried with an accelerator the menu accepts, one it refuses, and a refused
// insert. The second still adds its row and logs the accelerator it dropped.
TEST_F(TrayMenuLog, BuildMenuItemWithOptionalAccelDropsOnlyTheAccelerator) {
  SimStatusMenu menu;
  MenuRow quit{.id = "quit", .label = "Quit", .accelerator = "Cmd+Q"};
  ASSERT_TRUE(build_menu_item_with_optional_accel(menu, 0, quit));
  EXPECT_EQ(menu.row("quit")->accelerator, "Cmd+Q");
  MenuRow odd{.id = "odd", .label = "Odd", .accelerator = "Hyper+Q"};
  ASSERT_TRUE(build_menu_item_with_optional_accel(menu, 1, odd));
  EXPECT_EQ(menu.row("odd")->accelerator, std::nullopt);
  EXPECT_TRUE(log->contains(R"(tray: dropping unrepresentable accelerator "Hyper+Q" for "odd")"));
  // A refusal that is not the accelerator's is the build's error.
  menu.fail_next(SimStatusMenu::Call::Insert, 2);
  // This row has no accelerator to give up, so inserting it again without one cannot help and the
  // error has to reach the caller.
  EXPECT_FALSE(build_menu_item_with_optional_accel(menu, 2, MenuRow{.id = "plain", .label = "Plain"}));
}

TEST(TrayMenu, TheFirstRefusalEndsTheConstruction) {
  for (auto call : {SimStatusMenu::Call::Insert, SimStatusMenu::Call::SubmenuAppend, SimStatusMenu::Call::StatusItem}) {
    SimStatusMenu menu;
    menu.fail_next(call);
    bool registered = false;
    auto built = build(menu, kProduction,
                       Fillers{.register_rows = [&](platform::StatusMenu&) { registered = true; }, .icon_png = kIcon});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "scripted failure");
    EXPECT_FALSE(menu.status_item_id());
    // Fixes the order of the build: rows and submenus first, then register_rows, then the status
    // item. A refused insert or submenu entry stops it before the callback, and a refused status
    // item comes after it.
    EXPECT_EQ(registered, call == SimStatusMenu::Call::StatusItem);
  }
  SimStatusMenu menu;
  // Everything but the icon may be left out of the fillers; without icon bytes the build fails.
  auto no_icon = build(menu, kProduction, Fillers{});
  ASSERT_FALSE(no_icon);
}

// Every action records its name; failing ones answer "boom".
struct Recorder {
  std::vector<std::string> calls;
  // Holds names as answer() records them, arguments included, such as "open_manage(settings)". A
  // bare "open_manage" would match nothing and the action would succeed.
  std::set<std::string> failing;
  bool recording = false;
  std::vector<std::function<void()>> tasks;

  // The call is recorded before the failure is decided, so a failing action still shows in the
  // list, followed by whatever the handler does about the error.
  std::expected<void, std::string> answer(std::string name) {
    calls.push_back(name);
    if (failing.contains(name)) return std::unexpected(std::string("boom"));
    return {};
  }
  // The actions capture `this`, so the recorder must stay in place and outlive each handler that
  // holds them. It also lets a test change `failing` or `recording` after the handler is made.
  Actions actions() {
    return Actions{
        .spawn = [this](std::function<void()> t) { calls.push_back("spawn"), tasks.push_back(std::move(t)); },
        .toggle = [this] { calls.push_back("on_main_hotkey_from(other)"); },
        .cancel = [this] { calls.push_back("cancel_listening(esc)"); },
        .paste_last = [this] { calls.push_back("on_paste_hotkey"); },
        .open_brindor = [this] { return answer("open_brindor"); },
        .open_manage = [this](std::string_view tab) { return answer(fmt::format("open_manage({})", tab)); },
        .open_log_dir = [this] { return answer("open_log_dir"); },
        .log_dir = [] { return std::string("/home/u/.local/state/Brindor/logs"); },
        .paste_text = [this](std::string_view text) { return answer(fmt::format("paste({})", text)); },
        .emit_error = [this](std::string_view code, std::string_view m) { calls.push_back(fmt::format("emit_error({}, {})", code, m)); },
        .restart_inference = [this] { return answer("restart_inference_now"); },
        .emit_manual_check = [this](std::string_view e) { calls.push_back(fmt::format("emit({}, manual)", e)); },
        .recording_running = [this] { return recording; },
        .stop_recording = [this] { return answer("recording_stop"); },
        .mark_quitting = [this] { calls.push_back("note_quitting"); },
        .shutdown_sidecar = [this] { calls.push_back("sidecar_shutdown"); },
        .exit = [this](int s) { calls.push_back(fmt::format("exit({})", s)); },
        .restart_app = [this] { calls.push_back("request_restart"); },
        .retry_models = [this] { calls.push_back("refresh_tray_model_menu(forced)"); },
        .set_parity_twin = [this](bool on) { calls.push_back(fmt::format("hud_twin({})", on)); },
        .select_device = [this](std::string n) { calls.push_back(fmt::format("select_device({:?})", n)); },
        .select_model = [this](std::string k) { calls.push_back(fmt::format("select_model({:?})", k)); },
        .gallery_plan = [this](std::string_view id) -> std::expected<GalleryPlan, std::string> {
          calls.push_back(fmt::format("gallery_plan({})", id));
          // Looked up without the id, unlike the names that go through answer(), so one entry
          // fails the plan for any surface.
          if (failing.contains("gallery_plan")) return std::unexpected(std::string("no such surface"));
          return GalleryPlan{"pill", [this] { calls.push_back("show(pill)"); }};
        },
        .run_on_own_thread = [this](std::function<void()> job) { calls.push_back("thread"), job(); },
    };
  }
  // Runs the spawned tasks in order, as the runtime would.
  void drain() {
    while (!tasks.empty()) {
      // The task is moved out and erased before it runs, because it may spawn another one; growing
      // the vector would invalidate a reference into it.
      auto t = std::move(tasks.front());
      tasks.erase(tasks.begin());
      t();
    }
  }
};

struct ClickCase {
  std::string id;
  // The complete list in order, so an extra call fails the case just as a missing one does. Empty
  // means the click must do nothing.
  std::vector<std::string> calls;
  std::vector<std::string> failing = {};
  std::string line = {};  // a log line the click writes
  bool recording = false;
};

// TestWithParam would bring in a second ::testing::Test base beside the one from the log fixture.
// The bare parameter interface avoids that.
class TrayMenuClicks : public TrayMenuLog, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(TrayMenuClicks, EachIdDoesWhatItsRowSays) {
  const auto& c = GetParam();
  SimStatusMenu menu;
  // The developer and recording facts are both on, so the rows special to those builds exist and
  // can be clicked.
  ASSERT_TRUE(build(menu, BuildFacts{.version = "1", .developer = true, .recording_gate = true},
                    Fillers{.icon_png = kIcon}));
  // The build leaves this row disabled, and a click on it would then do nothing.
  ASSERT_TRUE(menu.set_enabled("paste_last", true));
  Recorder recorder;
  recorder.failing.insert(c.failing.begin(), c.failing.end());
  recorder.recording = c.recording;
  Handler handler(menu, recorder.actions(), true);
  menu.set_click_handler([&](std::string_view id) { handler.on_click(id); });
  menu.click(c.id);
  // "spawn" is recorded during the click and the task's own calls here. For quit that gives
  // note_quitting, spawn, sidecar_shutdown, exit(0), which shows that quitting is marked before
  // the shutdown is handed off.
  recorder.drain();
  EXPECT_EQ(recorder.calls, c.calls) << c.id;
  if (!c.line.empty()) {
    EXPECT_TRUE(log->contains(c.line)) << c.line;
  }
}

// Several ids appear twice, once for success and once for failure or a running recording. Prefixed
// ids pass on what follows the colon, even nothing: "audio_dev:" selects the empty name. Matching
// is exact in case and needs the colon, so "Quit" and "audio_devices" do nothing. The parity row
// starts unchecked here, so its first click reports true.
INSTANTIATE_TEST_SUITE_P(
    Ids, TrayMenuClicks,
    ::testing::Values(
        ClickCase{"toggle", {"on_main_hotkey_from(other)"}},
        ClickCase{"cancel", {"cancel_listening(esc)"}},
        ClickCase{"paste_last", {"on_paste_hotkey"}},
        ClickCase{"open_brindor", {"open_brindor"}, {"open_brindor"}, "tray open_brindor: boom"},
        ClickCase{"degraded_notice", {"open_brindor"}, {"open_brindor"}, "tray degraded_notice: boom"},
        ClickCase{"settings", {"open_manage(settings)"}, {"open_manage(settings)"}, "open_settings: boom"},
        ClickCase{"help_troubleshoot", {"open_manage(help)"}, {"open_manage(help)"}, "open_help: boom"},
        ClickCase{"report_problem", {"open_manage(report)"}, {"open_manage(report)"}, "report_problem: boom"},
        ClickCase{"view_logs", {"spawn", "open_log_dir"}},
        ClickCase{"view_logs",
                  {"spawn", "open_log_dir", "emit_error(view_logs_failed, /home/u/.local/state/Brindor/logs)"},
                  {"open_log_dir"},
                  "view_logs: boom"},
        ClickCase{"test_paste", {"paste(Brindor paste test ✅)"}},
        ClickCase{"test_paste",
                  {"paste(Brindor paste test ✅)", "emit_error(test_paste_failed, boom)"},
                  {"paste(Brindor paste test ✅)"},
                  "test_paste failed: boom"},
        ClickCase{"restart_inference", {"spawn", "restart_inference_now"}, {"restart_inference_now"},
                  "tray restart_inference: boom"},
        ClickCase{"check_updates", {"emit(check_updates, manual)"}, {}, "updater: Check for Updates pressed"},
        ClickCase{"recordings_open", {"open_manage(recordings)"}, {"open_manage(recordings)"}, "tray recordings row: boom"},
        ClickCase{"recordings_open", {"spawn", "recording_stop"}, {"recording_stop"}, "tray recordings row stop: boom",
                  true},
        ClickCase{"quit", {"note_quitting", "spawn", "sidecar_shutdown", "exit(0)"}},
        ClickCase{"dev_simulate_update_restart", {"request_restart"}},
        ClickCase{"model_retry", {"refresh_tray_model_menu(forced)"}},
        ClickCase{"parity_twin", {"hud_twin(true)"}, {}, "hud twin: tray toggle -> true"},
        ClickCase{"audio_dev:USB Mic", {R"(select_device("USB Mic"))"}},
        ClickCase{"audio_dev:", {R"(select_device(""))"}},
        ClickCase{"model:base-en", {R"(select_model("base-en"))"}},
        ClickCase{"model:", {R"(select_model(""))"}},
        ClickCase{"hud_gallery:pill", {"gallery_plan(hud_gallery:pill)", "thread", "show(pill)"}, {}, "dev gallery: pill"},
        ClickCase{"hud_gallery:nope", {"gallery_plan(hud_gallery:nope)"}, {"gallery_plan"}, "dev gallery: no such surface"},
        // Rows that are no action, and ids no row has.
        ClickCase{"version", {}},
        ClickCase{"inf_status", {}},
        ClickCase{"mic_menu", {}},
        ClickCase{"model_loading", {}},
        ClickCase{"separator:2", {}},
        ClickCase{"Quit", {}},
        ClickCase{"audio_devices", {}}));

TEST(TrayMenuHandler, PasteLastDoesNothingUntilATranscriptWasPasted) {
  SimStatusMenu menu;
  ASSERT_TRUE(build(menu, kProduction, Fillers{.icon_png = kIcon}));
  tray::Rows rows;
  // Until it is registered, the row object has no menu to act on, so enable() below depends on
  // this.
  rows.paste_last.register_menu(menu);
  Recorder recorder;
  Handler handler(menu, recorder.actions(), false);
  menu.set_click_handler([&](std::string_view id) { handler.on_click(id); });
  menu.click("paste_last");
  EXPECT_TRUE(recorder.calls.empty());
  // Nothing is said to the handler: enabling the row is all it takes for the same click to go
  // through.
  rows.paste_last.enable();
  menu.click("paste_last");
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"on_paste_hotkey"});
}

TEST(TrayMenuHandler, TheParityRowIsReadBackAtEachClickAndIgnoredWithoutTheItem) {
  SimStatusMenu menu;
  ASSERT_TRUE(build(menu, BuildFacts{.version = "1", .developer = true, .parity_twin = true}, Fillers{.icon_png = kIcon}));
  Recorder recorder;
  Handler handler(menu, recorder.actions(), true);
  menu.set_click_handler([&](std::string_view id) { handler.on_click(id); });
  menu.click("parity_twin");
  menu.click("parity_twin");
  // The row starts checked and flips itself before the handler reads it, so the first click
  // reports false and the second true. A handler that remembered the starting state would get this
  // wrong.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"hud_twin(false)", "hud_twin(true)"}));
  Handler without(menu, recorder.actions(), false);
  // Calls the handler directly, past the menu. Both handlers feed the same recorder, so a count
  // still at two shows that this one ignored the id.
  without.on_click("parity_twin");
  EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(TrayMenuRows, TheToggleRowKeepsItsTextAndNeverShowsAnAccelerator) {
  SimStatusMenu menu;
  ASSERT_TRUE(build(menu, kProduction, Fillers{.icon_png = kIcon}));
  tray::Rows rows;
  rows.toggle.reset_label();  // not registered: nothing
  rows.toggle.register_menu(menu);
  // The label and the accelerator are both spoiled on purpose, so that reset_label() has to repair
  // each: the text returns and the shortcut goes.
  ASSERT_TRUE(menu.set_label("toggle", "Stop"));
  ASSERT_TRUE(menu.set_accelerator("toggle", "Alt+Space"));
  rows.toggle.reset_label();
  EXPECT_EQ(render(*menu.row("toggle")), R"(item toggle "Start or Stop Dictation" enabled)");
}

TEST(TrayMenuRows, APasteChordTheMenuRefusesTakesTheOldAcceleratorAway) {
  SimStatusMenu menu;
  ASSERT_TRUE(build(menu, kProduction, Fillers{.icon_png = kIcon}));
  tray::Rows rows;
  rows.paste_last.register_menu(menu);
  rows.paste_last.set_label("Control+Option+KeyP");
  EXPECT_EQ(menu.accelerator("paste_last"), "Ctrl+Alt+P");
  // The menu refuses this chord, and the shortcut must then be cleared. Keeping Ctrl+Alt+P would
  // advertise a chord that is no longer the one set.
  rows.paste_last.set_label("Control+Cmd+KeyÄ");
  EXPECT_EQ(menu.accelerator("paste_last"), std::nullopt);
  rows.paste_last.set_label("OptionDouble");
  EXPECT_EQ(menu.accelerator("paste_last"), std::nullopt);
}

}  // namespace
}  // namespace brindor::app::tray::menu
