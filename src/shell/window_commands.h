#pragma once
// The shell's own "window" and "event" modules of page calls
// ("plugin:window|set_size"). Each acts on the calling window, or on the
// window named by a `label` argument where one is given.
//
// Argument shapes (logical points): set_size {width, height}, set_position
// {x, y}, set_theme {value: "light" | "dark" | null}, monitor_from_point
// {x, y}. Replies: sizes {width, height}, positions {x, y}, a theme as
// "light" or "dark", a monitor as {name, size, position, work_area,
// scale_factor} or null.
//
// event|listen {event} answers an id and tells the shell that the page
// listens for that event where the shell must know it (the close request);
// event|unlisten {eventId} ends it.
//
// Themes are {value: "light" | "dark" | null}; monitors {name, size, position, work_area, scale_factor}.
// plugin:event|listen {event} tells the shell what a page listens for where it must know: a close request
// (native handlers first, any of them may prevent it) goes on to a page that listens for
// window_close_requested, and the window stays until that page destroys it (the frame's
// currentWindow.onCloseRequested); a new page load or the window's end drops its listeners.
#include <string_view>

#include "shell/invoke.h"

namespace brindor::shell {

class Core;

// False for a command the module does not have (the call is left untouched).
bool answer_window_call(Core& core, std::string_view command, InvokeCall& call);
bool answer_event_call(Core& core, std::string_view command, InvokeCall& call);

}  // namespace brindor::shell
