// Where a recovered take's text goes: the word, exactly, or the refusal that
// shows the input quoted; the recovery row refuses with the same text.
#include "dictation/recovery_destination.h"

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/commands/dictation_commands.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::dictation::recovery {
namespace {

// One input with its expected result: a set kind means the word is accepted, and an empty one
// means parsing fails with exactly the refusal text.
struct Case {
  std::string input;
  std::optional<Destination::Kind> kind;
  std::string refusal;
};

// "Paste" and " paste" pin down that case isn't folded and spaces aren't trimmed. The last input
// holds a real quote, backslash, newline and byte 1; its refusal is a raw string, so the
// backslashes there are literal characters of the escaped message.
const Case kCases[] = {
    {"paste", Destination::Kind::Paste, ""},
    {"history", Destination::Kind::History, ""},
    {"clipboard", Destination::Kind::Clipboard, ""},
    {"Paste", std::nullopt, R"(unknown recovery destination "Paste"; expected paste, history or clipboard)"},
    {" paste", std::nullopt, R"(unknown recovery destination " paste"; expected paste, history or clipboard)"},
    {"", std::nullopt, R"(unknown recovery destination ""; expected paste, history or clipboard)"},
    {"a\"b\\c\n\x01", std::nullopt,
     R"(unknown recovery destination "a\"b\\c\n\u{1}"; expected paste, history or clipboard)"},
};

TEST(RecoveryDestination, ParsesItsThreeWordsExactly) {
  for (const auto& c : kCases) {
    auto parsed = Destination::parse(c.input);
    if (c.kind) {
      ASSERT_TRUE(parsed.has_value()) << c.input;
      EXPECT_EQ(parsed->kind, *c.kind);
      // The parsed value gives back the word it came from, so parse and word() have to stay in
      // step.
      EXPECT_EQ(parsed->word(), c.input);
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.input;
      EXPECT_EQ(parsed.error(), c.refusal);
    }
  }
}

TEST(RecoveryDestination, TheRecoveryRowRefusesAnUnknownDestinationWithTheSameText) {
  testing::TempHome home;
  auto table = std::make_shared<app::commands::CommandTable>();
  app::commands::add_dictation_commands(*table, {});
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::Builder builder;
  builder.manage(std::make_shared<app::AppContext>());
  builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  for (const auto& c : kCases) {
    // Accepted words are skipped because this test is about the refusal alone; the parser test
    // above covers them.
    if (c.kind) continue;
    auto reply = shell.handle()
                     .invoke("hud", "recover_cancelled_recording", util::Json{{"recordingId", "R1"}, {"destination", c.input}})
                     .get();
    ASSERT_FALSE(reply.has_value()) << c.input;
    // The error payload is the bare refusal as a JSON string, not an object wrapped around it.
    EXPECT_EQ(reply.error().value(), util::Json(c.refusal));
  }
}

}  // namespace
}  // namespace brindor::dictation::recovery
