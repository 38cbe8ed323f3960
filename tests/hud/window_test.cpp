/*
 * Drives a HUD window against a simulated shell, panel, mouse and workspace, and checks where it
 * sits, which modes and sizes it takes, who gets the pointer and what it logs. Calls on the window
 * queue work for the shell's main loop, so a test settles the loop before it reads the front
 * window's state, and polls where a helper thread does the work. The fixture shares one panel,
 * host, runtime and log sink across a test, and log lines and window state carry over from step to
 * step. Order matters in many tests: a mode change drops click targets and can clear the banner
 * flag, so both are set after it.
 */
#include "hud/window.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/events.h"
#include "hud/click_tap.h"
#include "hud/window_stage.h"
#include "platform/sim/sim_pill_view.h"
#include "platform/sim/sim_hud_mouse.h"
#include "platform/sim/sim_hud_panel.h"
#include "platform/sim/sim_keyboard_layout.h"
#include "platform/sim/sim_pasteboard.h"
#include "platform/sim/sim_workspace.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::hud {
namespace {

using platform::PanelPoint;
using platform::PanelRect;
using platform::PanelScreen;
using brindor::testing::eventually;

// Full rectangle first, then the part left for windows. The expected frames below keep 13 points
// from the second one: on the laptop a 30 point high pill at the foot has y = 25 + 875 - 13 - 30 =
// 857.
const PanelScreen kLaptop{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
// Shares the x = 1440 edge with the laptop, and its usable part ends at 1040 rather than 1080, so
// a placement that used the full rectangle would be 40 points too low.
const PanelScreen kMonitor{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1040}};

// Stands in for the window's host. The window's helper threads can call it while a test reads it,
// so its state is either atomic or guarded by mu; a test takes mu before it touches spans.
class FakeHost final : public WindowHost {
 public:
  controller::HudPhase phase() override { return phase_.load(); }
  bool degraded_shown() override { return false; }
  std::optional<std::string> running_session() override {
    std::lock_guard lock(mu);
    return session;
  }
  void span(std::string_view name) override {
    std::lock_guard lock(mu);
    spans.emplace_back(name);
  }
  void undo_toast_closed() override { ++toast_closings; }

  std::atomic<controller::HudPhase> phase_{controller::HudPhase::Idle};
  std::mutex mu;
  // Left empty by these tests, which means no take is running; a render report that names a
  // session therefore cannot match.
  std::optional<std::string> session;
  std::vector<std::string> spans;
  std::atomic<int> toast_closings{0};
};

// The label has to be "hud", since the tests look the window up by it. The 56 by 14 size matches
// none of the mode sizes checked below, so a placement that failed to resize the window would
// show.
shell::WindowConfig hud_config() {
  shell::WindowConfig config;
  config.label = "hud";
  config.visible = false;
  config.size = {56, 14};
  return config;
}

class HudWindowTest : public ::testing::Test {
 protected:
  // The sink goes in first so that lines logged while the shell starts are caught too. The banner
  // flag is global to the process and would otherwise carry over from an earlier test. The shell
  // must be running before the window is placed through its handle.
  void SetUp() override {
    util::log::install({sink});
    util::log::set_max_level(util::log::Level::Debug);
    core::events::HUD_SHADOW_BANNER_ACTIVE.store(false);
    shell::Builder builder;
    running.build(builder, shell::BuildContext{"com.brindor.client", "Brindor", "0.3.11", {hud_config()}});
    running.start();
    running.drain();
    panel.set_screens({kLaptop, kMonitor});
    panel.set_pointer(PanelPoint{700, 400});
    // Built with no workspace and no shadow; the focus test makes its own window because it needs
    // a workspace.
    window = std::make_shared<HudWindow>(HudWindow::Parts{
        .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = host, .runtime = runtime});
  }
  // Stops the runtime while the window, the host and the sink still exist, because the fixture's
  // members are destroyed after this returns.
  void TearDown() override {
    runtime->shutdown();
    util::log::install({});
  }

  // Settles the loop first so that queued moves and resizes have landed, then reads the shell's
  // own record of the window rather than what HudWindow believes. A window labelled "hud" must
  // exist.
  PanelRect frame() {
    running.settle();
    auto w = running.front.window("hud");
    return {w->position.x, w->position.y, w->size.width, w->size.height};
  }
  // Searches the lines captured since SetUp, so a match may come from an earlier step of the same
  // test.
  bool logged(std::string_view needle) const { return sink->contains(needle); }

