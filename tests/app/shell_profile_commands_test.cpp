// The launch-at-login, display-name, greeting and notices rows through the
// real table and a headless shell, over the sim platform.
#include <gtest/gtest.h>

#include <iostream>

#include "app/settings/account_name.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "app/notices.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_account_info.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_login_item.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

using platform::login_item::Status;

// Runs in the test process itself, unlike a scenario in a child process, so what it installs
// globally has to be undone in the destructor. Members are built in the order declared and
// destroyed in reverse: the bundle id and temporary home come first and outlast everything that
// may look up a path.
struct ProfileShell {
  explicit ProfileShell(std::string_view bundle_id) : identity(std::string(bundle_id)) {
    // Installs a pointer to a member; the destructor takes it back before that member is
    // destroyed.
    core::secrets::install_keychain(&keychain);
    util::log::install({log});
    platform = platform::Platform::make_sim();
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform}), runtime));
    shell.build(builder, shell::BuildContext{std::string(bundle_id), "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
    shell.start();
  }
  ~ProfileShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
    // Done only after the shell and runtime have stopped, so no command still running loses its
    // keychain or log sink.
    core::secrets::install_keychain(nullptr);
    util::log::install({});
  }
  // Folds both outcomes into one string for the tables of rows. A success is JSON text, so a name
  // comes back with its quotes, as "Nora"; an error string comes without them, after "error: ".
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke("settings", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    const auto error = reply.error().value();
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
  }
  // The cast is unchecked and holds because the constructor builds the platform with make_sim.
  platform::sim::SimLoginItem& login_item() { return static_cast<platform::sim::SimLoginItem&>(*platform->login_item); }
  platform::sim::SimAccountInfo& account() { return static_cast<platform::sim::SimAccountInfo&>(*platform->account_info); }

  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  platform::sim::SimKeychain keychain;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

