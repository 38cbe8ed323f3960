/*
 * Translates between key names and virtual keycodes by linear search over one fixed table. Parsing
 * tries the table first and then a short alias list, while the way back reads the table alone, so
 * an alias comes back under its table name: "del" gives 51, and 51 gives "Backspace".
 */
#include "hotkey/keymap.h"

#include <array>

namespace brindor::hotkey::keymap {

namespace {

// The size must match the rows listed: too few rows would leave blank ones at the end, and empty
// text would then parse as code 0.
constexpr std::array<KeyRow, 60> kRows{{
    {"F13", 105},      {"F14", 107},       {"F15", 113},      {"F1", 122},         {"F2", 120},
    {"F3", 99},        {"F4", 118},        {"F5", 96},        {"F6", 97},          {"F7", 98},
    {"F8", 100},       {"F9", 101},        {"F10", 109},      {"F11", 103},        {"F12", 111},
    {"KeyA", 0},       {"KeyB", 11},       {"KeyC", 8},       {"KeyD", 2},         {"KeyE", 14},
    {"KeyF", 3},       {"KeyG", 5},        {"KeyH", 4},       {"KeyI", 34},        {"KeyJ", 38},
    {"KeyK", 40},      {"KeyL", 37},       {"KeyM", 46},      {"KeyN", 45},        {"KeyO", 31},
    {"KeyP", 35},      {"KeyQ", 12},       {"KeyR", 15},      {"KeyS", 1},         {"KeyT", 17},
    {"KeyU", 32},      {"KeyV", 9},        {"KeyW", 13},      {"KeyX", 7},         {"KeyY", 16},
    {"KeyZ", 6},       {"Digit1", 18},     {"Digit2", 19},    {"Digit3", 20},      {"Digit4", 21},
    {"Digit5", 23},    {"Digit6", 22},     {"Digit7", 26},    {"Digit8", 28},      {"Digit9", 25},
    {"Digit0", 29},    {"Space", 49},      {"Escape", kEscape}, {"Backspace", kBackspace}, {"Return", kReturn},
    {"Tab", 48},       {"ArrowUp", 126},   {"ArrowDown", 125}, {"ArrowLeft", 123}, {"ArrowRight", 124},
}};

constexpr std::array<KeyRow, 4> kAliases{{
    {"enter", kReturn}, {"esc", kEscape}, {"del", kBackspace}, {"delete", kBackspace}}};

// Changes A to Z only, with no locale involved; other bytes compare as they are.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const KeyRow> rows() { return kRows; }

// Code 0 is a real key ("keya" gives 0), so callers must test whether a value is present, not
// whether it is nonzero.
std::optional<uint16_t> parse_keycode(std::string_view text) {
  for (const auto& row : kRows) {
    if (equals_ignoring_ascii_case(row.name, text)) return row.code;
  }
  // The aliases are lower case, so a case-blind compare is the lower-cased one.
  for (const auto& alias : kAliases) {
    if (equals_ignoring_ascii_case(alias.name, text)) return alias.code;
  }
  return std::nullopt;
}

std::optional<std::string_view> name_of(uint16_t code) {
  for (const auto& row : kRows) {
    if (row.code == code) return row.name;
  }
  return std::nullopt;
}

}  // namespace brindor::hotkey::keymap
