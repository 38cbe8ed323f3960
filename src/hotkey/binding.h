#pragma once
// A hotkey as one value: a key chord, a lone tap or a double tap of one
// modifier, or a chord of modifiers alone. The text form is what settings,
// the environment and the pages exchange; parsing knows nothing of the
// keyboard layout and has no side effects.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindor::hotkey::binding {

enum class Modifier : uint8_t { Cmd, Shift, Option, Control, RightOption, Fn };

std::string_view modifier_name(Modifier m);  // "Cmd", "RightOption", ...
// Exact spellings only: "Cmd"/"Command", "Shift", "Alt"/"Option", "Ctrl"/"Control",
// "RightOption"/"ROption", "Fn"/"Globe".
std::optional<Modifier> parse_modifier(std::string_view text);

struct ModifierMask {
  bool cmd = false;
  bool shift = false;
  bool option = false;
  bool control = false;

  bool empty() const { return !cmd && !shift && !option && !control; }
  int count() const { return int{cmd} + int{shift} + int{option} + int{control}; }
  // "Control+Option+Shift+Cmd" order; the empty mask gives "".
  std::string to_canonical() const;
  bool operator==(const ModifierMask&) const = default;
};

inline constexpr uint16_t kTapThresholdMs = 350;
inline constexpr uint16_t kDoubleThresholdMs = 400;

struct Combo {
  ModifierMask mods;
  uint16_t key = 0;  // virtual keycode
  bool operator==(const Combo&) const = default;
};
struct ModifierTap {
  Modifier modifier = Modifier::Fn;
  uint16_t threshold_ms = kTapThresholdMs;
  bool operator==(const ModifierTap&) const = default;
};
struct ModifierDouble {
  Modifier modifier = Modifier::Option;
  uint16_t threshold_ms = kDoubleThresholdMs;
  bool operator==(const ModifierDouble&) const = default;
};
struct ModifierChord {
  ModifierMask mods;  // at least two flags
  bool operator==(const ModifierChord&) const = default;
};

using Binding = std::variant<Combo, ModifierTap, ModifierDouble, ModifierChord>;

struct ParseError {
  enum class Kind : uint8_t { Empty, TooManyKeys, UnknownToken, LoneModifier };
  Kind kind = Kind::Empty;
  std::vector<std::string> keys;  // TooManyKeys: the key tokens as typed, in order
  std::string token;              // UnknownToken: the offending text
  bool operator==(const ParseError&) const = default;
};

std::string message(const ParseError& e);  // the display text
std::string debug_string(const ParseError& e);

std::expected<Binding, ParseError> parse(std::string_view text);

// The canonical text; parses back to an equal binding.
std::string to_string(const Binding& b);
// The structural rendering for log lines: `Combo { mods: ModifierMask { .. }, key: 9 }`.
std::string debug_string(const Binding& b);

// A list of texts as ["a", "b"], each quoted with escapes.
std::string quoted_list(const std::vector<std::string>& items);

}  // namespace brindor::hotkey::binding
