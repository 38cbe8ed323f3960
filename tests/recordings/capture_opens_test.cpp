// Device work under deadlines over fake devices whose opens and closes take
// set times or hang: the bounded open and its slot, the second tap, the
// closes, the callbacks of each open, muting and the system-audio ask.
#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_devices.h"
#include "keep_fixture.h"
#include "log_capture.h"
#include "recordings/capture/recorder.h"
#include "support/eventually.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::EndedReason;
using model::ErrorCode;
using model::LiveKind;
using recordings::testing::FakeDevices;
using recordings::testing::FakeEncoder;
using recordings::testing::LogCapture;

// An open or close given this delay hangs until release() is called, so whoever uses it must call
// release() before the end, directly or through the Rig's destructor.
constexpr auto kForGood = FakeDevices::kForGood;

using brindor::testing::eventually;

// Counts lines, not occurrences: a line holding the text twice still counts once. The tests
// compare the result with exact numbers, so a message logged twice by mistake fails them as surely
// as a missing one.
size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

// The values depend on one another and on the delays in the tests. A tap that takes 300 ms is past
// slow_tap (200 ms) but inside open (600 ms), so it counts as slow rather than late, while a
// microphone that takes 900 ms is late. The close and ask limits also appear as numbers in the
// expected log lines, so changing one here means changing those texts.
Limits short_limits() {
  Limits l;
  l.open = 600ms;
  l.close = 150ms;
  l.close_one = 150ms;
  l.slow_tap = 200ms;
  l.ask_wait = 100ms;
  return l;
}

// A recorder over a temporary folder and fake devices, with the short limits unless a test passes
// others. The recorder is declared last and so destroyed first, while the folder is still there.
struct Rig {
  brindor::testing::TempDir dir;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  bool idle = true;
  std::shared_ptr<Recorder> recorder;

  explicit Rig(Limits limits = short_limits()) {
    RecorderParts parts{dir.path(), "1.2.3", true, devices, encoder,
                        []() -> std::expected<void, RecError> { return {}; }, [] {}};
    // Reads the member through this at each call, so a test can flip idle after the recorder is
    // built. It also ties the recorder to this very Rig object, which must stay where it is.
    parts.dictation_idle = [this] { return idle; };
    parts.spawn_keeper = [](auto) { return true; };  // no keeper: the test reads the channel itself
    parts.limits = limits;
    recorder = std::make_shared<Recorder>(std::move(parts));
  }
  // Runs before any member is destroyed, so opens and closes that still hang can return before the
  // recorder and the folder go away.
  ~Rig() { devices->release(); }

