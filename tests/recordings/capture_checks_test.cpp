// The running recording's checks and stream losses over fake devices on
// stepped clocks: the tick's ends, the route spans, the other-app rebuilds
// and warning, and what a lost stream does. What reaches the pages and the
// HUD is read back from a headless shell of this process.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "fake_devices.h"
#include "keep_fixture.h"
#include "log_capture.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"
#include "shell_slot.h"
#include "support/eventually.h"

namespace brindor::recordings::capture {
namespace {

using namespace std::chrono_literals;
using model::EndedReason;
using model::LiveKind;
using model::OutputRoute;
using recordings::testing::FakeDevices;
using recordings::testing::FakeEncoder;
using recordings::testing::LogCapture;

// A quarter of a second, so 4 ticks make a second, 20 make 5 s and 40 reach the 10 s checkpoint.
constexpr uint64_t kTickNs = 250'000'000;

using brindor::testing::eventually;

// Counts the lines that hold the text, so a line holding it twice counts once.
size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

using recordings::testing::clear_shell_events;
using recordings::testing::last_ended_reason;

std::vector<shell::RecordedEvent> events_named(std::string_view name) { return recordings::testing::shell_events(name); }
std::vector<std::string> cues() { return recordings::testing::shell_cues(); }

// Short waits, since these limits pass in real time and one test has an open that does not come
// back. The 100 ms opens of the rebuild test still fit below each of them.
Limits short_limits() {
  Limits l;
  l.open = 600ms;
  l.close = 300ms;
  l.close_one = 300ms;
  l.slow_tap = 200ms;
  return l;
}

// The two microphones the loss cases list. Whether the built-in one is listed beside the headset
// decides if a lost headset can be replaced.
const model::InputRow kHeadset{"Headset", 4, false, model::InputTransport::Bluetooth};
const model::InputRow kBuiltIn{"Built-in Microphone", 1, true, model::InputTransport::BuiltIn};

// One recorder with its fake devices, encoder and temporary library. The devices are shared with
// the recorder, so a test steers them while it records. Events and cues are kept for the whole
// process, which is why a new rig empties them and why a table of cases builds one rig per case.
struct Rig {
  brindor::testing::TempDir dir;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<Recorder> recorder;

