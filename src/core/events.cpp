/*
 * Sends recorder state and errors to the web views as JSON events, and passes state changes on to
 * the installed hooks. The hooks sit in a mutex-guarded slot in the application's managed state.
 * Both emitters also maintain the shared banner flag.
 */
#include "core/events.h"

#include <memory>
#include <mutex>

#include "core/secrets.h"

namespace brindor::core::events {

std::atomic<bool> HUD_SHADOW_BANNER_ACTIVE{false};

namespace {

// The installed hooks; read by every state change, on any thread.
class StateHookSlot {
 public:
  explicit StateHookSlot(StateHooks hooks) : hooks_(std::move(hooks)) {}
  StateHooks get() const {
    // Returns a copy, so the hooks run without the lock held and a later install cannot destroy
    // one that is running.
    std::lock_guard lock(mu_);
    return hooks_;
  }
  void set(StateHooks hooks) {
    std::lock_guard lock(mu_);
    hooks_ = std::move(hooks);
  }

 private:
  mutable std::mutex mu_;
  StateHooks hooks_;
};

StateHooks hooks(const shell::AppHandle& app) {
  auto slot = app.try_state<StateHookSlot>();
  return slot ? slot->get() : StateHooks{};
}

}  // namespace

void install_state_hooks(const shell::AppHandle& app, StateHooks h) {
  if (auto slot = app.try_state<StateHookSlot>()) {
    slot->set(std::move(h));
    return;
  }
  app.manage(std::make_shared<StateHookSlot>(std::move(h)));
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
  // A change to idle leaves the flag alone, so an error followed by a return to idle keeps it
  // raised.
  if (snapshot.state != core::state::RecorderState::Idle) HUD_SHADOW_BANNER_ACTIVE = false;
  if (auto payload = shell::Payload::from_text(snapshot.to_json())) app.emit(kStateChanged, *payload);
  const auto h = hooks(app);
  if (h.twin_enabled && h.twin_enabled() && h.update_twin) {
    // Everything is captured by value, so the closure stays valid even if it runs after this
    // function has returned.
    app.run_on_main_thread([app, update = h.update_twin, snapshot] { update(app, snapshot); });
  }
  if (h.apply_tray_model_rows) h.apply_tray_model_rows(app);
  if (h.apply_native_pill) h.apply_native_pill(app);
}

void emit_error(const shell::AppHandle& app, std::string_view code, std::string_view message) {
  // Raised before the event goes out, so a receiver of the event already finds it set.
  HUD_SHADOW_BANNER_ACTIVE = true;
  ErrorPayload payload{std::string(code), std::string(message), std::nullopt};
  if (code == "paste_failed") {
    auto saved = core::secrets::load().hotkeys.paste;
    if (!saved.empty()) payload.paste_hotkey = std::move(saved);
  }
  if (auto p = shell::Payload::from_text(payload.to_json())) app.emit(kVoiceError, *p);
}

}  // namespace brindor::core::events
