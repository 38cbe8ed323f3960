// The keeper thread over fake devices: trial opens that must be heard before
// they are swapped in, the start that waits for its microphone, lookups
// spaced apart, stuck devices, the watch and confirm windows on a stepped
// clock, and the end that waits for late opens.
#include <gtest/gtest.h>

#include "keeper_fixture.h"

namespace brindor::recordings::testing {
namespace {

using keeper::In;
using keeper::Lost;

// 2^64 - 2, the open number that the first trial carries in the expected lines below, far away
// from the microphone's 1.
constexpr uint64_t N0 = 18446744073709551614ull;
constexpr uint64_t N1 = 18446744073709551613ull;
constexpr uint64_t MIC = 1;
constexpr uint64_t kSecond = 1'000'000'000;

const model::InputRow kBuds{"AirPods Pro", 11, true, model::InputTransport::Bluetooth};
const model::InputRow kBuiltIn{"Built-in Audio Analog Stereo", 12, false, model::InputTransport::BuiltIn};
const model::InputRow kUsb{"USB PnP Sound Device", 13, false, model::InputTransport::Other};

model::InputRow as_default(model::InputRow row, bool is_default) {
  row.is_default = is_default;
  return row;
}

class KeeperLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { host = std::make_shared<KeeperHost>(devices); }
  // The order matters. Held trials and lookups are let go first, because the keeper ends only
  // after a late trial has answered and would otherwise never be joined. A test that has already
  // joined the thread resets it, and then no End is posted.
  void TearDown() override {
    host->release_trials();
    // A permit lets a single lookup through, so several are given to cover the lookups a test left
    // held.
    for (int i = 0; i < 8; ++i) host->release_lookup();
    if (thread) {
      host->post(In{keeper::End{}});
      thread->join();
    }
    host->join_trials();
    // A lookup may still be inside list_inputs, which reads devices, so the fixture stays alive
    // until it has returned.
    EXPECT_TRUE(eventually([&] { return host->lookups_returned(); }));
  }

  void start() {
    thread = keeper::spawn_keeper(host, clock);
    ASSERT_TRUE(thread.has_value());
  }
  // The buds in use, listed as the microphone's first open lists them.
  void buds_in_use(std::vector<model::InputRow> rows = {kBuds, kBuiltIn}) {
    // The rows go to the devices, which answer later lookups and opens, and to the keeper as a
    // finished listing, so no lookup is needed to begin with.
    devices.set_inputs(rows, "");
    host->set_mic(kBuds.name, MIC);
    host->post(keeper::InputsFound{rows});
    host->post(In{keeper::MicInUse{kBuds.name, MIC}});
    settle();
  }
  // Everything posted so far was handled and the loop waits again.
  void settle() {
    // The marker is queued behind everything posted so far, and idle turns true again only after
    // an empty read with no deadline passed. So a settle after a clock step also waits for the
    // windows that the step ended.
    const uint64_t before = clock->markers();
    ASSERT_TRUE(host->post(SteppedClock::marker()));
    ASSERT_TRUE(eventually([&] { return clock->markers() > before && clock->idle(); }));
  }
  void feed_mic(std::vector<int16_t> pcm) { devices.feed(model::LiveStream::Input, devices.now_ns(), pcm); }

