#pragma once
// Which client of the X server a resource belongs to. The server hands each
// client a resource base and every client the same mask; an XID's bits
// outside the mask are its creator's base, so two windows share a client
// exactly when those bits are equal.
#include <X11/Xlib.h>

namespace brindor::platform::x11 {

XID client_base(Display* display, XID id);

}  // namespace brindor::platform::x11
