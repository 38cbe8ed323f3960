/*
 * Checks the input-level control twice: first the automatic control alone, fed block levels and
 * time stamps by hand, then the whole service around a simulated device layer. The parameterised
 * table drives AutoControl with no real clock, so each expected scalar follows from the levels and
 * gaps listed in its row. The service tests share a fixture that installs a keychain and a log
 * sink globally for the length of one test, and they judge the service by its answers, its saved
 * settings, its log lines and the writes the device saw. Events come back through a callback that
 * can run on another thread, so they are collected under a mutex.
 */
#include "audio/mic_volume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <variant>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "platform/sim/sim_keychain.h"
#include "platform/sim/sim_mic_volume.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::audio::mic_volume {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimMicVolume;

constexpr std::string_view kMic = "Desk Mic";

// Turns dBFS into linear amplitude, since the control is fed amplitudes: -20 dB gives 0.1 and 0 dB
// gives 1.0.
float linear(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// ---- the automatic control, stepped by hand ----

struct Burst {
  double db;   // the block RMS in dBFS; -inf for a silent block
  int count;   // blocks, 100 ms apart
  std::chrono::milliseconds gap_before{100};
};

// One row of the table. The last two fields default to true, so only the rows about automatic mode
// being off or an unsettable device spell them out.
struct AutoCase {
  const char* name;
  float start;
  std::optional<float> floor_db;  // the device's decibel law; nothing: no translation
  std::vector<Burst> bursts;
  float expected;
  bool auto_on = true;
  bool settable = true;
};

class AutoControlTable : public ::testing::TestWithParam<AutoCase> {};

// Replays a row's bursts as a stream of timed blocks and compares the scalar the device ends up
// with. The block levels are scripted and do not react to a lowered scalar, which is why a row
// that stays at -10 dBFS can ask for a second step down.
TEST_P(AutoControlTable, SteersTheScalarAsTheLevelsDemand) {
  const auto& c = GetParam();
  SimMicVolume hal;
  hal.add_device(std::string(kMic), {.scalar = c.start, .settable = c.settable, .floor_db = c.floor_db});
  std::atomic<bool> on{c.auto_on};
  int emitted = 0;
  AutoControl control(hal, [](const auto&) { return std::optional<std::string>(kMic); }, on,
                      [&](const MicVolume& v) {
                        // Only counted here; the total is compared with the device's writes below,
                        // so a change without an event, or an event without a change, fails the
                        // row.
                        ++emitted;
                        EXPECT_EQ(v.device, std::optional<std::string>(kMic));
                        EXPECT_TRUE(v.auto_on);
                      });
  util::Instant t{};
  bool first = true;
  for (const auto& burst : c.bursts) {
    for (int i = 0; i < burst.count; ++i) {
      // The very first block falls at time zero, the first block of a later burst comes after that
      // burst's own gap, and the rest follow 100 ms apart. With bursts {-19, 4} and {-30, 4,
      // 1500ms} the times are 0, 100, 200, 300, 1800, 1900, 2000 and 2100 ms.
      t += (i == 0 && !first) ? burst.gap_before : first ? 0ms : 100ms;
      first = false;
      control.on_value(std::isfinite(burst.db) ? linear(burst.db) : 0.0f, t);
    }
  }
  // The tolerance must stay below 0.005: the row about an unwritten raise would land near 0.5049
  // if the write happened, and 0.002 still tells that from 0.5.
  EXPECT_NEAR(*hal.level_of(kMic), c.expected, 0.002) << c.name;
  EXPECT_EQ(static_cast<size_t>(emitted), hal.writes().size());
  for (float written : hal.writes()) {
    // Checked on every write, not just the last one, so a brief excursion outside 0.1 to 1.0 fails
    // even if a later write corrects it.
    EXPECT_GE(written, 0.1f);
    EXPECT_LE(written, 1.0f);
  }
}

// The law dB = -40 * (1 - scalar): 0.5 is -20 dB, each 0.025 is one dB.
const double kRaise4 = 4.0 * (1.0 - std::exp(-0.3 / 6.0));
// The rows imply a target of -20 dBFS. Four blocks span 300 ms, which is enough for one step, and
// seven span 600 ms, enough for two. A 6 dB step is 0.15 on this law, so 0.5 goes to 0.35 and then
// 0.2. From 0.15 the same step would reach 0.0, so the lower bound of 0.1 takes over. The smoothed
// raise for 4 dB is 4 * (1 - exp(-0.05)), about 0.195 dB; under the -40 dB law that is 0.0049,
// just short of the 0.005 needed for a write.
INSTANTIATE_TEST_SUITE_P(
    Levels, AutoControlTable,
    ::testing::Values(
        AutoCase{"near the target: nothing", 0.5f, -40.0f, {{-21.5, 8}}, 0.5f},
        AutoCase{"10 dB too loud: 6 dB down at once", 0.5f, -40.0f, {{-10, 4}}, 0.35f},
        AutoCase{"still too loud: another 6 dB", 0.5f, -40.0f, {{-10, 7}}, 0.2f},
        AutoCase{"10 dB too quiet: 6 dB up", 0.5f, -40.0f, {{-30, 4}}, 0.65f},
        AutoCase{"4 dB too quiet: a smoothed raise", 0.5f, std::nullopt, {{-24, 4}},
                 0.5f * static_cast<float>(std::pow(10.0, kRaise4 / 20.0))},
        AutoCase{"a raise under 0.005 is not written", 0.5f, -40.0f, {{-24, 4}}, 0.5f},
        AutoCase{"a loud block stops raising", 0.5f, -40.0f, {{-19, 4}, {-30, 4}}, 0.5f},
        AutoCase{"a gap over a second starts afresh", 0.5f, -40.0f, {{-19, 4}, {-30, 4, 1500ms}}, 0.65f},
        AutoCase{"never below 0.1", 0.15f, -40.0f, {{-5, 4}}, 0.1f},
        AutoCase{"silence changes nothing", 0.5f, -40.0f, {{-INFINITY, 10}}, 0.5f},
        AutoCase{"automatic off", 0.5f, -40.0f, {{-10, 7}}, 0.5f, false},
        AutoCase{"a device that cannot be set", 0.5f, -40.0f, {{-10, 7}}, 0.5f, true, false}));

// Looks at the running measurement itself instead of its effect. After a 1500 ms pause the peak is
// back at minus infinity and the floor at plus infinity, the starting values of a maximum and a
// minimum. The block that ends the pause therefore has not been counted in either of them yet.
TEST(AutoControl, AGapStartsAFreshMeasurement) {
  SimMicVolume hal;
  hal.add_device(std::string(kMic), {});
  std::atomic<bool> on{true};
  AutoControl control(hal, [](const auto&) { return std::optional<std::string>(kMic); }, on, nullptr);
  util::Instant t{};
  for (int i = 0; i < 4; ++i) control.on_value(linear(-21), t += 100ms);
  EXPECT_NEAR(control.peak_db(), -21.0f, 0.01f);
  control.on_value(linear(-21), t += 1500ms);
  EXPECT_TRUE(std::isinf(control.peak_db()) && control.peak_db() < 0);
  EXPECT_TRUE(std::isinf(control.floor_db()) && control.floor_db() > 0);
}

// ---- the service ----

class MicVolumeService : public ::testing::Test {
 protected:
  // The keychain and the log sinks are process-wide, and the keychain is installed as a plain
  // pointer to a member. The destructor takes it out again before that member is destroyed, so the
  // next test does not inherit a dangling pointer.
  MicVolumeService() : log(std::make_shared<util::log::CaptureSink>()) {
    core::secrets::install_keychain(&keychain);
    util::log::install({log});
    util::log::set_max_level(util::log::Level::Debug);
    hal.add_device(std::string(kMic), {.scalar = 0.5f});
    hal.add_device("Fixed Mic", {.scalar = 0.7f, .settable = false});
  }
  ~MicVolumeService() override {
    util::log::set_max_level(util::log::Level::Info);
    util::log::install({});
    core::secrets::install_keychain(nullptr);
  }
  // Builds a service whose device lookup is scripted: a requested name resolves to itself, "Gone"
  // resolves to nothing, and no request means whatever current holds at that moment. The callbacks
  // capture the fixture, so the service must be destroyed before it; a local in the test body
  // satisfies that.
  std::unique_ptr<Service> service(bool auto_on = false) {
    return std::make_unique<Service>(
        hal, auto_on,
        [this](const std::optional<std::string>& requested) -> std::optional<std::string> {
          if (requested) return *requested == "Gone" ? std::nullopt : requested;
          return current;
        },
        [this](const MicVolume& v) {
          // The lock pairs with the wait in the test that watches for outside changes, since this
          // callback may run on a different thread from the one reading events.
          std::lock_guard lock(mu);
          events.push_back(v);
          changed.notify_all();
        });
  }

  testing::TempHome home;
  platform::sim::SimKeychain keychain;
  std::shared_ptr<util::log::CaptureSink> log;
  SimMicVolume hal;
  std::optional<std::string> current{std::string(kMic)};
  std::mutex mu;
  std::condition_variable changed;
  std::vector<MicVolume> events;
};

TEST_F(MicVolumeService, SliderErrorsAndClamping) {
  auto s = service();
  struct Case {
    double level;
    std::optional<std::string> device;
    // A float is the level expected on success; a string_view is the error text expected instead.
    std::variant<float, std::string_view> answer;
  };
  const Case cases[] = {
      {std::nan(""), std::nullopt, kNotANumber},
      {INFINITY, std::nullopt, kNotANumber},
      {1.7, std::nullopt, 1.0f},
      {-0.3, std::nullopt, 0.0f},
      {0.25, std::nullopt, 0.25f},
      {0.5, "Fixed Mic", kNotSettable},
      {0.5, "Gone", kNoInputDevice},
  };
  for (const auto& c : cases) {
    auto answer = s->set_volume(c.level, c.device, false);
    if (auto* text = std::get_if<std::string_view>(&c.answer)) {
      ASSERT_FALSE(answer.has_value()) << c.level;
      EXPECT_EQ(answer.error(), *text);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->level, std::get<float>(c.answer));
      EXPECT_EQ(answer->device, std::optional<std::string>(kMic));
    }
  }
}