  // Declared first and so destroyed last: the clock and the host hold references to it.
  FakeDevices devices;
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>(devices);
  std::shared_ptr<KeeperHost> host;
  std::optional<util::JoinHandle> thread;
};

TEST_F(KeeperLoopTest, ALostBluetoothMicrophoneIsReplacedByTheBuiltInOneOnlyOnceTheTrialIsHeard) {
  start();
  buds_in_use();
  host->post(keeper::MicLost{MIC, Lost::Gone, true});
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  EXPECT_EQ(devices.last_request(model::LiveStream::Input).target, kBuiltIn);
  // Lets the loop take in the finished open, so that the checks after the zeros test the missing
  // sound and not a trial still under way.
  settle();

  feed_mic({0, 0, 0, 0});  // an open device that gives only zeros is not heard
  settle();
  EXPECT_EQ(host->count_of("swap"), 0u);
  EXPECT_EQ(host->count_of("cue"), 0u);

  feed_mic({0, 3, -2, 0});
  ASSERT_TRUE(eventually([&] { return host->saw(fmt::format("swap {}", N0)); }));
  // The swap line appears before the cue is sent, so the loop must finish its step before the cues
  // are counted.
  settle();
  EXPECT_EQ(host->mic_in_use(), kBuiltIn.name);
  // The cue names the microphone that was lost, not the one that took over.
  EXPECT_TRUE(host->saw("cue meeting_mic_fallback AirPods Pro"));
  EXPECT_EQ(host->count_of("cue"), 1u);
  EXPECT_EQ(host->count_of("lose input"), 0u);
}

TEST_F(KeeperLoopTest, AFallbackThatIsNeverHeardExpiresAfterItsWindowAndTheMicrophoneIsGivenUp) {
  start();
  buds_in_use();
  host->post(keeper::MicLost{MIC, Lost::Gone, true});
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  settle();
  // Four seconds lie inside the trial's window and the device stays open. One more second makes
  // five, and the trial is closed and the microphone given up.
  devices.step(4 * kSecond);
  settle();
  EXPECT_FALSE(host->saw(fmt::format("closed {}", N0)));

  devices.step(kSecond);
  ASSERT_TRUE(eventually([&] { return host->saw("lose input gone"); }));
  EXPECT_TRUE(host->saw(fmt::format("closed {}", N0)));
  EXPECT_TRUE(host->saw(fmt::format("given up open {}", MIC)));
  EXPECT_EQ(host->count_of("swap"), 0u);
}

TEST_F(KeeperLoopTest, AStartWaitingForItsMicrophoneIsAnsweredConnectedByTheSwap) {
  // Makes tell_start() accept the answer. Without a waiting start it returns false, and a
  // microphone that gave up is handled as in the test of a running recording further down.
  host->set_waiting(true);
  start();
  devices.set_inputs({kBuds, kBuiltIn}, "");
  host->post(keeper::InputsFound{{kBuds, kBuiltIn}});
  host->post(In{keeper::MicGaveUp{kBuds.name, true}});
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  settle();
  feed_mic({9});
  ASSERT_TRUE(eventually([&] { return host->saw("start connected"); }));
  settle();
  EXPECT_TRUE(host->saw("cue meeting_mic_fallback_at_start AirPods Pro"));
  EXPECT_EQ(host->mic_in_use(), kBuiltIn.name);
}

// With no other input to try, nothing is opened. The answer to the start is the whole report, so
// neither a cue nor the never-connected mark may follow.
TEST_F(KeeperLoopTest, AStartWaitingForItsMicrophoneIsAnsweredNotConnectedWithNoCueOfItsOwn) {
  host->set_waiting(true);
  start();
  host->post(keeper::InputsFound{{kBuds}});  // no built-in microphone to fall back to
  host->post(In{keeper::MicGaveUp{kBuds.name, true}});
  ASSERT_TRUE(eventually([&] { return host->saw("start not connected"); }));
  settle();
  EXPECT_EQ(host->count_of("cue"), 0u);
  EXPECT_EQ(host->count_of("never connected"), 0u);
  EXPECT_EQ(devices.opens(), 0u);
}

TEST_F(KeeperLoopTest, NeverConnectedDuringARecordingMarksTheLaneCuesAndEndsWhenNothingIsLeft) {
  // mark_never_connected() then returns true, which is what makes the keeper end the recording
  // after the cue.
  host->set_never_connected_ends(true);
  start();
  devices.set_inputs({kBuds, kBuiltIn}, "");
  host->post(keeper::InputsFound{{kBuds, kBuiltIn}});
  // Fails the trial of the built-in microphone, so no fallback is left.
  devices.fail_next(model::LiveStream::Input, capture::OpenError::no_device());
  host->post(In{keeper::MicGaveUp{kBuds.name, true}});
  ASSERT_TRUE(eventually([&] { return host->saw("end device_lost"); }));
  // One copy is taken because lines() returns a new vector at each call, and the positions
  // compared below must belong to the same one.
  const auto lines = host->lines();
  const auto marked = std::find(lines.begin(), lines.end(), "never connected marked");
  const auto cued = std::find(lines.begin(), lines.end(), "cue meeting_mic_never_connected AirPods Pro");
  const auto ended = std::find(lines.begin(), lines.end(), "end device_lost");
  ASSERT_NE(marked, lines.end());
  ASSERT_NE(cued, lines.end());
  EXPECT_LT(marked, cued);
  EXPECT_LT(cued, ended);
}

TEST_F(KeeperLoopTest, DeviceListChangesWithinTwoSecondsOfALookupCauseExactlyOneMore) {
  host->hold_lookups();
  start();
  devices.set_inputs({kBuds, kBuiltIn}, "");
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 1; }));
  // The first lookup began at 0 s and is still held. Three changes at 1 s and one at 1.5 s start
  // nothing, and once the first lookup answers, a single second one serves them together.
  devices.step(kSecond);
  for (int i = 0; i < 3; ++i) host->post(keeper::InputsChanged{});
  devices.step(kSecond / 2);
  host->post(keeper::InputsChanged{});
  settle();
  EXPECT_EQ(host->lookups(), 1u);

  host->release_lookup();
  ASSERT_TRUE(eventually([&] { return host->lookups() == 2; }));
  host->release_lookup();
  // Gives a third lookup the chance to show itself before the count is checked again.
  settle();
  EXPECT_EQ(host->lookups(), 2u);
  EXPECT_EQ(host->input_table(), (std::vector<model::InputRow>{kBuds, kBuiltIn}));
}

