#include "webui/capabilities.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "shell/uri_scheme.h"

namespace brindor::webui {

namespace {

constexpr std::string_view kBuiltinPrefix = "plugin:";

// What the frame every page runs in calls: its window's moves, shape and
// close, event subscription, and the log of a page failure. Sorted.
constexpr auto kFrameBuiltins = std::to_array<std::string_view>({
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:log|log",
    "plugin:window|center",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|destroy",
    "plugin:window|hide",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_fullscreen",
    "plugin:window|primary_monitor",
    "plugin:window|set_focus",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|set_theme",
    "plugin:window|show",
    "plugin:window|start_dragging",
});
// A sorted list of both sorted lists' names.
template <size_t N, size_t M>
constexpr std::array<std::string_view, N + M> merged(const std::array<std::string_view, N>& a,
                                                     const std::array<std::string_view, M>& b) {
  std::array<std::string_view, N + M> out{};
  std::merge(a.begin(), a.end(), b.begin(), b.end(), out.begin());
  return out;
}
// The manage window also shows the version and offers the relaunch.
constexpr auto kManageBuiltins =
    merged(kFrameBuiltins, std::to_array<std::string_view>({"plugin:app|version", "plugin:process|restart"}));

// Application commands, by topic of the command table where a window's pages
// use that group broadly, by name where they call a few of it. The frame
// every page runs in reads the state, the interface preferences and the
// build, reports its HUD surface and answers the keep-alive ping.
constexpr auto kNoTopics = std::array<std::string_view, 0>{};
// The developer gallery's label page: the frame only.
constexpr auto kFrameCommands = std::to_array<std::string_view>({
    "get_state", "get_ui_prefs", "hud_ping_ack", "is_dev_build", "set_hud_mode", "terms_current_version",
});
// Both crash report windows: the report's prompt, preview and answers.
constexpr auto kCrashCommands = std::to_array<std::string_view>({
    "crash_report_close", "crash_report_dismiss", "crash_report_open_preview", "crash_report_preview",
    "crash_report_prompt", "crash_report_send", "get_state", "get_ui_prefs", "hud_ping_ack", "is_dev_build",
    "set_hud_mode", "terms_current_version",
});
// The update card; it asks whether a meeting is being recorded before it restarts.
constexpr auto kUpdaterCommands = std::to_array<std::string_view>({
    "get_state", "get_ui_prefs", "get_updater_prefs", "hud_ping_ack", "is_dev_build", "recordings_live_state",
    "set_hud_mode", "set_updater_skip", "set_updater_snooze", "terms_current_version", "updater_apply",
    "updater_check", "updater_check_skipped", "updater_download", "updater_send_report",
});
constexpr auto kHudTopics = std::to_array<std::string_view>({
    "dictation_clipboard_hud",
});
// Beside its own: the degraded banner and notes, the recogniser's state, the links it opens.
constexpr auto kHudCommands = std::to_array<std::string_view>({
    "degraded_status", "dismiss_bluetooth_note", "dismiss_continuity_note", "get_state", "get_ui_prefs",
    "hud_state_received", "inference_status", "is_dev_build", "open_external_url", "open_manage",
    "open_system_settings_privacy", "restart_brindor", "set_audio_input", "terms_current_version",
});
// The manage window uses every group.
constexpr auto kManageTopics = std::to_array<std::string_view>({
    "core", "crash_report_stats_updates", "dictation_clipboard_hud", "dictionary", "history", "meetings",
    "microphone_recogniser_hotkeys", "models", "shell", "vocabulary_learning",
});
constexpr auto kSettingsTopics = std::to_array<std::string_view>({
    "core", "dictation_clipboard_hud", "history", "microphone_recogniser_hotkeys", "models", "shell",
});
// Beside those: the trash of words, snippets and meetings, the Rivozuv pane and the statistics switches.
constexpr auto kSettingsCommands = std::to_array<std::string_view>({
    "dict_purge_snippets", "dict_purge_words", "dict_trash_list", "dict_unremove_snippets", "dict_unremove_words",
    "get_rivozuv_enabled", "get_rivozuv_engine", "get_telemetry_state", "recordings_purge", "recordings_restore",
    "recordings_trash_list", "run_vocab_discovery", "set_rivozuv_cloud_consent", "set_rivozuv_enabled",
    "set_telemetry_enabled", "set_telemetry_performance_enabled", "telemetry_delete_data", "telemetry_reset_id",
});
constexpr auto kSetupTopics = std::to_array<std::string_view>({
    "core", "shell",
});
// The accessibility, microphone, hotkey, model, statistics and meeting-audio steps of first-run setup.
constexpr auto kSetupCommands = std::to_array<std::string_view>({
    "accessibility_trusted", "get_backend_selection", "get_clipboard_restore_delay_ms", "get_connecting_signal",
    "get_failure_sound", "get_keep_history", "get_keep_in_clipboard_history", "get_keep_warm_plugged",
    "get_rivozuv_engine", "get_telemetry_state", "globe_key_usage", "hud_ping_ack", "inference_status",
    "list_audio_inputs", "model_downloads_snapshot", "models_catalog", "prompt_accessibility",
    "record_try_it_finished", "recordings_ask_system_audio", "recordings_open_sound_settings", "restart_inference",
    "set_audio_input", "set_hotkey_record_hold", "set_hud_mode", "set_onboarding_model", "set_recording_hotkey",
    "set_telemetry_enabled", "set_telemetry_performance_enabled",
});

constexpr std::array<std::string_view, 0> kNoCommands{};

constexpr auto kWindows = std::to_array<WindowGrant>({
    {"crash-preview", "crash", kFrameBuiltins, kNoTopics, kCrashCommands},
    {"crash-prompt", "crash", kFrameBuiltins, kNoTopics, kCrashCommands},
    {"dev-gallery-label", "gallery-label", kFrameBuiltins, kNoTopics, kFrameCommands},
    {"hud", "hud", kFrameBuiltins, kHudTopics, kHudCommands},
    {"manage", "manage", kManageBuiltins, kManageTopics, kNoCommands},
    {"settings", "settings", kFrameBuiltins, kSettingsTopics, kSettingsCommands},
    {"setup", "setup", kFrameBuiltins, kSetupTopics, kSetupCommands},
    {"updater", "updater", kFrameBuiltins, kNoTopics, kUpdaterCommands},
});

constexpr bool sorted_and_unique(std::span<const std::string_view> names) {
  return std::adjacent_find(names.begin(), names.end(), [](auto a, auto b) { return !(a < b); }) == names.end();
}

constexpr bool table_is_sorted() {
  for (size_t i = 0; i < kWindows.size(); ++i) {
    if (i > 0 && !(kWindows[i - 1].label < kWindows[i].label)) return false;
    const auto& w = kWindows[i];
    if (!sorted_and_unique(w.builtins) || !sorted_and_unique(w.topics) || !sorted_and_unique(w.commands)) return false;
  }
  return true;
}
static_assert(table_is_sorted());

// Every row holds the frame's built-ins or the manage window's, which hold the frame's.
constexpr auto kAllBuiltins = kManageBuiltins;
static_assert(std::includes(kManageBuiltins.begin(), kManageBuiltins.end(), kFrameBuiltins.begin(),
                            kFrameBuiltins.end()));

bool has(std::span<const std::string_view> names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name);
}

std::string refused(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

}  // namespace

std::span<const WindowGrant> window_grants() { return kWindows; }

const WindowGrant* grant_of(std::string_view window_label) {
  auto it = std::lower_bound(kWindows.begin(), kWindows.end(), window_label,
                             [](const WindowGrant& g, std::string_view label) { return g.label < label; });
  return it != kWindows.end() && it->label == window_label ? &*it : nullptr;
}

std::span<const std::string_view> granted_builtins() { return kAllBuiltins; }

bool is_granted(std::string_view command, std::string_view window_label, std::string_view origin) {
  if (origin != shell::kPageOrigin) return false;
  const auto* grant = grant_of(window_label);
  return grant && has(grant->builtins, command);
}

std::optional<std::string> check_call(std::string_view command, std::optional<std::string_view> topic,
                                      const shell::Caller& caller) {
  if (caller.origin != shell::kPageOrigin) return refused(command);
  if (command.starts_with(kBuiltinPrefix)) {
    if (!is_granted(command, caller.window_label, caller.origin)) return refused(command);
    return std::nullopt;
  }
  if (!caller.page || !topic) return std::nullopt;
  const auto* grant = grant_of(caller.window_label);
  if (!grant || !(has(grant->topics, *topic) || has(grant->commands, command))) return refused(command);
  return std::nullopt;
}

}  // namespace brindor::webui
