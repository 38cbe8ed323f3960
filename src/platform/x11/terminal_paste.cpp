/*
 * Chooses the paste shortcut for a window by looking up its two WM_CLASS names in a fixed table of
 * terminals. The instance name is tried first, then the class name, and a window that matches on
 * neither gets Ctrl+V.
 */
#include "platform/x11/terminal_paste.h"

#include <optional>

#include "util/text.h"

namespace brindor::platform::x11 {

namespace {

struct Terminal {
  std::string_view name;  // lower case
  PasteKeys keys;
};

// Entries are compared as whole names, so variants such as rxvt and rxvt-unicode each need their
// own row. A terminal absent from this table is treated like an ordinary application.
constexpr Terminal kTerminals[] = {
    {"xterm", PasteKeys::ShiftInsert},
    {"uxterm", PasteKeys::ShiftInsert},
    {"urxvt", PasteKeys::CtrlShiftV},
    {"rxvt", PasteKeys::CtrlShiftV},
    {"rxvt-unicode", PasteKeys::CtrlShiftV},
    {"gnome-terminal", PasteKeys::CtrlShiftV},
    {"gnome-terminal-server", PasteKeys::CtrlShiftV},
    {"org.gnome.console", PasteKeys::CtrlShiftV},
    {"kgx", PasteKeys::CtrlShiftV},
    {"konsole", PasteKeys::CtrlShiftV},
    {"org.kde.konsole", PasteKeys::CtrlShiftV},
    {"xfce4-terminal", PasteKeys::CtrlShiftV},
    {"mate-terminal", PasteKeys::CtrlShiftV},
    {"lxterminal", PasteKeys::CtrlShiftV},
    {"qterminal", PasteKeys::CtrlShiftV},
    {"tilix", PasteKeys::CtrlShiftV},
    {"terminator", PasteKeys::CtrlShiftV},
    {"terminology", PasteKeys::CtrlShiftV},
    {"sakura", PasteKeys::CtrlShiftV},
    {"guake", PasteKeys::CtrlShiftV},
    {"tilda", PasteKeys::CtrlShiftV},
    {"alacritty", PasteKeys::CtrlShiftV},
    {"kitty", PasteKeys::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteKeys::CtrlShiftV},
    {"wezterm", PasteKeys::CtrlShiftV},
    {"foot", PasteKeys::CtrlShiftV},
    {"footclient", PasteKeys::CtrlShiftV},
    {"st", PasteKeys::CtrlShiftV},
    {"st-256color", PasteKeys::CtrlShiftV},
    {"cool-retro-term", PasteKeys::CtrlShiftV},
    {"eterm", PasteKeys::CtrlShiftV},
    {"io.elementary.terminal", PasteKeys::CtrlShiftV},
    {"com.raggesilver.blackbox", PasteKeys::CtrlShiftV},
    {"ghostty", PasteKeys::CtrlShiftV},
    {"com.mitchellh.ghostty", PasteKeys::CtrlShiftV},
};

std::optional<PasteKeys> lookup(std::string_view name) {
  for (const auto& t : kTerminals) {
    if (util::ascii_iequals(name, t.name)) return t.keys;
  }
  return std::nullopt;
}

}  // namespace

PasteKeys paste_keys_for_class(std::string_view instance, std::string_view window_class) {
  // The instance wins when both names are listed. The class still catches a renamed window:
  // instance "work" with class "XTerm" misses here, then matches xterm below and gives
  // Shift+Insert.
  if (auto keys = lookup(instance)) return *keys;
  if (auto keys = lookup(window_class)) return *keys;
  return PasteKeys::CtrlV;
}

std::string_view paste_keys_name(PasteKeys keys) {
  switch (keys) {
    case PasteKeys::CtrlShiftV: return "Ctrl+Shift+V";
    case PasteKeys::ShiftInsert: return "Shift+Insert";
    // Leaving the switch here lets the final return serve this case and still give a name for a
    // value outside the enumerators.
    case PasteKeys::CtrlV: break;
  }
  return "Ctrl+V";
}

}  // namespace brindor::platform::x11