  // The panel outlives the shell, so a helper thread that still holds the
  // window stops at the shell's end before the panel goes.
  platform::sim::SimHudPanel panel;
  std::shared_ptr<util::log::CaptureSink> sink = std::make_shared<util::log::CaptureSink>();
  shell::test::RunningShell running;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>();
  std::shared_ptr<HudWindow> window;
};

struct PlacementCase {
  const char* mode;
  panel::HudAnchor anchor;
  PanelPoint pointer;
  PanelRect expected;
};

// Works through the 13 point margin on both screens. Centred on the monitor, the record pill has x
// = 1440 + (1920 - 130) / 2 = 2335 and y = 1040 - 13 - 30 = 997. At the laptop's right edge x =
// 1440 - 13 - 130 = 1297, and at its top y = 25 + 13 = 38.
TEST_F(HudWindowTest, EachModeSitsAtItsAnchorOnTheScreenUnderThePointer) {
  using A = panel::HudAnchor;
  const PanelPoint laptop{700, 400};
  const PanelPoint monitor{2000, 500};
  const std::vector<PlacementCase> cases = {
      {"record", A::BottomCenter, laptop, {655, 857, 130, 30}},
      {"record", A::TopCenter, laptop, {655, 38, 130, 30}},
      {"record", A::BottomLeft, laptop, {13, 857, 130, 30}},
      {"record", A::BottomRight, laptop, {1297, 857, 130, 30}},
      {"record", A::TopLeft, laptop, {13, 38, 130, 30}},
      {"record", A::TopRight, laptop, {1297, 38, 130, 30}},
      {"mini", A::BottomCenter, laptop, {699, 879, 42, 8}},
      {"active", A::TopRight, laptop, {1375, 38, 52, 28}},
      {"prompt", A::BottomLeft, laptop, {13, 799, 320, 88}},
      {"toast", A::TopLeft, laptop, {13, 38, 320, 64}},
      {"banner", A::BottomCenter, laptop, {530, 799, 380, 88}},
      {"cue", A::BottomRight, laptop, {1107, 823, 320, 64}},
      {"record", A::BottomCenter, monitor, {2335, 997, 130, 30}},
      {"mini", A::TopRight, monitor, {3305, 13, 42, 8}},
      {"banner", A::BottomLeft, monitor, {1453, 939, 380, 88}},
      {"record", A::TopLeft, monitor, {1453, 13, 130, 30}},
  };
  for (const auto& c : cases) {
    // Anchor and pointer are both read when the window is placed, so they are set before the call;
    // the same window is reused from case to case.
    window->set_anchor(c.anchor);
    panel.set_pointer(c.pointer);
    ASSERT_TRUE(window->position_hud(running.handle(), c.mode).has_value()) << c.mode;
    EXPECT_EQ(frame(), c.expected) << c.mode << " at anchor " << static_cast<int>(c.anchor);
    // Outside the native stage the drawn pill fills the window, so the published frame must equal
    // the window's own.
    EXPECT_EQ(window->pill_frame().rect, c.expected) << c.mode;
  }
}

TEST_F(HudWindowTest, ThePrimaryPlacementCentresTheHudAtThePrimaryScreensFoot) {
  ::setenv("MERLOW_HUD_PLACEMENT", "tao", 1);
  // Anchor and pointer both point away from the expected spot, which shows that this placement
  // ignores them: the result is still the laptop's bottom centre.
  window->set_anchor(panel::HudAnchor::TopRight);
  panel.set_pointer(PanelPoint{2000, 500});
  auto placed = window->position_hud(running.handle(), "record");
  ::unsetenv("MERLOW_HUD_PLACEMENT");
  // Checked after the variable is unset, because a failing ASSERT returns at once and would leave
  // the placement switched on for later tests.
  ASSERT_TRUE(placed);
  EXPECT_EQ(frame(), (PanelRect{655, 857, 130, 30}));
}

// The primary placement moves the window through the shell's own calls: to
// the foot of the monitor marked primary, and a refused call is its error.
TEST_F(HudWindowTest, ThePrimaryPlacementAnswersTheShellsRefusal) {
  const shell::Monitor side{"side", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1, false};
  // Listed second and offset by 1920, so taking the first monitor or forgetting the offset gives a
  // wrong x. The right one is 1920 + (1440 - 130) / 2 = 2575.
  const shell::Monitor primary{"primary", {{1920, 0}, {1440, 900}}, {{1920, 25}, {1440, 875}}, 2, true};
  auto hud = running.handle().window("hud");
  ASSERT_TRUE(hud);
  auto placed = place_on_primary_monitor({side, primary}, *hud, {130, 30});
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, (PanelRect{2575, 857, 130, 30}));
  EXPECT_EQ(frame(), (PanelRect{2575, 857, 130, 30}));
  // With no primary monitor the call succeeds but holds no rectangle. The outer result tells of a
  // shell failure, the inner one of having nowhere to go.
  auto no_primary = place_on_primary_monitor({side}, *hud, {130, 30});
  ASSERT_TRUE(no_primary);
  EXPECT_FALSE(*no_primary);

