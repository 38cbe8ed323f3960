#pragma once
// Synthetic keys for tests and the simulated desktop. Every posted keystroke
// is recorded and then handed to the SimWorkspace's front application.
//
// Scripting the HID state the paste's gate reads:
//   keys.hold_key(9, true);                        // V held down
//   keys.set_modifier_flags(kFlagCommand | kFlagShift);
//   keys.set_seconds_since(HidEventType::KeyUp, 0.25);
//   keys.fail_posts(KeySynthFailure::KeyDown);     // the next posts fail; nullopt heals
// Observing: posted() lists every keystroke that went out, in order.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/key_synth.h"
#include "platform/sim/sim_workspace.h"

namespace brindor::platform::sim {

class SimKeySynth final : public KeySynth {
 public:
  // `receiver` may be null: keystrokes are then recorded only.
  explicit SimKeySynth(SimWorkspace* receiver);

  bool key_is_down(uint16_t keycode) override;
  uint64_t modifier_flags() override;
  double seconds_since_last_event(HidEventType type) override;
  std::expected<void, KeySynthFailure> post_keystroke(uint16_t keycode, uint64_t flags) override;

  void hold_key(uint16_t keycode, bool down);
  void set_modifier_flags(uint64_t flags);
  void set_seconds_since(HidEventType type, double seconds);
  void fail_posts(std::optional<KeySynthFailure> failure);

  std::vector<SimKeystroke> posted() const;

 private:
  SimWorkspace* receiver_;
  mutable std::mutex mu_;
  std::set<uint16_t> held_;
  uint64_t flags_ = 0;
  std::map<HidEventType, double> since_{{HidEventType::KeyUp, 10.0}, {HidEventType::FlagsChanged, 10.0}};
  std::optional<KeySynthFailure> failure_;
  std::vector<SimKeystroke> posted_;
};

}  // namespace brindor::platform::sim
