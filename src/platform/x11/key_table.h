#pragma once
// The product's keys on a PC keyboard under X11: which X keycode (the evdev
// code plus 8, what every X server with the evdev driver and Xvfb use) sits
// where the product's virtual keycode sits, and which physical keys play
// the product's four modifiers.
//
// The modifiers, so that a default install pastes with Ctrl+V and every
// shortcut lands on the key a Linux user reaches for:
//
//   product modifier   PC keys
//   Command            Ctrl (left, right)       the shortcut key: Command-V is Ctrl+V
//   Control            Super (left, right)      the key beside it
//   Option             Alt, AltGr
//   Shift              Shift (left, right)
//
// The tap of the hotkey code reads keys through the same table, so a binding
// recorded on one desktop means the same physical keys on the other.
#include <cstdint>
#include <optional>
#include <span>

namespace brindor::platform::x11 {

// The X keycode of the product's virtual keycode; nullopt for a key a PC keyboard lacks.
std::optional<uint8_t> x_keycode_for(uint16_t virtual_keycode);
// The product's virtual keycode of an X keycode; nullopt for keys it has no code for.
std::optional<uint16_t> virtual_keycode_for(uint8_t x_keycode);

struct ModifierKeys {
  uint64_t flag;            // kFlagCommand, kFlagControl, kFlagOption or kFlagShift
  uint8_t press;            // the key a synthetic event holds for the flag
  uint8_t alternate;        // its right-hand twin
};
std::span<const ModifierKeys> modifier_keys();

// The flags held in an XQueryKeymap answer (32 bytes, a bit per keycode).
uint64_t flags_from_keymap(const char keymap[32]);
bool key_in_keymap(const char keymap[32], uint8_t x_keycode);

}  // namespace brindor::platform::x11
