#pragma once
// Seconds since the last user input of any kind, as the X server counts it
// (the screen-saver extension's idle time). Its own connection, used under a
// mutex, so any thread may ask.
//
// Installed into LinuxSystemFacts when the X11 desktop is chosen; idle time is NaN otherwise.
#include <memory>
#include <mutex>
#include <string_view>

struct _XDisplay;

namespace brindor::platform::x11 {

class X11IdleTime {
 public:
  // None when the display cannot be opened or has no screen-saver extension.
  static std::unique_ptr<X11IdleTime> open(std::string_view display);
  ~X11IdleTime();
  X11IdleTime(const X11IdleTime&) = delete;
  X11IdleTime& operator=(const X11IdleTime&) = delete;

  // NaN when the query fails.
  double seconds();

 private:
  explicit X11IdleTime(_XDisplay* display) : display_(display) {}
  std::mutex mu_;
  _XDisplay* display_;
};

}  // namespace brindor::platform::x11
