/*
 * Writes the interface preferences, then moves the HUD if its anchor moved, then tells the
 * windows. The order matters: pages that read again on the event find the new record already
 * written.
 */
#include "app/settings/ui_prefs.h"

#include "util/log.h"

namespace brindor::app::settings::ui_prefs {

namespace {
constexpr std::string_view kTarget = "brindor::app::ui_prefs";
}

void apply_hud_anchor(const shell::AppHandle& app, const std::string& anchor, HudPlacement& hud) {
  hud.set_anchor(anchor);
  // A hidden HUD has no mode, so it takes the anchor without being placed.
  if (auto mode = hud.current_mode()) {
    if (auto placed = hud.position_hud(app, *mode); !placed) {
      util::log::warn(kTarget, "hud: anchor reposition failed: {}", placed.error());
    }
  }
  util::log::info(kTarget, "hud: anchor set to {}", anchor);
}

std::expected<void, std::string> set_ui_prefs(const shell::AppHandle& app, const core::secrets::UiPrefsChange& change,
                                              HudPlacement& hud) {
  auto moved = core::secrets::set_ui_prefs(change);
  if (!moved) return std::unexpected(moved.error().message);
  // A failed placement is only logged, so the event still goes out.
  if (*moved && change.hud_anchor) apply_hud_anchor(app, *change.hud_anchor, hud);
  app.emit(kChangedEvent);
  return {};
}

}  // namespace brindor::app::settings::ui_prefs
