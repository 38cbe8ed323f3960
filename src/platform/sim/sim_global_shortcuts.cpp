/*
 * Keeps a list of registered chords and a log of requests, and passes simulated presses to one
 * handler. Registering and unregistering change the list unless a refusal is set; press and
 * release consult it through deliver(). One mutex guards all of this but is not held while the
 * handler runs.
 */
#include "platform/sim/sim_global_shortcuts.h"

#include <algorithm>

namespace brindor::platform::sim {

void SimGlobalShortcuts::set_handler(ShortcutHandler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::expected<void, std::string> SimGlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mu_);
  if (refuse_register_) {
    // A refused request is logged as not accepted and leaves the list alone.
    requests_.push_back({Request::Kind::Register, shortcut, false});
    return std::unexpected(*refuse_register_);
  }
  requests_.push_back({Request::Kind::Register, shortcut, true});
  // Registering a chord twice succeeds and is logged twice but listed once, so one unregistration
  // removes it.
  if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) registered_.push_back(shortcut);
  return {};
}

std::expected<void, std::string> SimGlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mu_);
  if (refuse_unregister_) {
    requests_.push_back({Request::Kind::Unregister, shortcut, false});
    return std::unexpected(*refuse_unregister_);
  }
  requests_.push_back({Request::Kind::Unregister, shortcut, true});
  // A chord that was not registered is accepted too, with nothing to erase.
  std::erase(registered_, shortcut);
  return {};
}

void SimGlobalShortcuts::refuse_registrations(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  refuse_register_ = std::move(error);
}

void SimGlobalShortcuts::refuse_unregistrations(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  refuse_unregister_ = std::move(error);
}

std::vector<Shortcut> SimGlobalShortcuts::registered() const {
  std::lock_guard lock(mu_);
  return registered_;
}

std::vector<SimGlobalShortcuts::Request> SimGlobalShortcuts::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool SimGlobalShortcuts::press(const Shortcut& shortcut) { return deliver(shortcut, ShortcutState::Pressed); }
bool SimGlobalShortcuts::release(const Shortcut& shortcut) { return deliver(shortcut, ShortcutState::Released); }

bool SimGlobalShortcuts::deliver(const Shortcut& shortcut, ShortcutState state) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mu_);
    if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) return false;
    // Copied so that the handler runs unlocked and may itself register or unregister chords.
    handler = handler_;
  }
  if (handler) handler(shortcut, state);
  // True means the chord was registered, even if no handler is set.
  return true;
}

}  // namespace brindor::platform::sim
