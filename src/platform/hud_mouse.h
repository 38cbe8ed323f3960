#pragma once
// The left-button presses and releases that reach the HUD window, for the
// HUD's click tap. The callback runs on the thread that delivers the event
// and must not block; it answers whether the event is taken (the window
// beneath never sees it) or passed.
//
// Positions are on the screen in logical points, origin top-left, y down.
// A press and its release carry the same event number.
//
// The sim takes scripted events; gtk::GtkHudMouse is a capture-phase gesture on the HUD's GTK window (a taken
// press is claimed before the page sees it; outside the input shape clicks fall to the window beneath).
#include <cstdint>
#include <functional>

namespace brindor::platform {

struct MouseEvent {
  enum class Type : uint8_t { Down, Up, DisabledByTimeout, DisabledByUserInput };
  Type type = Type::Down;
  double x = 0;
  double y = 0;
  uint32_t number = 0;
};

enum class MouseVerdict : uint8_t { Pass, Take };

class HudMouse {
 public:
  using Callback = std::function<MouseVerdict(const MouseEvent&)>;
  virtual ~HudMouse() = default;
  // Feeds the events of `native_window` (the front end's window; a
  // GtkWindow* on a display) to `callback`. False when it cannot.
  virtual bool attach(void* native_window, Callback callback) = 0;
};

}  // namespace brindor::platform
