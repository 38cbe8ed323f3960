/*
 * Feeds script texts to the parser and checks the steps or the error that come back; none of the
 * steps is run. A script holds one step per line, and parse answers either the steps in script
 * order or one error that names the line. The kinds share the fields of Step and fill them
 * differently, so the tests pin down which word of a line ends up in which field. Arguments of an
 * invoke are also held to the limits of the page bridge.
 */
#include <gtest/gtest.h>

#include "app/startup/sim_script.h"
#include "shell/message_bounds.h"

namespace brindor::app::startup::sim_script {
namespace {

TEST(SimScript, ParsesStepsAndNamesTheBadLine) {
  // The text has nine lines but gives eight steps, since the comment line yields none.
  auto steps = parse("# a take\nsleep 1000\ninvoke start_recording {}\ninvoke get_state\n"
                     "wait_event transcript 90000\nquit 0\nwait_ready 30000\nwait_event transcript|voice_error 5\nwait_idle 7\n");
  ASSERT_TRUE(steps) << steps.error();
  // The size is asserted first because the checks below index up to 7.
  ASSERT_EQ(steps->size(), 8u);
  EXPECT_EQ((*steps)[7].kind, Step::Kind::WaitIdle);
  EXPECT_EQ((*steps)[7].number, 7);
  EXPECT_EQ((*steps)[5].kind, Step::Kind::WaitReady);
  EXPECT_EQ((*steps)[5].number, 30000);
  // Alternatives stay together in one name with their bars; the parser only makes sure that none
  // of them is empty.
  EXPECT_EQ((*steps)[6].name, "transcript|voice_error");
  EXPECT_EQ((*steps)[0].kind, Step::Kind::Sleep);
  EXPECT_EQ((*steps)[0].number, 1000);
  EXPECT_EQ((*steps)[1].name, "start_recording");
  EXPECT_EQ((*steps)[1].json, "{}");
  // Left-out arguments stay an empty text and are not replaced by "{}".
  EXPECT_EQ((*steps)[2].json, "");
  EXPECT_EQ((*steps)[3].name, "transcript");
  EXPECT_EQ((*steps)[3].number, 90000);
  EXPECT_EQ((*steps)[4].kind, Step::Kind::Quit);

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"sleep soon", "line 1: sleep needs milliseconds"},
      {"sleep 1\ninvoke x {nope", "line 2: invoke arguments are not JSON"},
      {"wait_event transcript", "line 1: wait_event needs a name and a timeout"},
      {"press hotkey", "line 1: unknown step press"},
      {"quit now", "line 1: quit takes a status"},
      {"wait_ready", "line 1: wait_ready needs a timeout"},
      {"wait_idle soon", "line 1: wait_idle needs a timeout"},
      {"wait_event transcript|| 5", "line 1: wait_event has an empty alternative"},
      {"wait_event |transcript 5", "line 1: wait_event has an empty alternative"},
      {"invoke_as crash-prompt", "line 1: invoke_as needs a window label and a command"},
      {"invoke_as b@d x", "line 1: invoke_as needs a window label and a command"},
      {"keep take state_changed", "line 1: keep needs a variable, an event and a member"},
      {"keep take state_changed session_id more", "line 1: keep needs a variable, an event and a member"},
      {"menu", "line 1: menu needs one row id"},
      {"menu quit now", "line 1: menu needs one row id"},
  };
  for (const auto& b : bad) EXPECT_EQ(parse(b.text).error(), b.error);
}

