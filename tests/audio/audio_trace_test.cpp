/*
 * Drives Tracer and compares the text lines it hands to its sink. Most tests step a ManualClock
 * and call sweep() themselves, so the times in the lines are exact. An open starts with
 * open_begun(), may be given an outcome, and ends when its handle is destroyed, which writes the
 * return line. The capture tests reach the tracer through CaptureHooks from an AudioController
 * running on a simulated host, and the last test leaves the work to the tracer's own thread. Sinks
 * lock a mutex because lines can arrive from other threads.
 */
#include "audio/audio_trace.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/audio_controller.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"

namespace brindor::audio::audio_trace {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;

class AudioTraceTest : public ::testing::Test {
 protected:
  // With the watchdog off, no thread looks for late opens: deadline lines appear only when a test
  // calls sweep().
  Tracer tracer{Tracer::Options{.clock = &clock, .sink = [this](std::string_view line) {
                                  std::lock_guard lock(mu);
                                  lines.emplace_back(line);
                                },
                                .watchdog = false}};
  // Empties the list while reading it, so each expectation covers only the lines written since the
  // previous take().
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
  static OpenFacts desk() { return {"Desk Mic", audio::mic_rule::Transport::Other, 48000, 1}; }

  util::ManualClock clock;
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(AudioTraceTest, AHangingOpenGetsExactlyThreeDeadlineLines) {
  auto op = tracer.open_begun(Kind::Dictation, desk());
  EXPECT_EQ(take(), std::vector<std::string>{"audio_trace: open begun #1 dictation"});
  struct Step {
    std::chrono::seconds advance;
    std::vector<std::string> lines;
  };
  // The advances add up to 1, 2, 5, 29, 30 and 630 s since the open began. The fourth step stops
  // one second short of the last deadline, and the final one shows that no line repeats.
  const Step steps[] = {
      {1s, {}},
      {1s, {"audio_trace: deadline hit #1 dictation after 2 s"}},
      {3s, {"audio_trace: deadline hit #1 dictation after 5 s"}},
      {24s, {}},
      {1s, {"audio_trace: deadline hit #1 dictation after 30 s"}},
      {600s, {}},
  };
  for (const auto& step : steps) {
    clock.advance(step.advance);
    (void)tracer.sweep();
    EXPECT_EQ(take(), step.lines);
  }
  // All three deadlines are spent, so sweep() returns no value even though the open is still in
  // flight.
  EXPECT_FALSE(tracer.sweep().has_value());
}

TEST_F(AudioTraceTest, ADeveloperBuildSaysWhereTheOpenIsStuck) {
  tracer.set_developer(true);
  auto op = tracer.open_begun(Kind::Dictation, desk());
  const auto thread = thread_word();
  EXPECT_EQ(take(), std::vector<std::string>{"audio_trace: open begun #1 dictation \"Desk Mic\" other rate 48000 ch 1 "
                                             "thread=" + thread});
  // One jump past every deadline: a single sweep still writes three lines, each naming its own
  // threshold and not the 31 s that have passed.
  clock.advance(31s);
  (void)tracer.sweep();
  const auto stuck = take();
  ASSERT_EQ(stuck.size(), 3u);
  EXPECT_EQ(stuck[0], "audio_trace: still inside open #1 dictation after 2 s (opened on thread=" + thread +
                          ", \"Desk Mic\" other rate 48000 ch 1)");
  // 13 is the length of "audio_trace: ", so the text has to follow the prefix directly.
  EXPECT_EQ(stuck[2].find("still inside open #1 dictation after 30 s"), 13u);
}

TEST_F(AudioTraceTest, AnOpenReturningAfterSixSeconds) {
  auto op = tracer.open_begun(Kind::Dictation, desk());
  for (int i = 0; i < 6; ++i) {
    clock.advance(1s);
    (void)tracer.sweep();
  }
  // An empty outcome means success. It has to be set before reset(), since a handle destroyed
  // without an outcome is reported as failed.
  op->set_outcome("");
  op.reset();
  EXPECT_EQ(take(), (std::vector<std::string>{"audio_trace: open begun #1 dictation",
                                              "audio_trace: deadline hit #1 dictation after 2 s",
                                              "audio_trace: deadline hit #1 dictation after 5 s",
                                              "audio_trace: open returned #1 dictation after 6000 ms ok"}));
  // This brings the clock to 66 s, past the 30 s deadline the open never reached; once it has
  // returned, nothing may be written for it.
  clock.advance(60s);
  EXPECT_FALSE(tracer.sweep().has_value());
  EXPECT_TRUE(take().empty());
}

TEST_F(AudioTraceTest, OutcomesAsReturnLines) {
  struct Case {
    bool developer;
    std::optional<std::string> outcome;
    std::string_view tail;
  };
  // nullopt stands for a handle destroyed without set_outcome(). A short build says only that the
  // open failed; a developer build adds the reason in parentheses and the thread.
  const Case cases[] = {
      {false, std::nullopt, "after 0 ms failed"},
      {true, std::nullopt, "after 0 ms failed (returned early) thread="},
      {false, "audio device error: busy", "after 0 ms failed"},
      {true, "audio device error: busy", "after 0 ms failed (audio device error: busy) thread="},
      {true, "", "after 0 ms ok thread="},
  };
  for (const auto& c : cases) {
    tracer.set_developer(c.developer);
    {
      // The inner scope destroys the handle, so the return line is already written when take()
      // runs.
      auto op = tracer.open_begun(Kind::MeetingsMic, {});
      if (c.outcome) op->set_outcome(*c.outcome);
    }
    const auto got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find(std::string("meetings-mic ") + std::string(c.tail)), std::string::npos) << got[1];
    if (c.developer) {
      EXPECT_NE(got[0].find("device unknown"), std::string::npos) << got[0];
    }
  }
}

TEST_F(AudioTraceTest, FirstBufferThenFirstAudibleBuffer) {
  tracer.set_developer(true);
  auto op = tracer.open_begun(Kind::Dictation, desk());
  // The watch is kept apart from the handle because it goes on being called after the handle is
  // gone, as stream callbacks outlive the open.
  auto watch = op->block_watch();
  ASSERT_TRUE(watch);
  const std::vector<float> zero_samples(480, 0.0f);
  std::vector<float> sound_samples(480, 0.0f);
  // One nonzero sample among 480 is enough to make the block audible.
  sound_samples[200] = 0.25f;
  const platform::InputBlock zeros{platform::SampleFormat::F32, zero_samples.data(), zero_samples.size()};
  const platform::InputBlock sound{platform::SampleFormat::F32, sound_samples.data(), sound_samples.size()};
  clock.advance(40ms);
  // This block arrives before the return and uses up the first buffer line, which the take() below
  // throws away.
  watch(zeros);
  op->set_outcome("");
  op.reset();
  (void)take();
  // The audible line counts from the return at 40 ms, so it must say 15 ms and not 55 ms.
  clock.advance(15ms);
  // A second silent block writes nothing: the first buffer has been reported and no sound has come
  // yet.
  watch(zeros);
  EXPECT_TRUE(take().empty());
  watch(sound);
  // The repeat shows that the audible line is written once per open.
  watch(sound);
  const auto got = take();
  ASSERT_EQ(got.size(), 1u);
  // rfind() with position 0 can match only at the start, which makes this a prefix check that
  // leaves the thread word open.
  EXPECT_EQ(got[0].rfind("audio_trace: first audible buffer #1 dictation 15 ms after the open returned, 480 frames "
                         "thread=",
                         0),
            0u);
}

TEST_F(AudioTraceTest, TheFirstBufferLineBeforeTheOpenReturned) {
  tracer.set_developer(true);
  auto op = tracer.open_begun(Kind::Dictation, desk());
  (void)take();
  clock.advance(40ms);
  std::vector<int16_t> samples(160, 0);
  // A single sample of -5 counts as sound, so this one block writes both lines, the first buffer
  // line ahead of the audible one. With the open not yet returned, both times count from its
  // beginning.
  samples[3] = -5;
  op->block_watch()(platform::InputBlock{platform::SampleFormat::I16, samples.data(), samples.size()});
  const auto got = take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("audio_trace: first buffer #1 dictation 40 ms after the open began, before it returned, "
                         "160 frames thread=", 0), 0u);
  EXPECT_EQ(got[1].rfind("audio_trace: first audible buffer #1 dictation 40 ms", 0), 0u);
}

