#pragma once
// The two events that tell every web view what the recorder is doing and
// what went wrong: "state_changed" and "voice_error". Safe from any thread.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "shell/app.h"

namespace brindor::core::events {

inline constexpr std::string_view kStateChanged = "state_changed";
inline constexpr std::string_view kVoiceError = "voice_error";

// The HUD controller shadow's banner-active switch: set by an error, cleared
// by a state change away from idle.
extern std::atomic<bool> HUD_SHADOW_BANNER_ACTIVE;

// What a state change also refreshes once the HUD and the tray exist; each
// hook may be empty. Installed once by the launch sequence.
struct StateHooks {
  std::function<bool()> twin_enabled;
  std::function<void(shell::AppHandle, core::state::StateChangedPayload)> update_twin;  // runs on the main thread
  std::function<void(shell::AppHandle)> apply_tray_model_rows;
  std::function<void(shell::AppHandle)> apply_native_pill;
};
// The hooks live in the application's managed state, so each application has
// its own. A later install replaces them. Main thread (the launch) only.
void install_state_hooks(const shell::AppHandle& app, StateHooks hooks);

struct ErrorPayload {
  std::string code;
  std::string message;
  std::optional<std::string> paste_hotkey;
  // {"code":..,"message":..,"paste_hotkey":..} in that order.
  std::string to_json() const;
};

void emit_state(const shell::AppHandle& app, const core::state::AppState& state);
void emit_error(const shell::AppHandle& app, std::string_view code, std::string_view message);

}  // namespace brindor::core::events
