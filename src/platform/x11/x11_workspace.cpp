/*
 * Answers which application is in front, finds one by process id and asks for its activation. Each
 * method passes a lambda to the connection's call, and the window lookups run inside it with the
 * Display it supplies.
 */
#include "platform/x11/x11_workspace.h"

#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_windows.h"

namespace brindor::platform::x11 {

namespace {
// _NET_ACTIVE_WINDOW's source indication: a pager, acting for the user.
constexpr long kSourcePager = 2;
}  // namespace

X11Workspace::X11Workspace(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

std::optional<RunningApp> X11Workspace::frontmost() {
  auto app = connection_->call<std::optional<RunningApp>>([](Display* d) -> std::optional<RunningApp> {
    auto active = active_window(d);
    auto client = active ? client_window(d, *active) : std::nullopt;
    if (!client) return std::nullopt;
    return describe_client(d, *client);
  });
  // Flattens two layers: an empty result of call and an empty one from the lambda both become
  // nullopt.
  return app.value_or(std::nullopt);
}

std::optional<RunningApp> X11Workspace::app_for_pid(int32_t pid) {
  auto app = connection_->call<std::optional<RunningApp>>([pid](Display* d) -> std::optional<RunningApp> {
    auto client = client_of_pid(d, pid);
    if (!client) return std::nullopt;
    return describe_client(d, *client);
  });
  return app.value_or(std::nullopt);
}

// True means a window was found and the request sent, not that the window manager has acted on it.
bool X11Workspace::activate(int32_t pid) {
  auto sent = connection_->call<bool>([pid](Display* d) {
    auto client = client_of_pid(d, pid);
    if (!client) return false;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = *client;
    message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = kSourcePager;
    message.xclient.data.l[1] = CurrentTime;
    message.xclient.data.l[2] = None;
    // Sent to the root with the substructure masks, because that is where a window manager listens
    // for such requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    // Xlib buffers requests; without the flush this one could wait for later traffic.
    XFlush(d);
    return true;
  });
  return sent.value_or(false);
}

}  // namespace brindor::platform::x11
