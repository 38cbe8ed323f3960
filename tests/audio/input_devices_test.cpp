/*
 * Tests how microphones are listed, chosen, previewed and saved, over a simulated host and
 * keychain. A test adds devices to the host, then calls either the direct functions, which ask the
 * host at once, or InputListing, which puts a deadline on each answer and falls back on a
 * remembered one. Saving goes through set_audio_input or the one-time seed, and both must leave
 * the stored settings and the controller's preferred device equal. Names identify devices in
 * settings and requests while ids identify them on the host, so duplicate and missing names get
 * much of the attention.
 */
#include "audio/input_devices.h"

#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_keychain.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::audio {
namespace {

using namespace std::chrono_literals;
using audio::mic_rule::Transport;
using platform::sim::SimInputDevice;

// kTwin is a second device that tests add under the name "USB Mic", to show which of two equal
// names is used.
constexpr platform::AudioDeviceId kBuiltIn = 1, kHeadset = 2, kUsb = 3, kTwin = 4;

SimInputDevice device(platform::AudioDeviceId id, std::string name, uint32_t transport) {
  return {.id = id, .name = std::move(name), .transport = transport};
}

// Gives each test its own home, keychain, log and host. The keychain and log sink are installed
// globally by pointer, so the destructor body uninstalls them before the members they refer to are
// destroyed.
class InputDevicesTest : public ::testing::Test {
 protected:
  InputDevicesTest() : log(std::make_shared<util::log::CaptureSink>()) {
    core::secrets::install_keychain(&keychain);
    util::log::install({log});
  }
  ~InputDevicesTest() override {
    util::log::install({});
    core::secrets::install_keychain(nullptr);
  }
  // A laptop with its microphone, a headset that is the default, and a USB microphone.
  void laptop_with_headset() {
    host.add_input(device(kBuiltIn, "MacBook Microphone", platform::kTransportBuiltIn));
    host.add_input(device(kHeadset, "Headset", platform::kTransportBluetooth));
    host.add_input(device(kUsb, "USB Mic", platform::kTransportUsb));
    host.set_default_input(kHeadset);
  }
  void finish_setup() { ASSERT_TRUE(core::secrets::complete_onboarding().has_value()); }
  // An empty saved leaves the default saved_name of the options in place instead of replacing it
  // with an empty function.
  InputListing listing(std::chrono::milliseconds deadline = 2s, std::function<std::string()> saved = {}) {
    InputListing::Options options{.deadline = deadline};
    if (saved) options.saved_name = std::move(saved);
    return InputListing(host, runtime, options);
  }

  testing::TempHome home;
  platform::sim::SimKeychain keychain;
  std::shared_ptr<util::log::CaptureSink> log;
  platform::sim::SimAudioHost host;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 4});
};

// Five devices give three rows: the twin merges into the first "USB Mic" and the nameless one is
// left out. The merged row keeps the first device's place but shows the twin's built-in transport.
TEST_F(InputDevicesTest, ListingKeepsTheFirstDeviceOfEachNameInOrder) {
  laptop_with_headset();
  // A second device of a name already listed, and one whose name cannot be read.
  host.add_input(device(kTwin, "USB Mic", platform::kTransportBuiltIn));
  host.add_input({.id = 5, .name = std::nullopt});
  const std::vector<AudioInputInfo> expected = {{"MacBook Microphone", false, Transport::BuiltIn},
                                                {"Headset", true, Transport::Bluetooth},
                                                {"USB Mic", false, Transport::BuiltIn}};
  // The transport table keeps the later device of a name; the list the first device.
  EXPECT_EQ(list_input_devices(host), expected);
  EXPECT_EQ(to_json(list_input_devices(host)).dump(),
            R"([{"name":"MacBook Microphone","is_default":false,"transport":"built_in"},)"
            R"({"name":"Headset","is_default":true,"transport":"bluetooth"},)"
            R"({"name":"USB Mic","is_default":false,"transport":"built_in"}])");
}

TEST_F(InputDevicesTest, ASavedChoiceOfADuplicateNameOpensTheFirstDevice) {
  laptop_with_headset();
  host.add_input(device(kTwin, "USB Mic", platform::kTransportUsb));
  finish_setup();
  auto chosen = pick_device(host, "USB Mic");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, kUsb);
  EXPECT_EQ(chosen->resolution.pick, audio::mic_rule::Pick::Saved);
}

