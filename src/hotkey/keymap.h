#pragma once
// The key names of hotkey bindings: physical keys by virtual keycode, named
// after the web platform's physical key codes, whatever the layout types.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brindor::hotkey::keymap {

struct KeyRow {
  std::string_view name;
  uint16_t code;
};

// The 60 rows in table order; every code occurs once.
std::span<const KeyRow> rows();

// The row whose name equals `text` ignoring ASCII case, else an alias
// ("enter", "esc", "del", "delete"), else nothing. `text` is not trimmed.
std::optional<uint16_t> parse_keycode(std::string_view text);

// The table name of a code; nothing for a code without a row.
std::optional<std::string_view> name_of(uint16_t code);

inline constexpr uint16_t kReturn = 36;
inline constexpr uint16_t kEscape = 53;
inline constexpr uint16_t kBackspace = 51;

}  // namespace brindor::hotkey::keymap
