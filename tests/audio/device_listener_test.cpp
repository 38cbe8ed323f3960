/*
 * Tests DeviceListener, which collects device change notices from the host and handles them in
 * rounds on its own thread. In a round it traces the collected notice bits, emits a change and
 * refreshes the tray menu, or only marks that refresh as owed during a meeting. The simulated host
 * raises the notices, and the fixture's hooks record what each round did.
 */
#include "audio/device_listener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "util/log.h"

namespace brindor::audio {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;
using platform::DeviceChange;

// Emits that the test can hold, to keep the listener busy.
struct HeldEmits {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  int emitted = 0;
  // Counts before it waits, so wait_emitted() can tell that the listener is inside the call while
  // it is still held there.
  void emit() {
    std::unique_lock lock(mu);
    ++emitted;
    cv.notify_all();
    cv.wait(lock, [&] { return !held; });
  }
  void hold(bool h) {
    std::lock_guard lock(mu);
    held = h;
    cv.notify_all();
  }
  bool wait_emitted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return emitted >= n; });
  }
};

class DeviceListenerTest : public ::testing::Test {
 protected:
  // The log sink is installed for the whole process, so the destructor removes it again before the
  // next test.
  DeviceListenerTest() : log(std::make_shared<util::log::CaptureSink>()) { util::log::install({log}); }
  ~DeviceListenerTest() override { util::log::install({}); }
  DeviceListenerHooks hooks() {
    DeviceListenerHooks h;
    h.emit_changed = [this] { emits.emit(); };
    h.trace_notices = [this](uint32_t bits) {
      // The hooks run on the listener's thread while the test reads the results, hence the lock
      // here and the atomics below.
      std::lock_guard lock(mu);
      traced.push_back(bits);
    };
    h.meeting_running = [this] { return meeting.load(); };
    h.owe_tray_refresh = [this] { ++owed; };
    h.refresh_tray_menu = [this] { ++refreshed; };
    return h;
  }
  std::vector<uint32_t> traced_bits() {
    std::lock_guard lock(mu);
    return traced;
  }

  std::shared_ptr<util::log::CaptureSink> log;
  platform::sim::SimAudioHost host;
  HeldEmits emits;
  std::mutex mu;
  std::vector<uint32_t> traced;
  std::atomic<bool> meeting{false};
  std::atomic<int> owed{0}, refreshed{0};
};

TEST_F(DeviceListenerTest, ABurstOfTenNoticesWhileBusyIsHandledOnce) {
  DeviceListener listener(host, hooks());
  listener.start();
  EXPECT_TRUE(log->contains("device listener: registered for 3 PulseAudio properties"));
  emits.hold(true);
  // Parks the listener's thread inside emit(), so that everything after it has to pile up.
  host.notify(DeviceChange::DeviceList);
  ASSERT_TRUE(emits.wait_emitted(1));
  // The thread is busy with the first notice: ten more arrive.
  for (int i = 0; i < 5; ++i) host.add_input({.id = static_cast<platform::AudioDeviceId>(10 + i), .name = "Mic"});
  // Adding inputs and changing the default each raise a notice of their own, with bit 1 for the
  // list and bit 2 for the default.
  for (int i = 0; i < 5; ++i) host.set_default_input(static_cast<platform::AudioDeviceId>(10 + i));
  emits.hold(false);
  ASSERT_TRUE(eventually([&] { return listener.rounds() >= 2; }));
  // One marker notice after the burst: any extra round for the burst would show before it.
  host.notify(DeviceChange::Other);
  ASSERT_TRUE(eventually([&] { return listener.rounds() >= 3; }));
  // The first notice gives 1, the ten merged ones give 1 | 2 = 3, and the marker gives 8. A burst
  // split over two rounds would add an entry.
  EXPECT_EQ(traced_bits(), (std::vector<uint32_t>{1, 1 | 2, 8}));
  EXPECT_EQ(emits.emitted, 3);
  EXPECT_EQ(refreshed, 3);
}

TEST_F(DeviceListenerTest, AServiceRestartRegistersAgain) {
  DeviceListener listener(host, hooks());
  listener.start();
  host.notify(DeviceChange::ServiceRestart);
  ASSERT_TRUE(eventually([&] { return listener.rounds() == 1; }));
  EXPECT_TRUE(log->contains("device listener: re-registered 3 PulseAudio properties after sound server restart"));
  // Still one listener: registering again replaces the old registration, so a change is not heard
  // twice.
  EXPECT_EQ(host.listener_count(), 1u);
  EXPECT_EQ(traced_bits(), (std::vector<uint32_t>{4}));
  // The new registration hears the next change.
  host.notify(DeviceChange::DeviceList);
  ASSERT_TRUE(eventually([&] { return listener.rounds() == 2; }));
}

TEST_F(DeviceListenerTest, DuringAMeetingTheTrayRefreshIsOwed) {
  DeviceListener listener(host, hooks());
  listener.start();
  // Set before the notice, because the round looks at it when deciding between refreshing and
  // owing.
  meeting = true;
  host.notify(DeviceChange::DeviceList);
  ASSERT_TRUE(eventually([&] { return listener.rounds() == 1; }));
  EXPECT_EQ(owed, 1);
  EXPECT_EQ(refreshed, 0);
}

TEST_F(DeviceListenerTest, NoRegistrationMeansNoThreadAndASecondStartOnlyLogs) {
  // The host refuses registration, so start() leaves no thread behind and the notice below causes
  // no round.
  host.refuse_listeners(true);
  {
    DeviceListener listener(host, hooks());
    listener.start();
    EXPECT_TRUE(log->contains("device listener: no registrations; panel refresh falls back to activation"));
    host.notify(DeviceChange::DeviceList);
    EXPECT_EQ(listener.rounds(), 0u);
  }
  host.refuse_listeners(false);
  DeviceListener listener(host, hooks());
  listener.start();
  // The repeated start must leave the first registration alone, which the count of one confirms.
  listener.start();
  EXPECT_TRUE(log->contains("device listener: already installed; second registration skipped"));
  EXPECT_EQ(host.listener_count(), 1u);
}

TEST_F(DeviceListenerTest, TheListenerUnregistersWhenItEnds) {
  {
    // The inner scope ends the listener while the host lives on, so the count can be read
    // afterwards.
    DeviceListener listener(host, hooks());
    listener.start();
    EXPECT_EQ(host.listener_count(), 1u);
  }
  EXPECT_EQ(host.listener_count(), 0u);
  host.notify(DeviceChange::DeviceList);  // nobody listens: nothing happens
}

}  // namespace
}  // namespace brindor::audio