  // `run_end`: how an end the recorder starts itself runs (its own thread when empty).
  explicit Rig(Limits limits = short_limits(), std::function<void(std::function<void()>)> run_end = {}) {
    // Done before the recorder exists, so that nothing it sends is lost and nothing from an
    // earlier rig is counted.
    clear_shell_events();
    RecorderParts parts{dir.path(), "1.2.3", true, devices, encoder,
                        []() -> std::expected<void, RecError> { return {}; }, [] {}};
    parts.limits = limits;
    parts.run_end = std::move(run_end);
    parts.spawn_keeper = [](auto) { return true; };  // no keeper: the test reads the channel itself
    recorder = std::make_shared<Recorder>(std::move(parts));
  }
  ~Rig() {
    // The devices are let go before the recorder is finished. The finish result is dropped because
    // many tests have already ended the recording by then.
    devices->release();
    (void)recorder->finish(EndedReason::Stopped);
  }
  std::shared_ptr<Running> start(LiveKind kind = LiveKind::VideoCall, bool voice = true) {
    auto started = recorder->start(kind, voice, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
    EXPECT_TRUE(started.has_value()) << started.error().detail;
    // Answers null when no recording is current after the start, so callers assert on the pointer
    // before using it.
    auto running = recorder->current();
    return running ? *running : nullptr;
  }
  bool recording() const { return recorder->current().has_value(); }
  // Reads the manifest from disk and not from the recorder, so tests see what was stored. It must
  // be readable: the result is dereferenced unchecked.
  model::Manifest manifest(const std::string& id) const { return *store::Store{dir.path()}.read_manifest(id); }
  OtherApps others(Running& running) const {
    OtherApps o;
    // Copies the state out inside the session call, so the caller can look at it afterwards
    // without holding the session.
    recorder->with_session(running, [&](Session& s) { o = s.lane(LiveStream::Output).others; });
    return o;
  }
  // Ticks until a rebuild is ordered (and waits for it) or `n` ticks passed; answers the ticks.
  size_t tick_until_rebuilt(Running& running, size_t n) {
    const size_t opens = devices->opens_of(LiveStream::Output);
    for (size_t i = 1; i <= n; ++i) {
      devices->tick_for(1);
      // Both signs are needed. A rebuild still under way shows in the pending count, but a quick
      // one may be over before that is read, and then only the higher number of opens gives it
      // away.
      if (running.rebuilds_pending.load() == 0 && devices->opens_of(LiveStream::Output) == opens) continue;
      // Waits for the flag as well as the count, so the next tick cannot meet a rebuild that is
      // still in flight.
      EXPECT_TRUE(eventually([&] { return running.rebuilds_pending.load() == 0 && !others(running).rebuild_in_flight; }));
      return i;
    }
    // Zero means that no rebuild was ordered within n ticks; a real answer starts at 1.
    return 0;
  }
  // The keeper's end of its channel, taken as the keeper's thread takes it: a
  // loss that ends the recording then cannot drop it before the test reads.
  static mic_keeper::Receiver keeper_end(Running& running) {
    // The receiver is taken under the lock that guards it, and an empty optional is left behind.
    // It can be taken once per recording: a second call fails the expectation and gets a default
    // receiver.
    std::lock_guard lock(running.sender_mu);
    auto taken = std::exchange(running.receiver, std::nullopt);
    EXPECT_TRUE(taken.has_value());
    return taken ? std::move(*taken) : mic_keeper::Receiver{};
  }
  // Empties the channel without waiting and keeps the losses, dropping other messages. Tests also
  // call it right after taking the channel and ignore the answer, to clear what the start has
  // posted.
  static std::vector<mic_keeper::MicLost> mic_losses(mic_keeper::Receiver& keeper) {
    std::vector<mic_keeper::MicLost> out;
    while (true) {
      auto [msg, err] = keeper.recv_for(0ms);
      if (!msg) break;
      if (auto* lost = std::get_if<mic_keeper::MicLost>(&*msg)) out.push_back(*lost);
    }
    return out;
  }
};

TEST(CaptureChecks, TheTickEndsTheRecordingForSleepAndDiskRoomAndNothingElse) {
  // step_ns is how far a tick moves the clock, slept_ns how long the machine slept meanwhile.
  // Keeping them apart tells a real sleep from a late tick: 3 s slept ends the recording, 1.5 s of
  // mere delay does not.
  struct Case {
    const char* name;
    uint64_t step_ns;
    uint64_t slept_ns;
    size_t ticks;
    std::optional<uint64_t> free;
    std::optional<std::string> ended;
  };
  const Case cases[] = {
      {"a 3 s sleep ends it at the next tick", kTickNs, 3'000'000'000, 1, std::nullopt, "sleep"},
      {"a 1.5 s stall of the tick does not", 1'500'000'000, 0, 1, std::nullopt, std::nullopt},
      {"less than 20 s of room at the 10 s checkpoint", kTickNs, 0, 40, 52'599'999, "disk_full"},
      {"20 s of room left", kTickNs, 0, 40, 52'600'000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto running = rig.start();
    ASSERT_TRUE(running);
    rig.devices->set_free(c.free);
    // Three ordinary ticks come first, so the recording is under way before the case begins. With
    // the 40 of the disk cases that makes 10.75 s, just past the checkpoint at 10 s.
    rig.devices->tick_for(3);
    for (size_t i = 0; i < c.ticks; ++i) {
      rig.devices->step(c.step_ns, c.slept_ns);
      rig.devices->fire_tickers();
    }
    // The two disk cases differ by a single byte: 52'599'999 free bytes end the recording and
    // 52'600'000 do not, so the limit itself still counts as enough.
    EXPECT_EQ(rig.recording(), !c.ended);
    // Compares optionals, so a case that should go on also proves that no end was announced.
    EXPECT_EQ(last_ended_reason(), c.ended);
    if (!c.ended) continue;
    EXPECT_EQ(model::word(*rig.manifest(running->id).ended_reason), *c.ended);
    // The ticker went with the recording's handles.
    const size_t seen = events_named("recordings_levels").size();
    rig.devices->tick_for(4);
    EXPECT_EQ(events_named("recordings_levels").size(), seen);
  }
}

TEST(CaptureChecks, LevelsAreSentEveryTickNullForALaneWithoutAFile) {
  Rig rig;
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  // Fed once, ahead of two ticks. The first tick reports it and the second reports zero, so a
  // level covers the sound since the previous tick and is not held over.
  rig.devices->feed(LiveStream::Output, rig.devices->now_ns(), std::vector<int16_t>(1600, 12'000));
  rig.devices->tick_for(2);
  const auto levels = events_named("recordings_levels");
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_TRUE(levels[0].value()["input"].is_null());
  // A sample of 12'000 is about 0.37 of full scale, so a level above 0.5 shows that the value sent
  // is not the plain ratio.
  EXPECT_GT(levels[0].value()["output"].get<double>(), 0.5);
  EXPECT_EQ(levels[1].value()["output"].get<double>(), 0.0);
}

TEST(CaptureChecks, ARouteFlipAddsTwoSpansAndARepeatedRouteNone) {
  Rig rig;
  rig.devices->set_route(OutputRoute::BuiltInSpeakers);
  auto running = rig.start();
  ASSERT_TRUE(running);
  // Only the clock moves here and no ticker is fired, so the spans must be stored by the route
  // change itself and not by the tick.
  rig.devices->step(1'000'000'000);
  rig.devices->set_route(OutputRoute::Headphones);
  rig.devices->step(1'000'000'000);
  rig.devices->set_route(OutputRoute::BuiltInSpeakers);
  rig.devices->step(1'000'000'000);
  rig.devices->set_route(OutputRoute::BuiltInSpeakers);
  const auto spans = rig.manifest(running->id).streams[1].route_spans;
  ASSERT_TRUE(spans.has_value());
  // Starts are milliseconds into the recording. The fourth setting, at 3'000, repeats the speakers
  // and so adds no span.
  EXPECT_EQ(*spans, (std::vector<model::RouteSpan>{
                        {0, OutputRoute::BuiltInSpeakers}, {1'000, OutputRoute::Headphones}, {2'000, OutputRoute::BuiltInSpeakers}}));
}

TEST(CaptureChecks, AnotherAppPlayingWhileNoSystemSoundCameRebuildsAfter5sThenWarns) {
  Rig rig(short_limits());
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  rig.devices->set_others(Playing::Yes);
  EXPECT_EQ(rig.tick_until_rebuilt(*running, 40), 20u);  // 5 s
  // The first open belongs to the start, the second to the rebuild.
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 2u);
  EXPECT_FALSE(rig.others(*running).warning);
  // 19 ticks are 4.75 s, one short of the 5 s that the rebuilt tap is given to bring sound.
  rig.devices->tick_for(19);
  EXPECT_FALSE(rig.others(*running).warning);
  rig.devices->tick_for(1);  // 5 s more with the rebuilt tap still silent
  EXPECT_TRUE(rig.others(*running).warning);
  EXPECT_TRUE(rig.recorder->live_state()->streams[1].silent);
  rig.devices->tick_for(40);
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 2u);  // one rebuild until sound comes
  // Sound withdraws the warning with an event.
  rig.devices->feed(LiveStream::Output, rig.devices->now_ns(), std::vector<int16_t>(160, 900));
  const auto silences = events_named("recordings_silence");
  ASSERT_FALSE(silences.empty());
  EXPECT_EQ(silences.back().value()["stream"], "output");
  EXPECT_EQ(silences.back().value()["silent"], false);
}

TEST(CaptureChecks, AfterSystemSoundTwentySecondsRebuildAtMostTwiceAndNeverWarn) {
  Rig rig(short_limits());
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  rig.devices->set_others(Playing::Yes);
  std::vector<size_t> ticks;
  // The sound fed in each round makes this the 20 s case and not the 5 s one. The bound of 120
  // ticks is 30 s, enough to show in the third round that no further rebuild comes.
  for (int round = 0; round < 3; ++round) {
    rig.devices->feed(LiveStream::Output, rig.devices->now_ns(), std::vector<int16_t>(160, 900));
    ticks.push_back(rig.tick_until_rebuilt(*running, 120));
    EXPECT_FALSE(rig.others(*running).warning);
  }
  // The first tick restarts the watch at the sound; 20 s of asks after it.
  EXPECT_EQ(ticks, (std::vector<size_t>{81, 81, 0}));
  // One open at the start and one for each of the two rebuilds.
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 3u);
  EXPECT_EQ(rig.others(*running).rebuilds, 2);
}

TEST(CaptureChecks, AnUnknownAnswerIsLoggedOnceAndGathersNoSilence) {
  LogCapture logs;
  Rig rig;
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  rig.devices->set_others(Playing::Unknown);
  // 10 s is twice the time after which a playing app would have caused a rebuild, so the single
  // open below shows that an unknown answer does not count as playing.
  rig.devices->tick_for(40);
  EXPECT_EQ(count_of(logs.lines(), "recordings: whether another app is playing cannot be told"), 1u);
  EXPECT_EQ(rig.devices->others_asked(), 10u);  // once a second
  EXPECT_EQ(rig.devices->opens_of(LiveStream::Output), 1u);
}

TEST(CaptureChecks, TwoRebuildRequestsRunOneAfterTheOther) {
  LogCapture logs;
  Rig rig;
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  // Remembers how much the start has written to the journal, so that only the rebuilds' entries
  // are compared.
  const size_t before = rig.devices->journal().size();
  // The slow opens make the two requests overlap. Without a queue the second close could land
  // between the first open and its completion, and the journal's order would show it.
  rig.devices->delay_opens(LiveStream::Output, {100ms, 100ms});
  std::thread a([&] { rig.recorder->rebuild(running); });
  std::thread b([&] { rig.recorder->rebuild(running); });
  a.join();
  b.join();
  auto journal = rig.devices->journal();
  journal.erase(journal.begin(), journal.begin() + static_cast<ptrdiff_t>(before));
  EXPECT_EQ(journal, (std::vector<std::string>{"closed Output", "open Output", "opened Output", "closed Output",
                                               "open Output", "opened Output"}));
  // Both requests are carried out; the second is not folded into the first.
  EXPECT_EQ(count_of(logs.lines(), "recordings: rebuilding the system audio tap"), 2u);
  // The rebuilt tap records into the same live file.
  rig.devices->feed(LiveStream::Output, rig.devices->now_ns(), std::vector<int16_t>(160, 900));
  EXPECT_FALSE(rig.recorder->live_state()->streams[1].silent);
}

TEST(CaptureChecks, ATapThatDoesNotReopenTwiceIsLostAndEndsAPlaybackRecording) {
  LogCapture logs;
  Rig rig;
  auto running = rig.start(LiveKind::SystemPlayback, false);
  ASSERT_TRUE(running);
  // Two failures are queued because a rebuild tries twice: one would be used up by the first try,
  // and the retry would then succeed.
  rig.devices->fail_next(LiveStream::Output, OpenError{OpenError::Kind::NoDevice});
  rig.devices->fail_next(LiveStream::Output, OpenError{OpenError::Kind::NoDevice});
  rig.recorder->rebuild(running);
  EXPECT_EQ(count_of(logs.lines(), "recordings: the rebuilt tap did not open; trying once more"), 1u);
  // This rig has no run_end of its own, so the end runs on another thread and has to be waited
  // for.
  ASSERT_TRUE(eventually([&] { return last_ended_reason().has_value(); }));
  EXPECT_EQ(last_ended_reason(), "device_lost");
}

// Each row sets up the microphones, the kind of recording and whether a keeper runs, then loses
// one stream. Checked are what the keeper is told, whether the microphone is given up, which cue
// sounds and whether the recording ends.
TEST(CaptureLoss, LossTable) {
  enum class Loss { MicGone, MicStalled, SystemGone };
  struct Case {
    const char* name;
    LiveKind kind;
    bool voice;
    std::vector<model::InputRow> inputs;
    std::string preferred;
    bool keeper;
    Loss loss;
    // True means the keeper is asked to act on the loss, false that it is merely told.
    std::optional<bool> asked;  // none: the keeper hears nothing
    // Whether the microphone is given up while the recording goes on; it is not looked at in rows
    // that expect an end.
    bool left;
    std::vector<std::string> cues;
    std::optional<std::string> ended;
  };
  const Case cases[] = {
      {"the built-in microphone is lost", LiveKind::VideoCall, true, {kBuiltIn, kHeadset}, kBuiltIn.name, true,
       Loss::MicGone, false, true, {"meeting_mic_lost Built-in Microphone"}, std::nullopt},
      {"no built-in microphone is listed", LiveKind::VideoCall, true, {kHeadset}, kHeadset.name, true, Loss::MicGone,
       false, true, {"meeting_mic_lost Headset"}, std::nullopt},
      {"a headset with the built-in one listed asks the keeper", LiveKind::VideoCall, true, {kHeadset, kBuiltIn},
       kHeadset.name, true, Loss::MicGone, true, false, {}, std::nullopt},
      {"without a keeper the stream ends", LiveKind::VideoCall, true, {kHeadset, kBuiltIn}, kHeadset.name, false,
       Loss::MicGone, std::nullopt, true, {"meeting_mic_lost Headset"}, std::nullopt},
      {"nothing else live ends the recording", LiveKind::InPerson, true, {kHeadset}, kHeadset.name, true,
       Loss::MicGone, false, true, {"meeting_mic_ended Headset"}, "device_lost"},
      {"a stalled microphone is never left", LiveKind::VideoCall, true, {kHeadset}, kHeadset.name, true,
       Loss::MicStalled, false, false, {}, std::nullopt},
      {"the system audio of a playback recording", LiveKind::SystemPlayback, false, {}, "", false, Loss::SystemGone,
       std::nullopt, false, {}, "device_lost"},
      {"the system audio beside a live microphone", LiveKind::VideoCall, true, {kHeadset}, kHeadset.name, false,
       Loss::SystemGone, std::nullopt, false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An end the loss starts runs at once, in place: the keeper must still
    // hear of the loss, however soon the end takes its sender.
    Rig rig(short_limits(), [](std::function<void()> end) { end(); });
    // Set before the start, because the recording opens the preferred microphone then.
    rig.devices->set_inputs(c.inputs, c.preferred);
    auto running = rig.start(c.kind, c.voice);
    ASSERT_TRUE(running);
    // No keeper thread exists in this rig, so the flag that the loss handling consults is set by
    // hand.
    running->keeper_running.store(c.keeper);
    auto keeper = Rig::keeper_end(*running);
    (void)Rig::mic_losses(keeper);
    switch (c.loss) {
      case Loss::MicGone: rig.devices->lose(LiveStream::Input, Lost::Gone); break;
      case Loss::MicStalled: rig.devices->lose(LiveStream::Input, Lost::Stalled); break;
      case Loss::SystemGone: rig.devices->lose(LiveStream::Output, Lost::Gone); break;
    }
    // Read without waiting, so the message has to be in the channel by the time lose() returns,
    // even when the loss has already ended the recording in place.
    const auto losses = Rig::mic_losses(keeper);
    if (c.asked) {
      ASSERT_EQ(losses.size(), 1u);
      EXPECT_EQ(losses[0].asked, *c.asked);
      // The message names the microphone open that was lost, which lets the keeper tell it from
      // other opens.
      EXPECT_EQ(losses[0].open, running->current_mic.load());
    } else {
      EXPECT_TRUE(losses.empty());
    }
    if (c.ended) {
      ASSERT_TRUE(eventually([&] { return last_ended_reason().has_value(); }));
      EXPECT_FALSE(rig.recording());
      EXPECT_EQ(last_ended_reason(), c.ended);
      EXPECT_EQ(model::word(*rig.manifest(running->id).ended_reason), *c.ended);
    } else {
      ASSERT_TRUE(rig.recording());
      const auto state = rig.recorder->live_state();
      EXPECT_EQ(state->streams[0].left, c.left);
      if (c.loss == Loss::SystemGone) {
        EXPECT_TRUE(state->streams[1].silent);
      }
    }
    // Compared in rows with and without an end. A loss handed to the keeper makes no cue, and
    // neither does a loss of system audio.
    EXPECT_EQ(cues(), c.cues);
  }
}

// The keeper may fall behind: a burst of its messages, far past any fixed
// room, from several threads, all arrive in each sender's order, and the
// end's stop message still comes last.
TEST(CaptureMessages, ABurstTheKeeperHasNotReadYetArrivesWhole) {
  Rig rig;
  auto running = rig.start();
  ASSERT_TRUE(running);
  auto keeper = Rig::keeper_end(*running);
  (void)Rig::mic_losses(keeper);
  constexpr uint64_t kEach = 500;
  std::vector<std::thread> senders;
  for (uint64_t t = 0; t < 3; ++t) {
    senders.emplace_back([&, t] {
      // The open number carries the sender and its position: sender 2 posting its message 203
      // sends 1'203. Dividing by kEach gives back the 2.
      for (uint64_t i = 0; i < kEach; ++i) post(*running, mic_keeper::MicLost{t * kEach + i, Lost::Gone, false});
    });
  }
  for (auto& t : senders) t.join();
  std::vector<std::vector<uint64_t>> heard(3);
  bool ended = false;
  // Reads until the channel is empty and can be called again: ended is kept between calls, so a
  // message after the stop is caught in a later read too.
  auto read_all = [&] {
    while (auto msg = keeper.recv_for(0ms).first) {
      EXPECT_FALSE(ended) << "a message after the stop";
      if (auto* lost = std::get_if<mic_keeper::MicLost>(&*msg)) heard[lost->open / kEach].push_back(lost->open);
      if (auto* in = std::get_if<mic_keeper::In>(&*msg)) ended = ended || std::holds_alternative<mic_keeper::End>(*in);
    }
  };
  // The senders are joined by now, so an empty channel means that everything they posted has been
  // read.
  read_all();
  for (uint64_t t = 0; t < 3; ++t) {
    EXPECT_EQ(heard[t].size(), kEach) << "sender " << t;
    // Order is checked per sender, since messages of different threads may be mixed in any way.
    EXPECT_TRUE(std::is_sorted(heard[t].begin(), heard[t].end())) << "sender " << t;
  }
  // Messages the keeper has not read when the recording ends: the stop follows them.
  for (uint64_t i = 0; i < 40; ++i) post(*running, mic_keeper::MicLost{i, Lost::Gone, false});
  ASSERT_TRUE(rig.recorder->finish(EndedReason::Stopped));
  read_all();
  // The 40 late messages use numbers 0 to 39, which divide to sender 0, so its list grows from 500
  // to 540.
  EXPECT_EQ(heard[0].size(), kEach + 40);
  EXPECT_TRUE(ended);
}

TEST(CaptureLoss, ALossOfAnOpenThatIsNotTheCurrentMicrophoneOnlyInformsTheKeeper) {
  Rig rig;
  rig.devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
  auto running = rig.start();
  ASSERT_TRUE(running);
  running->keeper_running.store(true);
  auto keeper = Rig::keeper_end(*running);
  (void)Rig::mic_losses(keeper);
  // A number that differs from the current open, as a late report about another microphone would
  // have.
  const uint64_t other = running->current_mic.load() + 7;
  // Called directly, so that the test chooses which open is reported. Keeper and built-in
  // microphone are both there, as in the row that asks the keeper; the open's number alone makes
  // the difference.
  rig.recorder->lose_mic_from(*running, other, Lost::Gone, false, rig.devices->now_ns());
  const auto losses = Rig::mic_losses(keeper);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].open, other);
  EXPECT_FALSE(losses[0].asked);
  rig.recorder->with_session(*running, [](Session& s) { EXPECT_EQ(s.lane(LiveStream::Input).lost, LostMark::None); });
  EXPECT_TRUE(cues().empty());
}

TEST(CaptureLoss, AWatchLossRecordsTheFallbackOnlyFromItsFirstSound) {
  Rig rig;
  rig.devices->set_inputs({kHeadset, kBuiltIn}, kHeadset.name);
  auto running = rig.start();
  ASSERT_TRUE(running);
  running->keeper_running.store(true);
  auto keeper = Rig::keeper_end(*running);
  const uint64_t open = running->current_mic.load();
  rig.devices->feed(LiveStream::Input, rig.devices->now_ns(), std::vector<int16_t>(16'000, 500));  // 1 s
  rig.devices->step(3'000'000'000);
  // The silence is dated back 2.5 s from a clock standing 3 s after the start, so it begins at 500
  // ms, although 1 s of audio has been fed.
  const uint64_t quiet_since = rig.devices->now_ns() - 2'500'000'000;
  rig.recorder->lose_mic_from(*running, open, Lost::Stalled, true, quiet_since);
  // The lost open is noted as gated, so that sound from the fallback can be told from silence
  // before recording resumes.
  EXPECT_EQ(running->gated_open.load(), open);
  rig.recorder->with_session(*running, [](Session& s) {
    EXPECT_EQ(s.lane(LiveStream::Input).lost, LostMark::Stalled);
    EXPECT_EQ(s.lane(LiveStream::Input).lost_open, 500u);  // where the silence began, before the audio's end
  });
  const auto losses = Rig::mic_losses(keeper);
  ASSERT_FALSE(losses.empty());
  // Without the watch's flag a stall is merely reported to the keeper, as the loss table shows;
  // here the keeper is asked.
  EXPECT_TRUE(losses.back().asked);
}

TEST(CaptureLoss, ASystemAudioGivenUpAtTheStartIsMarkedGoneAtOnce) {
  Rig rig;
  // The system audio open does not come back. The start must give up on it and go on with the
  // microphone alone.
  rig.devices->delay_opens(LiveStream::Output, {FakeDevices::kForGood});
  auto running = rig.start(LiveKind::VideoCall);
  ASSERT_TRUE(running);
  const auto state = rig.recorder->live_state();
  EXPECT_TRUE(state->streams[1].silent);
  EXPECT_FALSE(state->streams[1].never_connected);
  rig.recorder->with_session(*running, [](Session& s) { EXPECT_EQ(s.lane(LiveStream::Output).lost, LostMark::Gone); });
  // The microphone's loss then leaves nothing: the recording ends.
  rig.devices->lose(LiveStream::Input, Lost::Gone);
  ASSERT_TRUE(eventually([&] { return last_ended_reason().has_value(); }));
  EXPECT_EQ(last_ended_reason(), "device_lost");
  // No input list was set in this rig, so the cue carries a dash where the microphone's name would
  // stand.
  EXPECT_EQ(cues(), std::vector<std::string>{"meeting_mic_ended -"});
}

}  // namespace
}  // namespace brindor::recordings::capture
