// The microphone commands through the real table and a headless shell, in a
// developer and a production build (each held as the test's build identity).
#include <gtest/gtest.h>

#include <future>
#include <iostream>

#include "app/commands/dispatcher.h"
#include "app/commands/microphone_commands.h"
#include "app/commands/table.h"
#include "audio/audio_controller.h"
#include "audio/input_devices.h"
#include "audio/mic_volume.h"
#include "dictation/mic_test.h"
#include "platform/sim/sim_mic_permission.h"
#include "platform/sim/sim_mic_volume.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_system_facts.h"
#include "shell_fixture.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::commands {
namespace {

using brindor::testing::eventually;

// Runs the microphone commands by name against a simulated platform with three inputs and compares
// each reply word for word. A call goes from call() through the shell's handle to the Dispatcher
// and its command table, and the answer comes back as JSON text or as text starting with "error:
// ". The scenarios then check what the command left behind: stored settings, the controller's
// preferred device, log lines, cues sent to the HUD and the count of tray refreshes. Each scenario
// builds its own MicShell, which installs its keychain and log sink process-wide, so two of them
// must not be alive at once.
struct MicShell {
  explicit MicShell(std::string_view bundle_id) : identity(std::string(bundle_id)) {
    core::secrets::install_keychain(&keychain);
    util::log::install({log});
    platform = platform::Platform::make_sim();
    auto sim = std::make_unique<platform::sim::SimAudioHost>();
    sim->add_input({.id = 1, .name = "Laptop Mic", .transport = platform::kTransportBuiltIn});
    sim->add_input({.id = 2, .name = "Headset", .transport = platform::kTransportBluetooth});
    sim->add_input({.id = 3, .name = "USB Mic", .transport = platform::kTransportUsb});
    // The default is deliberately not the built-in microphone, so a reply shows whether a device
    // was picked as the built-in one or as the system default.
    sim->set_default_input(2);
    sim->set_live_signal(1, platform::sim::SimLiveSignal{{0.25f, -0.25f}, 480});
    platform->audio_host = std::move(sim);
    auto volume = std::make_unique<platform::sim::SimMicVolume>();
    volume->add_device("Laptop Mic", {.scalar = 0.5f});
    // A level that can be read but not set, for the refusal in input_level_rows.
    volume->add_device("Headset", {.scalar = 0.8f, .settable = false});
    platform->mic_volume = std::move(volume);
    auto mic = std::make_shared<MicrophoneServices>();
    // The simulated host must already be in the platform here: the controller, the listing and the
    // resolver below are all handed the object the platform owns.
    mic->controller = audio::AudioController::spawn(*platform->audio_host);
    mic->listing = std::make_shared<audio::InputListing>(*platform->audio_host, runtime, audio::InputListing::Options{});
    mic->platform = platform;
    mic->refresh_tray_menu = [this] { tray_refreshes.fetch_add(1); };
    auto* host = platform->audio_host.get();
    // The resolver maps a requested name to the device really used. Without a request it takes the
    // controller's preferred device, and a preview that finds nothing gives nullopt. With nothing
    // requested and nothing chosen it yields "Laptop Mic". The host is captured as a raw pointer
    // owned by the platform, the controller as a shared reference.
    mic->volume = std::make_shared<audio::mic_volume::Service>(
        *platform->mic_volume, false,
        [host, c = mic->controller](const std::optional<std::string>& requested) -> std::optional<std::string> {
          auto preview = audio::resolve_input_preview(*host, requested.value_or(c->preferred_device()));
          if (!preview) return std::nullopt;
          return preview->name;
        },
        nullptr);
    // The take runs on the same controller that the device commands change.
    mic->test = std::make_shared<dictation::mic_test::MicTest>(dictation::mic_test::Deps{
        .audio = mic->controller, .recorder = std::make_shared<core::state::AppState>()});
    controller = mic->controller;
    shell::Builder builder;
    builder.manage(mic);
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform}), runtime));
    // The one configured window is "hud", whose events the note scenario reads back.
    shell.build(builder, shell::BuildContext{std::string(bundle_id), "Brindor", "0", {shell::WindowConfig{.label = "hud"}}});
    shell.start();
  }
  ~MicShell() {
    shell.stop();
    // The pending replies end here, on this thread: one of them holding the last
    // reference to the shell would otherwise end the runtime from its own pool.
    runtime->shutdown();
    util::log::install({});
    // The keychain was installed by raw pointer, so it is withdrawn while the member still exists.
    core::secrets::install_keychain(nullptr);
  }
  // The reply's JSON text, or the error text.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    // Blocks until the command has answered; a command that waits for another call must therefore
    // run on a second thread, as mic_test_record does below.
    auto reply = shell.handle().invoke("settings", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    const auto error = reply.error().value();
    // A string error is taken bare, without JSON quotes; a structured one is dumped, as in
    // {"kind":"cancelled"}.
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
  }
  bool expect(std::string name, util::Json args, std::string_view want) {
    // The comparison is on text, so key order and number formatting count as well. The name is
    // copied into the call because the mismatch message still needs it.
    const auto got = call(name, std::move(args));
    if (got == want) return true;
    std::cerr << name << ": got " << got << ", want " << want << "\n";
    return false;
  }
  bool logged(std::string_view line, size_t times = 1) {
    size_t n = 0;
    // Only whole messages match, counted since the fixture was built. A line written twice thus
    // fails a check that expects it once.
    for (const auto& m : log->messages()) n += m == line;
    if (n == times) return true;
    std::cerr << "logged " << n << " times: " << line << "\n";
    return false;
  }

  // Declared first, so the bundle identity is in force before any other member is built and is
  // released after all of them.
  core::paths::ScopedBundleId identity;
  testing::TempHome home;
  platform::sim::SimKeychain keychain;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<platform::Platform> platform;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  std::shared_ptr<audio::AudioController> controller;
  // Atomic, so the count holds even if the refresh hook runs off the test's thread.
  std::atomic<int> tray_refreshes{0};
  // Declared last, so it is destroyed first, while the runtime, platform and keychain still exist.
  shell::test::RunningShell shell;
};

