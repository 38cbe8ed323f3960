// The paste and clipboard commands through the real table, a running shell
// and the sim platform, with real threads and time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "paste_fixture.h"
#include "shell_fixture.h"
#include "support/eventually.h"

namespace brindor::app::commands {
namespace {

using namespace std::chrono_literals;

// Success gets a prefix, so one string comparison covers both outcomes and an error cannot pass
// for a result. An error that is a JSON string is unwrapped, which keeps quotes and escapes out of
// the expected texts.
std::string error_text(const shell::InvokeReply& reply) {
  if (reply) return "(ok) " + reply->text();
  return reply.error().value().is_string() ? reply.error().value().get<std::string>() : reply.error().text();
}

using brindor::testing::eventually;

// Commands run on the shell's threads and the main loop on its own, while the test thread waits
// for replies. Effects that follow a reply, such as a restore, therefore have to be awaited with
// eventually.
class PasteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dictation::paste::testing::init_settings_store();
    util::log::install({log_});
    // The paste records are process-wide here: each case's pasteboard counts
    // from its own range, so no case meets another's record.
    static std::atomic<int64_t> next_range{1};
    // The first case counts from 1,000,000, the next from 2,000,000 and so on. A case would need a
    // million writes to reach the range of the next.
    pasteboard().set_change_count(1'000'000 * next_range.fetch_add(1));
    // The loop needs a thread of its own because run() blocks. It has to be running before
    // commands come in, as a paste asks the main loop for the V key.
    platform_loop_ = std::thread([this] { platform_->main_loop->run(); });
    runtime_ = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    // The command table gets the same platform object that the accessors below read, so a test
    // sees what the commands did and can inject failures into them.
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform_}), runtime_));
    shell_.build(builder);
    shell_.start();
  }
  // The shell stops first, while the main loop can still answer a command in progress. The loop
  // thread must be joined before the fixture goes away, since destroying a joinable std::thread
  // ends the process.
  void TearDown() override {
    shell_.stop();
    platform_->main_loop->quit(0);
    platform_loop_.join();
    util::log::install({});
  }
  shell::InvokeReply call(std::string name, util::Json args = util::Json::object()) {
    // The get() blocks until the reply is there, so calls made one after another from a test run
    // in that order.
    return shell_.handle().invoke("settings", std::move(name), std::move(args)).get();
  }

  // The unchecked casts hold because make_sim() builds the platform from the simulated parts. With
  // another platform they would be undefined behaviour.
  platform::sim::SimPasteboard& pasteboard() { return static_cast<platform::sim::SimPasteboard&>(*platform_->pasteboard); }
  platform::sim::SimWorkspace& workspace() { return static_cast<platform::sim::SimWorkspace&>(*platform_->workspace); }
  platform::sim::SimKeySynth& keys() { return static_cast<platform::sim::SimKeySynth&>(*platform_->key_synth); }
  platform::sim::SimAccessibility& ax() { return static_cast<platform::sim::SimAccessibility&>(*platform_->accessibility); }

  // Declared first, so it is constructed before the other members and destroyed after them.
  brindor::testing::TempHome home_;
  std::shared_ptr<util::log::CaptureSink> log_ = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<platform::Platform> platform_ = platform::Platform::make_sim();
  std::thread platform_loop_;
  std::shared_ptr<util::Runtime> runtime_;
  shell::test::RunningShell shell_;
};

TEST_F(PasteCommands, TheRestoreDelaySettingKeepsItsBounds) {
  struct Step {
    util::Json args;
    std::string reply;
    std::string stored_after;
  };
  // The steps build on each other, so their order matters. A value of 99 or 0 is accepted but
  // reads back as null, while 10001 and -1 are refused and leave the earlier 10000 in place.
  // Storing 250 before the null and before the missing argument makes it visible that both of them
  // clear the setting.
  const Step steps[] = {
      {{{"value", 99}}, "(ok) null", "null"},
      {{{"value", 100}}, "(ok) null", "100"},
      {{{"value", 10000}}, "(ok) null", "10000"},
      {{{"value", 10001}},
       "clipboard_restore_delay_ms 10001 exceeds 10000ms cap; pick a value between 100 and 10000", "10000"},
      {{{"value", -1}},
       "invalid args `value` for command `set_clipboard_restore_delay_ms`: invalid value: integer `-1`, expected u64",
       "10000"},
      {{{"value", 0}}, "(ok) null", "null"},
      {{{"value", 250}}, "(ok) null", "250"},
      {{{"value", nullptr}}, "(ok) null", "null"},
      {{{"value", 250}}, "(ok) null", "250"},
      {util::Json::object(), "(ok) null", "null"},
  };
  EXPECT_EQ(call("get_clipboard_restore_delay_ms")->text(), "null");
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args.dump());
    const auto reply = call("set_clipboard_restore_delay_ms", s.args);
    // For argument errors just the part up to the colon is compared. The wording after it may
    // differ from the table.
    if (s.reply.starts_with("invalid args")) {
      EXPECT_TRUE(error_text(reply).starts_with(
          "invalid args `value` for command `set_clipboard_restore_delay_ms`:")) << error_text(reply);
    } else {
      EXPECT_EQ(error_text(reply), s.reply);
    }
    EXPECT_EQ(call("get_clipboard_restore_delay_ms")->text(), s.stored_after);
  }
}