// The last argument says whether the slider was let go. Moves with false reach the device and the
// log but leave the saved setting empty; only the release stores a level, and it stores the
// clamped one, so 1.4 is saved as 1.0.
TEST_F(MicVolumeService, OnlyALetGoSliderSavesTheManualLevel) {
  auto s = service();
  ASSERT_TRUE(s->set_volume(0.3, std::nullopt, false));
  ASSERT_TRUE(s->set_volume(0.4, std::nullopt, false));
  EXPECT_FALSE(core::secrets::load().audio.mic_volume_manual.has_value());
  // The default simulated device follows the same -40 dB law as the table: -40 * (1 - 0.40) is
  // -24.0 dB.
  EXPECT_TRUE(log->contains("mic volume: slider move 0.40 (-24.0 dB)"));
  auto released = s->set_volume(1.4, std::nullopt, true);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->level, 1.0f);
  EXPECT_EQ(core::secrets::load().audio.mic_volume_manual, std::optional<float>(1.0f));
  EXPECT_TRUE(log->contains("mic volume: slider set 1.00 (+0.0 dB)"));
}

TEST_F(MicVolumeService, TurningAutomaticOffRestoresTheManualLevel) {
  auto s = service();
  ASSERT_TRUE(s->set_volume(0.75, std::nullopt, true));
  auto on = s->set_auto(true, std::nullopt);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->auto_on);
  EXPECT_TRUE(core::secrets::load().audio.mic_volume_auto);
  // Moves the level away from the saved 0.75, so the restored value below cannot be a leftover
  // from the slider call.
  hal.change_level(kMic, 0.2f);
  auto off = s->set_auto(false, std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->level, std::optional<float>(0.75f));
  EXPECT_FALSE(off->auto_on);
  EXPECT_TRUE(log->contains("mic volume: automatic off, manual level 0.75 (-10.0 dB) restored"));
}