void device_choice_round_trip() {
  MicShell s(core::bundle::kDeveloperId);
  EXPECT_TRUE(s.expect("list_audio_inputs", {},
                       R"([{"name":"Laptop Mic","is_default":false,"transport":"built_in"},)"
                       R"({"name":"Headset","is_default":true,"transport":"bluetooth"},)"
                       R"({"name":"USB Mic","is_default":false,"transport":"other"}])"));
  // A fresh installation with nothing chosen records from the built-in microphone.
  EXPECT_TRUE(s.expect("resolve_input_device", {{"preferred", ""}}, R"({"name":"Laptop Mic","fallback_from":null})"));
  // The surrounding spaces are trimmed before the name is stored. Making a choice also sets
  // builtin_pick_seeded.
  EXPECT_TRUE(s.expect("set_audio_input", {{"value", "  USB Mic "}}, "null"));
  EXPECT_TRUE(core::secrets::load().audio.input_device == "USB Mic" && core::secrets::load().audio.builtin_pick_seeded);
  // The running controller must follow the stored setting without a restart.
  EXPECT_TRUE(s.controller->preferred_device() == "USB Mic");
  // Leaving out "preferred" asks about the current choice, whereas the empty string above asks
  // about having none.
  EXPECT_TRUE(s.expect("resolve_input_device", {}, R"({"name":"USB Mic","fallback_from":null})"));
  // A name that matches no device is accepted and kept. Only resolving it falls back, here to the
  // system default "Headset" and not to the built-in microphone, with the missing name reported in
  // fallback_from.
  EXPECT_TRUE(s.expect("set_audio_input", {{"value", "Gone Mic"}}, "null"));
  EXPECT_TRUE(s.expect("resolve_input_device", {}, R"({"name":"Headset","fallback_from":"Gone Mic"})"));
  EXPECT_TRUE(s.logged("audio: preferred device 'Gone Mic' not found; recording on \"Headset\""));
  // An empty value clears the choice in both the store and the controller.
  EXPECT_TRUE(s.expect("set_audio_input", {{"value", ""}}, "null"));
  EXPECT_TRUE(core::secrets::load().audio.input_device.empty() && s.controller->preferred_device().empty());
  EXPECT_TRUE(s.expect("set_audio_input", {{"value", 3}},
                       "error: invalid args `value` for command `set_audio_input`: invalid type: integer `3`, expected a "
                       "string"));
}

