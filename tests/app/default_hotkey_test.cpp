/*
 * Pins down which recording hotkey applies: first the mapping from a hardware model string alone,
 * then that mapping narrowed by whether the keyboard tap reports Fn, then the hotkey in force once
 * MERLOW_HOTKEY and the saved setting have their say. The later tests share one pattern: scope a
 * developer bundle id, install a simulated keychain, save a hotkey through core::secrets, then ask
 * configured_hotkey_string for the result. The last test asks the same question through a running
 * shell, so the commands and the function must agree on one answer. The environment and the
 * installed log sinks belong to the whole process, so tests set or clear them before relying on
 * them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "hotkey/default_hotkey.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "shell_fixture.h"
#include "support/child_checks.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::hotkey {
namespace {

// A MacBook name gives the Fn tap, and another name gives the Option double tap, even one that is
// no Mac. "Mac14,2" names no product family, so the answer is nullopt and a caller has to decide
// by other means.
TEST(DefaultHotkey, FromTheHardwareIdentifier) {
  struct Case {
    const char* model;
    std::optional<std::string_view> hotkey;
  };
  const Case cases[] = {
      {"MacBookPro18,3", kFnTap}, {"MacBookAir10,1", kFnTap}, {"Macmini9,1", kOptionDouble},
      {"iMac21,1", kOptionDouble}, {"Mac14,2", std::nullopt},  {"ThinkPad X1 Carbon", kOptionDouble},
  };
  for (const auto& c : cases) EXPECT_EQ(default_hotkey_from_identifier(c.model), c.hotkey) << c.model;
}

// A MacBook's Fn tap only where the keyboard tap hears Fn: X11 sends no key
// for it, and a default that cannot fire leaves a fresh install without a hotkey.
TEST(DefaultHotkey, AFnTapOnlyWhereTheTapHearsFn) {
  struct Case {
    const char* model;
    bool reports_fn;
    std::string_view hotkey;
  };
  const Case cases[] = {
      {"MacBookPro18,3", true, kFnTap},
      {"MacBookPro18,3", false, kOptionDouble},
      {"MacBookAir10,1", false, kOptionDouble},
      {"Macmini9,1", true, kOptionDouble},
      {"ThinkPad X1 Carbon", false, kOptionDouble},
  };
  // Facts and tap are built anew for each row, so one row's Fn flag cannot reach the next. In
  // these rows the flag only takes the Fn tap away: MacBookPro18,3 without it drops to
  // kOptionDouble, while Macmini9,1 with it stays at kOptionDouble.
  for (const auto& c : cases) {
    platform::sim::SimSystemFacts facts;
    facts.set({.hardware_model = std::string(c.model)});
    platform::sim::SimKeyboardTap keys;
    keys.set_reports_fn(c.reports_fn);
    EXPECT_EQ(machine_default_hotkey(facts, keys), c.hotkey) << c.model << (c.reports_fn ? " with Fn" : " without Fn");
  }
}

// Runs in a child, which prints each case that fails: the detected default is worked out once per process.
bool hotkeys_in_force_follow_the_rule() {
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  platform::sim::SimKeychain keychain;
  core::secrets::install_keychain(&keychain);
  platform::sim::SimSystemFacts facts;
  facts.set({.hardware_model = std::string("MacBookPro18,3")});
  // Left at its default, which has to report Fn: the rows that end at the detected default expect
  // "FnTap" for this MacBook.
  platform::sim::SimKeyboardTap keys;
  struct Case {
    std::optional<std::string> env;
    std::string saved;
    std::string in_force;
  };
  // The order is environment, then saved setting, then detected default, each trimmed first. "
  // Shift+Cmd+KeyR " in the environment beats a saved "OptionDouble" and comes back without its
  // blanks.
  const Case cases[] = {
      {std::nullopt, "", "FnTap"},
      {std::nullopt, " OptionDouble ", "OptionDouble"},
      {" Shift+Cmd+KeyR ", "OptionDouble", "Shift+Cmd+KeyR"},
      // White space the settings count as blank is blank here too.
      {"\u00a0\u3000", "OptionDouble", "OptionDouble"},
      {std::nullopt, "\u2003", "FnTap"},
  };
  testing::ChildChecks check;
  for (const auto& c : cases) {
    // The environment outlives the row, so a row without a value must clear it. Otherwise the
    // value set for one row would still decide the rows after it.
    if (c.env) ::setenv("MERLOW_HOTKEY", c.env->c_str(), 1);
    else ::unsetenv("MERLOW_HOTKEY");
    // The save is checked by itself, so a failed write is reported as such and not mistaken for a
    // wrong order of precedence.
    check(core::secrets::update([&](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
            doc.hotkeys.recording = c.saved;
            return {};
          }).has_value(),
          "saving \"" + c.saved + "\"");
    const auto in_force = configured_hotkey_string(facts, keys);
    check(in_force == c.in_force, "saved \"" + c.saved + "\" puts \"" + in_force + "\" in force");
  }
  return check.ok();
}

TEST(DefaultHotkey, TheHotkeyInForce) {
  // The child keeps its environment changes and its once-per-process default away from the other
  // tests. Its exit status carries the verdict: 0 only when every check held.
  testing::TempHome home;
  EXPECT_EXIT(std::exit(hotkeys_in_force_follow_the_rule() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// An older build's default, a Fn tap, kept in the settings where the tap
// never hears Fn: the Option double tap is in force, the launch says so in
// one line, and the file keeps what it held.
TEST(DefaultHotkey, ASavedFnTapTheTapCannotHearWorksAsTheOptionDoubleTap) {
  testing::TempHome home;
  ::unsetenv("MERLOW_HOTKEY");
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  platform::sim::SimKeychain keychain;
  core::secrets::install_keychain(&keychain);
  platform::sim::SimSystemFacts facts;
  facts.set({.hardware_model = std::string("MacBookPro18,3")});
  struct Case {
    std::string saved;
    bool reports_fn;
    std::string_view in_force;
    bool said;
  };
  // The last column expects a log line only when the saved value trims to FnTap and the tap
  // reports no Fn. The other rows put the saved hotkey in force and stay silent.
  const Case cases[] = {
      {"FnTap", false, kOptionDouble, true},
      {" FnTap ", false, kOptionDouble, true},
      {"FnTap", true, kFnTap, false},
      {"OptionDouble", false, kOptionDouble, false},
      {"Shift+Cmd+KeyR", false, "Shift+Cmd+KeyR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved + (c.reports_fn ? " with Fn" : " without Fn"));
    ASSERT_TRUE(core::secrets::update([&](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
      doc.hotkeys.recording = c.saved;
      return {};
    }));
    platform::sim::SimKeyboardTap keys;
    keys.set_reports_fn(c.reports_fn);
    // A new sink for each row starts the message count at zero, so the counts below belong to this
    // row alone.
    auto log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    EXPECT_EQ(configured_hotkey_string(facts, keys), c.in_force);
    EXPECT_EQ(log->messages().size(), 0u) << "only the launch says it";
    // The same question with FnTapNotice::Said gives the same answer and also logs. The call above
    // leaves the notice out and must log nothing, so repeated lookups do not fill the log.
    EXPECT_EQ(configured_hotkey_string(facts, keys, FnTapNotice::Said), c.in_force);
    const auto lines = log->messages();
    // Asserted, not just expected, because lines[0] is read next and would be out of range on an
    // empty list.
    ASSERT_EQ(lines.size(), c.said ? 1u : 0u);
    if (c.said) {
      EXPECT_TRUE(lines[0].starts_with("hotkey: saved hotkey FnTap cannot fire here")) << lines[0];
      EXPECT_NE(lines[0].find("using OptionDouble (two Alt taps)"), std::string::npos) << lines[0];
    }
    util::log::install({});
    // Compared with the untrimmed text: " FnTap " must still have its blanks, which shows that
    // neither lookup wrote its result back.
    EXPECT_EQ(core::secrets::load().hotkeys.recording, c.saved) << "the file keeps what the user had";
  }
}

// What the pages read as the current hotkey is the one in force.
TEST(DefaultHotkey, ThePagesShowTheHotkeyInForce) {
  testing::TempHome home;
  ::unsetenv("MERLOW_HOTKEY");
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kDeveloperId)};
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  core::secrets::install_keychain(platform->keychain.get());
  // A reference to the tap inside the platform that the command table is given, so changing its Fn
  // flag below changes what the commands see without building the shell again.
  auto& keys = static_cast<platform::sim::SimKeyboardTap&>(*platform->keyboard_tap);
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::Builder builder;
  builder.manage(std::make_shared<app::AppContext>());
  builder.manage(runtime);
  builder.invoke_handler(
      std::make_shared<app::commands::Dispatcher>(app::commands::build_command_table({platform}), runtime));
  shell::test::RunningShell shell;
  shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0.3.11", {}});
  shell.start();
  auto call = [&](const std::string& name) {
    auto reply = shell.handle().invoke("settings", name, util::Json::object()).get();
    // An error becomes a string starting with "error: ", so a failed get_hotkey shows its reason
    // in the mismatch.
    return reply ? reply->value() : util::Json("error: " + reply.error().text());
  };
  struct Case {
    std::string saved;
    bool reports_fn;
    std::string_view shown;
  };
  const Case cases[] = {
      {"FnTap", false, kOptionDouble},
      {"FnTap", true, kFnTap},
      {"Shift+Cmd+KeyR", false, "Shift+Cmd+KeyR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved + (c.reports_fn ? " with Fn" : " without Fn"));
    ASSERT_TRUE(core::secrets::update([&](core::secrets::Secrets& doc) -> core::secrets::ChangeResult {
      doc.hotkeys.recording = c.saved;
      return {};
    }));
    keys.set_reports_fn(c.reports_fn);
    const auto summary = call("get_secrets_summary");
    EXPECT_EQ(summary.value("hotkey", ""), c.shown) << summary.dump();
    // The fallback is the opposite of what is expected, so a summary without fn_key fails in both
    // directions. With reports_fn false, a missing key reads as true.
    EXPECT_EQ(summary.value("fn_key", !c.reports_fn), c.reports_fn) << summary.dump();
    EXPECT_EQ(call("get_hotkey"), util::Json(std::string(c.shown)));
  }
  // The shell stops first, while the runtime that its dispatcher was given is still running.
  shell.stop();
  runtime->shutdown();
}

}  // namespace
}  // namespace brindor::hotkey