TEST_F(MicVolumeService, TurningOffWithNothingSavedOnlyLogs) {
  auto s = service(true);
  ASSERT_TRUE(s->set_auto(false, std::nullopt));
  EXPECT_EQ(hal.level_of(kMic), std::optional<float>(0.5f));
  EXPECT_TRUE(log->contains("mic volume: automatic off"));
  // The plain message is the beginning of the one that reports a restored level, so the check
  // above would pass for both; this line tells them apart.
  EXPECT_FALSE(log->contains("restored"));
}

// Automatic mode is on for the service, yet the fixed device reports it as off, because the answer
// combines the setting with whether the device can be set. An unresolved device gives the default
// value, with no name and no level.
TEST_F(MicVolumeService, AnUnsettableDeviceShowsNoAutomaticMode) {
  auto s = service(true);
  EXPECT_EQ(s->get("Fixed Mic"), (MicVolume{"Fixed Mic", false, 0.7f, false}));
  EXPECT_EQ(s->get(std::nullopt), (MicVolume{std::string(kMic), true, 0.5f, true}));
  EXPECT_EQ(s->get("Gone"), (MicVolume{}));
}

TEST_F(MicVolumeService, LevelNotes) {
  auto s = service();
  EXPECT_EQ(s->level_note(), "input level 0.50 (-20.0 dB), automatic off");
  current = "Fixed Mic";
  EXPECT_EQ(s->level_note(), "input level not settable");
  current.reset();
  EXPECT_EQ(s->level_note(), "input level unknown");
}

TEST_F(MicVolumeService, AChangeMadeElsewhereReachesThePagesWithTheLevelOfThatMoment) {
  auto s = service();
  s->start();
  (void)s->get(std::nullopt);  // watches the device
  hal.change_level(kMic, 0.9f);
  std::unique_lock lock(mu);
  // The predicate is tested before sleeping, so an event that arrived before the lock was taken is
  // not missed. The 10 s only bound a failing run.
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !events.empty(); }));
  EXPECT_EQ(events.back(), (MicVolume{std::string(kMic), true, 0.9f, false}));
}

TEST_F(MicVolumeService, AutomaticOffDropsLevelsAndASecondStartStartsNothing) {
  auto s = service();
  s->start();
  // At -5 dBFS an active control would turn the level down, as the table shows, so an empty write
  // list means the levels had no effect.
  for (int i = 0; i < 100; ++i) s->offer(linear(-5));
  s->start();
  EXPECT_TRUE(log->contains("mic volume: already installed"));
  EXPECT_TRUE(hal.writes().empty());
}

TEST(MicVolumeJson, KeysInOrderWithNulls) {
  EXPECT_EQ(MicVolume{}.to_json().dump(), R"({"device":null,"settable":false,"level":null,"auto":false})");
  EXPECT_EQ((MicVolume{"A", true, 0.5f, true}.to_json().dump()), R"({"device":"A","settable":true,"level":0.5,"auto":true})");
}

}  // namespace
}  // namespace brindor::audio::mic_volume