void rules_and_notes_in_a_developer_build() {
  MicShell s(core::bundle::kDeveloperId);
  EXPECT_TRUE(s.expect("get_failure_sound", {}, "true"));
  EXPECT_TRUE(s.expect("set_failure_sound", {{"value", false}}, "null"));
  EXPECT_TRUE(s.expect("get_failure_sound", {}, "false") && s.logged("settings: failure sound off"));
  EXPECT_TRUE(s.expect("get_connecting_signal", {}, R"("glyph")"));
  // Signal names are matched by exact case, so the upper-case spelling of a valid name is refused.
  EXPECT_TRUE(s.expect("set_connecting_signal", {{"value", "DIM_BARS"}}, R"(error: unknown connecting signal "DIM_BARS")"));
  EXPECT_TRUE(s.expect("set_connecting_signal", {{"value", "dim_bars"}}, "null"));
  EXPECT_TRUE(s.expect("get_connecting_signal", {}, R"("dim_bars")") && s.logged("settings: connecting signal dim_bars"));
  // Dismissing twice is no error, and each call writes its own log line, hence the count of 2
  // below.
  EXPECT_TRUE(s.expect("dismiss_bluetooth_note", {}, "null") && s.expect("dismiss_bluetooth_note", {}, "null"));
  EXPECT_TRUE(s.logged("mic rule: Bluetooth note read", 2) && core::secrets::load().audio.bluetooth_note_read);
  EXPECT_TRUE(s.expect("dismiss_continuity_note", {}, "null") && s.logged("mic rule: Continuity note read"));
  // The command takes the short kind "bluetooth"; the longer name belongs to the cue it sends and
  // is refused as an argument.
  EXPECT_TRUE(s.expect("dev_show_mic_note", {{"kind", "mic_bluetooth_note"}},
                       R"(error: unknown microphone note "mic_bluetooth_note")"));
  EXPECT_TRUE(s.expect("dev_show_mic_note", {{"kind", "bluetooth"}}, "null"));
  // The lid closes between the two notes: the first cue is expected to name "Laptop Mic", the
  // second to carry a null device name.
  static_cast<platform::sim::SimSystemFacts&>(*s.platform->system_facts).set({.lid_closed = true});
  EXPECT_TRUE(s.expect("dev_show_mic_note", {{"kind", "continuity"}}, "null"));
  // Lets the events sent so far reach the front end before they are read.
  s.shell.settle();
  std::vector<std::string> cues;
  for (const auto& e : s.shell.front.events_named("hud", "capture_cue")) cues.push_back(e.payload);
  const std::vector<std::string> want = {
      R"({"kind":"mic_bluetooth_note","device_name":"Laptop Mic","captured":false,"preferred":null})",
      R"({"kind":"mic_continuity_note","device_name":null,"captured":false,"preferred":null})"};
  // Three calls give two cues: the refused kind sends none, and the order of sending is kept.
  EXPECT_EQ(cues, want);
}

void developer_switches_in_a_production_build() {
  MicShell s(core::bundle::kProductionId);
  // Written straight to the store, since the command refuses in this build. The next line shows
  // that a stored DimBars is still reported as "glyph".
  EXPECT_TRUE(core::secrets::set_connecting_signal(core::secrets::ConnectingSignal::DimBars).has_value());
  EXPECT_TRUE(s.expect("get_connecting_signal", {}, R"("glyph")"));
  // Even the value already in effect is refused, so the refusal depends on the build and not on
  // the value.
  EXPECT_TRUE(s.expect("set_connecting_signal", {{"value", "glyph"}},
                       "error: The connecting signal switch is only available in Brindor Dev."));
  EXPECT_TRUE(s.expect("dev_show_mic_note", {{"kind", "bluetooth"}},
                       "error: Showing a microphone note is only available in Brindor Dev."));
  // Dismissing a note is open to every user, so it works in this build too.
  EXPECT_TRUE(s.expect("dismiss_continuity_note", {}, "null"));
}