  // The handle outlives its window. Resizing comes before moving, so the refusal carries the "hud
  // resize" prefix.
  ASSERT_TRUE(hud->destroy());
  running.settle();
  auto refused = place_on_primary_monitor({side, primary}, *hud, {130, 30});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "hud resize: no window labelled \"hud\"");
}

TEST_F(HudWindowTest, AStatusChangeClearsTheBannerFlagUnlessAnOverlayShows) {
  auto app = running.handle();
  ASSERT_TRUE(window->set_hud_mode(app, "cue"));
  // Raised after the mode change, since entering a mode can itself clear the flag, as the record
  // step in ModeReportsKeepTheGenerationsFlagsAndSizes shows.
  core::events::HUD_SHADOW_BANNER_ACTIVE.store(true);
  window->banner_cleared_by_status();
  EXPECT_TRUE(core::events::HUD_SHADOW_BANNER_ACTIVE.load());
  ASSERT_TRUE(window->set_hud_mode(app, "mini"));
  core::events::HUD_SHADOW_BANNER_ACTIVE.store(true);
  window->banner_cleared_by_status();
  EXPECT_FALSE(core::events::HUD_SHADOW_BANNER_ACTIVE.load());
}

// Matching is exact in case and spacing. from_text gives no sign that it fell back, so a caller
// that must tell a bad text from a real "bottom-center" has to ask is_valid.
TEST_F(HudWindowTest, AnchorTextsAreExactAndAnythingElseReadsAsBottomCenter) {
  EXPECT_TRUE(panel::Anchor::is_valid("top-right"));
  EXPECT_FALSE(panel::Anchor::is_valid("Top-Right"));
  EXPECT_FALSE(panel::Anchor::is_valid(" top-right"));
  EXPECT_EQ(panel::Anchor::from_text("top-right"), panel::HudAnchor::TopRight);
  EXPECT_EQ(panel::Anchor::from_text("bottom-left"), panel::HudAnchor::BottomLeft);
  EXPECT_EQ(panel::Anchor::from_text("Top-Right"), panel::HudAnchor::BottomCenter);
}

// x = 1440 is the laptop's right edge and the monitor's left edge. The right edge counts as
// inside, and the order of the list settles the tie.
TEST_F(HudWindowTest, APointerOnTheSharedEdgePicksTheFirstScreen) {
  auto screen = panel::screen_under({kLaptop, kMonitor}, PanelPoint{1440, 300}, std::nullopt);
  ASSERT_TRUE(screen);
  EXPECT_EQ(*screen, kLaptop);
}

TEST_F(HudWindowTest, UnknownModesChangeNothing) {
  ASSERT_TRUE(window->set_hud_mode(running.handle(), "mini"));
  // Taken after a valid change, so that equality below proves the refused call neither switched
  // the mode nor counted as a change.
  const uint64_t gen = window->mode_generation();
  auto refused = window->set_hud_mode(running.handle(), "Banner");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown hud mode: Banner");
  EXPECT_EQ(window->current_mode(), "mini");
  EXPECT_EQ(window->mode_generation(), gen);
  // Transcribing is a kind of pill but not a window mode, so placing it is refused with the same
  // text as a misspelt mode.
  EXPECT_EQ(window->position_hud(running.handle(), "transcribing").error(), "unknown hud mode: transcribing");
}

TEST_F(HudWindowTest, ModeReportsKeepTheGenerationsFlagsAndSizes) {
  auto app = running.handle();
  // A size reported before its mode shows is kept and used on entry. Leaving the banner for record
  // below puts the default back, so one banner's size does not leak into the next.
  ASSERT_TRUE(window->set_hud_banner_size(app, 300, 100, std::nullopt));
  EXPECT_EQ(window->hud_mode_size("banner"), (HudSize{300, 100}));
  core::events::HUD_SHADOW_BANNER_ACTIVE.store(true);
  ASSERT_TRUE(window->set_hud_mode(app, "banner"));
  EXPECT_TRUE(core::events::HUD_SHADOW_BANNER_ACTIVE.load());
  EXPECT_EQ(window->hud_mode_size("banner"), (HudSize{300, 100}));
  ASSERT_TRUE(window->set_hud_mode(app, "record"));
  EXPECT_FALSE(core::events::HUD_SHADOW_BANNER_ACTIVE.load());
  EXPECT_EQ(window->hud_mode_size("banner"), kDefaultBannerSize);
  // Two mode changes so far, banner then record: the mode generation counts both, the record
  // generation just the second.
  EXPECT_EQ(window->record_generation(), 1u);
  EXPECT_EQ(window->mode_generation(), 2u);
  EXPECT_TRUE(logged("hud: set_hud_mode(record) gen=2"));
  EXPECT_EQ(frame(), (PanelRect{655, 857, 130, 30}));

  window->set_click_targets(app, {{0, 0, 10, 10}});
  ASSERT_TRUE(window->set_hud_mode(app, "toast"));
  EXPECT_TRUE(window->click_targets().empty());
  // Toast to toast is not a closing, so the host hears nothing; it is told once, when mini
  // replaces the toast.
  ASSERT_TRUE(window->set_hud_mode(app, "toast"));
  EXPECT_EQ(host->toast_closings.load(), 0);
  ASSERT_TRUE(window->set_hud_mode(app, "mini"));
  EXPECT_EQ(host->toast_closings.load(), 1);
}

