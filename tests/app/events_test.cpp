#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/events.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "platform/sim/sim_keychain.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::events {
namespace {

TEST(Events, StateAndErrorPayloadsAsPagesReceiveThem) {
  testing::TempHome home;
  EXPECT_EXIT(
      {
        paths::init(std::string(bundle::kDeveloperId));
        platform::SimKeychain keychain;
        secrets::install_keychain(&keychain);
        shell::Builder builder;
        shell::test::RunningShell shell;
        shell.build(builder, shell::BuildContext{"x", "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
        shell.start();
        state::AppState state;
        bool ok = true;

        HUD_SHADOW_BANNER_ACTIVE = true;
        emit_state(shell.handle(), state);  // idle: the flag stays
        ok = ok && HUD_SHADOW_BANNER_ACTIVE;
        auto id = state.try_start();
        emit_state(shell.handle(), state);  // listening: the flag clears
        ok = ok && !HUD_SHADOW_BANNER_ACTIVE;

        emit_error(shell.handle(), "paste_failed", "Paste failed");
        (void)secrets::update([](secrets::Secrets& d) -> secrets::ChangeResult {
          d.hotkeys.paste = "Control+Option+KeyP";
          return {};
        });
        emit_error(shell.handle(), "paste_failed", "Paste failed");
        emit_error(shell.handle(), "audio_start_failed", "x");
        ok = ok && HUD_SHADOW_BANNER_ACTIVE;
        shell.settle();

        auto states = shell.front.events_named("hud", "state_changed");
        auto errors = shell.front.events_named("hud", "voice_error");
        ok = ok && states.size() == 2 && states[0].payload == R"({"state":"idle","session_id":null,"elapsed_ms":null})";
        ok = ok && states[1].payload.starts_with(R"({"state":"listening","session_id":")" + *id + R"(","elapsed_ms":)");
        ok = ok && errors.size() == 3;
        ok = ok && errors[0].payload == R"({"code":"paste_failed","message":"Paste failed","paste_hotkey":null})";
        ok = ok && errors[1].payload ==
                       R"({"code":"paste_failed","message":"Paste failed","paste_hotkey":"Control+Option+KeyP"})";
        ok = ok && errors[2].payload == R"({"code":"audio_start_failed","message":"x","paste_hotkey":null})";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::events
