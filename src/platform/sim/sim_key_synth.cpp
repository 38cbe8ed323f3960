/*
 * Answers key-state queries from values a test scripted, and records each posted keystroke before
 * handing it to the receiver. One mutex guards both the scripted state and the record.
 */
#include "platform/sim/sim_key_synth.h"

namespace brindor::platform::sim {

SimKeySynth::SimKeySynth(SimWorkspace* receiver) : receiver_(receiver) {}

bool SimKeySynth::key_is_down(uint16_t keycode) {
  std::lock_guard lock(mu_);
  return held_.contains(keycode);
}

uint64_t SimKeySynth::modifier_flags() {
  std::lock_guard lock(mu_);
  return flags_;
}

double SimKeySynth::seconds_since_last_event(HidEventType type) {
  std::lock_guard lock(mu_);
  // A type that was neither preset nor scripted is inserted here and reads as 0 seconds.
  return since_[type];
}

std::expected<void, KeySynthFailure> SimKeySynth::post_keystroke(uint16_t keycode, uint64_t flags) {
  {
    std::lock_guard lock(mu_);
    // Returning before the record keeps a failed keystroke out of posted() and away from the
    // receiver.
    if (failure_) return std::unexpected(*failure_);
    posted_.push_back({keycode, flags});
  }
  // Called with the lock released, so the receiver can query this object without deadlocking.
  if (receiver_) receiver_->receive_keystroke(keycode, flags);
  return {};
}

void SimKeySynth::hold_key(uint16_t keycode, bool down) {
  std::lock_guard lock(mu_);
  if (down) {
    held_.insert(keycode);
  } else {
    held_.erase(keycode);
  }
}

void SimKeySynth::set_modifier_flags(uint64_t flags) {
  std::lock_guard lock(mu_);
  flags_ = flags;
}

void SimKeySynth::set_seconds_since(HidEventType type, double seconds) {
  std::lock_guard lock(mu_);
  since_[type] = seconds;
}

void SimKeySynth::fail_posts(std::optional<KeySynthFailure> failure) {
  std::lock_guard lock(mu_);
  failure_ = failure;
}

std::vector<SimKeystroke> SimKeySynth::posted() const {
  std::lock_guard lock(mu_);
  return posted_;
}

}  // namespace brindor::platform::sim
