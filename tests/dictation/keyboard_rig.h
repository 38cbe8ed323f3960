#pragma once
// The keyboard beside a take rig, wired as the launch wires it: synthetic key
// events through the sim tap, the tap guard, the event tap and its worker.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "app/hosts/app_hosts.h"
#include "hotkey/event_tap.h"
#include "hotkey/tap_guard.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "take_rig.h"

namespace brindor::dictation::test {

inline constexpr uint16_t kLeftOption = 58;
inline constexpr uint16_t kF13 = 105;
inline constexpr uint16_t kEsc = 53;

// The keyboard's parts beside a take rig, wired as the launch wires them.
struct Keyboard {
  explicit Keyboard(TakeRig& rig, std::string_view hotkey)
      : keys(dynamic_cast<platform::sim::SimKeyboardTap&>(*rig.platform->keyboard_tap)),
        host(rig.shell.handle(), rig.takes, rig.ctx->state),
        guard(keys, *rig.platform->accessibility, hotkey::tap_guard::GuardConfig{"io.brindor.dev"}),
        tap(hotkey::event_tap::Deps{guard, keys, *rig.platform->accessibility, host, holds}) {
    tap.set_recording_binding(hotkey::binding::parse(hotkey).value());
    EXPECT_TRUE(tap.install().has_value());
    EXPECT_TRUE(eventually([&] { return keys.enabled_taps() == 1; }, 5s));
  }

  std::optional<platform::TapVerdict> press(platform::TapEventType type, uint16_t code, uint64_t flags = 0) {
    auto answer = keys.feed_and_wait({type, code, flags}, 5s);
    return answer ? answer->verdict : std::nullopt;
  }
  void double_option() {
    for (int i = 0; i < 2; ++i) {
      press(platform::TapEventType::FlagsChanged, kLeftOption, platform::kFlagOption);
      std::this_thread::sleep_for(20ms);
      press(platform::TapEventType::FlagsChanged, kLeftOption, 0);
      std::this_thread::sleep_for(20ms);
    }
  }

  platform::sim::SimKeyboardTap& keys;
  hotkey::record_hold::Holds holds;
  app::hosts::AppHotkeyHost host;
  hotkey::tap_guard::TapGuard guard;
  hotkey::event_tap::EventTap tap;
};

}  // namespace brindor::dictation::test
