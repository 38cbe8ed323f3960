#pragma once
// Synthetic key events and the HID system state they join: which keys and
// modifiers the user holds right now, and how long ago the last key-up and
// modifier change happened.
//
// Keycodes are virtual keycodes of the physical key (9 is the key labelled V
// on an ANSI keyboard, whatever the layout types with it). Every call is
// thread-safe and never blocks for long.
#include <cstdint>
#include <expected>

namespace brindor::platform {

inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;
inline constexpr uint64_t kFlagFn = 0x800000;  // the Fn (Globe) key; not one of the four chord flags
inline constexpr uint64_t kModifierMask = kFlagShift | kFlagControl | kFlagOption | kFlagCommand;

enum class HidEventType : uint32_t { KeyDown = 10, KeyUp = 11, FlagsChanged = 12 };

// Which step of building the keystroke failed; nothing was posted.
enum class KeySynthFailure { EventSource, KeyDown, KeyUp };

class KeySynth {
 public:
  virtual ~KeySynth() = default;

  virtual bool key_is_down(uint16_t keycode) = 0;
  // The modifier flags held now (unmasked).
  virtual uint64_t modifier_flags() = 0;
  // Seconds since the last event of the type; may be negative, infinite or NaN
  // when the system has no answer.
  virtual double seconds_since_last_event(HidEventType type) = 0;

  // Posts key-down then key-up of the keycode, both with exactly `flags`, at
  // the HID level, nothing between them.
  virtual std::expected<void, KeySynthFailure> post_keystroke(uint16_t keycode, uint64_t flags) = 0;
  // Posts the keys that paste the clipboard into the front window, `v_keycode`
  // being the key that types "v": Command-V, unless the desktop knows the
  // window pastes with other keys.
  virtual std::expected<void, KeySynthFailure> post_paste(uint16_t v_keycode) {
    return post_keystroke(v_keycode, kFlagCommand);
  }
};

}  // namespace brindor::platform