TEST_F(PasteCommands, KeepInClipboardHistoryReadsAndWrites) {
  EXPECT_EQ(call("get_keep_in_clipboard_history")->text(), "false");
  EXPECT_EQ(error_text(call("set_keep_in_clipboard_history", {{"enabled", true}})), "(ok) null");
  EXPECT_EQ(call("get_keep_in_clipboard_history")->text(), "true");
  EXPECT_FALSE(call("set_keep_in_clipboard_history", {{"enabled", "yes"}}).has_value());
  // The refused string must leave the stored value alone, which is why true was stored first.
  EXPECT_EQ(call("get_keep_in_clipboard_history")->text(), "true");
}

// The copied text gets no concealed marker even while the history setting is off. An empty text is
// written as well, unlike in paste_text, and the error comes without the "paste error:" prefix.
TEST_F(PasteCommands, CopyTextWritesPlainlyAndReportsTheFacilityError) {
  ASSERT_EQ(call("get_keep_in_clipboard_history")->text(), "false");
  EXPECT_EQ(error_text(call("copy_text", {{"text", "copied"}})), "(ok) null");
  EXPECT_EQ(pasteboard().items(),
            (std::vector<platform::sim::SimPasteboard::Item>{{{{"public.utf8-plain-text", "copied"}}}}));
  EXPECT_EQ(error_text(call("copy_text", {{"text", ""}})), "(ok) null");
  EXPECT_EQ(pasteboard().text(), "");
  pasteboard().fail_text_writes("the pasteboard is locked");
  EXPECT_EQ(error_text(call("copy_text", {{"text", "x"}})), "the pasteboard is locked");
  EXPECT_TRUE(keys().posted().empty());
}

TEST_F(PasteCommands, PasteTextOfNothingChangesNothing) {
  pasteboard().user_copies_text("before");
  EXPECT_EQ(error_text(call("paste_text", {{"text", ""}})), "(ok) null");
  // The log of calls is empty, so the command did not even read the pasteboard. The user's copy
  // made by the test is not counted as a call.
  EXPECT_TRUE(pasteboard().calls().empty());
  EXPECT_EQ(pasteboard().text(), "before");
}

// The stored delay of 10000 ms is there to be ignored: test_paste has to log its own 500 ms.
TEST_F(PasteCommands, TestPasteReachesTheFrontAppAndRestoresAfterItsOwnDelay) {
  ASSERT_TRUE(call("set_clipboard_restore_delay_ms", {{"value", 10000}}).has_value());
  pasteboard().user_copies_text("what the user had");
  EXPECT_EQ(error_text(call("test_paste")), "(ok) null");
  EXPECT_EQ(workspace().front_text(), "Brindor paste test ✅");
  ASSERT_TRUE(eventually([&] { return pasteboard().text() == "what the user had"; }));
  ASSERT_TRUE(eventually([&] { return log_->contains("clipboard restore proceeding"); }));
  EXPECT_TRUE(log_->contains("(deadline 500ms; 1 items, 17 bytes)"));
  // The count is in characters, not bytes: the check mark takes three bytes in UTF-8 but counts
  // once, so the text has 20 characters and 22 bytes.
  EXPECT_TRUE(log_->contains("clipboard written (20 chars), synthesizing Cmd-V"));
  EXPECT_FALSE(log_->contains("layout_read="));  // the main loop answered the V key in time
}

TEST_F(PasteCommands, PasteTextUsesTheStoredDelayAndAnswersPasteErrors) {
  ASSERT_TRUE(call("set_clipboard_restore_delay_ms", {{"value", 100}}).has_value());
  pasteboard().user_copies_text("earlier");
  EXPECT_EQ(error_text(call("paste_text", {{"text", "dictated words"}})), "(ok) null");
  EXPECT_EQ(workspace().front_text(), "dictated words");
  ASSERT_TRUE(eventually([&] { return log_->contains("clipboard restore proceeding"); }));
  EXPECT_TRUE(log_->contains("(deadline 100ms; 1 items, 7 bytes)"));
  EXPECT_EQ(pasteboard().text(), "earlier");

  // The text goes onto the pasteboard before the key press is tried, so after a failed press the
  // words are still there for the user to paste by hand.
  keys().fail_posts(platform::KeySynthFailure::KeyDown);
  EXPECT_EQ(error_text(call("paste_text", {{"text", "more words"}})), "paste error: the paste key press could not be made");
  EXPECT_EQ(pasteboard().text(), "more words");
}

// Asking for the trust state must not open a prompt, so the counter is still 0 after two queries.
// The prompt command raises it to 1 and answers with the current state.
TEST_F(PasteCommands, AccessibilityTrustAndPrompt) {
  EXPECT_EQ(call("accessibility_trusted")->text(), "true");
  ax().set_trusted(false);
  EXPECT_EQ(call("accessibility_trusted")->text(), "false");
  EXPECT_EQ(ax().prompts(), 0u);
  EXPECT_EQ(call("prompt_accessibility")->text(), "false");
  EXPECT_EQ(ax().prompts(), 1u);
}

}  // namespace
}  // namespace brindor::app::commands