TEST_F(AudioTraceTest, UnsignedSilenceIsNotSoundAndShortBuildsWatchNothing) {
  auto quiet = tracer.open_begun(Kind::Dictation, desk());
  EXPECT_FALSE(quiet->block_watch()) << "short builds leave the callback unwrapped";
  tracer.set_developer(true);
  auto op = tracer.open_begun(Kind::Dictation, desk());
  (void)take();
  // 0x8000 is the midpoint of unsigned 16-bit audio and so means silence, though the raw value is
  // not zero. Only the first buffer line may appear, and it carries #2 because the short build's
  // open took #1.
  const std::vector<uint16_t> midpoints(64, 0x8000);
  auto watch = op->block_watch();
  watch(platform::InputBlock{platform::SampleFormat::U16, midpoints.data(), midpoints.size()});
  const auto got = take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].find("first buffer #2"), 13u);
}

TEST_F(AudioTraceTest, NoticesAndPicks) {
  tracer.pick("Desk Mic");
  tracer.notice_drained(3, [] { return std::optional<std::string>("\"Desk Mic\" usb"); });
  EXPECT_TRUE(take().empty()) << "short builds write neither";
  tracer.set_developer(true);
  tracer.notice_drained(0, [] { return std::nullopt; });
  // The bits select the words in the line: 1 is the device list, 2 the default input and 8 other,
  // while 0 above reads as nothing recorded. Numbering starts at #1 in the developer build, so the
  // notice drained in the short build used no number.
  tracer.notice_drained(1 | 2 | 8, [] { return std::optional<std::string>("\"Desk Mic\" usb"); });
  // An empty name is the pick of the system default.
  tracer.pick("");
  tracer.pick("Desk Mic");
  EXPECT_EQ(take(), (std::vector<std::string>{
                        "audio_trace: notice #1: nothing recorded; default input now none",
                        "audio_trace: notice #2: device list, default input, other; default input now \"Desk Mic\" usb",
                        "audio_trace: pick received: system default",
                        "audio_trace: pick received: \"Desk Mic\""}));
}