// The limits seen here: a width of 500 drops to 400 and a height of 20 rises to 88 for the banner,
// while for the cue 100 rises to 120 and 300 drops to 240. With no mode named, the size is the
// banner's.
TEST_F(HudWindowTest, BannerAndCueSizesAreClampedAndSmallChangesMoveNothing) {
  auto app = running.handle();
  ASSERT_TRUE(window->set_hud_banner_size(app, 500, 20, std::nullopt));
  EXPECT_EQ(window->hud_mode_size("banner"), (HudSize{400, 88}));
  ASSERT_TRUE(window->set_hud_banner_size(app, 100, 300, std::string("cue")));
  EXPECT_EQ(window->hud_mode_size("cue"), (HudSize{120, 240}));

  ASSERT_TRUE(window->set_hud_mode(app, "banner"));
  ASSERT_TRUE(window->set_hud_banner_size(app, 320.2, 100, std::nullopt));
  EXPECT_EQ(frame().width, 320.2);
  ASSERT_TRUE(window->set_hud_banner_size(app, 320.6, 100, std::nullopt));
  EXPECT_EQ(frame().width, 320.2);  // 0.4 point: not re-placed
  ASSERT_TRUE(window->set_hud_banner_size(app, 200, 100, std::string("cue")));
  EXPECT_EQ(frame().width, 320.2);  // a cue size while the banner shows is kept for later
  EXPECT_EQ(window->hud_mode_size("cue"), (HudSize{200, 100}));
}

// The take's record expansion where the page draws the pill: placed at the
// record size at the anchor (or on the primary screen), its spans, and the
// one line that says which way it went; without a HUD window or a main loop,
// a warning.
TEST_F(HudWindowTest, TheRecordExpansionRecordsItsSpanAndSaysWhichWayItWent) {
  struct Case {
    const char* what;
    std::optional<std::string> placement;
    // The state the shell is put in before the expansion. The cases share one shell and run in
    // this order, because each later state undoes or ends the one before.
    enum { Shown, WindowGone, LoopEnded } shell;
    std::vector<std::string> lines;  // the expansion's lines, in order
    std::vector<std::string> spans;
  };
  // A window that outlives the main loop (as at a quit) makes the placement
  // the first step that cannot reach the main thread. Last: the shell stays
  // stopped.
  const std::vector<Case> cases = {
      {"at the anchor", std::nullopt, Case::Shown, {"hud: native record expand applied (fused v2)"},
       {"resize_done", "native_record_applied"}},
      {"on the primary screen", "tao", Case::Shown, {"hud: native record expand applied"}, {"native_record_applied"}},
      {"with no hud window", std::nullopt, Case::WindowGone,
       {"hud: native record expand skipped because the HUD window is missing"}, {}},
      {"after the main loop has ended",
       std::nullopt,
       Case::LoopEnded,
       {"hud: native record positioning failed: hud position: the main loop has ended",
        "hud: native record expand dispatch failed: the main loop has ended"},
       {}},
  };
  auto app = running.handle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    brindor::testing::ScopedEnv placement("MERLOW_HUD_PLACEMENT", c.placement);
    if (c.shell == Case::WindowGone) {
      ASSERT_TRUE(app.window("hud")->destroy());
      running.settle();
    }
    if (c.shell == Case::LoopEnded) {
      // The window has to be made while the loop still runs, since the previous case destroyed it.
      // Stopping the loop afterwards leaves a window that exists but can no longer be moved.
      ASSERT_TRUE(app.create_window(hud_config()));
      running.settle();
      running.stop();
      ASSERT_TRUE(app.window("hud")) << "the window outlives the loop";
    }
    // The sink keeps the lines of earlier cases, so this case's lines are those from this index
    // on.
    const size_t before = sink->messages().size();
    {
      std::lock_guard lock(host->mu);
      host->spans.clear();
    }
    window->prepare_record(app);
    running.settle();
    std::vector<std::string> lines;
    const auto messages = sink->messages();
    for (size_t i = before; i < messages.size(); ++i) {
      // Other lines may be logged in between; the prefix keeps just the ones that tell how the
      // expansion went, in order.
      if (messages[i].starts_with("hud: native record ")) lines.push_back(messages[i]);
    }
    EXPECT_EQ(lines, c.lines);
    std::lock_guard lock(host->mu);
    EXPECT_EQ(host->spans, c.spans);
    // The other two cases have no window or no running loop, so there is no new width to read.
    if (c.shell == Case::Shown) {
      EXPECT_EQ(frame().width, 130);
    }
  }
}

