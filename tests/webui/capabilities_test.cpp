// Which calls pass the gate, and what the refused ones are told.
#include "webui/capabilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace brindor::webui {
namespace {

// Checks the gate that decides whether a call from a window may run. The first test feeds
// check_call a long list of callers and compares the exact refusal text, or its absence. The
// second walks the grant table itself and checks that window_grants, granted_builtins, is_granted
// and grant_of agree with one another. Both use this origin as the one from which pages are
// granted anything.
constexpr std::string_view kLocal = "brindor://localhost";

// One call and its expected outcome. The texts are views of string literals, so the rows own
// nothing and stay valid for the whole run.
struct Case {
  std::string_view command;
  std::optional<std::string_view> topic;  // of an application command the table knows
  std::string_view label;
  std::string_view origin;
  // True for a call made by a page in the window, false for one the application makes itself. It
  // matters for application commands: "dict_list" from "hud" is refused to the page and passes for
  // the application.
  bool page;
  // The whole message is compared, so a change of wording in the gate has to be made here too.
  std::optional<std::string_view> refusal;  // nullopt: it runs
};

TEST(Capabilities, GrantsAndRefusals) {
  // Serves two columns. In the second it means that the command has no topic, in the last that the
  // call is expected to run.
  const std::optional<std::string_view> none;
  // The rows work in near pairs that differ in one respect, such as the window, the origin or a
  // single letter. Three rules emerge: a "plugin:" name needs a row that names it, whoever calls;
  // a known application command is checked only when a page calls; an unknown name passes from the
  // local origin and is refused from any other. When adding a grant, add the neighbouring refusal
  // as well. The refused name is quoted unchanged, which is why the row with a trailing space
  // expects two spaces before "not".
  const Case cases[] = {
      // What every window's frame does.
      {"plugin:event|listen", none, "hud", kLocal, true, none},
      {"plugin:event|unlisten", none, "settings", kLocal, true, none},
      {"plugin:log|log", none, "crash-preview", kLocal, true, none},
      {"plugin:window|set_position", none, "updater", kLocal, true, none},
      {"plugin:window|set_size", none, "setup", kLocal, true, none},
      {"plugin:window|show", none, "setup", kLocal, true, none},
      {"plugin:window|hide", none, "crash-prompt", kLocal, true, none},
      {"plugin:window|close", none, "dev-gallery-label", kLocal, true, none},
      // Only the manage window shows the version and relaunches.
      {"plugin:app|version", none, "manage", kLocal, true, none},
      {"plugin:process|restart", none, "manage", kLocal, true, none},
      {"plugin:app|version", none, "updater", kLocal, true, "Command plugin:app|version not allowed by ACL"},
      {"plugin:process|restart", none, "hud", kLocal, true, "Command plugin:process|restart not allowed by ACL"},
      // No page quits the application, nor calls what the shell does not route.
      {"plugin:process|exit", none, "manage", kLocal, true, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:menu|new", none, "manage", kLocal, true, "Command plugin:menu|new not allowed by ACL"},
      {"plugin:tray|set_title", none, "hud", kLocal, true, "Command plugin:tray|set_title not allowed by ACL"},
      {"plugin:path|join", none, "settings", kLocal, true, "Command plugin:path|join not allowed by ACL"},
      {"plugin:event|emit", none, "hud", kLocal, true, "Command plugin:event|emit not allowed by ACL"},
      {"plugin:dialog|open", none, "manage", kLocal, true, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:fs|read_file", none, "settings", kLocal, true, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:updater|check", none, "updater", kLocal, true, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:window|set_fullscreen", none, "manage", kLocal, true,
       "Command plugin:window|set_fullscreen not allowed by ACL"},
      {"plugin:event", none, "hud", kLocal, true, "Command plugin:event not allowed by ACL"},
      // Built-ins are checked for the application's own calls too.
      {"plugin:process|exit", none, "manage", kLocal, false, "Command plugin:process|exit not allowed by ACL"},
      // A window no row names gets nothing.
      {"plugin:event|listen", none, "main", kLocal, true, "Command plugin:event|listen not allowed by ACL"},
      {"get_state", "core", "some-other-window", kLocal, true, "Command get_state not allowed by ACL"},
      // Application commands: the topic decides, per window.
      {"get_state", "core", "dev-gallery-label", kLocal, true, none},
      {"dict_list", "dictionary", "manage", kLocal, true, none},
      {"history_trash_list", "history", "settings", kLocal, true, none},
      {"crash_report_send", "crash_report_stats_updates", "crash-prompt", kLocal, true, none},
      {"dict_list", "dictionary", "hud", kLocal, true, "Command dict_list not allowed by ACL"},
      {"delete_history_entry", "history", "crash-prompt", kLocal, true,
       "Command delete_history_entry not allowed by ACL"},
      {"recordings_delete", "meetings", "updater", kLocal, true, "Command recordings_delete not allowed by ACL"},
      {"recordings_delete", "meetings", "setup", kLocal, true, "Command recordings_delete not allowed by ACL"},
      {"download_model", "models", "dev-gallery-label", kLocal, true, "Command download_model not allowed by ACL"},
      // A window granted a few commands of a group by name gets only those.
      {"toggle_recording", "dictation_clipboard_hud", "hud", kLocal, true, none},
      {"open_manage", "shell", "hud", kLocal, true, none},
      {"reset_setup", "shell", "hud", kLocal, true, "Command reset_setup not allowed by ACL"},
      {"recordings_live_state", "meetings", "updater", kLocal, true, none},
      {"dict_trash_list", "dictionary", "settings", kLocal, true, none},
      {"dict_add_word", "dictionary", "settings", kLocal, true, "Command dict_add_word not allowed by ACL"},
      {"recordings_restore", "meetings", "settings", kLocal, true, none},
      {"recordings_start", "meetings", "settings", kLocal, true, "Command recordings_start not allowed by ACL"},
      {"prompt_accessibility", "dictation_clipboard_hud", "setup", kLocal, true, none},
      {"toggle_recording", "dictation_clipboard_hud", "setup", kLocal, true,
       "Command toggle_recording not allowed by ACL"},
      {"recordings_start", "meetings", "updater", kLocal, true, "Command recordings_start not allowed by ACL"},
      {"crash_report_send", "crash_report_stats_updates", "updater", kLocal, true,
       "Command crash_report_send not allowed by ACL"},
      {"updater_apply", "crash_report_stats_updates", "crash-preview", kLocal, true,
       "Command updater_apply not allowed by ACL"},
      // The application calling itself, and names the table does not have, reach the dispatcher.
      {"dict_list", "dictionary", "hud", kLocal, false, none},
      {"no_such_command", none, "hud", kLocal, true, none},
      // Names are matched exactly.
      {"plugin:event|listen ", none, "hud", kLocal, true, "Command plugin:event|listen  not allowed by ACL"},
      {"plugin:Event|listen", none, "hud", kLocal, true, "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:event|listen", none, "HUD", kLocal, true, "Command plugin:event|listen not allowed by ACL"},
      {"get_state", "core", "HUD", kLocal, true, "Command get_state not allowed by ACL"},
      // Pages of any other origin get nothing.
      {"plugin:event|listen", none, "hud", "https://example.com", true, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:log|log", none, "manage", "brindor://localhost.example.com", true,
       "Command plugin:log|log not allowed by ACL"},
      {"plugin:log|log", none, "manage", "", true, "Command plugin:log|log not allowed by ACL"},
      {"get_state", "core", "manage", "http://127.0.0.1:1420", true, "Command get_state not allowed by ACL"},
      {"get_state", "core", "manage", "brindor-audio://localhost", true, "Command get_state not allowed by ACL"},
      {"no_such_command", none, "manage", "https://example.com", true, "Command no_such_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertions, so this trace is what tells which row failed.
    SCOPED_TRACE(::testing::Message() << c.command << " from " << c.label << " at " << c.origin
                                      << (c.page ? " (page)" : " (application)"));
    const auto answer = check_call(c.command, c.topic, shell::Caller{c.label, c.origin, c.page});
    if (c.refusal) {
      // Must stop here on an empty answer, since the next line dereferences it. It also ends the
      // test, leaving the rows after it unchecked.
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, *c.refusal);
    } else {
      // Compared with nullopt rather than tested for emptiness, so that a failure prints the
      // unexpected refusal.
      EXPECT_EQ(answer, std::nullopt);
    }
  }
}

// The table's shape: every window the application opens has one row, each
// built-in named is granted to exactly the windows whose row names it, and
// nothing passes from another origin.
TEST(Capabilities, EachRowGrantsItsOwnWindowOnly) {
  std::set<std::string_view> labels;
  // A set hides duplicates: two rows with the same label would look like one here. The grant_of
  // check further down catches that case.
  for (const auto& grant : window_grants()) labels.insert(grant.label);
  EXPECT_EQ(labels, (std::set<std::string_view>{"crash-preview", "crash-prompt", "dev-gallery-label", "hud", "manage",
                                                 "settings", "setup", "updater"}));
  // Goes over every pairing of built-in and window, so grants that are too wide fail as well as
  // those that are missing.
  for (const auto command : granted_builtins()) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    for (const auto& grant : window_grants()) {
      // The expected result is read from the row itself, so a new grant needs no change in this
      // test. What a window ought to have is pinned by the rows of the first test.
      const bool named = std::find(grant.builtins.begin(), grant.builtins.end(), command) != grant.builtins.end();
      // For example, "plugin:app|version" has to be granted to "manage" and denied to "updater".
      EXPECT_EQ(is_granted(command, grant.label, kLocal), named) << command << " " << grant.label;
      // The same window and command from a different origin: being named in the row does not help.
      EXPECT_FALSE(is_granted(command, grant.label, "brindor-audio://localhost")) << command;
    }
    // A label without a row gets none of the built-ins.
    EXPECT_FALSE(is_granted(command, "webdriver", kLocal)) << command;
  }
  for (const auto& grant : window_grants()) {
    // Compares addresses, not contents, so grant_of has to return the very row of the table. With
    // a repeated label, one of the two rows would fail here.
    EXPECT_EQ(grant_of(grant.label), &grant);
    for (const auto command : grant.builtins) {
      // The reverse of the loop above: a built-in that a row names but granted_builtins lacks
      // would never have been visited there. The binary search also needs that list to be sorted,
      // as names that are present could otherwise be missed.
      EXPECT_TRUE(std::binary_search(granted_builtins().begin(), granted_builtins().end(), command)) << command;
    }
  }
  // An unknown label yields a null pointer and no default row, so callers have to test the result.
  EXPECT_EQ(grant_of("main"), nullptr);
}

}  // namespace
}  // namespace brindor::webui