  std::expected<model::LiveState, RecError> start(LiveKind kind = LiveKind::VideoCall, bool voice = true) {
    return recorder->start(kind, voice, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
  }
  // Needs a recording in progress, because the result is dereferenced without a check. The
  // returned pointer shares ownership, so a test that keeps it also keeps the Running alive after
  // the finish.
  std::shared_ptr<Running> running() const { return *recorder->current(); }
  store::Store store() const { return store::Store{dir.path()}; }
  // Messages posted so far on the recording's channel.
  static std::vector<Msg> drain(Running& running) {
    // A wait of 0 ms takes what is already queued and stops at the first empty answer. Messages
    // are consumed, so a caller that polls for a later one has to collect the results of each call
    // or lose the earlier ones.
    std::vector<Msg> out;
    while (true) {
      auto [msg, err] = running.receiver->recv_for(0ms);
      if (!msg) break;
      out.push_back(std::move(*msg));
    }
    return out;
  }
};

// Left without a definition, so a second argument that is not a std::variant fails to compile
// instead of quietly answering false.
template <class T, class V>
struct alternative_of;
template <class T, class... Ts>
struct alternative_of<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

// The messages of that type, whether a keeper input or the loop's own.
template <class T>
std::vector<T> only(const std::vector<Msg>& msgs) {
  // Matches are copied out in the order they were posted, which lets the tests use front() for the
  // first one.
  std::vector<T> out;
  for (const auto& m : msgs) {
    // The choice has to be made at compile time: std::get_if does not compile for a type the
    // variant lacks. A type that is no direct alternative of Msg is looked for one level down,
    // inside the keeper input that the message may carry.
    if constexpr (alternative_of<T, Msg>::value) {
      if (const auto* t = std::get_if<T>(&m)) out.push_back(*t);
    } else if (const auto* in = std::get_if<mic_keeper::In>(&m)) {
      if (const auto* t = std::get_if<T>(in)) out.push_back(*t);
    }
  }
  return out;
}

using mic_keeper::InputsFound;
using mic_keeper::MicGaveUp;
using mic_keeper::SoundSeen;
using mic_keeper::Unstuck;

const model::InputRow kHeadset{"Headset", 4, false, model::InputTransport::Bluetooth};
const model::InputRow kBuiltIn{"Built-in Microphone", 1, true, model::InputTransport::BuiltIn};

// With a limit of 300 ms, an open of 150 ms is kept and one of 700 ms is given up. The caller gets
// its Deadline error while the fake open is still running, so what happens to the late device has
// to be waited for.
TEST(CaptureOpens, ABoundedOpenKeepsAResultInsideItsDeadlineAndGivesUpOnePastIt) {
  struct Case {
    const char* name;
    std::chrono::milliseconds takes;
    bool kept;
  };
  const Case cases[] = {{"inside the deadline", 150ms, true}, {"past the deadline", 700ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto devices = std::make_shared<FakeDevices>();
    devices->delay_opens(LiveStream::Output, {c.takes});
    auto slot = std::make_shared<OpenSlot>();
    // Atomic because the callback raises it on the open's thread while the test reads it. The
    // callback holds it by reference, so the late case must wait for the callback before this
    // round's locals go away.
    std::atomic<int> late{0};
    auto opened = open_bounded(devices, slot, {std::nullopt, LiveStream::Output}, {}, [&] { ++late; }, 300ms);
    if (c.kept) {
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(late.load(), 0);
      EXPECT_EQ(count_of(logs.lines(), "recordings: open returned (Output) after"), 1u);
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, OpenError::Kind::Deadline);
    EXPECT_EQ(count_of(logs.lines(), "recordings: open missed its deadline (Output) after"), 1u);
    // The late device is closed on the open's own thread, then the late callback runs.
    ASSERT_TRUE(eventually([&] { return late.load() == 1; }));
    EXPECT_TRUE(devices->closed(LiveStream::Output));
    // Read without waiting, so it relies on the log line being written before the callback that
    // raised the counter.
    EXPECT_EQ(count_of(logs.lines(), "recordings: an open that missed its deadline returned after"), 1u);
  }
}

// One slot serves both streams: the first open is for the input, the second for the output, and
// still the second has to wait. The slot becomes free when the first open is given up, not when it
// returns, since that open hangs until the release at the end of the round.
TEST(CaptureOpens, ASecondOpenBeginsWhenTheFirstIsGivenUpOrEndsBusy) {
  struct Case {
    const char* name;
    std::chrono::milliseconds second_limit;
    bool second_opens;
  };
  // The first open hangs and is given up at 300 ms; the second asks 50 ms later.
  const Case cases[] = {{"given up within the second's wait", 400ms, true}, {"not within it", 100ms, false}};
  // The second call begins at about 50 ms and the slot is freed at 300 ms, a wait of some 250 ms.
  // A limit of 400 ms covers it; one of 100 ms runs out at about 150 ms and ends as Busy, without
  // an open being begun.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto devices = std::make_shared<FakeDevices>();
    devices->delay_opens(LiveStream::Input, {kForGood});
    auto slot = std::make_shared<OpenSlot>();
    auto first = std::async(std::launch::async, [&] {
      return open_bounded(devices, slot, {std::nullopt, LiveStream::Input}, {}, nullptr, 300ms);
    });
    // Gives the other thread time to take the slot. Without the pause the second call could get
    // there first and the roles would be swapped.
    std::this_thread::sleep_for(50ms);
    auto second = open_bounded(devices, slot, {std::nullopt, LiveStream::Output}, {}, nullptr, c.second_limit);
    EXPECT_EQ(first.get().error().kind, OpenError::Kind::Deadline);
    if (c.second_opens) {
      EXPECT_TRUE(second.has_value());
    } else {
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error().kind, OpenError::Kind::Busy);
      EXPECT_EQ(count_of(logs.lines(), "recordings: open not begun (Output): another start held the slot for 100 ms"), 1u);
    }
    // Lets the hung input open return, so that its thread does not stay behind after the round.
    devices->release();
  }
}

