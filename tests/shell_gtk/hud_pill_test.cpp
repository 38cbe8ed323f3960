// The natively drawn pill in the real GTK HUD window on a private Xvfb: the
// stage sizes the window to its canvas at the anchor, draws the record
// capsule at the anchored edge (read back as the window's pixels) and
// publishes that rectangle; the parity twin shows in its own window above
// the HUD. A state change reaches the drawn pill and the twin through the
// state hooks at once, and the take's start expands the pill on the stage
// with its two spans. With native banners the controller's banner is drawn
// on the stage at the anchored edge, follows the controller's changes and
// gives way to the pill at the next pill mode.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <atomic>
#include <mutex>

#include "app/hud_native.h"
#include "core/events.h"
#include "core/state.h"
#include "gtk_harness.h"
#include "hud/native_pill.h"
#include "hud/shadow.h"
#include "platform/gtk/cairo_pill_view.h"
#include "platform/gtk/cairo_surface_view.h"
#include "platform/gtk/gtk_hud_panel.h"
#include "platform/gtk/pango_text_measure.h"
#include "platform/sim/sim_pill_view.h"
#include "support/hud_window.h"
#include "util/runtime.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>

namespace brindor::shell::gtk::testing {
namespace {

WindowConfig hud_config() { return brindor::testing::hud_window_config("brindor-hud-pill-test"); }

struct Pixel {
  int r = -1;
  int g = -1;
  int b = -1;
};

// One pixel of what the X server shows of a GDK window.
Pixel pixel_of(GdkWindow* window, int x, int y) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
  if (!shot) return {};
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  Pixel out{p[0], p[1], p[2]};
  g_object_unref(shot);
  return out;
}

bool near(const Pixel& p, int value, int slack) {
  return std::abs(p.r - value) <= slack && std::abs(p.g - value) <= slack && std::abs(p.b - value) <= slack;
}

uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// A GTK shell on the private desktop with the HUD's window created, the HUD
// panel and a runtime for the window.
class HudPillOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* desktop = GtkDesktop::get();
    if (!desktop) GTEST_SKIP() << "Xvfb or GTK cannot start here; the native pill and stage are not tested";
    shell.emplace(*desktop, blank_pages());
    app = shell->handle();
    ASSERT_TRUE(app.create_window(hud_config()).has_value());
    panel.emplace();
  }

  std::optional<GtkShell> shell;
  shell::AppHandle app{nullptr};
  std::optional<platform::gtk::GtkHudPanel> panel;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>();
};

