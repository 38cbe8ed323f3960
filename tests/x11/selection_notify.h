#pragma once
// The answer a selection owner of the tests' X clients sends a requestor:
// `property` holds the data, or None for a refusal.
#include <X11/Xlib.h>

namespace brindor::testing {

inline void send_selection_notify(Display* d, const XSelectionRequestEvent& request, Atom property) {
  XEvent out{};
  out.xselection.type = SelectionNotify;
  out.xselection.requestor = request.requestor;
  out.xselection.selection = request.selection;
  out.xselection.target = request.target;
  out.xselection.property = property;
  out.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &out);
  XFlush(d);
}

}  // namespace brindor::testing