// Under the stage's native surface the page's own targets are dropped, with a line.
TEST_F(HudWindowTest, ThePagesTargetsUnderANativeSurfaceAreIgnoredWithALine) {
  auto app = running.handle();
  // From here the stage owns the click targets: the page's list is dropped, not queued, until
  // release_stage_targets hands ownership back. After that the page must send its list again.
  window->set_stage_targets(app, {{10, 10, 40, 20}}, 0, 0);
  window->set_click_targets(app, {{1, 1, 5, 5}});
  running.settle();
  EXPECT_EQ(window->click_targets(), (std::vector<controller::Rect>{{10, 10, 40, 20}}));
  EXPECT_TRUE(logged("hud banners: webview click targets ignored under a native surface"));
  window->release_stage_targets();
  window->set_click_targets(app, {{1, 1, 5, 5}});
  EXPECT_EQ(window->click_targets(), (std::vector<controller::Rect>{{1, 1, 5, 5}}));
}

// The stage's pill is drawn on the main thread only; elsewhere a warning and nothing drawn.
TEST_F(HudWindowTest, TheStagesPillOffTheMainThreadIsNotDrawnAndSaysSo) {
  platform::sim::SimPillView view;
  window_stage::WindowStageHost host_on_stage(shell::WeakAppHandle(running.handle()), *window, panel, view, nullptr,
                                              [] { return uint64_t{0}; });
  // Gives the stage a frame to draw in. Paints are counted after this step, so a paint made by the
  // step itself cannot hide one made by show_pill.
  host_on_stage.apply_step(stage::FrameStep{{0, 0, 130, 30}, 15, 0.1, 1.0}, false);
  const size_t paints = view.paints;
  host_on_stage.show_pill(stage::PillKind::Record);
  EXPECT_TRUE(logged("hud_twin: stage_content_apply called off the main thread"));
  // The refusal comes before the content changes, so the kind stays None as well as nothing being
  // painted.
  EXPECT_EQ(host_on_stage.content().kind(), stage::PillKind::None);
  EXPECT_EQ(view.paints, paints);
}

TEST_F(HudWindowTest, PingAnswersEmptyTheOutstandingPingWhateverTheirNumber) {
  auto app = running.handle();
  ASSERT_TRUE(app.window("hud"));
  window->spawn_keepwarm(app, std::chrono::milliseconds(5));
  // The ping is sent from a helper thread, so the test polls for it instead of reading it at once.
  ASSERT_TRUE(eventually([&] { return window->outstanding_ping().has_value(); }));
  auto first = window->outstanding_ping();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);
  running.settle();
  auto scripts = running.front.scripts_for("hud");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.front(), "window.__hudPong && window.__hudPong(1)");

  window->hud_ping_ack(7);
  // With a 5 ms period the next ping may already be out by now, so the check is that ping 1 is
  // gone, not that no ping is waiting.
  EXPECT_FALSE(window->outstanding_ping().has_value() && window->outstanding_ping()->seq == 1);
  EXPECT_TRUE(logged("hud: pong 7 arrived while ping 1"));
  EXPECT_TRUE(window->last_pong_age().has_value());
}

TEST_F(HudWindowTest, ARecordRenderForAnEndedTakeIsStale) {
  auto app = running.handle();
  window->prepare_record(app);
  EXPECT_TRUE(window->standin_shown());
  window->hud_record_rendered(app, std::string("old-session"));
  EXPECT_TRUE(logged("hud: stale record-render ack ignored (session old-session)"));
  EXPECT_TRUE(window->standin_shown());
  window->hud_record_rendered(app, std::nullopt);
  EXPECT_TRUE(eventually([&] { return !window->standin_shown(); }));
  std::lock_guard lock(host->mu);
  EXPECT_NE(std::find(host->spans.begin(), host->spans.end(), "record_rendered_ack"), host->spans.end());
}

TEST_F(HudWindowTest, DismissHidesTheWindowAndClearsTheFrameAndTargets) {
  auto app = running.handle();
  window->show_hud(app);
  running.settle();
  EXPECT_TRUE(running.front.window("hud")->visible);
  EXPECT_TRUE(window->pill_frame().visible);
  // Given a target first, so the empty list after the dismissal shows that it was cleared and not
  // just unset.
  window->set_click_targets(app, {{0, 0, 10, 10}});
  window->dismiss_hud(app);
  running.settle();
  EXPECT_FALSE(running.front.window("hud")->visible);
  EXPECT_FALSE(window->pill_frame().visible);
  EXPECT_TRUE(window->click_targets().empty());
}