TEST_F(HudPillOnX11, TheStageDrawsTheRecordPillAtTheAnchoredEdgeAndTheTwinAboveIt) {
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &*panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::listening_host(),
      .runtime = runtime});
  window->set_anchor(hud::panel::HudAnchor::BottomCenter);
  window->make_panel(app, hud::panel::PanelMode::NoKey);

  std::unique_ptr<platform::gtk::PangoTextMeasure> measure;
  std::unique_ptr<platform::gtk::CairoSurfaceViews> surfaces;
  platform::gtk::CairoPillViews views;
  std::shared_ptr<hud::native_pill::NativePill> pill;
  shell->on_gtk([&](GtkFrontEnd&) {
    measure = std::make_unique<platform::gtk::PangoTextMeasure>();
    surfaces = std::make_unique<platform::gtk::CairoSurfaceViews>(*measure);
    pill = std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{
        .app = shell::WeakAppHandle(app),
        .window = window.get(),
        .panel = &*panel,
        .views = &views,
        .surface_views = surfaces.get(),
        .measure = measure.get(),
        .inputs = [] { return hud::native_pill::Inputs{hud::controller::HudPhase::Listening}; },
        .now_ms = steady_ms,
        .span = nullptr,
        .stage_on = true,
    });
    pill->apply(true);
  });
  ASSERT_TRUE(eventually([&] {
    auto hud = app.window("hud");
    auto size = hud->size();
    return hud->is_visible().value_or(false) && size && size->width == 456 && size->height == 256;
  })) << "the stage never sized the HUD window to its canvas";
  EXPECT_EQ(pill->last_kind(), hud::stage::PillKind::Record);
  ASSERT_NE(pill->stage(), nullptr);
  EXPECT_EQ(pill->stage()->window_frames(), 1u);

  // The capsule at the bottom edge, centred: (163, 226, 130, 30) in the window.
  const auto at = app.window("hud")->position();
  ASSERT_TRUE(at);
  const auto frame = window->pill_frame();
  EXPECT_EQ(frame.rect, (platform::PanelRect{at->x + 163, at->y + 226, 130, 30}));
  Pixel fill;
  Pixel bar;
  EXPECT_TRUE(eventually([&] {
    shell->on_gtk([&](GtkFrontEnd& front) {
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(front.native_window("hud")));
      fill = pixel_of(native, 163 + 27, 226 + 4);
      bar = pixel_of(native, 163 + 32, 226 + 14);
    });
    // The capsule's grey, and a resting bar: 232 at 0.4 over it.
    return near(fill, 34, 3) && near(bar, 113, 12);
  })) << "capsule " << fill.r << "," << fill.g << "," << fill.b << "; bar " << bar.r << "," << bar.g << "," << bar.b;

  // No compositor blends this screen: the window shows the capsule alone, not a 456 x 256 box.
  std::vector<XRectangle> bounding;
  EXPECT_TRUE(eventually([&] {
    shell->on_gtk([&](GtkFrontEnd& front) {
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(front.native_window("hud")));
      Display* d = GDK_WINDOW_XDISPLAY(native);
      int count = 0, ordering = 0;
      XRectangle* rects = XShapeGetRectangles(d, GDK_WINDOW_XID(native), ShapeBounding, &count, &ordering);
      bounding.assign(rects, rects + count);
      if (rects) XFree(rects);
    });
    return bounding.size() == 1 && bounding[0].x == 163 && bounding[0].y == 226 && bounding[0].width == 130 &&
           bounding[0].height == 30;
  })) << "the window is not cut to its capsule (" << bounding.size() << " rectangles)";

  // The same kind and anchor again: nothing moves.
  shell->on_gtk([&](GtkFrontEnd&) { pill->apply(false); });
  EXPECT_EQ(pill->stage()->window_frames(), 1u);

  // The twin: its own window 8 points above the HUD, centred.
  shell->on_gtk([&](GtkFrontEnd&) {
    pill->set_twin_enabled(true);
    pill->sync_twin();
  });
  const auto twin = hud::native_pill::twin_frame({at->x, at->y, 456, 256}, hud::stage::PillKind::Record);
  Pixel twin_fill;
  EXPECT_TRUE(eventually([&] {
    shell->on_gtk([&](GtkFrontEnd&) {
      twin_fill = pixel_of(gdk_get_default_root_window(), static_cast<int>(twin.x) + 27,
                           static_cast<int>(twin.y) + 4);
    });
    return near(twin_fill, 34, 3);
  })) << "twin " << twin_fill.r << "," << twin_fill.g << "," << twin_fill.b;
  shell->on_gtk([&](GtkFrontEnd&) {
    pill->set_twin_enabled(false);
    pill.reset();
    surfaces.reset();
    measure.reset();
  });
  runtime->shutdown();
}


// Spans as the take's trace would get them.
struct Spans {
  void add(std::string_view name) {
    std::lock_guard lock(mu);
    names.emplace_back(name);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu);
    return names;
  }
  mutable std::mutex mu;
  std::vector<std::string> names;
};

hud::controller::HudPhase phase_of(const core::state::AppState& state) {
  switch (state.snapshot().state) {
    case core::state::RecorderState::Listening: return hud::controller::HudPhase::Listening;
    case core::state::RecorderState::Transcribing: return hud::controller::HudPhase::Transcribing;
    case core::state::RecorderState::Idle: break;
  }
  return hud::controller::HudPhase::Idle;
}

