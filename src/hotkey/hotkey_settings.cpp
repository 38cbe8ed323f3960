/*
 * Checks hotkey texts from the settings, tells whether a new one changes anything, and hands
 * accepted bindings to the shortcuts. Both validation functions start with parse_hotkey and then
 * compare the result with the other hotkey's setting, refusing an equal binding. SettingsRules
 * forwards to the free functions and supplies the detected default where the recording setting is
 * blank.
 */
#include "hotkey/hotkey_settings.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "hotkey/default_hotkey.h"
#include "hotkey/keymap.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::hotkey {

std::mutex HOTKEY_TXN;

namespace {

using util::debug_quoted;

constexpr std::string_view kTarget = "brindor::hotkey";
constexpr std::string_view kMainReloaded = "main hotkey hot-reloaded to {}";
constexpr std::string_view kPasteReloaded = "paste hotkey hot-reloaded to {}";
constexpr std::string_view kEmpty = "hotkey cannot be empty";
constexpr std::string_view kShiftLetter =
    "Shift+letter combos type a capital letter when pressed. Add Ctrl, Super, or Alt, or pick a function key.";
constexpr std::string_view kShiftSymbol =
    "{} types \"{}\" when pressed. Pick a key that doesn't produce a character (try a function key like F6 or F13).";
constexpr std::string_view kInvalid = "invalid hotkey {}: {}";
constexpr std::string_view kMustDifferFromPaste = "recording hotkey must differ from the paste hotkey ({})";
constexpr std::string_view kNotCombo = "paste hotkey must be a modifier+key combo (got {})";
constexpr std::string_view kTwoModifiers = "paste hotkey needs at least 2 modifiers to avoid colliding with typing (got {})";
constexpr std::string_view kNoEsc = "paste hotkey cannot use Esc, which always passes through (got {})";
constexpr std::string_view kMustDifferFromRecording = "paste hotkey must differ from the recording hotkey ({})";

struct ShiftedKey {
  std::string_view key;  // lower case
  std::string_view symbol;
};
// The symbols are those of a US layout. Keys are lower case because shift_objection lowers each
// piece before it looks here.
constexpr std::array<ShiftedKey, 21> kShiftedKeys{{
    {"digit1", "!"},      {"digit2", "@"},        {"digit3", "#"},     {"digit4", "$"},     {"digit5", "%"},
    {"digit6", "^"},      {"digit7", "&"},        {"digit8", "*"},     {"digit9", "("},     {"digit0", ")"},
    {"minus", "_"},       {"equal", "+"},         {"quote", "\""},     {"comma", "<"},      {"period", ">"},
    {"slash", "?"},       {"backslash", "|"},     {"semicolon", ":"},  {"backquote", "~"},  {"bracketleft", "{"},
    {"bracketright", "}"},
}};

// Changes ASCII letters only, so the result does not depend on the locale and other bytes stay as
// they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The modifier words of the chord form, lower case.
enum class Word { Cmd, Shift, Option, Control, Key };
Word classify(const std::string& lower) {
  static constexpr std::array<std::string_view, 6> kCmd{"cmd", "meta", "super", "command", "cmdorctrl",
                                                        "commandorcontrol"};
  for (auto w : kCmd) {
    if (lower == w) return Word::Cmd;
  }
  if (lower == "shift") return Word::Shift;
  if (lower == "alt" || lower == "option") return Word::Option;
  if (lower == "ctrl" || lower == "control") return Word::Control;
  return Word::Key;
}

// A Shift chord whose key types a character: the objection, if any.
std::optional<std::string> shift_objection(std::string_view trimmed) {
  // "Shift+Digit1" yields shift and the key "digit1", and is refused because it types "!".
  // "Ctrl+Shift+Digit1" also sets other_modifier and gets no objection.
  std::vector<std::string> keys;
  bool shift = false;
  bool other_modifier = false;
  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t plus = trimmed.find('+', start);
    if (plus == std::string_view::npos) plus = trimmed.size();
    const auto piece = util::trim(trimmed.substr(start, plus - start));
    start = plus + 1;
    // Empty pieces, as in "Shift++KeyA", are skipped here; judging the form is left to
    // binding::parse.
    if (piece.empty()) continue;
    const auto lower = ascii_lower(piece);
    switch (classify(lower)) {
      case Word::Shift: shift = true; break;
      case Word::Key: keys.push_back(lower); break;
      default: other_modifier = true; break;
    }
  }
  // Only Shift with exactly one key can be objected to; no key or several keys go on to the
  // parser.
  if (keys.size() != 1 || !shift || other_modifier) return std::nullopt;
  const auto& key = keys.front();
  // Matches "key" plus one character, such as "keya".
  if (key.size() == 4 && key.starts_with("key")) return std::string(kShiftLetter);
  for (const auto& shifted : kShiftedKeys) {
    if (shifted.key == key) return fmt::format(kShiftSymbol, trimmed, shifted.symbol);
  }
  return std::nullopt;
}

