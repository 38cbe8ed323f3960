/*
 * Plays a login-item service from a script: a successful change moves the status to the scripted
 * outcome, a failing one returns the scripted error. Calls are counted either way, under one
 * mutex.
 */
#include "platform/sim/sim_login_item.h"

namespace brindor::platform::sim {

login_item::Status SimLoginItem::status() {
  std::lock_guard lock(mu_);
  ++calls_.status;
  return status_;
}

std::expected<void, std::string> SimLoginItem::register_item() {
  std::lock_guard lock(mu_);
  ++calls_.registers;
  // An error leaves the status as it was.
  if (script_.register_error) return std::unexpected(*script_.register_error);
  status_ = script_.after_register;
  return {};
}

std::expected<void, std::string> SimLoginItem::unregister_item() {
  std::lock_guard lock(mu_);
  ++calls_.unregisters;
  if (script_.unregister_error) return std::unexpected(*script_.unregister_error);
  status_ = script_.after_unregister;
  return {};
}

void SimLoginItem::open_approval_settings() {
  std::lock_guard lock(mu_);
  ++calls_.approval_pages;
}

void SimLoginItem::set_status(login_item::Status status) {
  std::lock_guard lock(mu_);
  status_ = status;
}

void SimLoginItem::set_script(Script script) {
  std::lock_guard lock(mu_);
  // Replaces the whole script, so fields left unset return to their defaults; the current status
  // stays.
  script_ = std::move(script);
}

SimLoginItem::Calls SimLoginItem::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace brindor::platform::sim