TEST_F(HudWindowTest, TheIdleHudFollowsThePointerToAnotherScreen) {
  auto app = running.handle();
  window->show_hud(app);
  // The HUD starts as mini: x = (1440 - 42) / 2 = 699 and y = 900 - 13 - 8 = 879.
  EXPECT_EQ(frame(), (PanelRect{699, 879, 42, 8}));
  window->spawn_monitor_follow(app, std::chrono::milliseconds(5));
  panel.set_pointer(PanelPoint{2000, 500});
  PanelRect now;
  // Keeps the last frame polled, so the check below sees the frame that ended the wait. On the
  // monitor it is x = 1440 + (1920 - 42) / 2 = 2379 and y = 1040 - 13 - 8 = 1019.
  EXPECT_TRUE(eventually([&] {
    now = frame();
    return now.x >= 1440;
  }));
  EXPECT_EQ(now, (PanelRect{2379, 1019, 42, 8}));
}

TEST_F(HudWindowTest, ThePointerTestsAnswerInsideOutsideAndUnknown) {
  auto app = running.handle();
  ASSERT_TRUE(window->position_hud(app, "record"));
  running.settle();
  // The pill starts at x = 655 and has a 4 point margin: 651 is still inside, 650 is outside. At
  // 650 the pointer is nonetheless on the HUD's screen.
  panel.set_pointer(PanelPoint{655 - 4, 857});
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::InsideHud), CursorAnswer::Inside);
  panel.set_pointer(PanelPoint{655 - 5, 857});
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::InsideHud), CursorAnswer::Outside);
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::OnHudScreen), CursorAnswer::Inside);
  panel.set_pointer(PanelPoint{2000, 500});
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::OnHudScreen), CursorAnswer::Outside);
  // With no pointer position the answer is Unknown, which a caller has to keep apart from Outside.
  panel.set_pointer(std::nullopt);
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::InsideHud), CursorAnswer::Unknown);
}

// On the native stage the window is a canvas around a small drawn pill: the
// pointer hovers the HUD only over what was drawn, so the page's mini after a
// take agrees with the shadow while the pointer rests elsewhere on the canvas.
TEST_F(HudWindowTest, OnTheStageOnlyTheDrawnPillCountsAsHovered) {
  auto app = running.handle();
  window->show_hud(app);
  ASSERT_TRUE(window->position_hud(app, "prompt"));
  const PanelRect canvas = frame();
  ASSERT_EQ(canvas.width, 320);
  window->set_native_placement([](const std::string&) { return true; });  // the stage keeps its canvas
  // A mini pill at the canvas's foot, centred: (320 - 42) / 2 = 139.
  const PanelRect pill{canvas.x + 139, canvas.y + canvas.height - 8, 42, 8};
  window->set_pill_frame({true, pill});

  struct Case {
    const char* where;
    PanelPoint pointer;
    CursorAnswer answer;
  };
  const std::vector<Case> cases = {
      {"the canvas's far corner", {canvas.x + 10, canvas.y + 10}, CursorAnswer::Outside},
      {"just above the pill's margin", {pill.x + 20, pill.y - 5}, CursorAnswer::Outside},
      {"the pill's margin", {pill.x - 4, pill.y + 4}, CursorAnswer::Inside},
      {"the pill", {pill.x + 21, pill.y + 4}, CursorAnswer::Inside},
  };
  for (const auto& c : cases) {
    panel.set_pointer(c.pointer);
    EXPECT_EQ(window->hud_cursor_check(app, CursorTest::InsideHud), c.answer) << c.where;
  }
  // A published rectangle that is not in the window is stale: the window counts.
  window->set_pill_frame({true, {canvas.x + 2000, canvas.y, 42, 8}});
  panel.set_pointer(PanelPoint{canvas.x + 10, canvas.y + 10});
  EXPECT_EQ(window->hud_cursor_check(app, CursorTest::InsideHud), CursorAnswer::Inside);

  window->set_pill_frame({true, pill});
  // The pointer still rests at the canvas's corner, inside the window but far from the restored
  // pill.
  ASSERT_TRUE(window->set_hud_mode(app, "mini"));
  EXPECT_FALSE(logged("hud shadow reducer disagrees")) << ::testing::PrintToString(sink->messages());
}

// Exactly "keyable" and "off" select their modes. Unset, empty, differently cased or padded text
// all fall back to NoKey.
TEST(HudPanelMode, TheVariableReadsAsOneOfThreeModes) {
  using M = panel::PanelMode;
  const std::vector<std::pair<std::optional<std::string_view>, M>> cases = {
      {std::nullopt, M::NoKey}, {"nokey", M::NoKey}, {"keyable", M::Keyable}, {"off", M::Off},
      {"Keyable", M::NoKey},    {"", M::NoKey},      {" off", M::NoKey},
  };
  for (const auto& [text, mode] : cases) {
    EXPECT_EQ(panel::panel_mode_from(text), mode) << text.value_or("(unset)");
  }
}

