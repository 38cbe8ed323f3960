#include "platform/x11/x11_keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <fmt/format.h>

#include "platform/x11/key_table.h"
#include "platform/x11/x11_connection.h"

namespace brindor::platform::x11 {

namespace {

constexpr int32_t kNoKeyMap = -50;
constexpr unsigned long kUnicodeKeysyms = 0x01000000;

// _XKB_RULES_NAMES: rules, model, layout, variant, options.
std::string layout_names(Display* d) {
  const Atom names = XInternAtom(d, "_XKB_RULES_NAMES", True);
  if (names == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string layout, variant;
  if (XGetWindowProperty(d, DefaultRootWindow(d), names, 0, 1024, False, XA_STRING, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    std::string_view all(reinterpret_cast<const char*>(data), items);
    std::vector<std::string_view> fields;
    for (size_t start = 0; start <= all.size();) {
      const size_t end = std::min(all.find('\0', start), all.size());
      fields.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() > 2) layout = fields[2];
    if (fields.size() > 3) variant = fields[3];
  }
  if (data) XFree(data);
  return fmt::format("{}({})", layout, variant);
}

}  // namespace

void LayoutWatch::setup(Display* d) {
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &xkb_event_base, &error_base, &major, &minor)) {
    xkb_event_base = -1;
    return;
  }
  const unsigned long maps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(d, XkbUseCoreKbd, maps, maps);
  XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
}

void LayoutWatch::on_event(XEvent& event) {
  if (xkb_event_base < 0 || event.type != xkb_event_base) return;
  auto& xkb = reinterpret_cast<XkbEvent&>(event);
  if (xkb.any.xkb_type == XkbMapNotify) XkbRefreshKeyboardMapping(&xkb.map);
  stale = true;
}

std::u16string keysym_text(unsigned long keysym) {
  char32_t code = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    code = static_cast<char32_t>(keysym);
  } else if ((keysym & 0xff000000) == kUnicodeKeysyms) {
    code = static_cast<char32_t>(keysym & 0x00ffffff);
  } else {
    return {};
  }
  if (code < 0x10000) return std::u16string(1, static_cast<char16_t>(code));
  code -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (code >> 10)), static_cast<char16_t>(0xDC00 + (code & 0x3FF))};
}

X11KeyboardLayout::X11KeyboardLayout(std::shared_ptr<X11Connection> connection, std::shared_ptr<LayoutWatch> watch)
    : connection_(std::move(connection)), watch_(std::move(watch)) {}

std::optional<X11KeyboardLayout::Table> X11KeyboardLayout::refreshed() {
  using Answer = std::optional<Table>;
  auto rebuilt = connection_->call<Answer>([w = watch_.get(), this](Display* d) -> Answer {
    connection_->sync_and_dispatch();  // a layout switch just made has been seen
    if (!w->stale || w->xkb_event_base < 0) return std::nullopt;
    w->stale = false;
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    XkbDescPtr desc = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!desc) return std::nullopt;
    Table table;
    for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
      const int groups = XkbKeyNumGroups(desc, code);
      if (groups == 0) continue;
      const int group = state.group % groups;
      table.typed[static_cast<size_t>(code)] = keysym_text(XkbKeySymEntry(desc, code, 0, group));
    }
    XkbFreeKeyboard(desc, 0, True);
    table.id = fmt::format("xkb:{}:group{}", layout_names(d), static_cast<int>(state.group));
    return table;
  });
  if (!rebuilt) return std::nullopt;
  return std::move(*rebuilt);
}

std::optional<LayoutSource> X11KeyboardLayout::current_layout() {
  auto fresh = refreshed();
  std::lock_guard lock(mu_);
  if (fresh) {
    fresh->id = fmt::format("{}:{}", fresh->id, ++generation_);
    table_ = std::move(fresh);
  }
  if (!table_) return std::nullopt;
  return LayoutSource{table_->id, true};
}

std::expected<std::u16string, int32_t> X11KeyboardLayout::translate(uint16_t keycode) {
  {
    std::lock_guard lock(mu_);
    if (table_) {
      const auto x_keycode = x_keycode_for(keycode);
      return x_keycode ? table_->typed[*x_keycode] : std::u16string();
    }
  }
  if (!current_layout()) return std::unexpected(kNoKeyMap);
  return translate(keycode);
}

}  // namespace brindor::platform::x11
