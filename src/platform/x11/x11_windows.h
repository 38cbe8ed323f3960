#pragma once
// Reading the desktop's windows the way window managers publish them
// (EWMH and ICCCM properties). Every call runs on a connection's thread.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "platform/workspace.h"

namespace brindor::platform::x11 {

// The window the window manager calls active (_NET_ACTIVE_WINDOW), else the input focus.
std::optional<Window> active_window(Display* display);
// The input focus, when it is a window.
std::optional<Window> focus_window(Display* display);
// The application window that `window` belongs to: itself, an ancestor or
// (under a reparenting window manager's frame) a descendant carrying
// WM_CLASS or _NET_WM_PID.
std::optional<Window> client_window(Display* display, Window window);
std::optional<int32_t> window_pid(Display* display, Window window);
// WM_CLASS's class plays the bundle identifier and the name.
RunningApp describe_client(Display* display, Window client);
// The first application window of the process (_NET_CLIENT_LIST, else the window tree).
std::optional<Window> client_of_pid(Display* display, int32_t pid);

}  // namespace brindor::platform::x11