TEST_F(AudioTraceTest, TwoOpensInFlightKeepTheirOwnNumbersAndLines) {
  auto first = tracer.open_begun(Kind::Dictation, desk());
  clock.advance(3s);
  auto second = tracer.open_begun(Kind::MeetingsTap, {});
  // The first open is now 5 s old and the second 2 s old. One sweep therefore writes two lines for
  // the first, then one for the second, each measured from its own start.
  clock.advance(2s);
  (void)tracer.sweep();
  EXPECT_EQ(take(), (std::vector<std::string>{"audio_trace: open begun #1 dictation",
                                              "audio_trace: open begun #2 meetings-tap",
                                              "audio_trace: deadline hit #1 dictation after 2 s",
                                              "audio_trace: deadline hit #1 dictation after 5 s",
                                              "audio_trace: deadline hit #2 meetings-tap after 2 s"}));
}

// The audio thread's opens through the capture hooks, as start-up wires them.
TEST(AudioTraceCapture, TakesAreTracedFromOpenToFirstSound) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Clock and watchdog keep their defaults here, so times are real and the checks below leave the
  // milliseconds out.
  auto tracer = std::make_shared<Tracer>(Tracer::Options{.sink = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    cv.notify_all();
  }});
  tracer->set_developer(true);
  platform::sim::SimAudioHost host;
  host.add_input({.id = 1, .name = "Desk Mic", .transport = platform::kTransportUsb});
  host.add_input({.id = 2, .name = "Broken Mic", .transport = platform::kTransportUsb, .play_error = "device busy"});
  host.set_default_input(1);
  CaptureHooks hooks;
  hooks.open_begun = [tracer](const OpenFacts& facts) -> std::unique_ptr<OpenTrace> {
    return tracer->open_begun(Kind::Dictation, facts);
  };
  hooks.trace_pick = [tracer](const std::string& name) { tracer->pick(name); };
  auto audio = AudioController::spawn(host, hooks);
  auto started = audio->start_async().wait();
  ASSERT_TRUE(started.has_value()) << started.error().display();
  // Silence goes in before sound so that the first buffer and the first audible buffer are two
  // separate events.
  host.feed(1, std::vector<float>(480, 0.0f));
  host.feed(1, std::vector<float>(480, 0.5f));
  // Both blocks must have been consumed before stop(), or the audible line might never be written.
  ASSERT_TRUE(host.wait_drained(1, 10s));
  (void)audio->stop();
  audio->set_preferred_device("Broken Mic");
  // The input's play_error makes this open fail, and the same text must reach the return line
  // checked last.
  EXPECT_FALSE(audio->start_async().wait());
  // The controller is destroyed before mu is taken: the sink locks mu too, so a line written
  // during shutdown would have to wait for this test.
  audio.reset();
  std::unique_lock lock(mu);
  // Reads lines without locking, so it may be called only while the lock above is held.
  auto has = [&](std::string_view needle) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  EXPECT_TRUE(has("audio_trace: open begun #1 dictation \"Desk Mic\" other rate 48000 ch 1 thread="));
  EXPECT_TRUE(has("audio_trace: open returned #1 dictation after "));
  EXPECT_TRUE(has("audio_trace: first buffer #1 dictation "));
  EXPECT_TRUE(has("audio_trace: first audible buffer #1 dictation "));
  EXPECT_TRUE(has("audio_trace: pick received: \"Broken Mic\""));
  EXPECT_TRUE(has("ms failed (audio device error: stream.play: device busy) thread="));
}

