// A small clipboard manager for the tests: x11_clipboard_manager <ready file> [silent]
//
// Owns CLIPBOARD_MANAGER, then writes the ready file. On a SAVE_TARGETS
// request it copies the CLIPBOARD as the desktops' managers do: the targets
// the request's property lists (or, with none listed, those the owner's
// TARGETS answers), all fetched in one MULTIPLE conversion (with one target
// no owner offers), each read whole or through INCR. It then takes the CLIPBOARD, serves every target it got
// (with its type) and answers the request; when MULTIPLE fails, or no target
// came, it refuses the request and leaves the CLIPBOARD alone.
// "silent" takes the request and never answers it (a manager that hangs).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>
#include "selection_notify.h"
#include "support/time_scale.h"

namespace {

const auto kReplyWait = brindor::testing::scaled(std::chrono::seconds(5));
constexpr const char* kNeverOffered = "application/x-never-offered";

struct Saved {
  Atom target;
  Atom type;
  std::string bytes;
};

struct Manager {
  Display* d;
  Window window;
  Atom clipboard, manager, save_targets, targets, multiple, atom_pair, incr, multiple_property;
  bool silent = false;
  std::vector<Saved> saved;
  XSelectionRequestEvent pending{};  // the SAVE_TARGETS request being served
  bool saving = false;

  Atom intern(const char* name) { return XInternAtom(d, name, False); }

  void reply(const XSelectionRequestEvent& request, Atom property_answered) {
    brindor::testing::send_selection_notify(d, request, property_answered);
  }

  std::vector<Atom> atoms_of(Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    XGetWindowProperty(d, w, property, 0, 1 << 20, False, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data && format == 32) {
      const auto* longs = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < items; ++i) atoms.push_back(static_cast<Atom>(longs[i]));
    }
    if (data) XFree(data);
    return atoms;
  }

  // Waits for the next event that `match` takes, at most kReplyWait; false when none came.
  template <class Match>
  bool wait_for(XEvent& event, Match match) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
    for (;;) {
      while (XPending(d) > 0) {
        XNextEvent(d, &event);
        if (match(event)) return true;
        handle(event);
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
    }
  }

  // Reads and deletes one property the owner converted into: whole, or chunk by chunk after INCR.
  bool take_property(Atom property, Saved& out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
    const bool incremental = type == incr;
    if (data && !incremental) out.bytes.assign(reinterpret_cast<const char*>(data), items * (format / 8));
    if (data) XFree(data);
    out.type = type;
    if (type == None) return false;
    if (!incremental) return true;
    XFlush(d);  // the delete asks for the first chunk
    for (;;) {
      XEvent event;
      const bool chunk = wait_for(event, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
               e.xproperty.state == PropertyNewValue;
      });
      if (!chunk) return false;
      XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                         &data);
      const size_t length = data ? items * (format / 8) : 0;
      if (data) {
        out.bytes.append(reinterpret_cast<const char*>(data), length);
        XFree(data);
      }
      out.type = type;
      XFlush(d);
      if (length == 0) return true;
    }
  }

  // One MULTIPLE conversion of every target, then the properties it filled.
  // It also asks for a target nobody offers: the owner must fail that pair
  // alone, not the whole conversion.
  void save(std::vector<Atom> wanted) {
    wanted.push_back(intern(kNeverOffered));
    std::vector<long> pairs;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == targets || wanted[i] == multiple || wanted[i] == save_targets) continue;
      pairs.push_back(static_cast<long>(wanted[i]));
      pairs.push_back(static_cast<long>(intern(("MANAGER_SAVED_" + std::to_string(i)).c_str())));
    }
    XChangeProperty(d, window, multiple_property, atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    XConvertSelection(d, clipboard, multiple, multiple_property, window, CurrentTime);
    XEvent event;
    const bool answered = wait_for(event, [&](const XEvent& e) {
      return e.type == SelectionNotify && e.xselection.selection == clipboard && e.xselection.target == multiple;
    });
    if (!answered || event.xselection.property == None) return;
    const auto converted = atoms_of(window, multiple_property);
    for (size_t i = 0; i + 1 < converted.size(); i += 2) {
      if (converted[i + 1] == None) continue;
      Saved one{converted[i], None, {}};
      if (take_property(converted[i + 1], one)) saved.push_back(std::move(one));
    }
  }

  void on_save_request(const XSelectionRequestEvent& request) {
    if (silent) return;
    saved.clear();
    std::vector<Atom> wanted = request.property != None ? atoms_of(request.requestor, request.property)
                                                        : std::vector<Atom>{};
    if (wanted.empty()) {
      XConvertSelection(d, clipboard, targets, multiple_property, window, CurrentTime);
      XEvent event;
      const bool answered = wait_for(event, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.selection == clipboard && e.xselection.target == targets;
      });
      if (answered && event.xselection.property != None) wanted = atoms_of(window, multiple_property);
    }
    save(wanted);
    if (saved.empty()) {
      reply(request, None);
      return;
    }
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    reply(request, request.property);
  }

  void serve(const XSelectionRequestEvent& request) {
    if (request.target == targets) {
      std::vector<long> list = {static_cast<long>(targets)};
      for (const auto& s : saved) list.push_back(static_cast<long>(s.target));
      XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply(request, request.property);
      return;
    }
    for (const auto& s : saved) {
      if (s.target != request.target) continue;
      XChangeProperty(d, request.requestor, request.property, s.type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(s.bytes.data()), static_cast<int>(s.bytes.size()));
      reply(request, request.property);
      return;
    }
    reply(request, None);
  }

  void handle(const XEvent& event) {
    if (event.type != SelectionRequest) return;
    const auto& request = event.xselectionrequest;
    if (request.selection == manager && request.target == save_targets) return on_save_request(request);
    if (request.selection == clipboard && !saved.empty()) return serve(request);
    reply(request, None);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const Window window = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, CWEventMask, &attributes);
  Manager m{d,
            window,
            XInternAtom(d, "CLIPBOARD", False),
            XInternAtom(d, "CLIPBOARD_MANAGER", False),
            XInternAtom(d, "SAVE_TARGETS", False),
            XInternAtom(d, "TARGETS", False),
            XInternAtom(d, "MULTIPLE", False),
            XInternAtom(d, "ATOM_PAIR", False),
            XInternAtom(d, "INCR", False),
            XInternAtom(d, "MANAGER_MULTIPLE", False)};
  m.silent = argc > 2 && std::string(argv[2]) == "silent";
  XSetSelectionOwner(d, m.manager, m.window, CurrentTime);
  if (XGetSelectionOwner(d, m.manager) != m.window) return 3;
  std::ofstream(argv[1]) << "ready";
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    m.handle(event);
  }
}