// Settings are passed in, so each row sets the setup state itself. Before setup an empty request
// means the built-in microphone, afterwards the default. A name that matches nothing, even by case
// alone, records on the default and sets fell_back.
TEST_F(InputDevicesTest, TheChoiceRuleOverSettingsAndRequests) {
  struct Case {
    const char* what;
    bool setup_done;
    std::string requested;
    std::optional<platform::AudioDeviceId> id;
    bool fell_back;
  };
  const Case cases[] = {
      {"a fresh installation records from the built-in microphone", false, "", kBuiltIn, false},
      {"a fresh installation honours a request", false, "USB Mic", kUsb, false},
      {"after setup an empty choice follows the default", true, "", kHeadset, false},
      {"a missing saved device falls back to the default", true, "Gone Mic", kHeadset, true},
      {"the match is exact", true, "usb mic", kHeadset, true},
  };
  laptop_with_headset();
  for (const auto& c : cases) {
    core::secrets::Secrets settings;
    settings.onboarding.completed = c.setup_done;
    auto chosen = pick_device(host, c.requested, settings);
    ASSERT_EQ(chosen.has_value(), c.id.has_value()) << c.what;
    EXPECT_EQ(chosen->id, *c.id) << c.what;
    EXPECT_EQ(chosen->resolution.fell_back, c.fell_back) << c.what;
  }
  EXPECT_TRUE(log->contains("audio: preferred device 'Gone Mic' not found; recording on \"Headset\""));
}

// Without a built-in microphone a fresh installation uses the default. No named device was missed,
// so this is not reported as a fallback.
TEST_F(InputDevicesTest, TheFirstRunRuleNeedsABuiltInMicrophone) {
  host.add_input(device(kHeadset, "Headset", platform::kTransportBluetooth));
  host.set_default_input(kHeadset);
  auto chosen = pick_device(host, "", core::secrets::Secrets{});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, kHeadset);
  EXPECT_FALSE(chosen->resolution.fell_back);
}

// The second field holds the requested name only when another device answers for it. Once the
// default is cleared the result is NoMicrophone, although three microphones are still attached:
// the preview does not pick one by itself.
TEST_F(InputDevicesTest, PreviewNamesTheFallback) {
  laptop_with_headset();
  finish_setup();
  EXPECT_EQ(resolve_input_preview(host, "Gone Mic"), (ResolvedInput{"Headset", "Gone Mic"}));
  EXPECT_EQ(to_json(*resolve_input_preview(host, "")).dump(), R"({"name":"Headset","fallback_from":null})");
  host.set_default_input(std::nullopt);
  auto none = resolve_input_preview(host, "Gone Mic");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, core::error::ClientError::Kind::NoMicrophone);
}

// The stalled call after the USB microphone is removed still returns all three devices, since the
// last listing that finished is repeated unchanged. The next one that finishes replaces it and
// shows two.
TEST_F(InputDevicesTest, AStalledListingAnswersTheLastListing) {
  laptop_with_headset();
  auto pages = listing(200ms);
  // Nothing finished in time yet: an empty list.
  host.stall_listings(true);
  EXPECT_TRUE(pages.list_audio_inputs().empty());
  host.stall_listings(false);
  const auto fresh = pages.list_audio_inputs();
  ASSERT_EQ(fresh.size(), 3u);
  host.remove_input(kUsb);
  host.stall_listings(true);
  EXPECT_EQ(pages.list_audio_inputs(), fresh);
  host.stall_listings(false);
  EXPECT_EQ(pages.list_audio_inputs().size(), 2u);
  EXPECT_TRUE(log->contains("audio: a microphone listing missed its 200 ms deadline; the last answer stands"));
}

// Answers are remembered per requested name. While stalled, "USB Mic" repeats its earlier answer,
// but "Headset" was not asked before and gives listing_deadline even though it is attached. A
// listing that finishes without a usable device reports its own error.
TEST_F(InputDevicesTest, AStalledResolveAnswersTheStoredAnswerForItsKey) {
  laptop_with_headset();
  finish_setup();
  auto pages = listing(200ms);
  ASSERT_EQ(pages.resolve_input_device("USB Mic"), (ResolvedInput{"USB Mic", std::nullopt}));
  host.stall_listings(true);
  EXPECT_EQ(pages.resolve_input_device("USB Mic"), (ResolvedInput{"USB Mic", std::nullopt}));
  EXPECT_EQ(pages.resolve_input_device("Headset"), std::unexpected(std::string("listing_deadline")));
  host.stall_listings(false);
  host.set_default_input(std::nullopt);
  EXPECT_EQ(pages.resolve_input_device("Gone"), std::unexpected(std::string("no microphone available")));
}

TEST_F(InputDevicesTest, TheAuditBuildListsNothingAndTouchesNoDevice) {
  laptop_with_headset();
  InputListing pages(host, runtime, {.audit = true});
  // Counted after construction, so the check covers the list call alone.
  const auto before = host.listings();
  EXPECT_TRUE(pages.list_audio_inputs().empty());
  EXPECT_EQ(host.listings(), before);
}

