#pragma once
// The current XKB layout: what each key types in the active group at its
// first level (no modifiers; dead keys type nothing). The table is rebuilt
// when the server reports a new keyboard, a new key map or a group switch
// (setxkbmap, a layout switcher), so the id changes with every rebuild.
//
// The connection's thread hands XKB events to on_event (see X11Desktop).
#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <mutex>

#include "platform/keyboard_layout.h"

namespace brindor::platform::x11 {

class X11Connection;

// The part the connection's thread owns: whether the table is stale.
struct LayoutWatch {
  int xkb_event_base = -1;
  bool stale = true;
  void setup(Display* display);
  void on_event(XEvent& event);
};

class X11KeyboardLayout final : public KeyboardLayout {
 public:
  X11KeyboardLayout(std::shared_ptr<X11Connection> connection, std::shared_ptr<LayoutWatch> watch);

  std::optional<LayoutSource> current_layout() override;
  std::expected<std::u16string, int32_t> translate(uint16_t keycode) override;

 private:
  struct Table {
    std::string id;
    std::array<std::u16string, 256> typed;  // by X keycode
  };
  std::optional<Table> refreshed();

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<LayoutWatch> watch_;
  std::mutex mu_;
  std::optional<Table> table_;
  uint64_t generation_ = 0;
};

// What a keysym types as UTF-16: Latin-1 and Unicode keysyms; empty for the rest.
std::u16string keysym_text(unsigned long keysym);

}  // namespace brindor::platform::x11
