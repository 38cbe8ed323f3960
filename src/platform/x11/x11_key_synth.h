#pragma once
// Synthetic keys through XTest, and the keyboard state from the server:
// which keys are down (XQueryKeymap, the server's logical state, so keys
// another XTest client holds count) and the flags of the held modifier keys,
// both through key_table.h. The time since the last key-up or modifier
// change is the keyboard tap's instant of it where there is a tap that has
// seen one, else the server's idle time (the XSync IDLETIME counter), which
// no key event can be later than.
//
// The paste is Ctrl+V, except in a terminal emulator, whose keys for it
// terminal_paste.h knows by the front window's WM_CLASS.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/key_synth.h"

namespace brindor::platform::x11 {

class X11Connection;
class KeyEventClock;

class X11KeySynth final : public KeySynth {
 public:
  // `clock` may be null: the idle time answers then.
  X11KeySynth(std::shared_ptr<X11Connection> connection, std::shared_ptr<const KeyEventClock> clock);

  bool key_is_down(uint16_t keycode) override;
  uint64_t modifier_flags() override;
  double seconds_since_last_event(HidEventType type) override;
  std::expected<void, KeySynthFailure> post_keystroke(uint16_t keycode, uint64_t flags) override;
  // Ctrl+V, or the keys the front window's WM_CLASS pastes with (terminal_paste.h);
  // before Shift+Insert the clipboard's text is offered as PRIMARY through `offer_primary`.
  std::expected<void, KeySynthFailure> post_paste(uint16_t v_keycode) override;

  void set_primary_offer(std::function<bool()> offer_primary) { offer_primary_ = std::move(offer_primary); }
  // The front window's WM_CLASS, instance and class; empty when there is none.
  std::pair<std::string, std::string> front_window_class();

 private:
  struct Extensions;
  double idle_seconds();

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<const KeyEventClock> clock_;
  std::shared_ptr<const Extensions> extensions_;
  std::function<bool()> offer_primary_;
};

}  // namespace brindor::platform::x11