// The paste chord in force for the recording hotkey's conflict check.
std::optional<binding::Binding> paste_in_force(std::string_view paste_setting) {
  // A blank setting means the default paste chord is in force, so the recording hotkey must differ
  // from that too.
  const auto text = util::is_blank(paste_setting) ? core::secrets::kDefaultPasteHotkey : paste_setting;
  auto parsed = parse_hotkey(text);
  // A paste setting that does not parse counts as no chord and cannot conflict.
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::expected<binding::Binding, std::string> parse_hotkey(std::string_view text) {
  const auto trimmed = util::trim(text);
  if (trimmed.empty()) return std::unexpected(std::string(kEmpty));
  // Asked before the parser, so a chord that would type a character gets its own explanation
  // whether or not it parses.
  if (auto objection = shift_objection(trimmed)) return std::unexpected(std::move(*objection));
  auto parsed = binding::parse(trimmed);
  if (!parsed) return std::unexpected(fmt::format(kInvalid, debug_quoted(trimmed), binding::message(parsed.error())));
  return *parsed;
}

std::expected<binding::Binding, std::string> validate_main_hotkey(std::string_view recording,
                                                                  std::string_view paste_setting) {
  auto parsed = parse_hotkey(recording);
  if (!parsed) return parsed;
  // An empty optional never equals a binding, so this is false when no paste chord is in force.
  if (paste_in_force(paste_setting) == *parsed) {
    return std::unexpected(fmt::format(kMustDifferFromPaste, debug_quoted(recording)));
  }
  return parsed;
}

std::expected<binding::Binding, std::string> parse_paste_hotkey(std::string_view paste,
                                                                std::string_view recording_setting) {
  auto parsed = parse_hotkey(paste);
  if (!parsed) return parsed;
  const auto* combo = std::get_if<binding::Combo>(&*parsed);
  if (combo == nullptr) return std::unexpected(fmt::format(kNotCombo, debug_quoted(paste)));
  // One modifier is too few: a chord with Cmd alone is refused, Cmd with Shift is enough.
  if (combo->mods.count() < 2) return std::unexpected(fmt::format(kTwoModifiers, debug_quoted(paste)));
  // The event tap handles Esc before it looks at chords, so a paste chord on it would not fire
  // there.
  if (combo->key == keymap::kEscape) return std::unexpected(fmt::format(kNoEsc, debug_quoted(paste)));
  // A recording setting that does not parse is no obstacle to the paste chord.
  if (auto recording = parse_hotkey(recording_setting); recording && *recording == *parsed) {
    return std::unexpected(fmt::format(kMustDifferFromRecording, debug_quoted(paste)));
  }
  return parsed;
}

bool binding_differs(std::string_view new_text, std::string_view current, std::string_view fallback) {
  // A blank current text stands for the fallback, so entering the default while nothing is saved
  // is no change.
  const auto effective = util::is_blank(current) ? fallback : current;
  auto fresh = parse_hotkey(new_text);
  auto before = parse_hotkey(effective);
  // Compares bindings rather than texts, so two spellings of one binding are equal.
  if (fresh && before) return *fresh != *before;
  // When either text does not parse, the trimmed texts decide, and the new one is held against the
  // stored text, not the fallback.
  return util::trim(new_text) != util::trim(current);
}

// Rewrites a chord in the short accelerator form: " Super + KeyK " becomes "Cmd+K". Words are
// matched with their case, unlike in classify, so "super" is copied as it stands.
std::optional<std::string> to_accelerator(std::string_view text) {
  const auto trimmed = util::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Modifier-only forms such as "FnTap" or "OptionDouble" have no accelerator, so they give
  // nothing.
  if (trimmed.ends_with("Tap") || trimmed.ends_with("Double") || trimmed.ends_with("Hold") ||
      trimmed.find("Chord") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string out;
  size_t start = 0;
  while (start <= trimmed.size()) {
    size_t plus = trimmed.find('+', start);
    if (plus == std::string_view::npos) plus = trimmed.size();
    const auto piece = util::trim(trimmed.substr(start, plus - start));
    // Has to run before start moves on: start is 0 only for the first piece, which takes no
    // separator.
    if (start > 0) out += '+';
    start = plus + 1;
    if (piece == "Cmd" || piece == "Meta" || piece == "Super") {
      out += "Cmd";
    } else if (piece == "Alt" || piece == "Option") {
      out += "Alt";
    } else if (piece == "Ctrl" || piece == "Control") {
      out += "Ctrl";
    } else if (piece.size() > 3 && piece.starts_with("Key")) {
      out += piece.substr(3);
    } else {
      out += piece;
    }
  }
  return out;
}

void apply_main_hotkey(shortcuts::RecordingShortcut& recording, const binding::Binding& b, std::string_view text) {
  // Set before the reconcile is scheduled, so that the reconcile finds the new binding. The text
  // serves the log only.
  recording.set_desired(b);
  recording.schedule_reconcile();
  util::log::info(kTarget, kMainReloaded, text);
}

void apply_paste_hotkey(shortcuts::PasteShortcut& paste, const binding::Binding& b, std::string_view text) {
  paste.set_desired(b);
  paste.schedule_reconcile();
  util::log::info(kTarget, kPasteReloaded, text);
}

bool SettingsRules::binding_differs(std::string_view new_text, std::string_view stored,
                                    std::string_view default_text) const {
  // The qualifier picks the free function; the bare name would find this member and call itself.
  return hotkey::binding_differs(new_text, stored, default_text);
}

std::expected<void, std::string> SettingsRules::validate_main_hotkey(std::string_view hotkey,
                                                                     std::string_view paste_chord) const {
  auto valid = hotkey::validate_main_hotkey(hotkey, paste_chord);
  // The caller needs only the verdict, so the parsed binding is dropped and the message moved out.
  if (!valid) return std::unexpected(std::move(valid.error()));
  return {};
}

std::expected<void, std::string> SettingsRules::parse_paste_hotkey(std::string_view chord,
                                                                   std::string_view recording) const {
  // With nothing saved, the detected default is the recording hotkey in force, and the paste chord
  // has to differ from it.
  const std::string in_force = util::is_blank(recording) ? detected_default_hotkey() : std::string(recording);
  auto valid = hotkey::parse_paste_hotkey(chord, in_force);
  if (!valid) return std::unexpected(std::move(valid.error()));
  return {};
}

// Returns a copy of the answer that the free function keeps after its first call.
std::string SettingsRules::detected_default_hotkey() const { return hotkey::detected_default_hotkey(facts_, keys_); }

}  // namespace brindor::hotkey
