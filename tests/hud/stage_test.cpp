// The native switches and the stage: the switch order and sources, the drawn
// rectangle and window size for every anchor and kind, the frame plans, and
// the stage presenting pills and surfaces over a recording host.
#include <gtest/gtest.h>

#include "hud/stage.h"
#include "hud/switches.h"
#include "platform/sim/sim_surface_view.h"
#include "platform/sim/sim_text_measure.h"

namespace brindor::hud {
namespace {

using panel::HudAnchor;
using stage::FrameStep;
using stage::PillKind;
using stage::Rect;
using switches::KnownBad;

// ---- switches ------------------------------------------------------------------

struct SwitchCase {
  std::string name;
  switches::Inputs in;
  bool pill, stage, banners;
  std::string banners_source;
  // Most rows leave this out: a known bad takes effect only with dev_or_audit set, the stage on
  // and an exact spelling.
  KnownBad known_bad = KnownBad::None;
};

TEST(Switches, EachNeedsTheOneBeforeAndTheVariablesCountOnlyInDeveloperBuilds) {
  const std::string absent = "secrets.toml [ui] hud_native_banners not in the file, the default";
  const std::string rollback =
      "secrets.toml [ui] hud_native_banners = false in the file: the rollback, typed or saved by a build before #398";
  // Designated initialisers must follow the order of the members, and what a row leaves out keeps
  // its default. banners_in_file has three states: unset and true both turn banners on but with
  // different source texts, and false turns them off. In a developer build the variable wins over
  // the file, as "1" does over false; outside one, "0" does nothing. The match is exact: "10"
  // counts as no variable at all, and MEASURED_RESIZE in capitals is not a known bad.
  std::vector<SwitchCase> cases{
      {"defaults", {}, true, true, true, absent},
      {"banners true in the file", {.banners_in_file = true}, true, true, true,
       "secrets.toml [ui] hud_native_banners = true in the file"},
      {"banners rollback", {.banners_in_file = false}, true, true, false, rollback},
      {"stage rollback", {.native_stage = false}, true, false, false, "stage off"},
      {"pill off", {.native_pill = false}, false, false, false, "stage off"},
      {"production ignores the banners variable", {.banners_env = "0", .banners_in_file = true}, true, true, true,
       "secrets.toml [ui] hud_native_banners = true in the file"},
      {"developer banners variable", {.dev_or_audit = true, .banners_env = "1", .banners_in_file = false}, true, true,
       true, "MERLOW_HUD_NATIVE_BANNERS=1"},
      {"developer pill variable off", {.dev_or_audit = true, .native_env = "0"}, false, false, false, "stage off"},
      {"a longer value is ignored", {.dev_or_audit = true, .native_env = "10"}, true, true, true, absent},
      {"developer stage variable off", {.dev_or_audit = true, .stage_env = "0"}, true, false, false, "stage off"},
      {"known bad with the stage", {.dev_or_audit = true, .known_bad_env = "window_hit_rect"}, true, true, true, absent,
       KnownBad::WindowHitRect},
      {"known bad without the stage", {.dev_or_audit = true, .known_bad_env = "measured_resize", .native_stage = false},
       true, false, false, "stage off"},
      {"known bad in production", {.known_bad_env = "measured_resize"}, true, true, true, absent},
      {"an unknown known bad", {.dev_or_audit = true, .known_bad_env = "MEASURED_RESIZE"}, true, true, true, absent},
  };
  for (const auto& c : cases) {
    // The switches form a chain from pill to stage to banners, so one that is off forces those
    // after it off. The banners' source then reads "stage off" even when the pill is the cause.
    const auto got = switches::decide(c.in);
    EXPECT_EQ(got.pill.on, c.pill) << c.name;
    EXPECT_EQ(got.stage.on, c.stage) << c.name;
    EXPECT_EQ(got.banners.on, c.banners) << c.name;
    EXPECT_EQ(got.banners.source, c.banners_source) << c.name;
    EXPECT_EQ(got.known_bad, c.known_bad) << c.name;
  }
}

TEST(Switches, SourcesOfThePillAndTheStage) {
  auto got = switches::decide({});
  EXPECT_EQ(got.pill.source, "secrets.toml [ui] hud_native_pill");
  EXPECT_EQ(got.stage.source, "secrets.toml [ui] hud_native_stage, default on");
  got = switches::decide({.native_stage = false});
  EXPECT_EQ(got.stage.source, "secrets.toml [ui] hud_native_stage = false, the rollback");
  // The variable outranks the file: native_pill is false here, yet the pill's source is its
  // variable, and the stage goes by its own variable instead of reporting the pill as off.
  got = switches::decide({.dev_or_audit = true, .native_env = "1", .stage_env = "1", .native_pill = false});
  EXPECT_EQ(got.pill.source, "MERLOW_HUD_NATIVE=1");
  EXPECT_EQ(got.stage.source, "MERLOW_HUD_NATIVE_STAGE=1");
  got = switches::decide({.native_pill = false});
  EXPECT_EQ(got.stage.source, "native pill off");
}

// ---- geometry --------------------------------------------------------------------

TEST(StageGeometry, DrawnRectangleForEveryAnchorAndKind) {
  struct Edge {
    HudAnchor anchor;
    int column;  // 0 centre, 1 left, 2 right
    bool top;
  };
  const std::vector<Edge> edges{{HudAnchor::BottomCenter, 0, false}, {HudAnchor::TopCenter, 0, true},
                                {HudAnchor::BottomLeft, 1, false},   {HudAnchor::BottomRight, 2, false},
                                {HudAnchor::TopLeft, 1, true},       {HudAnchor::TopRight, 2, true}};
  const std::vector<std::pair<PillKind, surfaces::Size>> kinds{{PillKind::Mini, {42, 8}},
                                                               {PillKind::Active, {52, 28}},
                                                               {PillKind::Record, {130, 30}},
                                                               {PillKind::Transcribing, {130, 30}}};
  for (const auto& edge : edges) {
    for (const auto& [kind, size] : kinds) {
      ASSERT_EQ(stage::look_of(kind)->width, size.width);
      ASSERT_EQ(stage::look_of(kind)->height, size.height);
      // Without a known bad the window keeps one size, 456 x 256, and the pill is placed within
      // it. MeasuredResize makes the window as large as the pill, so there is no spare room and
      // all six anchors give the origin.
      for (KnownBad known : {KnownBad::None, KnownBad::MeasuredResize}) {
        const auto window = stage::window_size(known, size);
        const Rect got = stage::drawn_rect(edge.anchor, window, size);
        // The spare width is halved for the centre, ignored on the left and used in full on the
        // right; y is measured down from the top. BottomRight with Active gives 456 - 52 = 404 and
        // 256 - 28 = 228.
        const double x = edge.column == 0 ? (window.width - size.width) / 2
                         : edge.column == 1 ? 0
                                            : window.width - size.width;
        const double y = edge.top ? 0 : window.height - size.height;
        EXPECT_EQ(got, (Rect{x, y, size.width, size.height}))
            << static_cast<int>(edge.anchor) << " kind " << static_cast<int>(kind) << " known " << int(known);
        if (known == KnownBad::MeasuredResize) {
          EXPECT_EQ(got, (Rect{0, 0, size.width, size.height}));
        }
      }
    }
  }
  EXPECT_EQ(stage::drawn_rect(HudAnchor::BottomCenter, {456, 256}, {130, 30}), (Rect{163, 226, 130, 30}));
  EXPECT_FALSE(stage::look_of(PillKind::None));
}

TEST(StageGeometry, FramePlans) {
  const FrameStep mini{{207, 248, 42, 8}, 4, 0.38, 0.85};
  const FrameStep record{{163, 226, 130, 30}, 15, 0.24, 1.0};
  // The intermediate frame of FlushThenResize: the place and size of the old pill with the radius,
  // border and fill of the new one.
  const FrameStep recoloured{{207, 248, 42, 8}, 15, 0.24, 1.0};
  struct Case {
    KnownBad known;
    std::optional<FrameStep> last;
    FrameStep next;
    std::vector<FrameStep> plan;
  };
  // An extra step needs both a previous frame and a difference to the next one. With no last frame
  // there is nothing to recolour, and from record to record the recoloured frame would equal the
  // final one, so both cases give a single step.
  const std::vector<Case> cases{
      {KnownBad::None, mini, record, {record}},
      {KnownBad::FlushThenResize, mini, record, {recoloured, record}},
      {KnownBad::FlushThenResize, std::nullopt, record, {record}},
      {KnownBad::FlushThenResize, record, record, {record}},
      {KnownBad::MeasuredResize, mini, record, {record}},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(stage::commit_plan(cases[i].known, cases[i].last, cases[i].next), cases[i].plan) << i;
}

TEST(StageGeometry, PlacementAndPublishedRect) {
  EXPECT_TRUE(stage::needs_placement(false, HudAnchor::TopLeft, std::nullopt, surfaces::Size{456, 256}, {456, 256}));
  // Size differences are forgiven up to a limit between 0.4 and 0.6, so a fractional size does not
  // by itself cause another placement. The first argument forces one, and an unknown or different
  // anchor asks for one too.
  EXPECT_FALSE(stage::needs_placement(false, HudAnchor::TopLeft, HudAnchor::TopLeft, surfaces::Size{456.4, 256}, {456, 256}));
  EXPECT_TRUE(stage::needs_placement(false, HudAnchor::TopLeft, HudAnchor::TopLeft, surfaces::Size{456.6, 256}, {456, 256}));
  EXPECT_TRUE(stage::needs_placement(true, HudAnchor::TopLeft, HudAnchor::TopLeft, surfaces::Size{456, 256}, {456, 256}));
  EXPECT_TRUE(stage::needs_placement(false, HudAnchor::TopLeft, HudAnchor::TopRight, surfaces::Size{456, 256}, {456, 256}));
  const platform::PanelRect window{100, 500, 456, 256};
  const Rect drawn{163, 226, 130, 30};
  // The drawn rectangle is relative to the window, the published one is on the screen: 100 + 163 =
  // 263 and 500 + 226 = 726. WindowHitRect publishes the whole window and ignores the drawn part.
  EXPECT_EQ(stage::published_rect(KnownBad::None, window, drawn), (platform::PanelRect{263, 726, 130, 30}));
  EXPECT_EQ(stage::published_rect(KnownBad::WindowHitRect, window, drawn), window);
}

// ---- the stage over a recording host ---------------------------------------------

class RecordingStageHost : public stage::StageHost {
 public:
  std::optional<platform::PanelRect> window_frame() override { return frame; }
  bool window_visible() override { return visible; }
  std::optional<platform::PanelRect> place(HudAnchor anchor, surfaces::Size size, double margin) override {
    placements.push_back({anchor, size, margin});
    const platform::PanelRect screen{0, 0, 1920, 1080};
    // The computed frame is stored and not just recorded, so the next window_frame() returns it
    // and the stage sees the effect of its own placement, as it would with a real window.
    frame = panel::frame_at(screen, anchor, size.width, size.height, margin);
    return frame;
  }
  void apply_step(const FrameStep& step, bool flush_first) override { steps.emplace_back(step, flush_first); }
  void show_root(bool shown) override { root_shown = shown; }
  void show_pill(PillKind kind) override { pills.push_back(kind); }
  void frame_surface(const stage::Rect& drawn) override { surface_frames.push_back(drawn); }
  void publish_frame(const panel::PillFrame& f) override { published.push_back(f); }
  void set_click_targets(std::vector<controller::Rect> rects) override { targets = std::move(rects); }

  struct Placement {
    HudAnchor anchor;
    surfaces::Size size;
    double margin;
  };
  // Starts at 380 x 88, unlike the 456 x 256 that a pill needs, so a first present has to place
  // the window. An empty optional means there is no window.
  std::optional<platform::PanelRect> frame = platform::PanelRect{0, 0, 380, 88};
  bool visible = true;
  bool root_shown = false;
  std::vector<Placement> placements;
  std::vector<std::pair<FrameStep, bool>> steps;
  std::vector<PillKind> pills;
  std::vector<stage::Rect> surface_frames;
  std::vector<panel::PillFrame> published;
  std::vector<controller::Rect> targets;
};

struct StageRig {
  // Members are set up in the order they are declared, not in the order written here. realizer
  // needs view and measure, and stage needs host, realizer and published, so stage must stay last.
  explicit StageRig(KnownBad known = KnownBad::None) : realizer(view, measure), stage(host, known, realizer, published) {}
  RecordingStageHost host;
  platform::sim::SimSurfaceView view;
  platform::sim::SimTextMeasure measure;
  surfaces::Realizer realizer;
  surfaces::PublishedSurface published;
  stage::Stage stage;
};

TEST(Stage, RecordPillAtTheBottomCentreThenAKindChangeKeepsTheWindow) {
  StageRig rig;
  // Presented holds changed and then placed. The first present reports both, since nothing was
  // shown or placed before; the same window then serves a new kind, which gives {true, false}.
  auto got = rig.stage.present_impl(HudAnchor::BottomCenter, PillKind::Record, PillKind::None, false, 13);
  EXPECT_EQ(got, (stage::Presented{true, true}));
  ASSERT_EQ(rig.host.placements.size(), 1u);
  EXPECT_EQ(rig.host.placements[0].size, (surfaces::Size{456, 256}));
  EXPECT_EQ(rig.host.placements[0].margin, 13);
  ASSERT_EQ(rig.host.steps.size(), 1u);
  EXPECT_EQ(rig.host.steps[0].first.rect, (Rect{163, 226, 130, 30}));
  const auto window = *rig.host.frame;
  ASSERT_FALSE(rig.host.published.empty());
  EXPECT_EQ(rig.host.published.back().rect, (platform::PanelRect{window.x + 163, window.y + 226, 130, 30}));
  EXPECT_TRUE(rig.host.root_shown);

  got = rig.stage.present_impl(HudAnchor::BottomCenter, PillKind::Transcribing, PillKind::None, false, 13);
  EXPECT_EQ(got, (stage::Presented{true, false}));
  EXPECT_EQ(rig.stage.window_frames(), 1u);
  // None keeps the current kind.
  got = rig.stage.present_impl(HudAnchor::BottomCenter, PillKind::None, PillKind::Mini, false, 13);
  EXPECT_EQ(got, (stage::Presented{false, false}));
  EXPECT_EQ(rig.stage.current_kind(), PillKind::Transcribing);
  // A new anchor places again.
  got = rig.stage.present_impl(HudAnchor::TopRight, PillKind::None, PillKind::Mini, false, 13);
  EXPECT_TRUE(got.placed);
  EXPECT_EQ(rig.host.steps.back().first.rect, (Rect{326, 0, 130, 30}));
}

TEST(Stage, FlushThenResizeRecoloursFirstAndMeasuredResizeFillsTheWindow) {
  StageRig flush(KnownBad::FlushThenResize);
  flush.stage.present_impl(HudAnchor::BottomCenter, PillKind::Mini, PillKind::None, false, 13);
  flush.host.steps.clear();
  flush.stage.present_impl(HudAnchor::BottomCenter, PillKind::Record, PillKind::None, false, 13);
  ASSERT_EQ(flush.host.steps.size(), 2u);
  // Old rectangle, new radius: the Mini place with Record's 15. The flush falls between the two
  // steps, as the second carries the flag and the first does not.
  EXPECT_EQ(flush.host.steps[0].first.rect, (Rect{207, 248, 42, 8}));
  EXPECT_EQ(flush.host.steps[0].first.radius, 15);
  EXPECT_FALSE(flush.host.steps[0].second);
  EXPECT_EQ(flush.host.steps[1].first.rect, (Rect{163, 226, 130, 30}));
  EXPECT_TRUE(flush.host.steps[1].second);

  StageRig measured(KnownBad::MeasuredResize);
  measured.stage.present_impl(HudAnchor::BottomCenter, PillKind::Record, PillKind::None, false, 13);
  EXPECT_EQ(measured.host.placements.back().size, (surfaces::Size{130, 30}));
  EXPECT_EQ(measured.host.steps.back().first.rect, (Rect{0, 0, 130, 30}));
}

TEST(Stage, SurfaceIsRealizedPublishedAndTornDownByAPill) {
  StageRig rig(KnownBad::WindowHitRect);
  surfaces::BannerSurface banner;
  banner.title = "Microphone unavailable";
  banner.detail = "Check the input.";
  banner.segments = {{copy::DetailSegment::Kind::Text, "Check the input."}};
  banner.cta = "Open";
  const auto layout = surfaces::layout(banner, rig.measure);
  // The first target is read by index further down, so an empty list has to stop the test here.
  ASSERT_FALSE(layout.targets.empty());

  auto got = rig.stage.present_surface(HudAnchor::TopLeft, layout, false, true, 13, 0);
  EXPECT_EQ(got, (stage::Presented{true, true}));
  EXPECT_TRUE(rig.stage.surface_shown());
  EXPECT_EQ(rig.host.steps.back().first.rect, (Rect{0, 0, layout.size.width, layout.size.height}));
  EXPECT_EQ(rig.host.surface_frames, (std::vector<Rect>{{0, 0, layout.size.width, layout.size.height}}));
  EXPECT_EQ(rig.host.steps.back().first.fill_alpha, 1.0);
  EXPECT_EQ(rig.host.pills.back(), PillKind::None);
  ASSERT_TRUE(rig.view.chrome());
  ASSERT_EQ(rig.host.targets.size(), layout.targets.size());
  EXPECT_EQ(rig.host.targets[0], layout.targets[0].rect);
  const auto& t = layout.targets[0].rect;
  // A point just inside the corner must lead back to the target's id, so the published surface has
  // to use the same coordinates as the layout.
  EXPECT_EQ(rig.published.hit(t.x + 1, t.y + 1), layout.targets[0].id);
  // The whole window is the clickable frame under WindowHitRect.
  EXPECT_EQ(rig.host.published.back().rect, *rig.host.frame);

  got = rig.stage.present_surface(HudAnchor::TopLeft, layout, false, false, 13, 0);
  EXPECT_FALSE(got.changed);

  // Presenting a pill has to clear both the view's chrome and the published surface; if the latter
  // stayed, a click could still hit a target that is no longer drawn.
  rig.stage.present_impl(HudAnchor::TopLeft, PillKind::Mini, PillKind::None, false, 13);
  EXPECT_FALSE(rig.stage.surface_shown());
  EXPECT_FALSE(rig.published.get());
  EXPECT_FALSE(rig.view.chrome());
}

TEST(Stage, HandOverForgetsTheAnchorAndWithoutAWindowNothingHappens) {
  StageRig rig;
  rig.stage.present_impl(HudAnchor::BottomCenter, PillKind::Active, PillKind::None, false, 13);
  // hand_over hides the root and forgets the last frame, so republish has nothing to send. It
  // forgets the anchor as well: the same pill at the same anchor places the window a second time.
  rig.stage.hand_over();
  EXPECT_FALSE(rig.host.root_shown);
  EXPECT_FALSE(rig.stage.last_frame());
  const size_t published = rig.host.published.size();
  rig.stage.republish();
  EXPECT_EQ(rig.host.published.size(), published);
  rig.stage.present_impl(HudAnchor::BottomCenter, PillKind::Active, PillKind::None, false, 13);
  EXPECT_EQ(rig.stage.window_frames(), 2u);

  StageRig none;
  // Taken away before the first present: with no window the stage returns both flags false and no
  // step reaches the host.
  none.host.frame.reset();
  EXPECT_EQ(none.stage.present_impl(HudAnchor::BottomCenter, PillKind::Record, PillKind::None, false, 13),
            stage::Presented{});
  EXPECT_TRUE(none.host.steps.empty());
}

}  // namespace
}  // namespace brindor::hud
