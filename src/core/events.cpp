#include "core/events.h"

#include <mutex>

#include "core/secrets.h"

namespace brindor::core::events {

std::atomic<bool> HUD_SHADOW_BANNER_ACTIVE{false};

namespace {
std::mutex g_hooks_mu;
StateHooks g_hooks;

StateHooks hooks() {
  std::lock_guard lock(g_hooks_mu);
  return g_hooks;
}
}  // namespace

void install_state_hooks(StateHooks h) {
  std::lock_guard lock(g_hooks_mu);
  g_hooks = std::move(h);
}

std::string ErrorPayload::to_json() const {
  util::OrderedJson j;
  j["code"] = code;
  j["message"] = message;
  j["paste_hotkey"] = paste_hotkey ? util::OrderedJson(*paste_hotkey) : util::OrderedJson(nullptr);
  return j.dump();
}

void emit_state(const shell::AppHandle& app, const core::state::AppState& state) {
  auto snapshot = state.snapshot();
  if (snapshot.state != core::state::RecorderState::Idle) HUD_SHADOW_BANNER_ACTIVE = false;
  if (auto payload = shell::Payload::from_text(snapshot.to_json())) app.emit(kStateChanged, *payload);
  const auto h = hooks();
  if (h.twin_enabled && h.twin_enabled() && h.update_twin) {
    app.run_on_main_thread([app, update = h.update_twin, snapshot] { update(app, snapshot); });
  }
  if (h.apply_tray_model_rows) h.apply_tray_model_rows(app);
  if (h.apply_native_pill) h.apply_native_pill(app);
}

void emit_error(const shell::AppHandle& app, std::string_view code, std::string_view message) {
  HUD_SHADOW_BANNER_ACTIVE = true;
  ErrorPayload payload{std::string(code), std::string(message), std::nullopt};
  if (code == "paste_failed") {
    auto saved = core::secrets::load().hotkeys.paste;
    if (!saved.empty()) payload.paste_hotkey = std::move(saved);
  }
  if (auto p = shell::Payload::from_text(payload.to_json())) app.emit(kVoiceError, *p);
}

}  // namespace brindor::core::events
