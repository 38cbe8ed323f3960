/*
 * Checks how hotkey text turns into a Binding and back again. A table of inputs drives parse, and
 * each row expects either a binding with its canonical text or one exact error. The other tests
 * cover the error wording, a key code with no name, a round trip over generated bindings and the
 * key table itself. The tests share only constant data, so they can run in any order.
 */
#include "hotkey/binding.h"

#include <gtest/gtest.h>

#include <set>

#include "hotkey/keymap.h"

namespace brindor::hotkey::binding {
namespace {

using Kind = ParseError::Kind;

// Arguments run Cmd, Shift, Option, Control, while printed text puts Control first and Cmd last:
// mask(true, false, false, true) prints as Control+Cmd.
ModifierMask mask(bool cmd, bool shift, bool option, bool control) { return {cmd, shift, option, control}; }

struct Case {
  std::string_view text;
  std::optional<Binding> binding;  // nullopt: fails with `error`
  // Compared as a whole, so a failing row pins the kind, the surplus keys and the unknown token
  // together. Rows that succeed leave it {} and it is not read.
  ParseError error;
  std::string_view printed;        // canonical text of the binding ("" for failures)
};

// Outer whitespace is trimmed but inner is not, so "Fn Tap" is one unknown token. Key names ignore
// case ("RETURN") while tap names do not ("FNTap" fails). Empty parts around a plus are skipped,
// which makes "+KeyA" a plain key. Repeated modifiers collapse, so "Cmd+Command" counts as one
// modifier and is refused, whereas "Cmd+Shift" is a chord.
const Case kCases[] = {
    {"  FnTap \t", ModifierTap{Modifier::Fn, 350}, {}, "FnTap"},
    {"GlobeTap", ModifierTap{Modifier::Fn, 350}, {}, "FnTap"},
    {"ROptionDouble", ModifierDouble{Modifier::RightOption, 400}, {}, "RightOptionDouble"},
    {"OptionDouble", ModifierDouble{Modifier::Option, 400}, {}, "OptionDouble"},
    {"cmdTap", std::nullopt, {Kind::UnknownToken, {}, "cmdTap"}, ""},
    {"FNTap", std::nullopt, {Kind::UnknownToken, {}, "FNTap"}, ""},
    {"Fn Tap", std::nullopt, {Kind::UnknownToken, {}, "Fn Tap"}, ""},
    {"Tap", std::nullopt, {Kind::UnknownToken, {}, "Tap"}, ""},
    {"Tab", Combo{{}, 48}, {}, "Tab"},
    {"Shift", std::nullopt, {Kind::LoneModifier, {}, {}}, ""},
    {"shift", std::nullopt, {Kind::UnknownToken, {}, "shift"}, ""},
    {"Cmd", std::nullopt, {Kind::LoneModifier, {}, {}}, ""},
    {"cmd", std::nullopt, {Kind::UnknownToken, {}, "cmd"}, ""},
    {"return", Combo{{}, 36}, {}, "Return"},
    {"RETURN", Combo{{}, 36}, {}, "Return"},
    {"enter", Combo{{}, 36}, {}, "Return"},
    {"esc", Combo{{}, 53}, {}, "Escape"},
    {"del", Combo{{}, 51}, {}, "Backspace"},
    {"delete", Combo{{}, 51}, {}, "Backspace"},
    {"A", std::nullopt, {Kind::UnknownToken, {}, "A"}, ""},
    {"ctrl + cmd + keyv", Combo{mask(true, false, false, true), 9}, {}, "Control+Cmd+KeyV"},
    {"Cmd+A", std::nullopt, {Kind::UnknownToken, {}, "A"}, ""},
    {"Cmd+KeyA+KeyB", std::nullopt, {Kind::TooManyKeys, {"KeyA", "KeyB"}, {}}, ""},
    {"Cmd+", std::nullopt, {Kind::LoneModifier, {}, {}}, ""},
    {"+Cmd", std::nullopt, {Kind::LoneModifier, {}, {}}, ""},
    {"+KeyA", Combo{{}, 0}, {}, "KeyA"},
    {"+", std::nullopt, {Kind::Empty, {}, {}}, ""},
    {"  +  ", std::nullopt, {Kind::Empty, {}, {}}, ""},
    {"", std::nullopt, {Kind::Empty, {}, {}}, ""},
    {" \u3000 ", std::nullopt, {Kind::Empty, {}, {}}, ""},
    {"Cmd+Command", std::nullopt, {Kind::LoneModifier, {}, {}}, ""},
    {"Cmd+Shift", ModifierChord{mask(true, true, false, false)}, {}, "Shift+Cmd"},
    {"Option+Control", ModifierChord{mask(false, false, true, true)}, {}, "Control+Option"},
    {"Fn+KeyA", std::nullopt, {Kind::TooManyKeys, {"Fn", "KeyA"}, {}}, ""},
    {"Fn+Cmd", std::nullopt, {Kind::UnknownToken, {}, "Fn"}, ""},
    {"super+alt+Space", Combo{mask(true, false, true, false), 49}, {}, "Option+Cmd+Space"},
};

TEST(Binding, ParsesAndPrintsTheEdgeCases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    auto parsed = parse(c.text);
    if (c.binding) {
      ASSERT_TRUE(parsed.has_value()) << debug_string(parsed.error());
      EXPECT_EQ(*parsed, *c.binding);
      // The canonical spelling, not the input: "esc" comes back as "Escape".
      EXPECT_EQ(to_string(*parsed), c.printed);
    } else {
      ASSERT_FALSE(parsed.has_value()) << to_string(*parsed);
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(Binding, ErrorTextsQuoteLikeTheSettingsPageExpects) {
  EXPECT_EQ(message(parse("Cmd+KeyA+KeyB").error()),
            R"(hotkey has more than one non-modifier key: ["KeyA", "KeyB"])");
  // The token is A followed by a quote and a backslash; both come out escaped inside the quoted
  // message.
  EXPECT_EQ(message(parse("Cmd+A\"\\").error()), R"(unknown modifier or key: "A\"\\")");
  EXPECT_EQ(message(parse(" ").error()), "hotkey cannot be empty");
  EXPECT_EQ(message(parse("Shift").error()),
            "a single modifier alone is not a valid binding (use ModifierTap or add a key)");
}

TEST(Binding, UnknownCodePrintsUnknownAfterItsModifiers) {
  EXPECT_EQ(to_string(Combo{mask(false, false, false, true), 200}), "Control+Unknown");
}

TEST(Binding, EveryParsableBindingRoundTrips) {
  std::vector<Binding> all;
  for (int bits = 0; bits < 16; ++bits) {
    const ModifierMask m = mask(bits & 1, bits & 2, bits & 4, bits & 8);
    for (const auto& row : keymap::rows()) all.push_back(Combo{m, row.code});
    // A chord needs two modifiers, since parse refuses a single one as LoneModifier. Of the 16
    // masks, 11 qualify.
    if (m.count() >= 2) all.push_back(ModifierChord{m});
  }
  for (auto mod : {Modifier::Cmd, Modifier::Shift, Modifier::Option, Modifier::Control, Modifier::RightOption,
                   Modifier::Fn}) {
    // The text carries no timing, so 350 for a tap and 400 for a double are the only values that
    // parse gives back.
    all.push_back(ModifierTap{mod, 350});
    all.push_back(ModifierDouble{mod, 400});
  }
  for (const auto& b : all) {
    const auto text = to_string(b);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, b) << text;
  }
}

TEST(Keymap, TableHasSixtyDistinctCodes) {
  ASSERT_EQ(keymap::rows().size(), 60u);
  std::set<uint16_t> codes;
  for (const auto& row : keymap::rows()) codes.insert(row.code);
  // The set drops repeats, so two rows sharing a code would leave fewer than 60.
  EXPECT_EQ(codes.size(), 60u);
  EXPECT_EQ(keymap::parse_keycode(" Return"), std::nullopt);  // not trimmed
}

}  // namespace
}  // namespace brindor::hotkey::binding