TEST_F(KeeperLoopTest, ALookupOlderThanTwoSecondsDoesNotHoldBackTheNext) {
  host->hold_lookups();
  start();
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 1; }));
  // Exactly two seconds are enough. The first lookup is still held, so the second runs beside it;
  // TearDown releases both.
  devices.step(2 * kSecond);
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 2; }));
}

TEST_F(KeeperLoopTest, AListingThatOmitsAStuckDeviceKeepsItsRow) {
  start();
  buds_in_use({kBuds, kBuiltIn, kUsb});
  // Running into the deadline marks the USB input as stuck, unlike a plain failure to open.
  devices.fail_next(model::LiveStream::Input, capture::OpenError{capture::OpenError::Kind::Deadline});
  host->post(In{keeper::Picked{kUsb.name}});
  ASSERT_TRUE(eventually([&] { return host->saw("cue meeting_mic_pick_failed -"); }));
  EXPECT_TRUE(host->saw("trace meetings_pick Some(1)"));

  devices.set_inputs({kBuds, kBuiltIn}, "");  // a device that is not asked is not listed
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 1; }));
  settle();
  // The lookup is told to leave out device 13, so its absence from the answer proves nothing and
  // the table keeps its row.
  EXPECT_EQ(host->lookup_leave_outs().front(), std::vector<uint32_t>{kUsb.device_id});
  EXPECT_EQ(host->input_table(), (std::vector<model::InputRow>{kBuds, kBuiltIn, kUsb}));

  // Once it is back it is asked again, and a listing without it drops it.
  host->post(In{keeper::Unstuck{kUsb.name}});
  // Moves past the two seconds that space lookups apart.
  devices.step(3 * kSecond);
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 2; }));
  settle();
  EXPECT_TRUE(host->lookup_leave_outs().back().empty());
  EXPECT_EQ(host->input_table(), (std::vector<model::InputRow>{kBuds, kBuiltIn}));
}

TEST_F(KeeperLoopTest, AfterEndTheThreadEndsOnlyOnceALateTrialOpenWasClosed) {
  // Keeps the trial thread waiting before its open, so End reaches the keeper while the trial is
  // still owed an answer.
  host->hold_trials_of(kBuiltIn.name);
  start();
  buds_in_use();
  host->post(keeper::MicLost{MIC, Lost::Gone, true});
  host->post(In{keeper::End{}});
  settle();
  EXPECT_EQ(devices.opens(), 0u);
  // No trial has the number 77, so the message changes nothing; that it is accepted shows the
  // receiver is still there.
  EXPECT_TRUE(host->post(In{keeper::SoundSeen{77}}));  // the loop still reads

  host->release_trials();
  thread->join();
  // Keeps TearDown from joining the thread a second time.
  thread.reset();
  EXPECT_EQ(devices.opens(), 1u);
  EXPECT_TRUE(host->saw(fmt::format("closed {}", N0)));
  EXPECT_EQ(host->count_of("swap"), 0u);
  EXPECT_FALSE(host->post(In{keeper::SoundSeen{77}}));  // nobody reads any more
}

