// A small clipboard manager for the tests: x11_clipboard_manager <ready file> [silent]
//
// Owns CLIPBOARD_MANAGER, then writes the ready file. On a SAVE_TARGETS
// request it reads the CLIPBOARD's UTF8_STRING from its owner, takes the
// CLIPBOARD itself, serves that text from then on and answers the request.
// "silent" takes the request and never answers it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Manager {
  Display* d;
  Window window;
  Atom clipboard, manager, save_targets, targets, utf8, property;
  bool silent = false;
  std::string saved;
  bool have_saved = false;
  XSelectionRequestEvent pending{};  // the SAVE_TARGETS request being served
  bool saving = false;

  void reply(const XSelectionRequestEvent& request, Atom property_answered) {
    XEvent out{};
    out.xselection.type = SelectionNotify;
    out.xselection.requestor = request.requestor;
    out.xselection.selection = request.selection;
    out.xselection.target = request.target;
    out.xselection.property = property_answered;
    out.xselection.time = request.time;
    XSendEvent(d, request.requestor, False, NoEventMask, &out);
    XFlush(d);
  }

  void on_request(const XSelectionRequestEvent& request) {
    if (request.selection == manager && request.target == save_targets) {
      if (silent) return;
      pending = request;
      saving = true;
      XConvertSelection(d, clipboard, utf8, property, window, CurrentTime);
      XFlush(d);
      return;
    }
    if (request.selection == clipboard && have_saved) {
      if (request.target == targets) {
        const long list[] = {static_cast<long>(targets), static_cast<long>(utf8)};
        XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply(request, request.property);
        return;
      }
      if (request.target == utf8) {
        XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(saved.data()), static_cast<int>(saved.size()));
        reply(request, request.property);
        return;
      }
    }
    reply(request, None);
  }

  void on_converted(const XSelectionEvent& event) {
    if (!saving) return;
    saving = false;
    if (event.property == None) {
      reply(pending, None);
      return;
    }
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
    saved = data ? std::string(reinterpret_cast<const char*>(data), items) : std::string();
    if (data) XFree(data);
    have_saved = true;
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    reply(pending, pending.property);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  Manager m{d,
            XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0),
            XInternAtom(d, "CLIPBOARD", False),
            XInternAtom(d, "CLIPBOARD_MANAGER", False),
            XInternAtom(d, "SAVE_TARGETS", False),
            XInternAtom(d, "TARGETS", False),
            XInternAtom(d, "UTF8_STRING", False),
            XInternAtom(d, "MANAGER_SAVED", False)};
  m.silent = argc > 2 && std::string(argv[2]) == "silent";
  XSetSelectionOwner(d, m.manager, m.window, CurrentTime);
  if (XGetSelectionOwner(d, m.manager) != m.window) return 3;
  std::ofstream(argv[1]) << "ready";
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionRequest) m.on_request(event.xselectionrequest);
    if (event.type == SelectionNotify) m.on_converted(event.xselection);
  }
}