// An open that hangs in the host: the stuck lines at 2, 5 and 30 s, in the
// developer form only in a developer build, then the return line.
TEST(AudioTraceCapture, AnOpenThatHangsInTheHost) {
  for (const bool developer : {false, true}) {
    util::ManualClock clock;
    std::mutex mu;
    std::vector<std::string> lines;
    auto tracer = std::make_shared<Tracer>(Tracer::Options{.clock = &clock,
                                                           .sink = [&](std::string_view line) {
                                                             std::lock_guard lock(mu);
                                                             lines.emplace_back(line);
                                                           },
                                                           .watchdog = false});
    tracer->set_developer(developer);
    platform::sim::SimAudioHost host;
    host.add_input({.id = 1, .name = "Desk Mic", .transport = platform::kTransportUsb});
    host.set_default_input(1);
    // Keeps the open stuck inside the host until the stall is lifted below.
    host.stall_play(true);
    CaptureHooks hooks;
    hooks.open_begun = [tracer](const OpenFacts& facts) -> std::unique_ptr<OpenTrace> {
      return tracer->open_begun(Kind::Dictation, facts);
    };
    auto audio = AudioController::spawn(host, hooks);
    auto handle = audio->start_async();
    // Locks mu itself, unlike has() in the test above, so it must not be called with mu held.
    auto count = [&](std::string_view needle) {
      std::lock_guard lock(mu);
      return std::ranges::count_if(lines, [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    };
    // The open begins on another thread. Moving the clock before its begun line is there would
    // shorten the measured time and spoil the 130000 ms expected at the end.
    ASSERT_TRUE(eventually([&] { return count("open begun #1") != 0; })) << developer;
    // The steps reach 2, 5, 30 and 130 s; the last crosses no further deadline, so the count stays
    // at three.
    for (auto step : {2s, 3s, 25s, 100s}) {
      clock.advance(step);
      (void)tracer->sweep();
    }
    EXPECT_EQ(count(developer ? "still inside open #1 dictation after" : "deadline hit #1 dictation after"), 3) << developer;
    EXPECT_EQ(count(developer ? "deadline hit" : "still inside"), 0) << developer;
    EXPECT_EQ(count(developer ? "after 30 s (opened on thread=merlow-audio, \"Desk Mic\" other rate 48000 ch 1)"
                              : "audio_trace: deadline hit #1 dictation after 30 s"),
              1)
        << developer;
    // The manual clock stands at 130 s when the open is let go, which gives the 130000 ms in the
    // return line.
    host.stall_play(false);
    EXPECT_TRUE(std::move(handle).wait().has_value());
    (void)audio->stop();
    EXPECT_EQ(count("open returned #1 dictation after 130000 ms ok"), 1) << developer;
  }
}

TEST(AudioTraceWatchdog, TheThreadWritesTheFirstDeadlineLine) {
  // Real time, short thresholds: the thread itself finds the stuck open.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  Tracer tracer(Tracer::Options{.sink = [&](std::string_view line) {
                                  std::lock_guard lock(mu);
                                  lines.emplace_back(line);
                                  cv.notify_all();
                                },
                                .thresholds = {20ms, 40ms, 60ms}});
  auto op = tracer.open_begun(Kind::Dictation, {});
  // Declared after op, so it unlocks before op is destroyed; op then writes its return line
  // through the sink, which needs mu.
  std::unique_lock lock(mu);
  // Four lines are the begun line plus three deadlines, so lines[1] is the first deadline. The 30
  // s only bound a failing run.
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return lines.size() >= 4; }));
  EXPECT_EQ(lines[1].rfind("audio_trace: deadline hit #1 dictation after", 0), 0u);
}

}  // namespace
}  // namespace brindor::audio::audio_trace