// No driver runs here: only the state hooks and the take's expansion move the pill.
TEST_F(HudPillOnX11, AStateChangeReachesThePillAtOnceAndTheTakeExpandsItOnTheStage) {
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &*panel, .workspace = nullptr, .shadow = nullptr, .host = brindor::testing::listening_host(),
      .runtime = runtime});
  window->set_anchor(hud::panel::HudAnchor::BottomRight);
  window->make_panel(app, hud::panel::PanelMode::NoKey);

  auto recorder = std::make_shared<core::state::AppState>();
  auto native = std::make_shared<app::hud_native::HudNative>();
  native->switches.pill.on = true;
  native->switches.stage.on = true;
  app.manage(native);
  Spans spans;
  std::unique_ptr<platform::gtk::PangoTextMeasure> measure;
  std::unique_ptr<platform::gtk::CairoSurfaceViews> surfaces;
  platform::gtk::CairoPillViews views;
  shell->on_gtk([&](GtkFrontEnd&) {
    measure = std::make_unique<platform::gtk::PangoTextMeasure>();
    surfaces = std::make_unique<platform::gtk::CairoSurfaceViews>(*measure);
    native->set_pill(std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{
        .app = shell::WeakAppHandle(app),
        .window = window.get(),
        .panel = &*panel,
        .views = &views,
        .surface_views = surfaces.get(),
        .measure = measure.get(),
        .inputs = [recorder] { return hud::native_pill::Inputs{phase_of(*recorder)}; },
        .now_ms = steady_ms,
        .span = [&spans](std::string_view name) { spans.add(name); },
        .stage_on = true,
    }));
  });
  auto pill = native->pill();
  core::events::install_state_hooks(app, app::hud_native::pill_state_hooks(app));

  // Listening, told from the test's thread: the record pill shows on the stage.
  ASSERT_TRUE(recorder->try_start());
  core::events::emit_state(app, *recorder);
  ASSERT_TRUE(eventually([&] {
    auto hud = app.window("hud");
    auto size = hud->size();
    return pill->last_kind() == hud::stage::PillKind::Record && hud->is_visible().value_or(false) && size &&
           size->width == 456 && size->height == 256;
  })) << "the state change never reached the drawn pill";
  EXPECT_EQ(spans.all(), (std::vector<std::string>{"resize_done", "native_record_applied"}));
  const auto at = app.window("hud")->position();
  ASSERT_TRUE(at);
  // Bottom-right: the capsule in the window's bottom-right corner.
  EXPECT_EQ(window->pill_frame().rect, (platform::PanelRect{at->x + 456 - 130, at->y + 256 - 30, 130, 30}));

  // The twin follows the next change on the main thread, still without a driver.
  shell->on_gtk([&](GtkFrontEnd&) { pill->set_twin_enabled(true); });
  core::events::emit_state(app, *recorder);
  Pixel twin_fill;
  const auto twin = hud::native_pill::twin_frame({at->x, at->y, 456, 256}, hud::stage::PillKind::Record);
  EXPECT_TRUE(eventually([&] {
    shell->on_gtk([&](GtkFrontEnd&) {
      twin_fill = pixel_of(gdk_get_default_root_window(), static_cast<int>(twin.x) + 27,
                           static_cast<int>(twin.y) + 4);
    });
    return near(twin_fill, 34, 3);
  })) << "twin " << twin_fill.r << "," << twin_fill.g << "," << twin_fill.b;
  shell->on_gtk([&](GtkFrontEnd&) { pill->set_twin_enabled(false); });

  // The take's start through the window: the stage's record expansion, with
  // both spans in order; the pointer is on the window's screen, so the
  // shown window is not placed again.
  window->set_native_record_expansion([pill] { pill->expand_record_on_stage(); });
  const auto frames_before = pill->stage()->window_frames();
  shell->on_gtk([&](GtkFrontEnd&) { window->prepare_record(app); });
  EXPECT_EQ(spans.all(), (std::vector<std::string>{"resize_done", "native_record_applied", "resize_done",
                                                   "native_record_applied"}));
  EXPECT_EQ(pill->stage()->window_frames(), frames_before);
  EXPECT_EQ(pill->stage()->current_kind(), hud::stage::PillKind::Record);
  EXPECT_EQ(window->pill_frame().rect, (platform::PanelRect{at->x + 456 - 130, at->y + 256 - 30, 130, 30}));

  core::events::install_state_hooks(app, {});
  shell->on_gtk([&](GtkFrontEnd&) {
    // The expansion holds the pill too: it must go here, on the thread that draws it.
    window->set_native_record_expansion(nullptr);
    native->set_pill(nullptr);
    pill.reset();
    surfaces.reset();
    measure.reset();
  });
  runtime->shutdown();
}

