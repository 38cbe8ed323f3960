#include "app/hud_native.h"

#include "core/config.h"
#include "core/secrets.h"
#include "hotkey/tap_guard.h"
#include "util/log.h"

namespace brindor::app::hud_native {
namespace {

constexpr std::string_view kTarget = "brindor::hud::launch";

hud::switches::Inputs inputs_from_settings() {
  const auto ui = secrets::load().ui;
  hud::switches::Inputs in;
  const auto flavour = config::flavour();
  in.dev_or_audit = flavour == config::Flavour::Developer || flavour == config::Flavour::Audit;
  in.native_pill = ui.hud_native_pill;
  in.native_stage = ui.hud_native_stage;
  if (secrets::ui_key_in_file("hud_native_banners")) in.banners_in_file = ui.hud_native_banners;
  return hud::switches::with_environment(std::move(in));
}

}  // namespace

std::shared_ptr<HudNative> evaluate_switches(const shell::AppHandle& app) {
  if (auto existing = app.try_state<HudNative>()) return existing;
  auto native = std::make_shared<HudNative>();
  native->switches = hud::switches::decide(inputs_from_settings());
  hud::switches::log_switches(native->switches);
  app.manage(native);
  return native;
}

std::expected<void, std::string> install_click_tap(const shell::AppHandle& app, HudNative& native,
                                                   hud::HudWindow& window, platform::HudMouse& mouse,
                                                   void* native_window, hotkey::tap_guard::TapSlot* slot) {
  hud::click_tap::GuardSlot guard;
  if (slot != nullptr) guard = {&slot->generation, &slot->os_disabled};
  auto tap = std::make_shared<hud::click_tap::ClickTap>(guard);
  hud::click_tap::WorkerParts parts{
      .emit =
          [weak = shell::WeakAppHandle(app)](const util::Json& payload) {
            if (auto live = weak.lock()) live->emit(kClickEvent, payload);
          },
      .native_surfaces = native.switches.stage.on && native.switches.banners.on,
      .published = native.published.get(),
  };
  if (auto installed = tap->install(std::move(parts)); !installed) {
    util::log::error(kTarget, "hud: install_hud_click_tap failed: {}", installed.error());
    return installed;
  }
  std::weak_ptr<hud::click_tap::ClickTap> weak = tap;
  const bool attached = mouse.attach(native_window, [weak](const platform::MouseEvent& event) {
    auto live = weak.lock();
    return live ? live->on_event(event) : platform::MouseVerdict::Pass;
  });
  if (!attached) util::log::error(kTarget, "{}", hud::click_tap::kCreateFailed);
  window.attach_click_tap(tap);
  native.tap = std::move(tap);
  return {};
}

}  // namespace brindor::app::hud_native