void input_level_rows() {
  MicShell s(core::bundle::kDeveloperId);
  EXPECT_TRUE(s.expect("get_mic_volume", {}, R"({"device":"Laptop Mic","settable":true,"level":0.5,"auto":false})"));
  // The level is a float widened to a double: 0.8f prints as 0.800000011920929, while 0.5 and 0.25
  // are exact in both.
  EXPECT_TRUE(s.expect("get_mic_volume", {{"device", "Headset"}},
                       R"({"device":"Headset","settable":false,"level":0.800000011920929,"auto":false})"));
  EXPECT_TRUE(s.expect("set_mic_volume", {{"level", 0.3}, {"device", "Headset"}},
                       "error: this microphone's level cannot be set"));
  EXPECT_TRUE(s.expect("set_mic_volume", {{"level", 0.25}}, R"({"device":"Laptop Mic","settable":true,"level":0.25,"auto":false})"));
  // Without "release" the level is applied to the device but not stored.
  EXPECT_TRUE(!core::secrets::load().audio.mic_volume_manual.has_value());
  // 1.7 is clamped to 1.0, and with "release" the clamped value is the one stored.
  EXPECT_TRUE(s.expect("set_mic_volume", {{"level", 1.7}, {"release", true}},
                       R"({"device":"Laptop Mic","settable":true,"level":1.0,"auto":false})"));
  EXPECT_TRUE(core::secrets::load().audio.mic_volume_manual == std::optional<float>(1.0f));
  // Switching automatic level on is stored and leaves the current level at 1.0.
  EXPECT_TRUE(s.expect("set_mic_auto_volume", {{"on", true}}, R"({"device":"Laptop Mic","settable":true,"level":1.0,"auto":true})"));
  EXPECT_TRUE(core::secrets::load().audio.mic_volume_auto);
}

void test_and_permission_rows() {
  MicShell s(core::bundle::kDeveloperId);
  // With no test running, stop and cancel do nothing and still answer null.
  EXPECT_TRUE(s.expect("mic_test_stop", {}, "null") && s.expect("mic_test_cancel", {}, "null"));
  // The call answers only when the take ends, so it waits on its own thread while this one cancels
  // it.
  auto answer = std::async(std::launch::async, [&] { return s.call("mic_test_record"); });
  // Cancelling before the take has started would find nothing to cancel, as above.
  EXPECT_TRUE(eventually([&] { return s.log->contains("mic test: take 1 started"); }));
  EXPECT_TRUE(s.expect("mic_test_cancel", {}, "null"));
  const auto cancelled = answer.get();
  EXPECT_EQ(cancelled, R"(error: {"kind":"cancelled"})") << "mic_test_record";
  auto& permission = static_cast<platform::sim::SimMicPermission&>(*s.platform->mic_permission);
  EXPECT_TRUE(s.expect("microphone_authorization_status", {}, R"("authorized")"));
  // A status the command has no name for is reported as "unknown" instead of failing.
  permission.set_status(7);
  EXPECT_TRUE(s.expect("microphone_authorization_status", {}, R"("unknown")"));
  EXPECT_TRUE(s.expect("request_microphone_access", {}, "true") && s.tray_refreshes == 1);
  // The first scripted answer, false, arrives from another thread. The tray is refreshed after a
  // refusal as well, so the count goes from 1 to 2.
  permission.set_script({.answers = {false, true}, .on_other_thread = true});
  EXPECT_TRUE(s.expect("request_microphone_access", {}, "false") && s.tray_refreshes == 2);
}

TEST(MicrophoneCommands, InputLevelRows) {
  input_level_rows();
}

TEST(MicrophoneCommands, TestAndPermissionRows) {
  test_and_permission_rows();
}

TEST(MicrophoneCommands, DeviceChoiceRoundTrip) {
  device_choice_round_trip();
}

TEST(MicrophoneCommands, RulesAndNotesInADeveloperBuild) {
  rules_and_notes_in_a_developer_build();
}

TEST(MicrophoneCommands, DeveloperSwitchesInAProductionBuild) {
  developer_switches_in_a_production_build();
}

}  // namespace
}  // namespace brindor::app::commands