// A tap that needs 300 ms is over the 200 ms mark and is tried again; the second result is kept
// however long it took. In the last row a third delay is listed, so a further attempt would be
// slow as well and would show as a third open.
TEST(CaptureOpens, ASlowTapIsOpenedOnceMoreAndNeverTwice) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> takes;
    size_t opens;
  };
  const Case cases[] = {
      {"fast", {}, 1},
      {"slow, then fast", {300ms, 0ms}, 2},
      {"slow twice", {300ms, 300ms, 300ms}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Rig rig;
    rig.devices->delay_opens(LiveStream::Output, c.takes);
    ASSERT_TRUE(rig.start(LiveKind::SystemPlayback, false).has_value());
    EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), c.opens);
    // One line for each repeated open: none for the fast tap, one for both slow rows.
    EXPECT_EQ(count_of(logs.lines(), "opening it once more"), c.opens - 1);
    // The kept tap's audio reaches the recording.
    const uint64_t t = rig.devices->now_ns();
    // The block is stamped with the current fake time, which is still the start of the recording,
    // so its 160 samples land at the beginning of the lane and the position is exactly 160. A
    // block sent to a discarded tap would leave it at 0.
    rig.devices->feed(LiveStream::Output, t, std::vector<int16_t>(160, 900));
    // The session is shared with the audio callbacks, so its lanes are read only under session_mu.
    std::lock_guard lock(rig.running()->session_mu);
    EXPECT_EQ(rig.running()->session.lane(LiveStream::Output).position, 160u);
  }
}

// The tap takes 300 ms, which would normally lead to a second open. Because the recording is
// ending, the device is closed instead and no further one is opened. An in-person recording opens
// no system audio at its start, so the single output open counted here comes from open_device
// alone.
TEST(CaptureOpens, ASlowTapWhileTheRecordingEndsGivesNotRecording) {
  Rig rig;
  ASSERT_TRUE(rig.start(LiveKind::InPerson).has_value());
  auto running = rig.running();
  rig.devices->delay_opens(LiveStream::Output, {300ms});
  // Set by hand to imitate a finish under way without running one; it is put back at the end
  // because no finish took place.
  running->ending.store(true);
  auto device = rig.recorder->open_device(running, LiveStream::Output, true, false);
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error(), RecError::invalid("not_recording"));
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 1u);
  EXPECT_TRUE(rig.devices->closed(LiveStream::Output));
  running->ending.store(false);
}

