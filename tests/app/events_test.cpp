/*
 * Checks what emitting a state or an error does: the events that reach the "hud" window, the
 * shadow banner flag and the hooks installed per application. Two tests run in a death-test child,
 * where a rig starts a shell, events are emitted, the shell is settled and the recorded payloads
 * are compared; the child's exit code carries the verdict to the parent. The third runs two shells
 * side by side in the test process itself and uses ordinary expectations.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/bundle.h"
#include "core/events.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::core::events {
namespace {

// The checks run in a child (the folders and settings are process-wide); each
// failing one is named on standard error, which the parent shows.
struct Checks {
  // Counts failures instead of stopping at the first, so one child run can report several.
  int failed = 0;
  // Returns normally on failure, so later checks still run. Callers that index a vector therefore
  // test its size again in the same condition, and the short circuit keeps a missing event from
  // being read out of range.
  void expect(bool ok, std::string_view what) {
    if (ok) return;
    ++failed;
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // printf expects as an int.
    std::fprintf(stderr, "failed: %.*s\n", static_cast<int>(what.size()), what.data());
  }
  // Turns any number of failures into status 1, since the parent expects exactly 0. std::exit does
  // not unwind the stack, so the rig and other locals of the child's block are not destroyed.
  [[noreturn]] void exit() { std::exit(failed == 0 ? 0 : 1); }
};

// A running shell with a "hud" window over a temporary home's settings.
struct EventsRig {
  // Paths and keychain are set up before the shell is built and started. The members already exist
  // when this body runs, so the keychain's address is valid here.
  EventsRig() {
    core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(&keychain);
    shell.build(builder, shell::BuildContext{"x", "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
    shell.start();
  }
  // Declared first and so destroyed last, after the shell and the builder.
  platform::sim::SimKeychain keychain;
  shell::Builder builder;
  shell::test::RunningShell shell;
};

// The flag starts true and must survive the idle emit, then drop once try_start has moved the
// state to listening. The listening payload is compared only up to "elapsed_ms": because the time
// that follows varies.
TEST(Events, StateChangesClearTheShadowBannerOnlyWhenListening) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        EventsRig rig;
        core::state::AppState state;
        Checks checks;
        HUD_SHADOW_BANNER_ACTIVE = true;
        emit_state(rig.shell.handle(), state);
        checks.expect(HUD_SHADOW_BANNER_ACTIVE, "an idle state keeps the shadow banner flag");
        auto id = state.try_start();
        emit_state(rig.shell.handle(), state);
        checks.expect(!HUD_SHADOW_BANNER_ACTIVE, "a listening state clears the shadow banner flag");
        rig.shell.settle();

        auto states = rig.shell.front.events_named("hud", "state_changed");
        checks.expect(states.size() == 2, "two state_changed events");
        checks.expect(states.size() > 0 &&
                          states[0].payload == R"({"state":"idle","session_id":null,"elapsed_ms":null})",
                      "the idle payload");
        checks.expect(states.size() > 1 && states[1].payload.starts_with(R"({"state":"listening","session_id":")" +
                                                                         *id + R"(","elapsed_ms":)"),
                      "the listening payload");
        checks.exit();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Events, ErrorPayloadsCarryTheStoredPasteHotkeyOnlyForPasteFailures) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        EventsRig rig;
        Checks checks;
        HUD_SHADOW_BANNER_ACTIVE = true;
        emit_error(rig.shell.handle(), "paste_failed", "Paste failed");
        (void)core::secrets::update([](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
          // Stored between the first and second emit, so the same paste_failed error goes from a
          // null paste_hotkey to this chord. The third emit has the chord stored too, yet expects
          // null because its code is different.
          d.hotkeys.paste = "Control+Option+KeyP";
          return {};
        });
        emit_error(rig.shell.handle(), "paste_failed", "Paste failed");
        emit_error(rig.shell.handle(), "audio_start_failed", "x");
        checks.expect(HUD_SHADOW_BANNER_ACTIVE, "errors leave the shadow banner flag");
        rig.shell.settle();

        auto errors = rig.shell.front.events_named("hud", "voice_error");
        checks.expect(errors.size() == 3, "three voice_error events");
        checks.expect(errors.size() > 0 && errors[0].payload ==
                                               R"({"code":"paste_failed","message":"Paste failed","paste_hotkey":null})",
                      "a paste failure with the default chord");
        checks.expect(
            errors.size() > 1 &&
                errors[1].payload ==
                    R"({"code":"paste_failed","message":"Paste failed","paste_hotkey":"Control+Option+KeyP"})",
            "a paste failure with the stored chord");
        checks.expect(errors.size() > 2 &&
                          errors[2].payload == R"({"code":"audio_start_failed","message":"x","paste_hotkey":null})",
                      "another error without a chord");
        checks.exit();
      },
      ::testing::ExitedWithCode(0), "");
}

// Hooks belong to the application whose handle they were installed with, while the state object is
// shared by both shells.
TEST(Events, EachApplicationRefreshesThroughItsOwnStateHooks) {
  const shell::BuildContext context{"x", "Brindor", "0", {shell::WindowConfig{.label = "hud"}}};
  shell::Builder first_builder, second_builder;
  shell::test::RunningShell first, second;
  first.build(first_builder, context);
  second.build(second_builder, context);
  first.start();
  second.start();
  state::AppState state;
  int installed = 0;
  int replacement = 0;

  emit_state(first.handle(), state);  // nothing installed yet: the change still goes out
  install_state_hooks(first.handle(), {.apply_tray_model_rows = [&](shell::AppHandle) { ++installed; }});
  emit_state(first.handle(), state);
  // The second shell has no hooks, so this emit must leave the counter at the 1 reached by the
  // line before.
  emit_state(second.handle(), state);
  EXPECT_EQ(installed, 1) << "only the application the hooks were installed in runs them";

  // Sets a different hook from the first install. If the two sets were merged, the next emit would
  // raise installed to 2; replacing the whole set keeps it at 1.
  install_state_hooks(first.handle(), {.apply_native_pill = [&](shell::AppHandle) { ++replacement; }});
  emit_state(first.handle(), state);
  EXPECT_EQ(installed, 1) << "a second install replaces the first";
  EXPECT_EQ(replacement, 1);

  first.settle();
  // Three emits used the first handle: before any hooks, after the first install and after the
  // second. The emit through the second handle must not show up here.
  EXPECT_EQ(first.front.events_named("hud", "state_changed").size(), 3u);
}

}  // namespace
}  // namespace brindor::core::events
