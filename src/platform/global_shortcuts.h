#pragma once
// System-wide hot keys: a key chord registered with the desktop fires for
// this process whatever application has the keyboard, also where a key tap
// hears nothing.
//
// Contract for backends:
// - A shortcut is the four chord flags of key_synth.h (kFlagCommand,
//   kFlagControl, kFlagOption, kFlagShift) and a virtual keycode of the
//   hotkey grammar's key space. The flags match exactly; Caps Lock and Num
//   Lock do not count.
// - register_shortcut() answers an error text when the desktop refuses (the
//   chord is taken by another client, the keyboard has no such key);
//   unregister_shortcut() of a chord that is not registered succeeds.
// - The handler runs on the facility's own thread, one call at a time, for
//   each press and release of a registered chord. Set it before registering.
// All members are thread-safe.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace brindor::platform {

struct Shortcut {
  uint64_t flags = 0;
  uint16_t keycode = 0;
  bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState : uint8_t { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut& shortcut, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual void set_handler(ShortcutHandler handler) = 0;
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace brindor::platform
