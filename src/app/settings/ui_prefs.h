#pragma once
// The write of the interface preferences: the settings change, the HUD moved
// at once when its anchor changed, and "ui_prefs_changed" to every window so
// that open pages read the record again.
//
// set_ui_prefs reaches the HUD through settings::ui_prefs::HudPlacement (HudPlacementNotBuilt until the HUD places
// itself).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/secrets_updates.h"
#include "shell/app.h"

namespace brindor::app::settings::ui_prefs {

inline constexpr std::string_view kChangedEvent = "ui_prefs_changed";

// The HUD's side of an anchor change: its current anchor, its current mode
// and the placement for a mode. Each reads or writes under its own lock.
class HudPlacement {
 public:
  virtual ~HudPlacement() = default;
  virtual void set_anchor(const std::string& anchor) = 0;
  // None while the HUD is hidden.
  virtual std::optional<std::string> current_mode() = 0;
  virtual std::expected<void, std::string> position_hud(const shell::AppHandle& app, const std::string& mode) = 0;
};

// Until the HUD places itself: the anchor is only in the settings, which the
// HUD reads when it shows, and the HUD never reports a mode.
class HudPlacementNotBuilt final : public HudPlacement {
 public:
  void set_anchor(const std::string&) override {}
  std::optional<std::string> current_mode() override { return std::nullopt; }
  std::expected<void, std::string> position_hud(const shell::AppHandle&, const std::string&) override { return {}; }
};

// The HUD moved to `anchor` at once: placed again when it shows, logged.
void apply_hud_anchor(const shell::AppHandle& app, const std::string& anchor, HudPlacement& hud);

// A refusal or a failed write answers its text, and nothing else happens.
std::expected<void, std::string> set_ui_prefs(const shell::AppHandle& app, const core::secrets::UiPrefsChange& change,
                                              HudPlacement& hud);

}  // namespace brindor::app::settings::ui_prefs
