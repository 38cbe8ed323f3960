// Which page calls pass the gate, and what the refused ones are told.
#include "webui/capabilities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindor::webui {
namespace {

constexpr std::string_view kLocal = "brindor://localhost";

struct Case {
  std::string_view command;
  std::string_view label;
  std::string_view origin;
  std::optional<std::string_view> refusal;  // nullopt: granted
};

TEST(Capabilities, GrantsAndRefusals) {
  const Case cases[] = {
      // What every labelled window's page may do.
      {"plugin:event|listen", "hud", kLocal, std::nullopt},
      {"plugin:event|emit", "manage", kLocal, std::nullopt},
      {"plugin:event|unlisten", "settings", kLocal, std::nullopt},
      {"plugin:log|log", "crash-preview", kLocal, std::nullopt},
      {"plugin:window|set_position", "updater", kLocal, std::nullopt},
      {"plugin:window|set_size", "updater", kLocal, std::nullopt},
      {"plugin:window|show", "setup", kLocal, std::nullopt},
      {"plugin:window|hide", "crash-prompt", kLocal, std::nullopt},
      {"plugin:window|set_focus", "settings", kLocal, std::nullopt},
      {"plugin:window|center", "setup", kLocal, std::nullopt},
      {"plugin:window|close", "manage", kLocal, std::nullopt},
      {"plugin:window|current_monitor", "hud", kLocal, std::nullopt},
      {"plugin:process|restart", "settings", kLocal, std::nullopt},
      {"plugin:process|exit", "manage", kLocal, std::nullopt},
      {"plugin:app|version", "updater", kLocal, std::nullopt},
      // Application commands pass from any window of the application's own pages.
      {"get_state", "dev-gallery-label", kLocal, std::nullopt},
      {"get_state", "some-other-window", kLocal, std::nullopt},
      // A window outside the seven gets no built-in at all.
      {"plugin:event|listen", "dev-gallery-label", kLocal, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:window|show", "main", kLocal, "Command plugin:window|show not allowed by ACL"},
      // Built-ins outside the table.
      {"plugin:dialog|open", "manage", kLocal, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:fs|read_file", "settings", kLocal, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:updater|check", "updater", kLocal, "Command plugin:updater|check not allowed by ACL"},
      {"plugin:global-shortcut|register", "hud", kLocal, "Command plugin:global-shortcut|register not allowed by ACL"},
      {"plugin:window|set_fullscreen", "manage", kLocal, "Command plugin:window|set_fullscreen not allowed by ACL"},
      {"plugin:event", "hud", kLocal, "Command plugin:event not allowed by ACL"},
      // Names are matched exactly.
      {"plugin:event|listen ", "hud", kLocal, "Command plugin:event|listen  not allowed by ACL"},
      {"plugin:Event|listen", "hud", kLocal, "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:event|listen", "HUD", kLocal, "Command plugin:event|listen not allowed by ACL"},
      // Pages of any other origin get nothing.
      {"plugin:event|listen", "hud", "https://example.com", "Command plugin:event|listen not allowed by ACL"},
      {"plugin:log|log", "manage", "brindor://localhost.example.com", "Command plugin:log|log not allowed by ACL"},
      {"plugin:log|log", "manage", "", "Command plugin:log|log not allowed by ACL"},
      {"get_state", "manage", "http://127.0.0.1:1420", "Command get_state not allowed by ACL"},
      {"get_state", "manage", "brindor-audio://localhost", "Command get_state not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " from " << c.label << " at " << c.origin);
    const auto answer = check_call(c.command, c.label, c.origin);
    if (c.refusal) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, *c.refusal);
    } else {
      EXPECT_EQ(answer, std::nullopt);
    }
  }
}

TEST(Capabilities, EveryGrantHoldsInEachOfTheSevenWindowsAndNoOther) {
  ASSERT_EQ(granted_commands().size(), 105u);
  ASSERT_EQ(granted_windows().size(), 7u);
  for (const auto command : granted_commands()) {
    ASSERT_TRUE(command.starts_with("plugin:")) << command;
    for (const auto label : granted_windows()) {
      EXPECT_TRUE(is_granted(command, label, kLocal)) << command << " " << label;
    }
    EXPECT_FALSE(is_granted(command, "dev-gallery-label", kLocal)) << command;
    EXPECT_FALSE(is_granted(command, "hud", "brindor-audio://localhost")) << command;
  }
}

}  // namespace
}  // namespace brindor::webui
