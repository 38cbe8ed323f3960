#include "platform/x11/x11_global_shortcuts.h"

#include <X11/XKBlib.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/key_synth.h"
#include "platform/x11/key_table.h"
#include "platform/x11/x11_connection.h"

namespace brindor::platform::x11 {

namespace {

constexpr std::string_view kThreadName = "x11-shortcuts";
constexpr std::string_view kNoKey = "keycode {:#04x} has no key on this keyboard";
constexpr std::string_view kTaken = "another client already grabs this chord (X error {})";
constexpr std::string_view kGone = "the X11 connection is gone";

constexpr unsigned int kChordBits = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr std::array<unsigned int, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

uint64_t flags_of(unsigned int state) {
  uint64_t flags = 0;
  if (state & ControlMask) flags |= kFlagCommand;
  if (state & Mod4Mask) flags |= kFlagControl;
  if (state & Mod1Mask) flags |= kFlagOption;
  if (state & ShiftMask) flags |= kFlagShift;
  return flags;
}

void ungrab(Display* display, uint8_t keycode, unsigned int modifiers) {
  const Window root = DefaultRootWindow(display);
  for (auto lock : kLockVariants) XUngrabKey(display, keycode, modifiers | lock, root);
}

}  // namespace

// The grabbed chords and the handler, touched on the connection's thread
// (the grabbed list) and by set_handler (the handler, under its mutex).
struct X11GlobalShortcuts::Shared {
  std::mutex mu;
  ShortcutHandler handler;
  std::vector<Shortcut> grabbed;  // connection thread only
  std::vector<Shortcut> held;     // connection thread only

  void on_event(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const auto& key = event.xkey;
    const auto code = virtual_keycode_for(static_cast<uint8_t>(key.keycode));
    if (!code) return;
    const Shortcut shortcut{flags_of(key.state), *code};
    const bool pressed = event.type == KeyPress;
    auto match = std::find(grabbed.begin(), grabbed.end(), shortcut);
    if (pressed && match == grabbed.end()) return;
    if (!pressed) {
      // A release is the chord's whatever modifier came up first.
      auto down = std::find_if(held.begin(), held.end(), [&](const Shortcut& s) { return s.keycode == *code; });
      if (down == held.end()) return;
      const Shortcut released = *down;
      held.erase(down);
      deliver(released, ShortcutState::Released);
      return;
    }
    if (std::find(held.begin(), held.end(), shortcut) != held.end()) return;  // autorepeat
    held.push_back(shortcut);
    deliver(shortcut, ShortcutState::Pressed);
  }

  void deliver(const Shortcut& shortcut, ShortcutState state) {
    ShortcutHandler copy;
    {
      std::lock_guard lock(mu);
      copy = handler;
    }
    if (copy) copy(shortcut, state);
  }
};

unsigned int X11GlobalShortcuts::x_modifiers(uint64_t flags) {
  unsigned int mods = 0;
  if (flags & kFlagCommand) mods |= ControlMask;
  if (flags & kFlagControl) mods |= Mod4Mask;
  if (flags & kFlagOption) mods |= Mod1Mask;
  if (flags & kFlagShift) mods |= ShiftMask;
  return mods;
}

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::open(std::string_view display_name) {
  auto shared = std::make_shared<Shared>();
  ConnectionHooks hooks;
  hooks.setup = [](Display* d) { XkbSetDetectableAutoRepeat(d, True, nullptr); };
  hooks.on_event = [shared](Display*, XEvent& e) { shared->on_event(e); };
  auto connection = X11Connection::open(display_name, std::string(kThreadName), hooks);
  if (!connection) return nullptr;
  std::unique_ptr<X11GlobalShortcuts> shortcuts(new X11GlobalShortcuts(std::move(shared)));
  shortcuts->connection_ = std::move(connection);
  return shortcuts;
}

X11GlobalShortcuts::X11GlobalShortcuts(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

X11GlobalShortcuts::~X11GlobalShortcuts() = default;  // closing the connection drops its grabs

void X11GlobalShortcuts::set_handler(ShortcutHandler handler) {
  std::lock_guard lock(shared_->mu);
  shared_->handler = std::move(handler);
}

std::expected<void, std::string> X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  const auto keycode = x_keycode_for(shortcut.keycode);
  if (!keycode) return std::unexpected(fmt::format(kNoKey, shortcut.keycode));
  const unsigned int modifiers = x_modifiers(shortcut.flags) & kChordBits;
  auto shared = shared_;
  auto answer = connection_->call<std::expected<void, std::string>>(
      [shared, shortcut, keycode = *keycode, modifiers](Display* d) -> std::expected<void, std::string> {
        if (std::find(shared->grabbed.begin(), shared->grabbed.end(), shortcut) != shared->grabbed.end()) return {};
        ErrorTrap trap(d);
        const Window root = DefaultRootWindow(d);
        for (auto lock : kLockVariants) XGrabKey(d, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        if (auto error = trap.caught()) {
          ungrab(d, keycode, modifiers);
          XSync(d, False);
          return std::unexpected(fmt::format(kTaken, *error));
        }
        shared->grabbed.push_back(shortcut);
        return {};
      });
  if (!answer) return std::unexpected(std::string(kGone));
  return *answer;
}

std::expected<void, std::string> X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  const auto keycode = x_keycode_for(shortcut.keycode);
  if (!keycode) return {};
  const unsigned int modifiers = x_modifiers(shortcut.flags) & kChordBits;
  auto shared = shared_;
  auto answer = connection_->call<std::expected<void, std::string>>(
      [shared, shortcut, keycode = *keycode, modifiers](Display* d) -> std::expected<void, std::string> {
        auto it = std::find(shared->grabbed.begin(), shared->grabbed.end(), shortcut);
        if (it == shared->grabbed.end()) return {};
        ungrab(d, keycode, modifiers);
        XSync(d, False);
        shared->grabbed.erase(it);
        std::erase_if(shared->held, [&](const Shortcut& s) { return s == shortcut; });
        return {};
      });
  if (!answer) return std::unexpected(std::string(kGone));
  return *answer;
}

}  // namespace brindor::platform::x11
