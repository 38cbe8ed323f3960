#pragma once
// The windows the application opens on demand: the manage window (one per
// label, switched to a tab when it exists), the settings window (switched to
// a pane), the setup window rebuilt when it was closed, what opening Brindor
// brings up, and the terms re-prompt. Windows are always looked up by label,
// never kept here.
//
// Call on the main thread. Show, focus, un-minimise and events to an open
// window are best effort; only building a window can fail.
//
// Functions: open_manage's routing, settings_window, open_brindor, the setup rebuild and the terms re-prompt.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace brindor::app::windows {

inline constexpr std::string_view kManageLabel = "manage";
inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kSetupLabel = "setup";
inline constexpr std::string_view kSwitchTabEvent = "switch_tab";
inline constexpr std::string_view kSettingsPaneEvent = "settings_pane";
inline constexpr std::string_view kSetupAddress = "index.html?window=setup";

// The audit build's choices, read from the environment for this bundle identifier.
std::optional<std::string> audit_tab(std::string_view bundle_id);
std::optional<std::string> audit_section(std::string_view bundle_id);

// A manage tab, or "settings", "microphone" and "settings:<pane>" for the settings window.
std::expected<void, std::string> open_manage(const shell::AppHandle& app, std::string_view tab);

namespace settings_window {
// The pane the settings window accepts with this exact name, or none.
std::optional<std::string> pane(std::string_view name);
// Brings an open settings window forward (switched to `pane` when given), or
// builds it hidden: its page sizes, centres and shows itself.
std::expected<void, std::string> open(const shell::AppHandle& app, std::optional<std::string_view> pane,
                                      const std::optional<std::string>& audit_section);
}  // namespace settings_window

// Creates the setup window, hidden, at `address`; the error is the shell's.
std::expected<shell::Window, std::string> build_setup_window(const shell::AppHandle& app, std::string address);

struct OpenFacts {
  bool setup_complete = false;
  bool terms_current = false;
};
// The setup window while it is visible, setup is incomplete or the terms are
// not current; else the manage window.
std::expected<void, std::string> open_brindor(const shell::AppHandle& app, const OpenFacts& facts);

// After a settings reset: an open setup window is brought forward and told
// "show_setup"; a missing one is built in its reset mode and brought forward.
// The error is "rebuild setup window: {}".
inline constexpr std::string_view kShowSetupEvent = "show_setup";
inline constexpr std::string_view kSetupResetAddress = "index.html?window=setup&reset=1";
std::expected<void, std::string> show_setup_after_reset(const shell::AppHandle& app);

// Shows the setup window, rebuilding it when it is gone; a failure is logged.
void show_terms_reprompt(const shell::AppHandle& app);

}  // namespace brindor::app::windows
