#pragma once
// Accessibility on X11 and without it.
//
// X11 lets any client synthesise input, so the process is trusted and there
// is nothing to prompt for; the focused element is the input focus's
// application window (X has no element roles: role_error says so).
//
// A Wayland session without X11 gives no way to type into another
// application: UnavailableAccessibility reads untrusted with no system-wide
// element, so the paste leaves the transcript on the clipboard (no keys, no
// restore).
#include <memory>

#include "platform/accessibility.h"

namespace brindor::platform::x11 {

class X11Connection;

class X11Accessibility final : public Accessibility {
 public:
  explicit X11Accessibility(std::shared_ptr<X11Connection> connection);

  bool is_trusted() override { return true; }
  bool prompt_for_trust() override { return true; }
  bool secure_input_enabled() override { return false; }
  FocusedElement focused_element() override;

 private:
  std::shared_ptr<X11Connection> connection_;
};

class UnavailableAccessibility final : public Accessibility {
 public:
  bool is_trusted() override { return false; }
  bool prompt_for_trust() override { return false; }
  bool secure_input_enabled() override { return false; }
  FocusedElement focused_element() override { return {.system_element = false}; }
};

}  // namespace brindor::platform::x11
