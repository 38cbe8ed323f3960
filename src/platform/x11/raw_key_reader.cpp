#include "platform/x11/raw_key_reader.h"

#include <X11/extensions/XInput2.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/x11/key_table.h"
#include "platform/x11/x11_connection.h"

namespace brindor::platform::x11 {

namespace {

constexpr std::string_view kThreadName = "x11-raw-keys";

// The reader thread's state: which keys its events left down.
struct RawKeyState {
  int xi_opcode = -1;
  bool ready = false;
  bool hidden_by_grabs = false;  // an XInput 2.0 server: no raw events while another client grabs the keyboard
  std::array<char, 32> down{};
  RawKeyReader::Listener listener;

  void setup(Display* d) {
    // 2.1 and later deliver raw events during another client's grab too, so
    // the releases of a grabbed chord's keys are heard like any other.
    int event = 0, error = 0, major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error)) return;
    if (XIQueryVersion(d, &major, &minor) != Success) return;
    hidden_by_grabs = major == 2 && minor == 0;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    ready = true;
  }

  void on_event(Display* d, XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xi_opcode) return;
    if (!XGetEventData(d, &cookie)) return;
    if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      // Without raw events under grabs, the server's own key state is the truth.
      if (hidden_by_grabs) XQueryKeymap(d, down.data());
      report(static_cast<uint8_t>(raw->detail), cookie.evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0);
    }
    XFreeEventData(d, &cookie);
  }

  void report(uint8_t x_keycode, bool is_down, bool repeat) {
    auto& byte = down[x_keycode / 8];
    const auto bit = static_cast<char>(1 << (x_keycode % 8));
    byte = static_cast<char>(is_down ? (byte | bit) : (byte & ~bit));
    RawKey key{virtual_keycode_for(x_keycode), x_keycode, is_down, repeat, flags_from_keymap(down.data()),
               std::chrono::steady_clock::now()};
    if (listener) listener(key);
  }
};

}  // namespace

std::unique_ptr<RawKeyReader> RawKeyReader::open(std::string_view display_name, Listener listener) {
  auto state = std::make_shared<RawKeyState>();
  state->listener = std::move(listener);
  ConnectionHooks hooks;
  hooks.setup = [state](Display* d) { state->setup(d); };
  hooks.on_event = [state](Display* d, XEvent& e) { state->on_event(d, e); };
  auto connection = X11Connection::open(display_name, std::string(kThreadName), std::move(hooks));
  if (!connection) return nullptr;
  auto ready = connection->call<bool>([state](Display*) { return state->ready; });
  if (!ready || !*ready) return nullptr;
  return std::unique_ptr<RawKeyReader>(new RawKeyReader(std::move(connection)));
}

RawKeyReader::RawKeyReader(std::unique_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

RawKeyReader::~RawKeyReader() = default;

}  // namespace brindor::platform::x11
