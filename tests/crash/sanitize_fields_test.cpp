#include <gtest/gtest.h>

#include "crash/sanitize_fields.h"

namespace brindor::crash::sanitize {
namespace {

struct FieldCase {
  std::string input;
  std::string text;
  std::string diagnostics;
};

// The field and quote pass alone, in both modes.
const std::vector<FieldCase> kFieldTable = {
    {"said \"hello there\" twice", "said [text] twice", "said \"hello there\" twice"},
    {"opened \"/Users/jdoe/x.txt\"", "opened [path]", "opened \"/Users/jdoe/x.txt\""},
    {"value \"\"", "value \"\"", "value \"\""},
    {"name: Some(\"Jo\")", "name: [text]", "name: Some(\"Jo\")"},
    {"device: Some(\"USB Mic\")", "device: [device]", "device: Some([device])"},
    {"\"device\": \"USB Mic\"", "[text]: [text]", "\"device\": [device]"},
    {"window_title='Inbox (3)'", "window_title=[text]", "window_title=[text]"},
    {"mic: device=USB Audio Codec rate=48000", "mic: device=[device] rate=48000", "mic: device=[device] rate=48000"},
    {"app=Safari (pid 42)", "app=[app] (pid 42)", "app=[app] (pid 42)"},
    {"bundle_id=None", "bundle_id=None", "bundle_id=None"},
    {"held=, next", "held=, next", "held=, next"},
    {"can't stop, it's fine", "can't stop, it's fine", "can't stop, it's fine"},
    {"('a b')", "([text])", "('a b')"},
    {"call `report::load()`", "call `report::load()`", "call `report::load()`"},
    {"got `None`", "got `None`", "got `None`"},
    {"say `hello`", "say [text]", "say `hello`"},
    {"tail \"abc", "tail [text]", "tail \"abc"},
    {"x \" -", "x \" -", "x \" -"},
};

TEST(FieldPass, RuleTableRowForRow) {
  for (const auto& c : kFieldTable) {
    EXPECT_EQ(redact_fields_and_quotes(c.input, Mode::Text), c.text) << "text mode: " << c.input;
    EXPECT_EQ(redact_fields_and_quotes(c.input, Mode::Diagnostics), c.diagnostics) << "diagnostics mode: " << c.input;
  }
}

const std::vector<FieldCase> kBehaviourTable = {
    // An escaped double quote does not end the value.
    {"said \"a \\\" b\" end", "said [text] end", "said \"a \\\" b\" end"},
    {"text=\"a \\\" b\" end", "text=[text] end", "text=[text] end"},
    // Keys match whatever their case.
    {"Device=Jo's AirPods, DEVICE=x", "Device=[device], DEVICE=[device]", "Device=[device], DEVICE=[device]"},
    // Unterminated quotes: diagnostics keeps the rest unless a known key owns it.
    {"mic: \"USB Mic", "mic: [device]", "mic: [device]"},
    {"said \"hello there", "said [text]", "said \"hello there"},
    {"text=\"hello, world", "text=[text]", "text=[text]"},
    // Typographic quotes.
    {"said \xE2\x80\x9Chi there\xE2\x80\x9D ok", "said [text] ok", "said \xE2\x80\x9Chi there\xE2\x80\x9D ok"},
    {"title: \xE2\x80\x98My Doc\xE2\x80\x99.", "title: [text].", "title: [text]."},
    {"it\xE2\x80\x98s odd", "it\xE2\x80\x98s odd", "it\xE2\x80\x98s odd"},
    // Unquoted values of each class end where their class says.
    {"frontmost=Visual Studio Code next", "frontmost=[app] Studio Code next", "frontmost=[app] Studio Code next"},
    {"transcript=hello world; done", "transcript=[text]; done", "transcript=[text]; done"},
    {"device=Some(\"Desk\") ok", "device=[device] ok", "device=[device] ok"},
    {"rate=48000 words=a b c}", "rate=48000 words=[text]}", "rate=48000 words=[text]}"},
    {"input=  ", "input=  ", "input=  "},
    // A code span stays; an empty backtick pair is not code.
    {"see `Foo::bar` and `x.y`", "see `Foo::bar` and [text]", "see `Foo::bar` and `x.y`"},
    {"open `report::load", "open `report::load", "open `report::load"},
};

TEST(FieldPass, Behaviours) {
  for (const auto& c : kBehaviourTable) {
    EXPECT_EQ(redact_fields_and_quotes(c.input, Mode::Text), c.text) << "text mode: " << c.input;
    EXPECT_EQ(redact_fields_and_quotes(c.input, Mode::Diagnostics), c.diagnostics) << "diagnostics mode: " << c.input;
  }
}

TEST(FieldPass, PrecedingKeySkipsSeparatorsAndSome) {
  EXPECT_EQ(preceding_key("device: Some("), "device");
  EXPECT_EQ(preceding_key("x Some"), "x");
  EXPECT_EQ(preceding_key("Some"), "");
  EXPECT_EQ(preceding_key(" (:= "), "");
  EXPECT_EQ(preceding_key("[text]: "), "");
  EXPECT_EQ(preceding_key("mic_2="), "mic_2");
}

TEST(FieldPass, ClosingSingleNeedsOneCharacterAndAFollower) {
  EXPECT_EQ(closing_single("'' x'", 0), 4u);
  EXPECT_EQ(closing_single("'it's' ok", 0), 5u);
  EXPECT_EQ(closing_single("'abc'd", 0), std::nullopt);
  EXPECT_EQ(closing_single("'", 0), std::nullopt);
}

}  // namespace
}  // namespace brindor::crash::sanitize