// Names a page sends are not kept unless the settings or the devices know them.
TEST_F(InputDevicesTest, RememberedResolutionsStayBoundedByKnownNames) {
  // A key is kept if it is empty, the saved name or the name of an attached device. The 50 page
  // names resolve to the default but are not kept; "Desk Mic" stays because it is saved, though no
  // such device exists. The lambda reads saved by reference, so the later change takes effect at
  // the next resolve.
  laptop_with_headset();
  finish_setup();
  std::string saved = "Desk Mic";
  auto pages = listing(2s, [&] { return saved; });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pages.resolve_input_device("page name " + std::to_string(i)));
  ASSERT_TRUE(pages.resolve_input_device(""));
  ASSERT_TRUE(pages.resolve_input_device("Desk Mic"));
  ASSERT_TRUE(pages.resolve_input_device("USB Mic"));
  EXPECT_EQ(pages.remembered_keys(), (std::vector<std::string>{"", "Desk Mic", "USB Mic"}));
  // The device went and the choice changed: both pairs go at the next answer.
  host.remove_input(kUsb);
  saved = "";
  ASSERT_TRUE(pages.resolve_input_device(""));
  EXPECT_EQ(pages.remembered_keys(), (std::vector<std::string>{""}));
}

// An empty input_device is a valid choice, so it cannot show whether seeding has happened;
// builtin_pick_seeded records that separately. The two refreshes come from the first seed and from
// set_audio_input, and the second seed attempt adds none.
TEST_F(InputDevicesTest, TheBuiltInSeedHappensOnceAndNeverAgain) {
  laptop_with_headset();
  auto controller = AudioController::spawn(host);
  int refreshes = 0;
  auto refresh = [&] { ++refreshes; };
  EXPECT_EQ(seed_builtin_pick_once(host, *controller, refresh), std::optional<std::string>("MacBook Microphone"));
  EXPECT_EQ(core::secrets::load().audio.input_device, "MacBook Microphone");
  EXPECT_TRUE(core::secrets::load().audio.builtin_pick_seeded);
  EXPECT_EQ(controller->preferred_device(), "MacBook Microphone");
  EXPECT_TRUE(log->contains("mic rule: pick seeded with the built-in mic \"MacBook Microphone\""));
  // The user then follows the default; a later launch does not pick again.
  ASSERT_TRUE(set_audio_input("", *controller, refresh));
  EXPECT_EQ(seed_builtin_pick_once(host, *controller, refresh), std::nullopt);
  EXPECT_EQ(core::secrets::load().audio.input_device, "");
  EXPECT_EQ(controller->preferred_device(), "");
  EXPECT_EQ(refreshes, 2);
}

// An existing choice must not be overwritten by the seed, even on its first call.
TEST_F(InputDevicesTest, AChoiceMadeFirstLeavesNothingToSeed) {
  laptop_with_headset();
  auto controller = AudioController::spawn(host);
  ASSERT_TRUE(set_audio_input("USB Mic", *controller, {}));
  EXPECT_EQ(seed_builtin_pick_once(host, *controller, {}), std::nullopt);
  EXPECT_EQ(core::secrets::load().audio.input_device, "USB Mic");
}

// The second call saves the value already stored, yet must still reach the controller: stopping
// early because the setting is unchanged would leave "Headset" in use.
TEST_F(InputDevicesTest, SetAudioInputTrimsAndResyncsADriftedController) {
  laptop_with_headset();
  auto controller = AudioController::spawn(host);
  ASSERT_TRUE(set_audio_input("  USB Mic \t", *controller, {}));
  EXPECT_EQ(core::secrets::load().audio.input_device, "USB Mic");
  EXPECT_EQ(controller->preferred_device(), "USB Mic");
  controller->set_preferred_device("Headset");
  ASSERT_TRUE(set_audio_input("USB Mic", *controller, {}));
  EXPECT_EQ(controller->preferred_device(), "USB Mic");
  EXPECT_TRUE(log->contains(
      "set_audio_input: controller held \"Headset\" while the saved value is \"USB Mic\"; resynced"));
}

// Exclusion goes by id. Of four inputs the headset and the aggregate drop out, and no remaining
// device takes over the default mark.
TEST_F(InputDevicesTest, MeetingsInputsLeaveOutTheExcludedAndTheOwnAggregate) {
  laptop_with_headset();
  host.add_input(device(7, "Brindor Recording", platform::kTransportAggregate));
  auto inputs = meetings_inputs(host, {kHeadset});
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].name, "MacBook Microphone");
  EXPECT_EQ(inputs[1].name, "USB Mic");
  // The excluded default counts as no default.
  EXPECT_FALSE(inputs[0].is_default || inputs[1].is_default);
  EXPECT_TRUE(meetings_inputs(host, {})[1].is_default);
}

// An unknown lid state (nullopt) is treated as open. With the built-in microphone gone there is no
// suggestion, and no other device is offered in its place.
TEST_F(InputDevicesTest, ANoteSuggestsTheBuiltInMicrophoneUnlessTheLidIsClosed) {
  laptop_with_headset();
  EXPECT_EQ(note_suggestion(host, std::nullopt), std::optional<std::string>("MacBook Microphone"));
  EXPECT_EQ(note_suggestion(host, false), std::optional<std::string>("MacBook Microphone"));
  EXPECT_EQ(note_suggestion(host, true), std::nullopt);
  host.remove_input(kBuiltIn);
  EXPECT_EQ(note_suggestion(host, false), std::nullopt);
}

}  // namespace
}  // namespace brindor::audio
