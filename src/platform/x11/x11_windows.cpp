/*
 * Finds application windows and reads their class and process id from window properties. A window
 * counts as a client when is_client finds either of these, and the searches up and down the tree
 * rest on that test. client_of_pid walks the window manager's published list, or the tree itself
 * when that list is empty. Absent properties come back as empty vectors or nullopt, so callers
 * fall through to the next source.
 */
#include "platform/x11/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace brindor::platform::x11 {

namespace {

constexpr int kTreeDepth = 2;  // a frame of a reparenting window manager, then the client

// Xlib hands format 32 data over as an array of longs, even where a long has 64 bits, hence the
// cast. `most` counts 32-bit units. A missing property or another type yields an empty vector.
std::vector<unsigned long> read_cardinals(Display* d, Window window, const char* name, Atom type, long most) {
  const Atom property = XInternAtom(d, name, False);
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  const int status =
      XGetWindowProperty(d, window, property, 0, most, False, type, &actual, &format, &items, &after, &data);
  if (status == Success && data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

std::optional<std::string> window_class(Display* d, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(d, window, &hint)) return std::nullopt;
  std::optional<std::string> name;
  // Copied before XFree releases the hint's strings. An empty class counts as none, so is_client
  // then depends on the pid.
  if (hint.res_class && *hint.res_class) name = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

bool is_client(Display* d, Window window) { return window_class(d, window) || window_pid(d, window); }

std::vector<Window> children_of(Display* d, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(d, window, &root, &parent, &children, &count) && children) {
    out.assign(children, children + count);
  }
  if (children) XFree(children);
  return out;
}

std::optional<Window> parent_of(Display* d, Window window) {
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return std::nullopt;
  if (children) XFree(children);
  // The root is not reported as a parent, which ends the climb in client_window below it.
  if (parent == None || parent == root) return std::nullopt;
  return parent;
}

// Depth-first: a child's own subtree is searched before its next sibling. Depth 2 reaches children
// and grandchildren.
std::optional<Window> client_below(Display* d, Window window, int depth) {
  if (depth == 0) return std::nullopt;
  for (Window child : children_of(d, window)) {
    if (is_client(d, child)) return child;
    if (auto found = client_below(d, child, depth - 1)) return found;
  }
  return std::nullopt;
}

bool viewable(Display* d, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable;
}

// Top-level application windows, with their clients under frames.
std::vector<Window> candidate_clients(Display* d) {
  auto listed = read_cardinals(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW, 4096);
  if (!listed.empty()) return {listed.begin(), listed.end()};
  std::vector<Window> clients;
  // The root's children already use up one level of kTreeDepth, so the search beneath them gets
  // one less.
  for (Window top : children_of(d, DefaultRootWindow(d))) {
    if (is_client(d, top)) {
      clients.push_back(top);
    } else if (auto inner = client_below(d, top, kTreeDepth - 1)) {
      clients.push_back(*inner);
    }
  }
  return clients;
}

}  // namespace

std::optional<Window> focus_window(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // None and PointerRoot are special focus values, not windows that could be queried.
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(d)) return std::nullopt;
  return focus;
}

std::optional<Window> active_window(Display* d) {
  auto active = read_cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  if (!active.empty() && active[0] != None) return static_cast<Window>(active[0]);
  return focus_window(d);
}

std::optional<Window> client_window(Display* d, Window window) {
  // Ancestors are tried before descendants, so a focused inner widget resolves to the client
  // around it.
  for (std::optional<Window> at = window; at; at = parent_of(d, *at)) {
    if (is_client(d, *at)) return at;
  }
  return client_below(d, window, kTreeDepth);
}

std::optional<int32_t> window_pid(Display* d, Window window) {
  auto pid = read_cardinals(d, window, "_NET_WM_PID", XA_CARDINAL, 1);
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<int32_t>(pid[0]);
}

RunningApp describe_client(Display* d, Window client) {
  RunningApp app;
  app.bundle_id = window_class(d, client);
  app.name = app.bundle_id;
  app.pid = window_pid(d, client).value_or(0);
  return app;
}

// A viewable window wins over an earlier hidden one; the first hidden match is the fallback. A
// client without a pid never compares equal and is skipped.
std::optional<Window> client_of_pid(Display* d, int32_t pid) {
  std::optional<Window> hidden;
  for (Window client : candidate_clients(d)) {
    if (window_pid(d, client) != pid) continue;
    if (viewable(d, client)) return client;
    if (!hidden) hidden = client;
  }
  return hidden;
}

}  // namespace brindor::platform::x11
