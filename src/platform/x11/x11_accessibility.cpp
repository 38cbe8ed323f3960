/*
 * Finds the application window behind the input focus and its process id, running the whole lookup
 * as one job on the connection's thread.
 */
#include "platform/x11/x11_accessibility.h"

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"

namespace brindor::platform::x11 {

X11Accessibility::X11Accessibility(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

FocusedElement X11Accessibility::focused_element() {
  auto element = connection_->call<FocusedElement>([](Display* d) {
    auto focus = focus_window(d);
    auto client = focus ? client_window(d, *focus) : std::nullopt;
    if (!client) return FocusedElement{.focus_error = kAxErrorNoValue};
    return FocusedElement{.pid = window_pid(d, *client), .role_error = kAxErrorAttributeUnsupported};
  });
  // An empty answer means the connection is gone, which is kept distinct from having no focused
  // client window.
  return element.value_or(FocusedElement{.focus_error = kAxErrorCannotComplete});
}

}  // namespace brindor::platform::x11