// The microphone needs 900 ms against a limit of 600 ms, so the start goes on without it and
// succeeds on the system audio. When the open returns after all, its device is closed and an
// Unstuck message names it. The two rows differ only in whether a built-in microphone is listed,
// which decides between reporting the lane as left and expecting a fallback.
TEST(CaptureOpens, ALateMicrophoneIsGivenUpAtStartAndReportsUnstuckWhenItReturns) {
  struct Case {
    const char* name;
    std::vector<model::InputRow> inputs;
    bool never_connected;  // no built-in fallback to try
  };
  const Case cases[] = {{"no built-in microphone listed", {kHeadset}, true},
                        {"the built-in one is tried first", {kHeadset, kBuiltIn}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    Rig rig;
    rig.devices->set_inputs(c.inputs, "Headset");
    rig.devices->delay_opens(LiveStream::Input, {900ms});
    auto state = rig.start(LiveKind::VideoCall);
    ASSERT_TRUE(state.has_value()) << state.error().detail;
    // Its lane begins as if opened, so a fallback would write on the recording's clock.
    EXPECT_TRUE(state->streams[0].running);
    EXPECT_EQ(state->streams[0].never_connected, c.never_connected);
    EXPECT_EQ(state->streams[0].left, c.never_connected);
    EXPECT_TRUE(state->streams[1].running);
    auto running = rig.running();
    EXPECT_TRUE(running->mic_given_up.load());
    EXPECT_EQ(running->fallback_expected.load(), !c.never_connected);
    EXPECT_EQ(count_of(logs.lines(), "recordings: given up at Start: [Input]; silence warning on: []"), 1u);
    ASSERT_TRUE(eventually([&] { return rig.devices->closed(LiveStream::Input); }));
    // Collected across polls, because each drain empties the channel: MicGaveUp and InputsFound
    // may arrive in an earlier round than Unstuck and are checked afterwards.
    std::vector<Msg> msgs;
    ASSERT_TRUE(eventually([&] {
      for (auto& m : Rig::drain(*running)) msgs.push_back(std::move(m));
      return !only<Unstuck>(msgs).empty();
    }));
    EXPECT_EQ(only<Unstuck>(msgs).front().name, "Headset");
    ASSERT_EQ(only<MicGaveUp>(msgs).size(), 1u);
    EXPECT_EQ(only<MicGaveUp>(msgs).front().name, "Headset");
    EXPECT_EQ(only<InputsFound>(msgs).front().rows.size(), c.inputs.size());
    // Once given up, unmuting the microphone opens nothing more.
    const size_t opens = rig.devices->opens_of(LiveStream::Input);
    ASSERT_TRUE(rig.recorder->set_muted(LiveStream::Input, true).has_value());
    ASSERT_TRUE(rig.recorder->set_muted(LiveStream::Input, false).has_value());
    EXPECT_EQ(rig.devices->opens_of(LiveStream::Input), opens);
  }
}

// Each kind here uses a single stream, so once that one is given up nothing is left to record and
// the start fails as a whole. The error tells the two apart: a late microphone gives
// mic_never_connected, a late tap open_deadline. No recording stays current afterwards.
TEST(CaptureOpens, AStartWhoseOnlyStreamIsLateFails) {
  struct Case {
    LiveKind kind;
    LiveStream late;
    const char* detail;
  };
  const Case cases[] = {{LiveKind::InPerson, LiveStream::Input, "mic_never_connected"},
                        {LiveKind::SystemPlayback, LiveStream::Output, "open_deadline"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    Rig rig;
    rig.devices->delay_opens(c.late, {kForGood});
    auto started = rig.start(c.kind, false);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), RecError::failed(c.detail));
    EXPECT_FALSE(rig.recorder->current().has_value());
  }
}

