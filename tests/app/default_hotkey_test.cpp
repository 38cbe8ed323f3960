#include <gtest/gtest.h>

#include <cstdlib>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "hotkey/default_hotkey.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "support/child_checks.h"
#include "support/temp_home.h"

namespace brindor::hotkey {
namespace {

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
  platform::sim::SimKeyboardTap keys;
  struct Case {
    std::optional<std::string> env;
    std::string saved;
    std::string in_force;
  };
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
    if (c.env) ::setenv("MERLOW_HOTKEY", c.env->c_str(), 1);
    else ::unsetenv("MERLOW_HOTKEY");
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
  testing::TempHome home;
  EXPECT_EXIT(std::exit(hotkeys_in_force_follow_the_rule() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::hotkey
