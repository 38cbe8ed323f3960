// The test fixture window: x11_fixture <record file> <WM_CLASS class> [terminal] [read-after=<ms>]
//
// Takes the focus, then appends to the record file what it receives: the
// CLIPBOARD's UTF8_STRING on Ctrl+V (whatever key types "v" in the current
// layout), the text of any other key. With "terminal" it keys as a terminal
// emulator does: Ctrl+Shift+V pastes, and Ctrl+V alone is recorded as "^V". With no window manager on the test's
// Xvfb it publishes _NET_ACTIVE_WINDOW itself on focus and answers a
// _NET_ACTIVE_WINDOW client message for its window by raising and focusing it.
// With "read-after=<ms>" it is a busy window: it does nothing for that long
// after a paste key before it asks for the CLIPBOARD.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Fixture {
  Display* d;
  Window window;
  Atom clipboard, utf8, property, net_active, net_pid;
  std::string record;
  bool terminal = false;
  int read_after_ms = 0;

  void append(const std::string& text) {
    std::ofstream out(record, std::ios::binary | std::ios::app);
    out << text;
  }

  void publish_active() {
    XChangeProperty(d, DefaultRootWindow(d), net_active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    XFlush(d);
  }

  // A FocusIn read late (a busy machine) may describe a focus since given to
  // another window: publish only the focus the server holds now, checked and
  // published under a grab so no other window's take_focus comes in between.
  void publish_if_focused() {
    XGrabServer(d);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == window) publish_active();
    XUngrabServer(d);
    XFlush(d);
  }

  void take_focus() {
    XRaiseWindow(d, window);
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    publish_active();
  }

  void on_key(XKeyEvent& key) {
    char text[32];
    KeySym keysym = NoSymbol;
    const int length = XLookupString(&key, text, sizeof text, &keysym, nullptr);
    if ((key.state & ControlMask) && (keysym == XK_v || keysym == XK_V)) {
      if (terminal && !(key.state & ShiftMask)) {
        append("^V");
        return;
      }
      if (read_after_ms > 0) usleep(static_cast<useconds_t>(read_after_ms) * 1000);
      XConvertSelection(d, clipboard, utf8, property, window, key.time);
      return;
    }
    if (length > 0 && !(key.state & ControlMask)) append(std::string(text, static_cast<size_t>(length)));
  }

  void on_selection(const XSelectionEvent& event) {
    if (event.property == None) return;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                       &data);
    if (data && format == 8) append(std::string(reinterpret_cast<const char*>(data), items));
    if (data) XFree(data);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Fixture f{d, None, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
            XInternAtom(d, "FIXTURE_PASTE", False), XInternAtom(d, "_NET_ACTIVE_WINDOW", False),
            XInternAtom(d, "_NET_WM_PID", False), argv[1]};
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "terminal") f.terminal = true;
    if (option.rfind("read-after=", 0) == 0) f.read_after_ms = std::stoi(option.substr(11));
  }
  f.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 300, 200, 0, 0, 0xffffff);
  XSelectInput(d, f.window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  std::string instance = "fixture";
  XClassHint hint{instance.data(), argv[2]};
  XSetClassHint(d, f.window, &hint);
  const long pid = getpid();
  XChangeProperty(d, f.window, f.net_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, f.window);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    switch (event.type) {
      case MapNotify:
        // Our own map also arrives through the root's SubstructureNotify; a second
        // take_focus from it could steal the focus back after a later activation.
        if (event.xmap.window != f.window || event.xmap.event != f.window) break;
        f.take_focus();
        f.append("");  // the record file exists once the window has the focus
        break;
      case FocusIn:
        if (event.xfocus.window == f.window) f.publish_if_focused();
        break;
      case ClientMessage:
        if (event.xclient.message_type == f.net_active && event.xclient.window == f.window) f.take_focus();
        break;
      // A layout change (setxkbmap) must reach the keysym table before the next key.
      case MappingNotify: XRefreshKeyboardMapping(&event.xmapping); break;
      case KeyPress: f.on_key(event.xkey); break;
      case SelectionNotify: f.on_selection(event.xselection); break;
      default: break;
    }
  }
}
