#include "platform/x11/x11_idle_time.h"

#include <cmath>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace brindor::platform::x11 {

std::unique_ptr<X11IdleTime> X11IdleTime::open(std::string_view display) {
  Display* d = XOpenDisplay(std::string(display).c_str());
  if (!d) return nullptr;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::unique_ptr<X11IdleTime>(new X11IdleTime(d));
}

X11IdleTime::~X11IdleTime() { XCloseDisplay(display_); }

double X11IdleTime::seconds() {
  std::lock_guard lock(mu_);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nan("");
  const Status ok = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info);
  const double idle = ok ? static_cast<double>(info->idle) / 1000.0 : std::nan("");
  XFree(info);
  return idle;
}

}  // namespace brindor::platform::x11
