/*
 * Turns hotkey text into a Binding and back, and renders bindings and parse errors for display and
 * logs. parse trims the text and picks one of two readers: without a "+" it goes to parse_single,
 * which knows taps, double taps and bare keys, and with one to parse_chord, which collects
 * modifiers and at most one key. The two differ in strictness: modifier names are matched exactly
 * in the first and in any letter case in the second. Nothing here keeps state between calls.
 */
#include "hotkey/binding.h"

#include <array>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "hotkey/keymap.h"
#include "util/text.h"

namespace brindor::hotkey::binding {

namespace {

constexpr std::string_view kTap = "Tap";
constexpr std::string_view kDouble = "Double";

// Changes A to Z alone and ignores the locale, so the modifier words compare the same on any
// system; other bytes pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The modifier words of the "+" form, any letter case; false for a key token.
bool set_chord_word(std::string_view piece, ModifierMask& mask) {
  const auto word = ascii_lower(piece);
  static constexpr std::array<std::string_view, 6> kCmdWords{"cmd", "meta", "super", "command", "cmdorctrl",
                                                             "commandorcontrol"};
  for (auto w : kCmdWords) {
    // The assignment is intended: it sets the flag and its value, true, is the answer. Naming a
    // modifier twice just sets the same flag again.
    if (word == w) return mask.cmd = true;
  }
  if (word == "shift") return mask.shift = true;
  if (word == "alt" || word == "option") return mask.option = true;
  if (word == "ctrl" || word == "control") return mask.control = true;
  // RightOption and Fn have no flag in the mask, so in a "+" text they count as key tokens: "Fn+A"
  // holds two keys and ends as TooManyKeys.
  return false;
}

// Cuts the suffix off and reads the rest as a modifier: "FnTap" leaves "Fn". A bare "Tap" leaves
// an empty text, which names no modifier, so the caller goes on to its next reading.
std::optional<Modifier> modifier_before(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size() || !text.ends_with(suffix)) return std::nullopt;
  return parse_modifier(text.substr(0, text.size() - suffix.size()));
}

std::expected<Binding, ParseError> parse_single(std::string_view text) {
  if (auto m = modifier_before(text, kTap)) return ModifierTap{*m, kTapThresholdMs};
  if (auto m = modifier_before(text, kDouble)) return ModifierDouble{*m, kDoubleThresholdMs};
  // Checked before the keycode lookup so that a modifier by itself, such as "Shift", gets the
  // LoneModifier error whatever the keymap makes of that name.
  if (parse_modifier(text)) return std::unexpected(ParseError{ParseError::Kind::LoneModifier, {}, {}});
  if (auto code = keymap::parse_keycode(text)) return Combo{ModifierMask{}, *code};
  return std::unexpected(ParseError{ParseError::Kind::UnknownToken, {}, std::string(text)});
}

std::expected<Binding, ParseError> parse_chord(std::string_view text) {
  ModifierMask mask;
  std::vector<std::string> keys;
  std::optional<uint16_t> code;
  bool any_piece = false;
  size_t start = 0;
  // The bound includes text.size() so that a trailing "+" yields one last empty piece; when no
  // further "+" is found, start moves past the end and the loop stops.
  while (start <= text.size()) {
    const size_t plus = text.find('+', start);
    const size_t end = plus == std::string_view::npos ? text.size() : plus;
    const auto piece = util::trim(text.substr(start, end - start));
    start = end + 1;
    // Empty pieces are skipped, so "Cmd++A" reads like "Cmd+A", and a text of plus signs alone
    // ends as Empty.
    if (piece.empty()) continue;
    any_piece = true;
    if (set_chord_word(piece, mask)) continue;
    keys.emplace_back(piece);
    // Lookup continues until a first code is found, but the code is used only when there is
    // exactly one key token, so it can't come from a different token than the one reported.
    if (!code) code = keymap::parse_keycode(piece);
  }
  if (!any_piece) return std::unexpected(ParseError{ParseError::Kind::Empty, {}, {}});
  if (keys.size() >= 2) return std::unexpected(ParseError{ParseError::Kind::TooManyKeys, std::move(keys), {}});
  if (keys.size() == 1) {
    if (code) return Combo{mask, *code};
    return std::unexpected(ParseError{ParseError::Kind::UnknownToken, {}, keys.front()});
  }
  // Counts distinct flags, not words: "Cmd+Shift" has two and becomes a chord, while "Cmd+Command"
  // has one and is refused as a lone modifier.
  if (mask.count() >= 2) return ModifierChord{mask};
  return std::unexpected(ParseError{ParseError::Kind::LoneModifier, {}, {}});
}

std::string mask_debug(const ModifierMask& m) {
  return fmt::format("ModifierMask {{ cmd: {}, shift: {}, option: {}, control: {} }}", m.cmd, m.shift, m.option,
                     m.control);
}

std::string_view kind_name(ParseError::Kind k) {
  switch (k) {
    case ParseError::Kind::Empty: return "Empty";
    case ParseError::Kind::TooManyKeys: return "TooManyKeys";
    case ParseError::Kind::UnknownToken: return "UnknownToken";
    case ParseError::Kind::LoneModifier: return "LoneModifier";
  }
  return "Empty";
}

}  // namespace

