// Another client on the tests' desktop: x11_selection_peer <ready file> <mode> ...
//
// history <log file>: a clipboard history tool. Whenever the CLIPBOARD gets a
//   new owner it copies the UTF8_STRING at once, and appends what it got and
//   a newline to the log file.
// retake <log file>: the same, and then it takes the CLIPBOARD over itself,
//   serving what it copied as UTF8_STRING, as the history tools that keep the
//   clipboard alive do at every owner change but their own.
// primary <text> <slow target>: owns PRIMARY, offering <text> as UTF8_STRING
//   (answered at once) and <slow target>, which it never answers, as an owner
//   too busy to answer a type in time.
// The ready file is written once the peer watches (history) or owns (primary).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <fstream>
#include <string>
#include <vector>

#include "selection_notify.h"

namespace {

void touch(const char* path) { std::ofstream(path) << "ready"; }

using brindor::testing::send_selection_notify;

// Answers a request for a selection we own: TARGETS, UTF8_STRING as
// `held`, and `never` (when given) not at all, as an owner too busy for it.
void serve(Display* d, const XSelectionRequestEvent& request, const std::string& held, Atom never = None) {
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == targets) {
    std::vector<long> list = {static_cast<long>(targets), static_cast<long>(utf8)};
    if (never != None) list.push_back(static_cast<long>(never));
    XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    send_selection_notify(d, request, property);
  } else if (request.target == utf8) {
    XChangeProperty(d, request.requestor, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(held.data()), static_cast<int>(held.size()));
    send_selection_notify(d, request, property);
  } else if (never == None || request.target != never) {
    send_selection_notify(d, request, None);
  }
}

int history(Display* d, Window window, const char* ready, const std::string& log, bool retake) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return 1;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "PEER_COPY", False);
  XFixesSelectSelectionInput(d, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);
  touch(ready);
  std::string held;
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == event_base + XFixesSelectionNotify) {
      const auto& change = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (change.owner != None && change.owner != window) {
        XConvertSelection(d, clipboard, utf8, property, window, change.selection_timestamp);
      }
      continue;
    }
    if (event.type == SelectionRequest) {
      serve(d, event.xselectionrequest, held);
      continue;
    }
    if (event.type != SelectionNotify || event.xselection.property == None) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data && format == 8) {
      const std::string copied(reinterpret_cast<char*>(data), items);
      std::ofstream(log, std::ios::binary | std::ios::app) << copied << '\n';
      if (retake) {
        held = copied;
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        XFlush(d);
      }
    }
    if (data) XFree(data);
  }
}

int primary(Display* d, Window window, const char* ready, const std::string& text, const char* slow_name) {
  const Atom slow = XInternAtom(d, slow_name, False);
  XSetSelectionOwner(d, XA_PRIMARY, window, CurrentTime);
  XSync(d, False);
  if (XGetSelectionOwner(d, XA_PRIMARY) != window) return 1;
  touch(ready);
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionRequest) serve(d, event.xselectionrequest, text, slow);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
  const std::string mode = argv[2];
  if (mode == "history" || mode == "retake") return history(d, window, argv[1], argv[3], mode == "retake");
  if (mode == "primary" && argc >= 5) return primary(d, window, argv[1], argv[3], argv[4]);
  return 2;
}
