#include "platform/x11/x11_key_synth.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <X11/Xutil.h>

#include "platform/x11/key_table.h"
#include "platform/x11/terminal_paste.h"
#include "platform/x11/x11_windows.h"
#include "util/log.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keyboard_tap.h"

namespace brindor::platform::x11 {

struct X11KeySynth::Extensions {
  bool xtest = false;
  std::optional<XSyncCounter> idle_time;
};

namespace {

constexpr std::string_view kTarget = "brindor::platform";
constexpr std::string_view kTerminalPaste = "paste: the front window ({}) is a terminal; pasting with {}";
constexpr std::string_view kNoPrimary = "paste: PRIMARY could not carry the text; {} pastes what it held before";
constexpr uint16_t kInsertKeycode = 114;

std::optional<XSyncCounter> find_idle_counter(Display* d) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XSyncQueryExtension(d, &event_base, &error_base) || !XSyncInitialize(d, &major, &minor)) return std::nullopt;
  int count = 0;
  XSyncSystemCounter* counters = XSyncListSystemCounters(d, &count);
  std::optional<XSyncCounter> found;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(counters[i].name, "IDLETIME") == 0) found = counters[i].counter;
  }
  if (counters) XSyncFreeSystemCounterList(counters);
  return found;
}

std::optional<std::vector<char>> query_keymap(X11Connection& connection) {
  return connection.call<std::vector<char>>([](Display* d) {
    std::vector<char> keys(32, 0);
    XQueryKeymap(d, keys.data());
    return keys;
  });
}

}  // namespace

X11KeySynth::X11KeySynth(std::shared_ptr<X11Connection> connection, std::shared_ptr<const KeyEventClock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {
  auto found = connection_->call<Extensions>([](Display* d) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    Extensions e;
    e.xtest = XTestQueryExtension(d, &event_base, &error_base, &major, &minor);
    e.idle_time = find_idle_counter(d);
    return e;
  });
  extensions_ = std::make_shared<const Extensions>(found.value_or(Extensions{}));
}

bool X11KeySynth::key_is_down(uint16_t keycode) {
  const auto x_keycode = x_keycode_for(keycode);
  if (!x_keycode) return false;
  const auto keys = query_keymap(*connection_);
  return keys && key_in_keymap(keys->data(), *x_keycode);
}

uint64_t X11KeySynth::modifier_flags() {
  const auto keys = query_keymap(*connection_);
  return keys ? flags_from_keymap(keys->data()) : 0;
}

double X11KeySynth::seconds_since_last_event(HidEventType type) {
  if (const auto at = clock_ ? clock_->last(type) : std::nullopt) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *at).count();
  }
  // The server's idle time counts pointer moves too: no stand-in for a key-down.
  if (type == HidEventType::KeyDown) return std::nan("");
  return idle_seconds();
}

double X11KeySynth::idle_seconds() {
  if (!extensions_->idle_time) return std::nan("");
  auto ms = connection_->call<double>([counter = *extensions_->idle_time](Display* d) {
    XSyncValue value;
    if (!XSyncQueryCounter(d, counter, &value)) return std::nan("");
    const uint64_t high = static_cast<uint32_t>(XSyncValueHigh32(value));
    return static_cast<double>((high << 32) | XSyncValueLow32(value));
  });
  return ms ? *ms / 1000.0 : std::nan("");
}

std::expected<void, KeySynthFailure> X11KeySynth::post_keystroke(uint16_t keycode, uint64_t flags) {
  if (!extensions_->xtest) return std::unexpected(KeySynthFailure::EventSource);
  const auto x_keycode = x_keycode_for(keycode);
  if (!x_keycode) return std::unexpected(KeySynthFailure::KeyDown);
  std::vector<uint8_t> held;
  for (const auto& mod : modifier_keys()) {
    if (flags & mod.flag) held.push_back(mod.press);
  }
  auto posted = connection_->call<bool>([&held, key = *x_keycode](Display* d) {
    for (uint8_t mod : held) XTestFakeKeyEvent(d, mod, True, CurrentTime);
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
  });
  if (!posted) return std::unexpected(KeySynthFailure::EventSource);
  return {};
}

std::pair<std::string, std::string> X11KeySynth::front_window_class() {
  auto names = connection_->call<std::pair<std::string, std::string>>([](Display* d) {
    std::pair<std::string, std::string> found;
    auto active = active_window(d);
    auto client = active ? client_window(d, *active) : std::nullopt;
    XClassHint hint{};
    if (!client || !XGetClassHint(d, *client, &hint)) return found;
    if (hint.res_name) found.first = hint.res_name;
    if (hint.res_class) found.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return found;
  });
  return names.value_or(std::pair<std::string, std::string>{});
}

std::expected<void, KeySynthFailure> X11KeySynth::post_paste(uint16_t v_keycode) {
  const auto [instance, window_class] = front_window_class();
  const PasteKeys keys = paste_keys_for_class(instance, window_class);
  if (keys == PasteKeys::CtrlV) return post_keystroke(v_keycode, kFlagCommand);
  util::log::info(kTarget, kTerminalPaste, window_class.empty() ? instance : window_class, paste_keys_name(keys));
  if (keys == PasteKeys::CtrlShiftV) return post_keystroke(v_keycode, kFlagCommand | kFlagShift);
  if (!offer_primary_ || !offer_primary_()) util::log::warn(kTarget, kNoPrimary, paste_keys_name(keys));
  return post_keystroke(kInsertKeycode, kFlagShift);
}

}  // namespace brindor::platform::x11