// Turns the flat rectangles the targets use into the shell's position and size pairs, so that the
// expected regions can be compared directly.
std::vector<shell::Rect> region_of(std::initializer_list<controller::Rect> rects) {
  std::vector<shell::Rect> out;
  for (const auto& r : rects) out.push_back({{r.x, r.y}, {r.width, r.height}});
  return out;
}

TEST_F(HudWindowTest, ANoKeyPanelTakesThePointerOnlyOnItsPublishedTargets) {
  auto app = running.handle();
  // Published before the panel exists; make_panel has to pick up targets that are already there.
  window->set_click_targets(app, {{4, 4, 20, 10}});
  window->make_panel(app, panel::PanelMode::NoKey);
  running.settle();
  EXPECT_TRUE(logged("hud: panel swizzle applied mode=nokey"));
  auto hud = running.front.window("hud");
  EXPECT_FALSE(hud->accepts_focus);
  EXPECT_EQ(hud->input_region, region_of({{4, 4, 20, 10}}));

  window->set_click_targets(app, {{0, 0, 30, 12}, {40, 0, 30, 12}});
  running.settle();
  EXPECT_EQ(running.front.window("hud")->input_region, region_of({{0, 0, 30, 12}, {40, 0, 30, 12}}));
  // A new mode's targets are not known yet: the pointer passes everywhere.
  ASSERT_TRUE(window->set_hud_mode(app, "banner"));
  running.settle();
  // An empty region and an absent one mean opposite things: empty takes the pointer nowhere, while
  // absent, as with a keyable panel, puts no limit on it.
  EXPECT_EQ(running.front.window("hud")->input_region, std::vector<shell::Rect>{});
  window->set_click_targets(app, {{1, 1, 5, 5}});
  window->dismiss_hud(app);
  running.settle();
  EXPECT_EQ(running.front.window("hud")->input_region, std::vector<shell::Rect>{});
}

// The targets are relative to the drawn rectangle, which the stage keeps
// inside a larger window: the window's input shape is moved by its offset.
TEST_F(HudWindowTest, OnTheStageTheInputShapeLiesOverTheDrawnRectangle) {
  auto app = running.handle();
  window->make_panel(app, panel::PanelMode::NoKey);
  auto hud = app.window("hud");
  // The canvas leaves 456 - 130 = 326 points beside the pill and 256 - 30 = 226 above it. Bottom
  // centre is thus offset by 163 and 226, and a target at 4, 4 lands at 167, 230. The last two
  // cases have no usable offset, so their targets stay as they are.
  ASSERT_TRUE(hud->set_size({456, 256}));
  ASSERT_TRUE(hud->set_position({100, 600}));
  running.settle();
  struct Case {
    platform::PanelRect drawn;
    controller::Rect region;
  };
  const std::vector<Case> cases{
      {{100 + 163, 600 + 226, 130, 30}, {167, 230, 20, 10}},  // bottom centre of the canvas
      {{100 + 326, 600, 130, 30}, {330, 4, 20, 10}},          // top right
      {{100, 600, 456, 256}, {4, 4, 20, 10}},                 // the window itself
      {{0, 0, 0, 0}, {4, 4, 20, 10}},                         // nothing drawn yet
      {{90, 600, 130, 30}, {4, 4, 20, 10}},                   // not inside the window
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The frame goes first, so that the targets set next are shifted by this case's offset and not
    // the previous one's.
    window->set_pill_frame({true, cases[i].drawn});
    window->set_click_targets(app, {{4, 4, 20, 10}});
    running.settle();
    EXPECT_EQ(running.front.window("hud")->input_region, region_of({cases[i].region})) << "case " << i;
    // The click tap reads the targets as they are.
    EXPECT_EQ(window->click_targets(), (std::vector<controller::Rect>{{4, 4, 20, 10}})) << "case " << i;
  }
}

TEST_F(HudWindowTest, AKeyablePanelTakesThePointerAndAnOffPanelIsLeftAlone) {
  auto app = running.handle();
  window->make_panel(app, panel::PanelMode::Keyable);
  window->set_click_targets(app, {{4, 4, 20, 10}});
  running.settle();
  EXPECT_TRUE(logged("hud: panel swizzle applied mode=keyable"));
  auto hud = running.front.window("hud");
  EXPECT_TRUE(hud->accepts_focus);
  EXPECT_FALSE(hud->input_region.has_value());

  // A second shell, because the first one's window is already a keyable panel and its operations
  // are recorded. Here the record must show neither an input region nor a focus setting.
  shell::test::RunningShell other;
  shell::Builder builder;
  other.build(builder, shell::BuildContext{"com.brindor.client", "Brindor", "0.3.11", {hud_config()}});
  other.start();
  other.drain();
  auto off = std::make_shared<HudWindow>(HudWindow::Parts{
      .panel = &panel, .workspace = nullptr, .shadow = nullptr, .host = host, .runtime = runtime});
  off->make_panel(other.handle(), panel::PanelMode::Off);
  off->set_click_targets(other.handle(), {{4, 4, 20, 10}});
  other.settle();
  EXPECT_TRUE(logged("hud: panel swizzle OFF (env)"));
  const auto ops = other.front.operations_for("hud");
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "set_input_region"), 0);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "set_accepts_focus"), 0);
}