// A video call has two devices and both closes hang. The finish waits 150 ms for them together,
// logs one line and still returns its result. After the release both closes complete, yet their
// late return is reported in one line, not one per device.
TEST(CaptureOpens, AHangingCloseLetsTheFinishAnswerAndIsLoggedOnceWhenItReturns) {
  LogCapture logs;
  Rig rig;
  rig.devices->delay_closes(kForGood);
  ASSERT_TRUE(rig.start().has_value());
  rig.devices->step(1'000'000'000);
  // Runs on another thread so that the wait below can be bounded and a finish that does not answer
  // shows up as a failed check.
  auto finished = std::async(std::launch::async, [&] { return rig.recorder->finish(EndedReason::Stopped); });
  ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(finished.get().has_value());
  EXPECT_EQ(count_of(logs.lines(), "recordings: the devices did not close within 150 ms; going on"), 1u);
  // Nothing can have returned yet, since the closes hang until the release that follows.
  EXPECT_EQ(count_of(logs.lines(), "recordings: a close that missed its deadline returned after"), 0u);
  rig.devices->release();
  ASSERT_TRUE(eventually([&] { return rig.devices->closes() == 2; }));
  ASSERT_TRUE(eventually([&] { return count_of(logs.lines(), "a close that missed its deadline returned") == 1; }));
  // Leaves time for a second line to turn up; checking at once could miss a duplicate that is only
  // slightly later.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_of(logs.lines(), "a close that missed its deadline returned"), 1u);
}

// The same rule for a single device, without a recorder: the handle comes straight from the fake
// and is moved into close_aside, which returns after 100 ms although the close still hangs. The
// release then lets the close complete, which is logged as a late return.
TEST(CaptureOpens, CloseAsideGivesUpAfterItsLimit) {
  LogCapture logs;
  auto devices = std::make_shared<FakeDevices>();
  devices->delay_closes(kForGood);
  auto opened = devices->open({std::nullopt, LiveStream::Output}, {}, {});
  ASSERT_TRUE(opened.has_value());
  close_aside(std::move(opened->handle), 100ms);
  EXPECT_EQ(count_of(logs.lines(), "recordings: a device did not close within 100 ms; going on"), 1u);
  devices->release();
  ASSERT_TRUE(eventually([&] { return count_of(logs.lines(), "a close that missed its deadline returned") == 1; }));
}

// A block passes several checks in turn: the open must be armed, must be the current microphone,
// must have passed its gate and must not be ignored. The test changes one condition at a time and
// compares the meters (mic_blocks, loudest, last_sound_ns) with the lane's position, because some
// conditions stop both and others only the recording.
TEST(CaptureCallbacks, OnlyTheArmedCurrentOpenReachesTheSessionAndTheMeters) {
  Rig rig;
  ASSERT_TRUE(rig.start(LiveKind::InPerson).has_value());
  auto running = rig.running();
  // Takes session_mu itself, so it must not be called while the lock is already held.
  auto position = [&] {
    std::lock_guard lock(running->session_mu);
    return running->session.lane(LiveStream::Input).position;
  };
  const uint64_t current = running->current_mic.load();
  // Any number will do as long as it differs from the current microphone's, so that blocks of the
  // two opens can be told apart.
  const uint64_t trial = 90;
  Armed armed = disarmed();
  Sinks sinks = rig.recorder->mic_callbacks(running, trial, armed, running->sender);
  const uint64_t t = rig.devices->now_ns();
  const uint64_t at = position();
  std::vector<Msg> msgs;

  sinks.audio(t, std::vector<int16_t>(160, 0));  // silence: no sound seen
  sinks.audio(t, std::vector<int16_t>(160, 3));  // disarmed, yet its first sound is told once
  sinks.audio(t, std::vector<int16_t>(160, 5));
  msgs = Rig::drain(*running);
  ASSERT_EQ(only<SoundSeen>(msgs).size(), 1u);
  EXPECT_EQ(only<SoundSeen>(msgs).front().open, trial);
  EXPECT_EQ(running->mic_blocks.load(), 0u);

  armed->store(true);  // armed but not the current microphone: still nothing
  sinks.audio(t, std::vector<int16_t>(160, 700));
  EXPECT_EQ(running->mic_blocks.load(), 0u);
  EXPECT_EQ(running->loudest.load(), 0u);
  EXPECT_EQ(position(), at);

  // Makes the trial open the current one with its gate still shut: from here its blocks are
  // metered, but recorded only once one of them is loud enough.
  running->current_mic.store(trial);
  running->gated_open.store(trial);
  struct Block {
    const char* name;
    std::vector<int16_t> pcm;
    uint64_t recorded;  // samples the lane gained
    uint64_t last_sound;
  };
  // Peaks are absolute values, so -1 counts as 1 and -2 as 2. The block that opens the gate is
  // itself recorded in full, and last_sound_ns becomes the end of that block: t plus 160 samples,
  // 10 ms at 16 kHz. The last row shows that an open gate lets peak 1 through without counting it
  // as sound, so that time stays the same.
  const Block blocks[] = {
      {"empty counts with peak 0", {}, 0, 0},
      {"peak 1 is gated out", std::vector<int16_t>(160, -1), 0, 0},
      {"peak 2 opens the gate", std::vector<int16_t>(160, -2), 160, t + 160 * kNsPerSample},
      {"later quiet blocks are recorded", std::vector<int16_t>(160, 1), 160, t + 160 * kNsPerSample},
  };
  uint64_t blocks_seen = 0;
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.name);
    const uint64_t before = position();
    // The time follows the lane, so recorded blocks join without a gap or overlap. The first three
    // are stamped t, as nothing has been recorded before them; the fourth is stamped t plus 160
    // samples.
    sinks.audio(t + (before - at) * kNsPerSample, b.pcm);
    EXPECT_EQ(running->mic_blocks.load(), ++blocks_seen);
    EXPECT_EQ(position() - before, b.recorded);
    EXPECT_EQ(running->last_sound_ns.load(), b.last_sound);
  }
  EXPECT_EQ(running->gated_open.load(), 0u);
  // The highest peak among the metered blocks. The 700 sent earlier is missing because the open
  // was not yet the current one.
  EXPECT_EQ(running->loudest.load(), 2u);

  running->current_mic.store(current);  // replaced: dropped again, meters included
  sinks.audio(t, std::vector<int16_t>(160, 900));
  EXPECT_EQ(running->mic_blocks.load(), blocks_seen);
  EXPECT_EQ(running->loudest.load(), 2u);

  running->current_mic.store(trial);
  running->ignored_open.store(trial);  // ignored: meters yes, recording no
  const uint64_t before = position();
  sinks.audio(t, std::vector<int16_t>(160, 800));
  EXPECT_EQ(running->loudest.load(), 800u);
  EXPECT_EQ(position(), before);
}