std::string_view modifier_name(Modifier m) {
  switch (m) {
    case Modifier::Cmd: return "Cmd";
    case Modifier::Shift: return "Shift";
    case Modifier::Option: return "Option";
    case Modifier::Control: return "Control";
    case Modifier::RightOption: return "RightOption";
    case Modifier::Fn: return "Fn";
  }
  return "Fn";
}

std::optional<Modifier> parse_modifier(std::string_view t) {
  if (t == "Cmd" || t == "Command") return Modifier::Cmd;
  if (t == "Shift") return Modifier::Shift;
  if (t == "Alt" || t == "Option") return Modifier::Option;
  if (t == "Ctrl" || t == "Control") return Modifier::Control;
  if (t == "RightOption" || t == "ROption") return Modifier::RightOption;
  if (t == "Fn" || t == "Globe") return Modifier::Fn;
  return std::nullopt;
}

std::string ModifierMask::to_canonical() const {
  std::string out;
  auto add = [&out](bool on, std::string_view name) {
    if (!on) return;
    if (!out.empty()) out += '+';
    out += name;
  };
  // The order is fixed here and not taken from the typed text, so "shift+ctrl+a" and
  // "Ctrl+Shift+A" share the prefix "Control+Shift".
  add(control, "Control");
  add(option, "Option");
  add(shift, "Shift");
  add(cmd, "Cmd");
  return out;
}

std::expected<Binding, ParseError> parse(std::string_view text) {
  const auto trimmed = util::trim(text);
  if (trimmed.empty()) return std::unexpected(ParseError{ParseError::Kind::Empty, {}, {}});
  if (trimmed.find('+') == std::string_view::npos) return parse_single(trimmed);
  return parse_chord(trimmed);
}

std::string to_string(const Binding& b) {
  if (const auto* c = std::get_if<Combo>(&b)) {
    // A keycode without a name in the keymap is shown as "Unknown".
    const auto key = keymap::name_of(c->key).value_or("Unknown");
    if (c->mods.empty()) return std::string(key);
    return fmt::format("{}+{}", c->mods.to_canonical(), key);
  }
  // The threshold is not part of the text; parse fills in the default one. Aliases are folded too,
  // so "AltDouble" comes back as "OptionDouble".
  if (const auto* t = std::get_if<ModifierTap>(&b)) return fmt::format("{}{}", modifier_name(t->modifier), kTap);
  if (const auto* d = std::get_if<ModifierDouble>(&b)) return fmt::format("{}{}", modifier_name(d->modifier), kDouble);
  return std::get<ModifierChord>(b).mods.to_canonical();
}

std::string debug_string(const Binding& b) {
  // Doubled braces are fmt's escape for literal ones. The key is printed as its number, which
  // works for codes without a name as well.
  if (const auto* c = std::get_if<Combo>(&b)) return fmt::format("Combo {{ mods: {}, key: {} }}", mask_debug(c->mods), c->key);
  if (const auto* t = std::get_if<ModifierTap>(&b)) {
    return fmt::format("ModifierTap {{ modifier: {}, threshold_ms: {} }}", modifier_name(t->modifier), t->threshold_ms);
  }
  if (const auto* d = std::get_if<ModifierDouble>(&b)) {
    return fmt::format("ModifierDouble {{ modifier: {}, threshold_ms: {} }}", modifier_name(d->modifier),
                       d->threshold_ms);
  }
  return fmt::format("ModifierChord({})", mask_debug(std::get<ModifierChord>(b).mods));
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    // Quoting each item keeps the borders between tokens visible, as in ["a", "b"]; an empty list
    // gives [].
    out += util::debug_quoted(items[i]);
  }
  out += ']';
  return out;
}

std::string message(const ParseError& e) {
  switch (e.kind) {
    case ParseError::Kind::Empty: return "hotkey cannot be empty";
    case ParseError::Kind::TooManyKeys: return fmt::format("hotkey has more than one non-modifier key: {}", quoted_list(e.keys));
    case ParseError::Kind::UnknownToken: return fmt::format("unknown modifier or key: {}", util::debug_quoted(e.token));
    case ParseError::Kind::LoneModifier:
      return "a single modifier alone is not a valid binding (use ModifierTap or add a key)";
  }
  return {};
}

std::string debug_string(const ParseError& e) {
  switch (e.kind) {
    case ParseError::Kind::TooManyKeys: return fmt::format("TooManyKeys({})", quoted_list(e.keys));
    case ParseError::Kind::UnknownToken: return fmt::format("UnknownToken({})", util::debug_quoted(e.token));
    // Only the two kinds above carry data; the others print their bare name.
    default: return std::string(kind_name(e.kind));
  }
}

}  // namespace brindor::hotkey::binding
