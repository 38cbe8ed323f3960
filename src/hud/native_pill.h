#pragma once
// The natively drawn pill in the HUD window and the developer's parity twin
// beside it. `apply` (main thread) picks the kind from the recorder and the
// HUD's state and shows it: drawn over the page at the kind's size, or on
// the stage when the stage is on; `sync_twin` does the same for the twin's
// own window 8 points above the HUD. The kind choices and the twin's frame
// are pure. The 30 Hz tick moves every live pill; the driver re-applies
// both every 120 ms from a thread of its own.
//
// Pill modes of the page are placed through HudWindow::set_native_placement; the 30 Hz tick runs over
// PillViews::every. The launch (app/hud_native::start_native_pill, step 13) starts it with the
// "hud-twin-driver" thread that re-applies both every 120 ms. A state change reaches it at once through
// events::StateHooks, installed once by the wiring (app/hud_native::pill_state_hooks with the tray's model
// rows), and the take's start runs HudWindow::set_native_record_expansion (on the stage
// NativePill::expand_record_on_stage) in place of the page's record placement. With native banners a surface
// mode's scene is presented on the stage (place_for_mode, present_native_surface), published to
// HudNative::published for the click worker, and drawn again by the shadow's observer (refresh_surface,
// dropped once the page's mode generation moved on).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hud/model.h"
#include "hud/pill.h"
#include "hud/stage.h"
#include "hud/window_stage.h"
#include "platform/pill_view.h"

namespace brindor::hud::native_pill {

inline constexpr uint32_t kTickMs = 33;  // 30 times a second
inline constexpr uint32_t kDriverMs = 120;
inline constexpr double kTwinGap = 8;

struct Inputs {
  controller::HudPhase phase = controller::HudPhase::Idle;
  bool hovering = false;
  bool banner_showing = false;  // the banner flag, or idle with a degraded state
  bool web_surface = false;     // the page shows a banner, prompt, toast or cue
};

// The everyday pill's kind; `phase_kind` tells whether it follows the recorder.
struct Choice {
  stage::PillKind kind = stage::PillKind::None;
  bool phase_kind = false;
  bool operator==(const Choice&) const = default;
};
Choice choose_kind(const Inputs& in, bool force_record);
// The parity twin's kind.
stage::PillKind twin_kind(const Inputs& in);
// The twin's window: centred on the HUD, `kTwinGap` above it.
platform::ViewRect twin_frame(const platform::PanelRect& hud, stage::PillKind kind);

// What the pill reads and asks of the HUD window.
struct Parts {
  // Weak: the shell keeps the pill (managed state), so a strong handle here
  // would keep the shell and all it manages alive past quit, in a cycle.
  shell::WeakAppHandle app;
  HudWindow* window = nullptr;
  platform::HudPanel* panel = nullptr;
  platform::PillViews* views = nullptr;
  // The stage's surface drawing; without them the stage stays off.
  platform::SurfaceViews* surface_views = nullptr;
  platform::TextMeasure* measure = nullptr;
  std::function<Inputs()> inputs;
  std::function<uint64_t()> now_ms;
  std::function<void(std::string_view)> span;
  bool stage_on = false;
  // Banners, cues, the prompt and the toast drawn on the stage (with the stage on).
  bool banners_on = false;
  switches::KnownBad known_bad = switches::KnownBad::None;
  // The surface on the stage as the click tap reads it; the pill's own when none.
  surfaces::PublishedSurface* published = nullptr;
};

// "banner", "prompt", "toast" and "cue": the modes a native surface can draw.
bool surface_mode(std::string_view mode);

class NativePill : public std::enable_shared_from_this<NativePill> {
 public:
  explicit NativePill(Parts parts) : parts_(std::move(parts)) {}

  // Main thread.
  void apply(bool force_record);
  // The take's start with the stage on: the record pill presented at the
  // anchor (placed again when the pointer left the window's screen), the
  // window shown and the frame published again.
  void expand_record_on_stage();
  // The HUD's placement for a mode the page reported: a pill mode is
  // presented natively (true), and so is a surface mode whose scene the
  // stage can draw (with native banners); any other mode hands the window
  // back (false).
  bool place_for_mode(const std::string& mode);
  // The controller shadow's observer (any thread): a native surface whose
  // content changed is drawn again on the main thread, unless the page's
  // mode moved on meanwhile.
  void refresh_surface();
  // Whether a refresh taken at this mode generation is still wanted; a mode
  // that is no surface clears the published surface.
  bool surface_current(std::optional<uint64_t> generation);
  void sync_twin();
  void tick();
  void set_twin_enabled(bool on);
  bool twin_enabled() const { return twin_on_.load(); }
  bool stage_on() const { return parts_.stage_on; }

  // Starts the 30 Hz tick once; later calls do nothing.
  void start_timer();
  // The last kind applied; None before any (and after a hide).
  stage::PillKind last_kind() const;
  pill::Pill* everyday() { return everyday_.get(); }
  pill::Pill* twin() { return twin_.get(); }
  stage::Stage* stage() { return stage_.get(); }

 private:
  // The HUD window and the main-thread check, through the shell while it lives.
  std::optional<shell::Window> hud_window() const;
  bool on_main_thread() const;
  bool reach_window();
  void hide();
  void place_at_kind_size(stage::PillKind kind, bool phase_kind);
  void present_on_stage(stage::PillKind kind, bool phase_kind);
  void span(std::string_view name);
  bool present_native_surface(const std::string& mode);
  void hand_back();
  surfaces::PublishedSurface& published() { return parts_.published ? *parts_.published : own_published_; }

  Parts parts_;
  std::unique_ptr<platform::PillView> view_;
  std::unique_ptr<pill::Pill> everyday_;
  std::unique_ptr<window_stage::WindowStageHost> stage_host_;
  std::unique_ptr<platform::SurfaceView> surface_view_;
  std::unique_ptr<surfaces::Realizer> realizer_;
  surfaces::PublishedSurface own_published_;
  std::unique_ptr<stage::Stage> stage_;
  std::unique_ptr<platform::PillPanel> twin_view_;
  std::unique_ptr<pill::Pill> twin_;
  std::atomic<bool> twin_on_{false};
  std::atomic<bool> timer_started_{false};
  std::optional<stage::PillKind> last_kind_;  // none: never applied
  std::optional<panel::HudAnchor> last_anchor_;
};

}  // namespace brindor::hud::native_pill