TEST_F(KeeperLoopTest, ASwapWhileTheRecordingEndsClosesTheNewDeviceAndLeavesOutTheCue) {
  start();
  buds_in_use();
  host->post(keeper::MicLost{MIC, Lost::Gone, true});
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  settle();
  // Set after the open and before the sound, so the trial succeeds and the refusal comes from
  // swap_in(). The keeper gets the device back and has to close it.
  host->set_ending(true);
  feed_mic({4});
  ASSERT_TRUE(eventually([&] { return host->saw(fmt::format("closed {}", N0)); }));
  EXPECT_TRUE(host->saw(fmt::format("swap refused {}", N0)));
  EXPECT_EQ(host->count_of("cue"), 0u);
}

// The buds are the default; the default then moves to another input.
class KeeperWindows : public KeeperLoopTest {
 protected:
  // Lists three inputs whatever was listed before. After a start with the buds and the built-in
  // microphone alone, the USB input is therefore a new device as well, which the confirm test
  // below relies on.
  void moved_default(const model::InputRow& to) {
    std::vector<model::InputRow> rows{as_default(kBuds, false), as_default(kBuiltIn, to == kBuiltIn),
                                      as_default(kUsb, to == kUsb)};
    devices.set_inputs(rows, "");
    host->post(keeper::InputsFound{rows});
    settle();
  }
};

TEST_F(KeeperWindows, AQuietWatchHandsTheLossOverFromTheLaterOfTheWatchStartAndTheLastSound) {
  start();
  buds_in_use({kBuds, kBuiltIn, kUsb});
  const uint64_t watch_began = devices.now_ns();
  moved_default(kUsb);

  host->set_meters({40, 10, watch_began + kSecond / 2});  // sound in the first window: the watch goes on
  devices.step(kSecond);
  settle();
  EXPECT_EQ(host->count_of("lose mic"), 0u);

  host->set_meters({0, 0, watch_began + kSecond / 2});  // no buffer at all is not quiet
  devices.step(kSecond);
  settle();
  EXPECT_EQ(host->count_of("lose mic"), 0u);

  // A level of 1 over 10 buffers counts as quiet. The third value, the time of the last sound, is
  // half a second after the watch began, so the loss is dated there although it is noticed at
  // three seconds.
  host->set_meters({1, 10, watch_began + kSecond / 2});
  devices.step(kSecond);
  ASSERT_TRUE(eventually([&] { return host->count_of("lose mic") == 1; }));
  EXPECT_TRUE(host->saw(fmt::format("lose mic {} stalled record true at {}", MIC, watch_began + kSecond / 2)));
  EXPECT_TRUE(host->saw(fmt::format("ignored open {}", MIC)));
  // The hand-over comes back as a loss, and the built-in microphone is tried.
  ASSERT_TRUE(eventually([&] { return devices.opens() == 1; }));
  EXPECT_EQ(devices.last_request(model::LiveStream::Input).target, as_default(kBuiltIn, false));
}

TEST_F(KeeperWindows, AWatchThatNeverHeardSoundHandsTheLossOverFromItsStart) {
  start();
  buds_in_use({kBuds, kBuiltIn, kUsb});
  const uint64_t watch_began = devices.now_ns();
  moved_default(kUsb);
  // Four buffers without any level are quiet, while no buffers at all would not be. The last sound
  // is 0, so the later of the two times is the start of the watch.
  host->set_meters({0, 4, 0});
  devices.step(kSecond);
  ASSERT_TRUE(eventually([&] { return host->count_of("lose mic") == 1; }));
  EXPECT_TRUE(host->saw(fmt::format("lose mic {} stalled record true at {}", MIC, watch_began)));
}

