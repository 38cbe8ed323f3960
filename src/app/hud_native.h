#pragma once
// The HUD's native parts at launch, each a separate step: the three native
// switches (evaluated and logged once, in the order pill, stage, banners,
// and kept as state), and the click tap over the HUD window's own presses
// (not in the keyable panel mode, where the page takes the pointer itself).
#include <expected>
#include <memory>
#include <string>

#include "hud/click_tap.h"
#include "hud/surfaces.h"
#include "hud/switches.h"
#include "hud/window.h"
#include "platform/hud_mouse.h"
#include "shell/app.h"

namespace brindor::hotkey::tap_guard {
struct TapSlot;
}

namespace brindor::app::hud_native {

inline constexpr std::string_view kClickEvent = "hud_click";

// Managed once the launch evaluated the switches.
struct HudNative {
  hud::switches::Switches switches;
  // The native surface on screen, as the click worker names its buttons.
  std::shared_ptr<hud::surfaces::PublishedSurface> published = std::make_shared<hud::surfaces::PublishedSurface>();
  std::shared_ptr<hud::click_tap::ClickTap> tap;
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

}  // namespace brindor::app::hud_native