// An invoke's arguments meet the page bridge's bounds: a value nested 100,000
// deep is refused with its reason instead of overflowing the step thread's
// stack, while one at the bound still runs.
TEST(SimScript, InvokeArgumentsAreHeldToTheBridgesDepthAndSize) {
  // The object itself is one level, so depth - 1 arrays go inside it: a depth of 3 gives
  // {"a":[[]]}. Getting this off by one would move both checks at the bound.
  auto nested = [](size_t depth) {
    return std::string(depth - 1, '[').insert(0, "{\"a\":") + std::string(depth - 1, ']') + "}";
  };
  auto at_bound = parse("invoke x " + nested(shell::kMaxMessageDepth) + "\n");
  ASSERT_TRUE(at_bound) << at_bound.error();
  // The arguments are kept as the text that was written, not as a parsed value written out again.
  EXPECT_EQ(at_bound->at(0).json, nested(shell::kMaxMessageDepth));
  EXPECT_EQ(parse("invoke x " + nested(shell::kMaxMessageDepth + 1)).error(),
            "line 1: invoke arguments are nested deeper than 256 levels");
  EXPECT_EQ(parse("sleep 1\ninvoke x " + nested(100'000) + "\n").error(),
            "line 2: invoke arguments are nested deeper than 256 levels");
  // The filler alone is already as long as the limit, and the eight characters around it push the
  // whole value over.
  const std::string big = "{\"a\":\"" + std::string(shell::kMaxMessageBytes, 'x') + "\"}";
  EXPECT_EQ(parse("invoke x " + big).error(), "line 1: invoke arguments are larger than 4194304 bytes");
}

TEST(SimScript, InvokeAsCallsAsTheGivenWindow) {
  // A plain invoke has no window label in its line and falls to "hud". The space inside the JSON
  // shows that the arguments are the whole rest of the line, not its next word.
  auto steps = parse("invoke get_state\ninvoke_as crash-prompt crash_report_open_preview {\"note\": \"x\"}\n");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ((*steps)[0].label, "hud");
  EXPECT_EQ((*steps)[1].label, "crash-prompt");
  EXPECT_EQ((*steps)[1].name, "crash_report_open_preview");
  EXPECT_EQ((*steps)[1].json, "{\"note\": \"x\"}");
}

TEST(SimScript, KeepNamesItsVariableEventAndMember) {
  // The parser leaves ${take} as it stands. It sits inside a JSON string, so the arguments already
  // pass the JSON check before the variable has a value.
  auto steps = parse("keep take state_changed session_id\ninvoke recover_cancelled_recording "
                     "{\"recordingId\":\"${take}\",\"destination\":\"paste\"}\n");
  ASSERT_TRUE(steps) << steps.error();
  EXPECT_EQ((*steps)[0].kind, Step::Kind::Keep);
  EXPECT_EQ((*steps)[0].variable, "take");
  EXPECT_EQ((*steps)[0].name, "state_changed");
  // For a keep step the json field holds the name of the event's member, not JSON.
  EXPECT_EQ((*steps)[0].json, "session_id");
  EXPECT_EQ((*steps)[1].json, "{\"recordingId\":\"${take}\",\"destination\":\"paste\"}");
}

TEST(SimScript, AMenuStepNamesOneRow) {
  auto steps = parse("menu audio_dev:USB\nmenu quit\n");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0].kind, Step::Kind::Menu);
  EXPECT_EQ((*steps)[0].name, "audio_dev:USB");
  EXPECT_EQ((*steps)[1].name, "quit");
}

TEST(SimScript, ParsesKeyAndTapSteps) {
  // A key is given by number or by name, and keyv becomes 9. Flags joined with a plus are combined
  // bit by bit; without any, the field is 0.
  auto steps = parse("key 58 down Option\nkey 58 up\nkey keyv down Control+Cmd\nkey 53 down\ntap OptionDouble\n");
  ASSERT_TRUE(steps) << steps.error();
  ASSERT_EQ(steps->size(), 5u);
  EXPECT_EQ((*steps)[0].kind, Step::Kind::Key);
  EXPECT_EQ((*steps)[0].keycode, 58);
  EXPECT_TRUE((*steps)[0].down);
  EXPECT_EQ((*steps)[0].flags, 0x80000u);
  EXPECT_FALSE((*steps)[1].down);
  EXPECT_EQ((*steps)[1].flags, 0u);
  EXPECT_EQ((*steps)[2].keycode, 9);
  EXPECT_EQ((*steps)[2].flags, 0x40000u | 0x100000u);
  EXPECT_EQ((*steps)[4].kind, Step::Kind::Tap);
  EXPECT_EQ((*steps)[4].name, "OptionDouble");

  // One message covers a bad direction, an unknown key name and an unknown flag alike.
  const char* bad_key = "line 1: key needs a keycode or key name, down or up, and optional flags";
  EXPECT_EQ(parse("key 58 sideways").error(), bad_key);
  EXPECT_EQ(parse("key Nope down").error(), bad_key);
  EXPECT_EQ(parse("key 58 down Hyper").error(), bad_key);
  // A tap is judged by the rules for bindings, so the reason for refusing Shift is worded for a
  // binding.
  EXPECT_EQ(parse("tap Shift").error(),
            "line 1: a single modifier alone is not a valid binding (use ModifierTap or add a key)");
}

}  // namespace
}  // namespace brindor::app::startup::sim_script