// Passes if neither call crashes. The open is armed and was the current one, so those two checks
// alone would not stop the block; what matters is that the recording behind the sink is gone.
TEST(CaptureCallbacks, ASinkCalledAfterItsRecordingEndedDoesNothing) {
  Rig rig;
  ASSERT_TRUE(rig.start(LiveKind::InPerson).has_value());
  // Kept as a weak pointer, and running() is used only as a temporary, so the test itself does not
  // keep the recording alive. The wait for expired() also proves that the sinks do not own it.
  std::weak_ptr<Running> weak = rig.running();
  Armed armed = disarmed();
  armed->store(true);
  Sinks sinks = rig.recorder->mic_callbacks(rig.running(), rig.running()->current_mic.load(), armed, rig.running()->sender);
  ASSERT_TRUE(rig.recorder->finish(EndedReason::Stopped).has_value());
  ASSERT_TRUE(eventually([&] { return weak.expired(); }));
  sinks.audio(rig.devices->now_ns(), std::vector<int16_t>(160, 900));
  sinks.lost(Lost::Gone);
}

// The manifest's duration serves as a probe: a mute that changes something saves the time reached
// so far, and one that changes nothing leaves the saved value alone. The clock reads 2,000 ms at
// the first mute, 3,000 at the repeated one and 4,500 at the unmute.
TEST(CaptureMute, RepeatedMutesChangeNothingAndMuteThenUnmuteAddsOneSpan) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state.has_value());
  rig.devices->step(2'000'000'000);
  auto muted = rig.recorder->set_muted(LiveStream::Input, true);
  ASSERT_TRUE(muted.has_value());
  EXPECT_TRUE(muted->streams[0].muted);
  const auto saved = rig.store().read_manifest(state->id)->duration_ms;
  EXPECT_EQ(saved, 2'000u);
  rig.devices->step(1'000'000'000);
  auto again = rig.recorder->set_muted(LiveStream::Input, true);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->streams[0].muted);
  EXPECT_EQ(rig.store().read_manifest(state->id)->duration_ms, saved);  // no checkpoint: it would say 3,000
  EXPECT_TRUE(rig.recorder->set_muted(LiveStream::Output, false).has_value());  // not muted: nothing either
  EXPECT_EQ(rig.store().read_manifest(state->id)->duration_ms, saved);

  rig.devices->step(1'500'000'000);
  auto unmuted = rig.recorder->set_muted(LiveStream::Input, false);
  ASSERT_TRUE(unmuted.has_value());
  EXPECT_FALSE(unmuted->streams[0].muted);
  const auto m = *rig.store().read_manifest(state->id);
  ASSERT_EQ(m.streams[0].muted_spans_ms.size(), 1u);
  // The span runs from the first mute to the unmute; the repeated mute at 3,000 ms neither
  // restarted nor split it.
  EXPECT_EQ(m.streams[0].muted_spans_ms[0], (std::pair<uint64_t, uint64_t>{2'000, 4'500}));
  EXPECT_TRUE(m.streams[1].muted_spans_ms.empty());
}

// The system audio of this kind counts as muted from the start, so unmuting at 3 s opens the tap
// for the first time and closes a span of 0 to 3,000 ms. The live file is filled up to the same
// moment: 3 s of 16,000 two-byte samples are 96,000 bytes.
TEST(CaptureMute, UnmutingTheSystemAudioOfAnInPersonRecordingOpensItOnTheClock) {
  Rig rig;
  auto state = rig.start(LiveKind::InPerson);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->streams[1].running);
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 0u);
  rig.devices->step(3'000'000'000);
  auto unmuted = rig.recorder->set_muted(LiveStream::Output, false);
  ASSERT_TRUE(unmuted.has_value());
  EXPECT_TRUE(unmuted->streams[1].running);
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 1u);
  const fs::path live = encode::live_pcm(rig.store().folder_of(state->id), LiveStream::Output);
  EXPECT_EQ(fs::file_size(live), 3u * 32'000);  // padded to the recording's clock
  const auto m = *rig.store().read_manifest(state->id);
  ASSERT_EQ(m.streams[1].muted_spans_ms.size(), 1u);
  EXPECT_EQ(m.streams[1].muted_spans_ms[0], (std::pair<uint64_t, uint64_t>{0, 3'000}));
}

TEST(CaptureMute, NoRecordingIsNotRecording) {
  Rig rig;
  EXPECT_EQ(rig.recorder->set_muted(LiveStream::Input, true).error(), RecError::invalid("not_recording"));
}

// A refused probe is a valid answer and comes back as a value, while a failed open or a busy
// recorder comes back as an error.
TEST(CaptureAsk, TheAskAnswersPassedOrRefusedAndIsRefusedWhileBusy) {
  LogCapture logs;
  Rig rig;
  EXPECT_EQ(rig.recorder->ask_system_audio(), "passed");
  EXPECT_TRUE(rig.devices->closed(LiveStream::Output));
  rig.devices->set_probe(Probe::refused("tap", -5));
  EXPECT_EQ(rig.recorder->ask_system_audio(), "refused");
  EXPECT_EQ(count_of(logs.lines(), "recordings: the system audio probe was refused (tap, -5)"), 1u);
  EXPECT_EQ(count_of(logs.lines(), "recordings: system audio ask answered refused after"), 1u);
  rig.devices->fail_next(LiveStream::Output, OpenError::no_device());
  EXPECT_EQ(rig.recorder->ask_system_audio().error(), RecError::failed("open_output"));
  rig.idle = false;
  EXPECT_EQ(rig.recorder->ask_system_audio().error(), RecError(ErrorCode::Busy, "dictation"));
  // Set back so that the last refusal can only come from the running recording and not from the
  // dictation check.
  rig.idle = true;
  ASSERT_TRUE(rig.start().has_value());
  EXPECT_EQ(rig.recorder->ask_system_audio().error(), RecError(ErrorCode::Busy, "recording"));
}

// The open takes 400 ms, longer than the 100 ms after which the wait is logged but within the 600
// ms limit, so the first ask still passes.
TEST(CaptureAsk, ASecondAskWhileOneWaitsIsBusyAsking) {
  LogCapture logs;
  Rig rig;
  rig.devices->delay_opens(LiveStream::Output, {400ms});
  auto first = std::async(std::launch::async, [&] { return rig.recorder->ask_system_audio(); });
  // The second ask must arrive while the first is waiting. The log line proves that the first has
  // begun, which starting the thread alone would not.
  ASSERT_TRUE(eventually([&] { return count_of(logs.lines(), "recordings: system audio ask begun") == 1; }));
  EXPECT_EQ(rig.recorder->ask_system_audio().error(), RecError(ErrorCode::Busy, "asking"));
  EXPECT_EQ(first.get(), "passed");
  EXPECT_EQ(count_of(logs.lines(), "recordings: system audio ask still waiting after 100 ms"), 1u);
  EXPECT_EQ(rig.recorder->ask_system_audio(), "passed");  // the flag is cleared afterwards
}

}  // namespace
}  // namespace brindor::recordings::capture

namespace brindor::recordings::capture {
namespace {

TEST(CaptureNotes, WithoutARecorderTheNoteCommandsAreNotBuilt) {
  ASSERT_EQ(RECORDER.get(), nullptr);  // this program never builds the process-wide recorder
  const RecError not_built(ErrorCode::NotBuilt, "capture");
  // The id has a form that a recorder accepts, so the error cannot stem from the id.
  EXPECT_EQ(note_begin("bm_abcdef").error(), not_built);
  EXPECT_EQ(note_mic().error(), not_built);
  EXPECT_EQ(note_end().error(), not_built);
}

// The refusals are checked at the stage where each applies: no recording, no note, a bad id, a
// note already open. The clip's times come from the recording's clock (1,000 to 1,500 ms), but its
// file holds only the audio delivered in between: 1,600 samples of two bytes, 3,200 bytes, and not
// the 16,000 bytes that half a second would fill.
TEST(CaptureNotes, ANoteIsBegunCutAndWrittenAndItsRefusals) {
  Rig rig;
  EXPECT_EQ(rig.recorder->note_begin("bm_abcdef").error(), RecError::invalid("not_recording"));
  EXPECT_EQ(rig.recorder->note_end().error(), RecError::invalid("no_note"));
  auto state = rig.start(LiveKind::InPerson);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(rig.recorder->note_begin("bm_ABC").error(), RecError::invalid("bad_id"));
  rig.devices->step(1'000'000'000);
  ASSERT_TRUE(rig.recorder->note_mic().has_value());  // the recording's microphone carries it
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Input), 1u);
  ASSERT_TRUE(rig.recorder->note_begin("bm_abcdef").has_value());
  // The refused second begin leaves the first note as it was, which the next check confirms by its
  // id.
  EXPECT_EQ(rig.recorder->note_begin("bm_ghijkl").error(), RecError(ErrorCode::Busy, "note"));
  EXPECT_EQ(rig.recorder->live_state()->note->bookmark_id, "bm_abcdef");
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), std::vector<int16_t>(1'600, 300));
  rig.devices->step(500'000'000);
  auto clip = rig.recorder->note_end();
  ASSERT_TRUE(clip.has_value()) << clip.error().detail;
  EXPECT_EQ(clip->bookmark_id, "bm_abcdef");
  EXPECT_EQ(clip->start_ms, 1'000u);
  EXPECT_EQ(clip->end_ms, 1'500u);
  EXPECT_EQ(fs::file_size(clip->path), 3'200u);
  EXPECT_FALSE(rig.recorder->live_state()->note.has_value());
  EXPECT_EQ(rig.recorder->note_end().error(), RecError::invalid("no_note"));
}

// The finish cuts the open note at the recording's end, 2,000 ms, and keeps the clip until
// note_end fetches it. That call works although no recording is current any more; a second one
// finds nothing.
TEST(CaptureNotes, ANoteOpenAtTheStopIsHandedOutOnce) {
  Rig rig;
  ASSERT_TRUE(rig.start().has_value());
  ASSERT_TRUE(rig.recorder->note_begin("bm_stopped1").has_value());
  rig.devices->step(2'000'000'000);
  ASSERT_TRUE(rig.recorder->finish(EndedReason::Stopped).has_value());
  auto clip = rig.recorder->note_end();
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->bookmark_id, "bm_stopped1");
  EXPECT_EQ(clip->end_ms, 2'000u);
  EXPECT_TRUE(fs::exists(clip->path));
  EXPECT_EQ(rig.recorder->note_end().error(), RecError::invalid("no_note"));
}

// This kind starts without a microphone, so note_mic has to open one, and a repeated call uses the
// one already open. The 800 samples fed reach the note's file as 1,600 bytes but not the recording
// itself.
TEST(CaptureNotes, ThePlaybackRecordingOpensItsMicrophoneForANoteOnly) {
  Rig rig;
  auto state = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Input), 0u);
  ASSERT_TRUE(rig.recorder->note_mic().has_value());
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Input), 1u);
  ASSERT_TRUE(rig.recorder->note_mic().has_value());  // already open: nothing more
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Input), 1u);
  ASSERT_TRUE(rig.recorder->note_begin("bm_playback").has_value());
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), std::vector<int16_t>(800, 250));
  rig.devices->step(100'000'000);
  auto clip = rig.recorder->note_end();
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(fs::file_size(clip->path), 1'600u);
  // The muted microphone lane itself stays without a live file.
  EXPECT_FALSE(fs::exists(encode::live_pcm(rig.store().folder_of(state->id), LiveStream::Input)));
  ASSERT_TRUE(rig.recorder->finish(EndedReason::Stopped).has_value());
  // Checked right after the finish and without waiting: the microphone opened for the note is
  // closed along with the recording's own devices.
  EXPECT_TRUE(rig.devices->closed(LiveStream::Input));
}

}  // namespace
}  // namespace brindor::recordings::capture
