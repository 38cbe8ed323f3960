/*
 * Keeps the holding windows as a set of labels, so repeating a call for one label changes nothing
 * and the count is that of distinct labels.
 */
#include "hotkey/record_hold.h"

namespace brindor::hotkey::record_hold {

void Holds::set(const std::string& label, bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    labels_.insert(label);
  } else {
    labels_.erase(label);
  }
}

size_t Holds::count() const {
  std::lock_guard lock(mu_);
  return labels_.size();
}

void on_window_event(Holds& holds, const std::string& label, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::Destroyed) holds.set(label, false);
}

}  // namespace brindor::hotkey::record_hold