TEST_F(HudPillOnX11, TheControllersBannerIsDrawnOnTheStageFollowsItAndGivesWayToThePill) {
  auto shadow = std::make_shared<hud::controller::shadow::Shadow>(hud::controller::shadow::Timing::on_runtime(runtime));
  shadow->install(app, std::nullopt, true);
  auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
      .panel = &*panel, .workspace = nullptr, .shadow = shadow, .host = brindor::testing::idle_host(),
      .runtime = runtime});
  window->set_anchor(hud::panel::HudAnchor::BottomCenter);
  window->make_panel(app, hud::panel::PanelMode::NoKey);

  hud::surfaces::PublishedSurface published;
  std::unique_ptr<platform::gtk::PangoTextMeasure> measure;
  std::unique_ptr<platform::gtk::CairoSurfaceViews> surfaces;
  platform::gtk::CairoPillViews views;
  std::shared_ptr<hud::native_pill::NativePill> pill;
  shell->on_gtk([&](GtkFrontEnd&) {
    measure = std::make_unique<platform::gtk::PangoTextMeasure>();
    surfaces = std::make_unique<platform::gtk::CairoSurfaceViews>(*measure);
    pill = std::make_shared<hud::native_pill::NativePill>(hud::native_pill::Parts{
        .app = shell::WeakAppHandle(app),
        .window = window.get(),
        .panel = &*panel,
        .views = &views,
        .surface_views = surfaces.get(),
        .measure = measure.get(),
        .inputs = [] { return hud::native_pill::Inputs{hud::controller::HudPhase::Idle, false, true, true}; },
        .now_ms = steady_ms,
        .span = nullptr,
        .stage_on = true,
        .banners_on = true,
        .published = &published,
    });
  });
  std::weak_ptr<hud::native_pill::NativePill> weak = pill;
  window->set_native_placement([weak](const std::string& mode) {
    auto live = weak.lock();
    return live && live->place_for_mode(mode);
  });
  shadow->set_observer([weak] {
    if (auto live = weak.lock()) live->refresh_surface();
  });

  shadow->feed(hud::controller::events::VoiceError{{"no_microphone", "", {}}});
  window->show_hud(app);
  shell->on_gtk([&](GtkFrontEnd&) { ASSERT_TRUE(window->set_hud_mode(app, "banner")); });
  ASSERT_TRUE(eventually([&] { return published.get().has_value(); })) << "no banner was drawn on the stage";
  const auto first = published.get();
  ASSERT_TRUE(std::holds_alternative<hud::surfaces::BannerSurface>(first->content));
  ASSERT_FALSE(first->targets.empty());
  ASSERT_TRUE(eventually([&] {
    auto size = app.window("hud")->size();
    return size && size->width == 456 && size->height == 256;
  }));
  ASSERT_TRUE(pill->stage()->last_frame());
  const hud::stage::Rect drawn = pill->stage()->last_frame()->rect;
  // At the bottom edge, centred, inside the canvas.
  EXPECT_DOUBLE_EQ(drawn.x, (456 - drawn.width) * 0.5);
  EXPECT_DOUBLE_EQ(drawn.y, 256 - drawn.height);
  const auto at = app.window("hud")->position();
  ASSERT_TRUE(at);
  EXPECT_EQ(window->pill_frame().rect,
            (platform::PanelRect{at->x + drawn.x, at->y + drawn.y, drawn.width, drawn.height}));
  // The click tap's targets are the banner's buttons; the page's own stay out.
  std::vector<hud::controller::Rect> buttons;
  for (const auto& target : first->targets) buttons.push_back(target.rect);
  EXPECT_EQ(window->click_targets(), buttons);
  window->set_click_targets(app, {{0, 0, 10, 10}});
  EXPECT_EQ(window->click_targets(), buttons);
  const auto& dismiss = first->targets.front();
  EXPECT_EQ(published.hit(dismiss.rect.x + 1, dismiss.rect.y + 1), dismiss.id);

  // The panel's grey just inside its left and right edges, where no text
  // lies, and not just outside them, read back from the window.
  Pixel left;
  Pixel right;
  Pixel beside;
  Pixel above;
  EXPECT_TRUE(eventually([&] {
    shell->on_gtk([&](GtkFrontEnd& front) {
      GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(front.native_window("hud")));
      const int mid = static_cast<int>(drawn.y + drawn.height * 0.5);
      left = pixel_of(native, static_cast<int>(drawn.x) + 3, mid);
      right = pixel_of(native, static_cast<int>(drawn.x + drawn.width) - 3, mid);
      beside = pixel_of(native, static_cast<int>(drawn.x) - 3, mid);
      above = pixel_of(native, static_cast<int>(drawn.x) + 3, static_cast<int>(drawn.y) - 3);
    });
    return near(left, 34, 3) && near(right, 34, 3) && !near(beside, 34, 3) && !near(above, 34, 3);
  })) << "panel " << left.r << "," << right.r << "; outside " << beside.r << "," << above.r;

  // The controller moves to another banner: the stage draws it, unasked by the page.
  const uint64_t generation = window->mode_generation();
  shadow->feed(hud::controller::events::VoiceError{{"engine_dead", "", {}}});
  EXPECT_TRUE(eventually([&] {
    auto now = published.get();
    return now && !(now->content == first->content);
  })) << "the changed banner was not drawn again";
  EXPECT_TRUE(pill->surface_current(generation));

  // The page's next pill mode: the pill takes the stage, the surface goes,
  // and a refresh taken before is dropped.
  shell->on_gtk([&](GtkFrontEnd&) { ASSERT_TRUE(window->set_hud_mode(app, "mini")); });
  EXPECT_FALSE(pill->stage()->surface_shown());
  EXPECT_EQ(pill->stage()->current_kind(), hud::stage::PillKind::Mini);
  EXPECT_FALSE(published.get().has_value());
  EXPECT_FALSE(pill->surface_current(generation));

  shell->on_gtk([&](GtkFrontEnd&) {
    shadow->set_observer(nullptr);
    window->set_native_placement(nullptr);
    pill.reset();
    surfaces.reset();
    measure.reset();
  });
  runtime->shutdown();
}