TEST_F(HudWindowTest, AKeyablePanelHandsTheFocusBackToTheApplicationInFront) {
  platform::sim::SimPasteboard pasteboard;
  platform::sim::SimKeyboardLayout layout;
  platform::sim::SimWorkspace workspace(pasteboard, layout);
  // The application in front before the HUD takes the focus, and so the one that must get it back.
  const auto editor = platform::sim::SimWorkspace::default_front_app();
  auto keyable = std::make_shared<HudWindow>(HudWindow::Parts{
      .panel = &panel, .workspace = &workspace, .shadow = nullptr, .host = host, .runtime = runtime});
  auto app = running.handle();
  keyable->make_panel(app, panel::PanelMode::Keyable);
  ASSERT_TRUE(keyable->set_hud_mode(app, "mini"));  // notes the application in front
  // The click gives the HUD the focus; the desktop now reports this process in front.
  workspace.launch({std::string("com.brindor.client"), std::string("Brindor"), static_cast<int32_t>(getpid())});
  running.front.user_focus("hud");
  running.settle();
  // By now the workspace reports this very process in front, so the window has to use the
  // application it noted at the mode change.
  keyable->panel_focus_gained(app);
  auto handed_back = [&] {
    auto activations = workspace.activations();
    return std::find(activations.begin(), activations.end(), editor.pid) != activations.end();
  };
  EXPECT_TRUE(eventually(handed_back));
  // This desktop moves no shell focus on activation: the HUD is still
  // focused, so it is ordered out and back in.
  EXPECT_TRUE(eventually([&] { return logged("hud: focus hand-back needed an order bounce"); }));
}

// Scripted presses through the sim's HUD mouse reach the click tap, which
// reads the frame and targets the window mirrors into it.
TEST_F(HudWindowTest, SimPressesOnAPublishedTargetEmitHudClickOnce) {
  auto app = running.handle();
  // The listener may run on another thread, so clicks is guarded by mu and the test waits on the
  // condition variable.
  std::mutex mu;
  std::vector<std::string> clicks;
  std::condition_variable heard;
  app.listen("hud_click", [&](const shell::Event& event) {
    std::lock_guard lock(mu);
    clicks.push_back(event.payload.text());
    heard.notify_all();
  });
  auto tap = std::make_shared<click_tap::ClickTap>();
  ASSERT_TRUE(tap->install({[app](const util::Json& payload) { app.emit("hud_click", payload); }, false, nullptr}));
  platform::sim::SimHudMouse mouse;
  ASSERT_TRUE(mouse.attach(nullptr, [tap](const platform::MouseEvent& e) { return tap->on_event(e); }));
  window->attach_click_tap(tap);
  window->show_hud(app);
  ASSERT_TRUE(window->set_hud_mode(app, "toast"));
  // Set after the mode change, which would have dropped it. It covers x 10 to 50 and y 5 to 25,
  // measured from the drawn pill's corner.
  window->set_click_targets(app, {{10, 5, 40, 20}});
  running.settle();
  const auto at = window->pill_frame();
  ASSERT_TRUE(at.visible);
  using Type = platform::MouseEvent::Type;
  using platform::MouseVerdict;
  // 60 is right of the target's edge at 50, so the press goes through to what lies below. The next
  // press, at 20, 10, is inside and is taken together with its release.
  EXPECT_EQ(mouse.feed({Type::Down, at.rect.x + 60, at.rect.y + 10, 1}), MouseVerdict::Pass);
  EXPECT_EQ(mouse.feed({Type::Down, at.rect.x + 20, at.rect.y + 10, 2}), MouseVerdict::Take);
  EXPECT_EQ(mouse.feed({Type::Up, at.rect.x + 20, at.rect.y + 10, 2}), MouseVerdict::Take);
  {
    std::unique_lock lock(mu);
    // The predicate covers a click that arrived before the wait began. The payload is relative to
    // the pill, not the screen, and press and release together give one event.
    ASSERT_TRUE(heard.wait_for(lock, std::chrono::seconds(10), [&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks, (std::vector<std::string>{R"({"x":20.0,"y":10.0})"}));
  }
  // Dismissed, the HUD takes nothing.
  window->dismiss_hud(app);
  // The same point that was taken above, so the changed answer comes from the dismissal alone.
  EXPECT_EQ(mouse.feed({Type::Down, at.rect.x + 20, at.rect.y + 10, 3}), MouseVerdict::Pass);
}

}  // namespace
}  // namespace brindor::hud