// The rows share one shell and its stored settings, so their order matters: each expected answer
// depends on the rows above it.
void developer_build_rows() {
  ProfileShell s(core::bundle::kDeveloperId);
  // `name` is copied into the call, not moved, because it labels a mismatch afterwards.
  auto expect = [&](std::string name, util::Json args, std::string_view want) {
    const auto got = s.call(name, std::move(args));
    EXPECT_EQ(got, want) << name;
  };
  // Launch at login.
  expect("get_launch_at_login", {}, "false");
  expect("set_launch_at_login", {{"enabled", true}}, "true");
  expect("get_launch_at_login", {}, "true");
  // Put back to NotRegistered so that the next enable registers again. The script makes that
  // registration end in RequiresApproval, which gives the needs_approval error and opens the
  // approval page once.
  s.login_item().set_status(Status::NotRegistered);
  s.login_item().set_script({.after_register = Status::RequiresApproval});
  expect("set_launch_at_login", {{"enabled", true}}, "error: needs_approval");
  EXPECT_TRUE(s.login_item().calls().approval_pages == 1);
  expect("set_launch_at_login", {{"enabled", false}}, "false");
  expect("set_launch_at_login", {{"enabled", "yes"}},
         "error: invalid args `enabled` for command `set_launch_at_login`: invalid type: string \"yes\", expected a "
         "boolean");
  EXPECT_TRUE(s.log->contains("launch at login: needs_approval"));

  // Display name and greeting.
  s.account().set_full_name("Nora Vale");
  // With no stored name the display name is empty, while the greeting falls back to the first word
  // of the account's name: "Nora Vale" gives "Nora".
  expect("get_display_name", {}, R"("")");
  expect("get_greeting_name", {}, R"("Nora")");
  // The stored form has no outer spaces and no control character, and the gap around the bell
  // becomes one space.
  expect("set_display_name", {{"name", "  Captain \a Nemo  "}}, R"("Captain Nemo")");
  EXPECT_TRUE(core::secrets::load().profile.display_name == "Captain Nemo");
  expect("get_display_name", {}, R"("Captain Nemo")");
  // A chosen name greets in full; only the account's name is cut to its first word.
  expect("get_greeting_name", {}, R"("Captain Nemo")");
  expect("set_display_name", {{"name", "Admin"}}, R"("Admin")");
  // "Admin" is stored and shown as given but yields no greeting, and the account's name does not
  // step in.
  expect("get_greeting_name", {}, "null");
  // A blank name clears the stored one, which brings the account fallback back.
  expect("set_display_name", {{"name", "   "}}, R"("")");
  expect("get_greeting_name", {}, R"("Nora")");
  s.account().set_full_name("Mac Mini");
  expect("get_greeting_name", {}, R"("Nora")");  // worked out once per run
  EXPECT_TRUE(s.account().reads() == 1);

  // The page's report of its greeting lookup, logged in developer builds.
  expect("log_greeting_lookup", {{"ms", 12}, {"sinceLoadMs", 340}, {"late", false}}, "null");
  expect("log_greeting_lookup", {{"ms", 1004}, {"sinceLoadMs", 2}, {"late", true}}, "null");
  expect("log_greeting_lookup", {{"ms", -1}, {"sinceLoadMs", 2}, {"late", true}},
         "error: invalid args `ms` for command `log_greeting_lookup`: invalid value: integer `-1`, expected u64");
  EXPECT_TRUE(s.log->contains("greeting: name lookup replied in 12 ms, asked 340 ms after the page loaded"));
  // The on-time text is also the beginning of what a late report would log, so finding it above is
  // not enough; this loop checks that the 12 ms line lacks the deadline ending.
  for (const auto& m : s.log->messages()) {
    if (m.starts_with("greeting: name lookup replied in 12 ")) {
      EXPECT_FALSE(m.ends_with("deadline")) << m;
    }
  }
  EXPECT_TRUE(s.log->contains("greeting: name lookup replied in 1004 ms, asked 2 ms after the page loaded, after the deadline"));

  // The notices: this test program has no resource folder beside it, so the embedded copy.
  const auto notices = util::Json::parse(s.call("third_party_notices"));
  EXPECT_TRUE(notices.get<std::string>() == app::notices::embedded_text());
}

void production_build_rows() {
  ProfileShell s(core::bundle::kProductionId);
  EXPECT_EQ(s.call("log_greeting_lookup", {{"ms", 12}, {"sinceLoadMs", 340}, {"late", false}}), "null");
  // The command still answers null in this build, so the page sees no difference; only the log
  // line is missing.
  EXPECT_FALSE(s.log->contains("greeting:"));
}

// A name edited into the settings file by hand greets as the setter would
// have stored it, whatever its length before.
void hand_edited_name_rows() {
  ProfileShell s(core::bundle::kProductionId);
  s.account().set_full_name("Nora Vale");
  // Written straight to the file, past the setter. The raw name has 3 + 43 + 5 = 51 characters and
  // shrinks to the 9 of "Ann Smith" once the spaces collapse.
  testing::write_file(core::secrets::settings_path(),
                      "[profile]\ndisplay_name = \"Ann" + std::string(43, ' ') + "Smith\"\n");
  EXPECT_EQ(s.call("get_display_name"), R"("Ann Smith")");
  EXPECT_EQ(s.call("get_greeting_name"), R"("Ann Smith")");
  // The log names the field, so a changed value in the file leaves a trace.
  EXPECT_TRUE(s.log->contains("profile.display_name"));
}

TEST(ShellProfileCommands, DeveloperBuildRows) {
  developer_build_rows();
}

TEST(ShellProfileCommands, TheLookupReportIsSilentInOtherBuilds) {
  production_build_rows();
}

TEST(ShellProfileCommands, AHandEditedNameGreetsAsItWouldBeStored) {
  hand_edited_name_rows();
}

}  // namespace
}  // namespace brindor::app::commands