// With the page drawing the pill (the native pill off), the take's start
// covers the page with the stand-in capsule at the record size until the page
// reports its pill; then the page is back at once and the capsule fades out.
TEST_F(HudPillOnX11, TheRecordStandInCoversThePageUntilThePageDrawsItsPill) {
  platform::gtk::CairoPillViews drawn;
  platform::sim::SimPillViews recorded;
  for (const bool pixels : {true, false}) {
    SCOPED_TRACE(pixels ? "drawn" : "recorded");
    auto window = std::make_shared<hud::HudWindow>(hud::HudWindow::Parts{
        .panel = &*panel,
        .workspace = nullptr,
        .shadow = nullptr,
        .host = brindor::testing::listening_host(),
        .runtime = runtime,
        .standin_views = pixels ? static_cast<platform::PillViews*>(&drawn) : &recorded});
    window->prepare_record(app);
    ASSERT_TRUE(eventually([&] {
      auto size = app.window("hud")->size();
      return size && size->width == 130 && size->height == 30;
    }));
    if (pixels) {
      Pixel fill;
      EXPECT_TRUE(eventually([&] {
        shell->on_gtk([&](GtkFrontEnd& front) {
          fill = pixel_of(gtk_widget_get_window(GTK_WIDGET(front.native_window("hud"))), 65, 15);
        });
        return near(fill, 34, 3);
      })) << "fill " << fill.r << "," << fill.g << "," << fill.b;
      window->hide_record_standin(app);
      shell->on_gtk([&](GtkFrontEnd&) {});
      continue;
    }
    ASSERT_TRUE(eventually([&] { return recorded.views().size() == 1; }));
    shell->on_gtk([&](GtkFrontEnd&) {});
    auto* view = recorded.views().front();
    shell->on_gtk([&](GtkFrontEnd&) {
      ASSERT_TRUE(view->picture);
      EXPECT_EQ(view->picture->capsule, (platform::ViewRect{0, 0, 130, 30}));
      EXPECT_EQ(view->picture->radius, 15);
      EXPECT_EQ(view->picture->fill_alpha, 1);
      EXPECT_DOUBLE_EQ(view->picture->border_alpha, 0.24);
      EXPECT_FALSE(view->picture->bars_shown);
      EXPECT_EQ(view->page_opacity, 0);
    });
    window->hud_record_rendered(app, std::nullopt);
    shell->on_gtk([&](GtkFrontEnd&) { EXPECT_EQ(view->page_opacity, 1); });
    EXPECT_TRUE(eventually([&] {
      bool gone = false;
      shell->on_gtk([&](GtkFrontEnd&) { gone = !view->picture.has_value(); });
      return gone;
    })) << "the faded stand-in was never removed";
    EXPECT_FALSE(window->standin_shown());
    // A new take's stand-in, shown while the last one fades, stays.
    window->prepare_record(app);
    window->hud_record_rendered(app, std::nullopt);
    window->prepare_record(app);
    // A marker timer due after the first stand-in's removal fires after it.
    std::atomic<bool> passed{false};
    runtime->run_after(hud::standin::kRemoveAfter + std::chrono::milliseconds(50), [&passed] { passed = true; });
    ASSERT_TRUE(eventually([&] { return passed.load(); }));
    shell->on_gtk([&](GtkFrontEnd&) {});
    shell->on_gtk([&](GtkFrontEnd&) {
      ASSERT_TRUE(view->picture);
      EXPECT_EQ(view->picture->fill_alpha, 1);
      EXPECT_EQ(view->page_opacity, 0);
    });
    EXPECT_TRUE(window->standin_shown());
    window->hide_record_standin(app);
    shell->on_gtk([&](GtkFrontEnd&) {
      EXPECT_FALSE(view->picture);
      EXPECT_EQ(view->page_opacity, 1);
    });
  }
  runtime->shutdown();
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
