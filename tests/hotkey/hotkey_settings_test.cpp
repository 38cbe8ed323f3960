/*
 * Runs tables of hotkey texts through the settings checks and compares each outcome with the exact
 * message, so a change of wording in a rule fails here as well as a change of logic. The
 * std::expected of a validator is flattened to one string, which lets a table hold accepted and
 * refused texts alike. Further tables cover comparing two spellings of a binding and turning a
 * chord into menu accelerator text. The last test goes through SettingsRules, built on simulated
 * system facts and a simulated keyboard tap, with the other hotkey's setting left blank.
 */
#include "hotkey/hotkey_settings.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_keyboard_tap.h"
#include "platform/sim/sim_system_facts.h"

namespace brindor::hotkey {
namespace {

// Success maps to the empty string, so a row with an empty error column demands acceptance. This
// holds as long as a refusal carries a non-empty message.
std::string error_of(const std::expected<binding::Binding, std::string>& r) { return r ? std::string() : r.error(); }

// A blank paste_setting still collides with Control+Cmd+KeyV in the rows below, so blank stands
// for a default paste chord and not for "no chord".
struct RecordingCase {
  std::string_view value;
  std::string_view paste_setting;
  std::string_view error;  // empty: accepted
};

TEST(HotkeySettings, RecordingHotkeyTexts) {
  // " shift + keya " draws the same refusal as "Shift+KeyA", so spaces and letter case don't
  // matter to these rules. The conflict message quotes the hotkey as written: Cmd+Control+KeyV
  // keeps that order although it collides as the same chord as Control+Cmd+KeyV.
  const RecordingCase cases[] = {
      {"Shift+KeyA", "",
       "Shift+letter combos type a capital letter when pressed. Add Ctrl, Super, or Alt, or pick a function key."},
      {" shift + keya ", "",
       "Shift+letter combos type a capital letter when pressed. Add Ctrl, Super, or Alt, or pick a function key."},
      {"Shift+Cmd+KeyA", "", ""},
      {"Shift+Digit1", "",
       "Shift+Digit1 types \"!\" when pressed. Pick a key that doesn't produce a character (try a function key like "
       "F6 or F13)."},
      {"Shift+Digit0", "",
       "Shift+Digit0 types \")\" when pressed. Pick a key that doesn't produce a character (try a function key like "
       "F6 or F13)."},
      {"Shift+Slash", "",
       "Shift+Slash types \"?\" when pressed. Pick a key that doesn't produce a character (try a function key like "
       "F6 or F13)."},
      {"Shift+F13", "", ""},
      {"Shift+Space", "", ""},
      {"   ", "", "hotkey cannot be empty"},
      {" fntap ", "", "invalid hotkey \"fntap\": unknown modifier or key: \"fntap\""},
      {"Control+Cmd+KeyV", "", "recording hotkey must differ from the paste hotkey (\"Control+Cmd+KeyV\")"},
      {"Cmd+Control+KeyV", "  ", "recording hotkey must differ from the paste hotkey (\"Cmd+Control+KeyV\")"},
      {"Control+Cmd+KeyV", "Control+Option+KeyP", ""},
      {"Control+Option+KeyP", "Control+Option+KeyP",
       "recording hotkey must differ from the paste hotkey (\"Control+Option+KeyP\")"},
      {"Control+Cmd+KeyV", "not a chord", ""},  // an unparsable paste setting is no conflict
      {"OptionDouble", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(validate_main_hotkey(c.value, c.paste_setting)), c.error) << c.value;
  }
}

struct PasteCase {
  std::string_view value;
  std::string_view recording_setting;
  std::string_view error;
};

// Shift+KeyV breaks two rules, having one modifier and typing a capital, and must report the
// Shift+letter text, so that check comes before the two-modifier minimum.
TEST(HotkeySettings, PasteChordTexts) {
  const PasteCase cases[] = {
      {"Cmd+KeyV", "OptionDouble",
       "paste hotkey needs at least 2 modifiers to avoid colliding with typing (got \"Cmd+KeyV\")"},
      {"Control+Option+Escape", "OptionDouble",
       "paste hotkey cannot use Esc, which always passes through (got \"Control+Option+Escape\")"},
      {"OptionDouble", "FnTap", "paste hotkey must be a modifier+key combo (got \"OptionDouble\")"},
      {"Control+Option+Space", "Option+Control+Space",
       "paste hotkey must differ from the recording hotkey (\"Control+Option+Space\")"},
      {"Control+Option+Space", "garbage+", ""},
      {"Control+Cmd+KeyV", "OptionDouble", ""},
      {"Shift+KeyV", "OptionDouble",
       "Shift+letter combos type a capital letter when pressed. Add Ctrl, Super, or Alt, or pick a function key."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_paste_hotkey(c.value, c.recording_setting)), c.error) << c.value;
  }
}

struct DiffersCase {
  std::string_view fresh, current, fallback;
  bool differs;
};

// The fallback stands in for a blank current setting only when the fresh text parses.
TEST(HotkeySettings, BindingDiffers) {
  const DiffersCase cases[] = {
      {"Cmd+Control+KeyV", "Control+Cmd+KeyV", "FnTap", false},  // another spelling of the same chord
      {"OptionDouble", "", "OptionDouble", false},                 // blank current: the fallback counts
      {"FnTap", "", "OptionDouble", true},
      {"  bogus ", "bogus", "OptionDouble", false},  // unparsable: trimmed text against the current text
      {"bogus", "", "OptionDouble", true},           // ... never against the fallback
      {"Control+Option+Space", "Control+Option+Space", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binding_differs(c.fresh, c.current, c.fallback), c.differs) << c.fresh << " vs " << c.current;
  }
}

// Modifier-only bindings and blank text give nullopt, not an empty string.
TEST(HotkeySettings, MenuAccelerators) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Control+Cmd+KeyV", "Ctrl+Cmd+V"},
      {" Control+Option+ArrowUp ", "Ctrl+Alt+ArrowUp"},
      {"Meta + Shift + KeyK", "Cmd+Shift+K"},
      {"Super+Key", "Cmd+Key"},  // too short to lose the prefix
      {"control+KeyV", "control+V"},  // matching is case-sensitive
      {"RightOptionTap", std::nullopt},
      {"OptionDouble", std::nullopt},
      {"FnHold", std::nullopt},
      {"ControlOptionChord", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, accel] : cases) EXPECT_EQ(to_accelerator(text), accel) << text;
}

TEST(HotkeySettings, SettingsRulesCheckThePasteChordAgainstTheDefaultWhenRecordingIsBlank) {
  platform::sim::SimSystemFacts facts;
  platform::sim::SimKeyboardTap keys;
  SettingsRules rules(facts, keys);
  const auto fallback = rules.detected_default_hotkey();
  ASSERT_FALSE(fallback.empty());
  // The default is a modifier-only binding, so no chord collides with it.
  EXPECT_TRUE(rules.parse_paste_hotkey("Control+Option+Space", "").has_value());
  EXPECT_FALSE(rules.parse_paste_hotkey("Cmd+KeyV", "").has_value());
  // Refused because the blank paste setting stands for this very chord; the line above is refused
  // for having a single modifier.
  EXPECT_FALSE(rules.validate_main_hotkey("Control+Cmd+KeyV", "").has_value());
}

}  // namespace
}  // namespace brindor::hotkey
