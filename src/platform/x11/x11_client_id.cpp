#include "platform/x11/x11_client_id.h"

// The mask lives in the display structure that only Xlib's internal header
// shows; it is kept to this file for the macros that header brings along.
#include <X11/Xlibint.h>

namespace brindor::platform::x11 {

XID client_base(Display* display, XID id) { return id & ~display->resource_mask; }

}  // namespace brindor::platform::x11