TEST_F(KeeperWindows, AConfirmEndingWhileAYoungLookupRunsWaitsForItsListing) {
  start();
  buds_in_use({kBuds, kBuiltIn, kUsb});
  // A default that moves to the built-in microphone starts a confirm, which ends after half a
  // second, not a watch of one second as a move to the USB input does.
  moved_default(kBuiltIn);
  host->hold_lookups();
  host->post(keeper::InputsChanged{});
  ASSERT_TRUE(eventually([&] { return host->lookups() == 1; }));
  // The confirm is due now, but the lookup is just half a second old and may still reveal a new
  // device, so the loss must wait for its listing.
  devices.step(kSecond / 2);
  settle();
  EXPECT_EQ(host->count_of("lose mic"), 0u);  // extended until the lookup answers

  host->release_lookup();
  ASSERT_TRUE(eventually([&] { return host->count_of("lose mic") == 1; }));
  // Only names of the first listing: no new device, so the default stayed on the built-in.
  EXPECT_TRUE(host->saw(fmt::format("ignored open {}", MIC)));
}

TEST_F(KeeperWindows, AConfirmSeesAnInputThatAppearedJustBeforeItAsANewDeviceAndWatches) {
  start();
  buds_in_use({kBuds, kBuiltIn});
  // Separates the first listing from the next, so that the buds and the built-in microphone are
  // old devices by the time the USB input appears.
  devices.step(kSecond);
  moved_default(kBuiltIn);  // the USB input appears with this listing, 0 s before the confirm
  host->set_meters({50, 5, devices.now_ns()});
  // Ends the confirm. With a device this new the keeper does not hand the loss over but starts a
  // watch, and the meters set above give that watch sound.
  devices.step(kSecond / 2);
  settle();
  EXPECT_EQ(host->count_of("lose mic"), 0u);
  devices.step(kSecond);  // the watch that followed hears sound and goes on
  settle();
  EXPECT_EQ(host->count_of("lose mic"), 0u);
}

TEST(KeeperMonotonicClock, AnswersAMessageAPassedDeadlineAndTheChannelsEnd) {
  // Time stands still at 5,000 ns, so a deadline of 4,000 has passed from the start and no real
  // waiting decides the result.
  keeper::MonotonicClock clock([] { return uint64_t{5'000}; });
  auto [sender, receiver] = util::make_bounded<keeper::Msg>(4);
  ASSERT_FALSE(sender.try_send(keeper::InputsChanged{}).has_value());
  auto got = clock.wait(receiver, std::nullopt);
  ASSERT_TRUE(got.msg.has_value());
  EXPECT_TRUE(std::holds_alternative<keeper::InputsChanged>(*got.msg));

  got = clock.wait(receiver, uint64_t{4'000});  // already passed: no wait
  EXPECT_FALSE(got.msg.has_value());
  EXPECT_FALSE(got.closed);

  sender.reset();
  // A closed channel is reported even though the deadline has passed too. A wait without a
  // deadline must also return, or the keeper would hang once its senders are gone.
  EXPECT_TRUE(clock.wait(receiver, uint64_t{4'000}).closed);
  EXPECT_TRUE(clock.wait(receiver, std::nullopt).closed);
}

TEST(KeeperThread, DoesNothingWhenTheReceiverWasTakenAndEndsAtOnceWhenTheRecordingIsEnding) {
  FakeDevices devices;
  auto clock = std::make_shared<SteppedClock>(devices);
  auto host = std::make_shared<KeeperHost>(devices);
  auto taken = host->take_receiver();
  // Without a receiver there is nothing to read, so no thread is started.
  EXPECT_FALSE(keeper::spawn_keeper(host, clock).has_value());

  auto ending = std::make_shared<KeeperHost>(devices);
  // A host without a sender stands for a recording that is already ending. The thread still
  // starts, but it returns at once and leaves no line behind.
  ending->drop_sender();
  auto thread = keeper::spawn_keeper(ending, clock);
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->join());
  EXPECT_TRUE(ending->lines().empty());
}

}  // namespace
}  // namespace brindor::recordings::testing
