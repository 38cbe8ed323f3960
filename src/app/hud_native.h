#pragma once
// The HUD's native parts at launch, each a separate step: the three native
// switches (evaluated and logged once, in the order pill, stage, banners,
// and kept as state), and the click tap over the HUD window's own presses
// (not in the keyable panel mode, where the page takes the pointer itself).
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "core/events.h"
#include "hud/click_tap.h"
#include "hud/native_pill.h"
#include "hud/surfaces.h"
#include "hud/switches.h"
#include "hud/window.h"
#include "platform/hud_mouse.h"
#include "shell/app.h"

namespace brindor::hotkey::tap_guard {
struct TapSlot;
}
namespace brindor::core::state {
class AppState;
}
namespace brindor::app::degraded {
class DegradedState;
}
namespace brindor::platform {
struct Platform;
}

namespace brindor::app::hud_native {

inline constexpr std::string_view kClickEvent = "hud_click";

// Managed once the launch evaluated the switches.
struct HudNative {
  hud::switches::Switches switches;
  // The native surface on screen, as the click worker names its buttons.
  std::shared_ptr<hud::surfaces::PublishedSurface> published = std::make_shared<hud::surfaces::PublishedSurface>();
  std::shared_ptr<hud::click_tap::ClickTap> tap;

  // The drawn pill and the parity twin; none until the launch starts them.
  // Read from any thread; the pill itself is used on the main thread only.
  std::shared_ptr<hud::native_pill::NativePill> pill() const;
  void set_pill(std::shared_ptr<hud::native_pill::NativePill> pill);

 private:
  mutable std::mutex pill_mu_;
  std::shared_ptr<hud::native_pill::NativePill> pill_;
};

// The switches from the settings file and, in developer and audit builds,
// the environment; logged, and managed as `HudNative`.
std::shared_ptr<HudNative> evaluate_switches(const shell::AppHandle& app);

// Starts the click worker, routes the window's frame and targets to the tap
// and attaches the tap to `native_window`'s presses. Errors are logged
// ("hud: install_hud_click_tap failed: {}") and the HUD goes on without it.
std::expected<void, std::string> install_click_tap(const shell::AppHandle& app, HudNative& native,
                                                   hud::HudWindow& window, platform::HudMouse& mouse,
                                                   void* native_window, hotkey::tap_guard::TapSlot* slot);

// What the drawn pill reads of the application, and the take's trace.
struct PillReads {
  std::shared_ptr<core::state::AppState> state;
  std::shared_ptr<degraded::DegradedState> degraded;
  std::function<void(std::string_view)> span;
};

// The drawn pill over the HUD window (with the native pill switch, or in a
// developer build for the parity twin), the page's pill modes placed through
// it, and the driver that re-applies both every 120 ms. Main thread.
void start_native_pill(const shell::AppHandle& app, HudNative& native, const std::shared_ptr<hud::HudWindow>& window,
                       platform::Platform& platform, PillReads reads, bool developer);
// The tray's "Parity Twin" row.
void set_parity_twin(const shell::AppHandle& app, bool on);

// A banner or cue size the page measured, as the native stage sees it: the
// native layout of the controller's scene is logged beside the page's size,
// and the answer is the stage's count of frame changes when a native surface
// keeps its own size (with native banners on, a surface published and the
// measured-resize workaround off), else none. Main thread.
struct SizeReportParts {
  const hud::switches::Switches* switches = nullptr;
  const hud::surfaces::PublishedSurface* published = nullptr;
  std::optional<hud::controller::Scene> scene;
  platform::TextMeasure* measure = nullptr;
  uint64_t stage_frames = 0;
};
std::optional<uint64_t> native_size_report(const SizeReportParts& parts, const std::string& kind, hud::HudSize page);

// What a state change refreshes of the drawn pill, over the pill the launch
// started (nothing before it): whether the twin is on, the twin (main
// thread) and the everyday pill, handed to the main thread. The tray's hook
// is the caller's.
core::events::StateHooks pill_state_hooks(const shell::AppHandle& app);
// The everyday pill applied again on the main thread, with the native pill switch.
void apply_native_pill(const shell::AppHandle& app, bool force_record);

}  // namespace brindor::app::hud_native
