/*
 * Runs a microphone test against a simulated audio host and checks how each take ends: by stop,
 * ceiling, cancel, closed window, refusal or missing audio. The fixture owns the host, the audio
 * controller, the recorder state and a capturing log sink, and each fixture test calls make() to
 * build the object under test over them. record() returns only when the take is over, so a test
 * that must act during a take runs it through record_async() and waits for a log line or a level
 * first. The closing tests feed fixed samples to the formatting helpers without the fixture.
 */
#include "dictation/mic_test.h"

#include <gtest/gtest.h>

#include <future>

#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::dictation::mic_test {
namespace {

using namespace std::chrono_literals;
using brindor::testing::eventually;

constexpr platform::AudioDeviceId kMic = 1;

class MicTestTest : public ::testing::Test {
 public:
  // The members exist before this body runs, so the temporary home is in place when the paths are
  // initialised, and the controller is already spawned when the input is added to its host.
  MicTestTest() : log(std::make_shared<util::log::CaptureSink>()) {
    core::paths::init(std::string(core::bundle::kDeveloperId));
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    util::log::install({log});
    host.add_input({.id = kMic, .name = "Desk Mic"});
    host.set_default_input(kMic);
    // A tone, so the take is never silent.
    host.set_live_signal(kMic, platform::sim::SimLiveSignal{{0.5f, -0.25f}, 480});
  }
  // The MicTest goes first, while the capturing sink is still installed and the members its
  // callbacks write through `this` are still alive.
  ~MicTestTest() override {
    test.reset();
    util::log::install({});
  }
  // Hands over audio and recorder as they are at this call, so a test that swaps either one does
  // it before make(). The long default ceiling leaves room for tests that end the take themselves.
  MicTest& make(std::chrono::milliseconds ceiling = 5s) {
    test = std::make_unique<MicTest>(Deps{
        .audio = audio,
        .recorder = recorder,
        .calibration_active = [this] { return calibration.load(); },
        .offer_level = [this](float) { offered.fetch_add(1); },
        .level_note = [] { return std::string("input level 0.50, automatic off"); },
        .emit_level =
            [this](const std::string& window, float) {
              // A level can arrive while the test thread polls the list in wait_levels(), so both
              // sides take the mutex.
              std::lock_guard lock(mu);
              level_windows.push_back(window);
            },
        .ceiling = ceiling});
    return *test;
  }
  // The lambda reads `test` on the other thread, so make() must come first and `test` must not be
  // replaced until the answer is in. The future of std::async waits in its destructor, so an
  // assertion that leaves the test early still waits for the take to end, at the latest through
  // its ceiling.
  std::future<std::expected<std::vector<uint8_t>, RecordError>> record_async(const std::string& window = "settings") {
    return std::async(std::launch::async, [this, window] { return test->record(window); });
  }
  // A level reached the window: the take holds audio.
  bool wait_levels() {
    return eventually([&] {
      std::lock_guard lock(mu);
      return !level_windows.empty();
    });
  }
  // Searches the whole log so far, so a line left by an earlier take in the same sink also
  // satisfies it.
  bool wait_log(std::string_view needle) {
    return eventually([&] { return log->contains(needle); });
  }

  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log;
  platform::sim::SimAudioHost host;
  // Needs host to be declared above it, because members are built in declaration order and
  // destroyed in reverse.
  std::shared_ptr<audio::AudioController> audio = audio::AudioController::spawn(host);
  std::shared_ptr<core::state::AppState> recorder = std::make_shared<core::state::AppState>();
  std::atomic<bool> calibration{false};
  std::atomic<int> offered{0};
  std::mutex mu;
  std::vector<std::string> level_windows;
  std::unique_ptr<MicTest> test;
};

TEST_F(MicTestTest, AStoppedTakeAnswersAWavFileThatSoxReads) {
  make();
  auto answer = record_async();
  ASSERT_TRUE(wait_log("mic test: take 1 started"));
  ASSERT_TRUE(wait_levels());
  // Stopping before a level has arrived could end a take without samples, which answers Empty
  // instead of a file.
  test->stop();
  auto wav = answer.get();
  ASSERT_TRUE(wav.has_value()) << kind_word(wav.error());
  // The header alone takes 44 bytes, so anything larger carries samples.
  ASSERT_GT(wav->size(), 44u);
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  EXPECT_TRUE(log->contains("mic test: take 1 stopped by stop after "));
  // The end of this line is the text the level_note callback returns, which shows the note is
  // appended to the stop line.
  EXPECT_TRUE(log->contains(" dBFS, input level 0.50, automatic off"))
      << ::testing::PrintToString(log->messages());
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(level_windows.empty());
    EXPECT_EQ(level_windows.front(), "settings");
  }
  EXPECT_GT(offered.load(), 0);

  testing::TempDir dir;
  const auto file = dir.path() / "take.wav";
  testing::write_file(file, std::string_view(reinterpret_cast<const char*>(wav->data()), wav->size()));
  auto soxi = platform::posix::find_program("soxi");
  // The external tool comes last, so without soxi the checks above have still run and only the
  // format check is skipped.
  if (!soxi) GTEST_SKIP() << "soxi is not installed";
  auto bits = platform::posix::run_tool(*soxi, {"-b", file.string()}, {}, 10s);
  ASSERT_TRUE(bits.has_value());
  // The tool ends its answer with a newline, which the expected text has to include.
  EXPECT_EQ(bits->output, "16\n");
  auto rate = platform::posix::run_tool(*soxi, {"-r", file.string()}, {}, 10s);
  ASSERT_TRUE(rate.has_value());
  EXPECT_EQ(rate->output, "16000\n");
}

TEST_F(MicTestTest, WithoutAStopTheCeilingEndsTheTakeAndBoundsItsLength) {
  make(300ms);
  auto wav = test->record("settings");
  ASSERT_TRUE(wav.has_value()) << kind_word(wav.error());
  // At 16000 samples a second and 2 bytes a sample, one millisecond is 32 bytes, so 300 ms allow
  // 9600 bytes after the 44-byte header, 9644 in all.
  EXPECT_LE(wav->size(), 44u + 300u * 32u);
  EXPECT_TRUE(log->contains("stopped by ceiling"));
}

TEST_F(MicTestTest, RefusalsNameWhatHoldsTheMicrophone) {
  struct Case {
    const char* name;
    // Returns whatever must stay alive for the refusal to happen. Cases whose state lives in the
    // fixture return null.
    std::function<std::shared_ptr<void>(MicTestTest&)> arrange;
    std::string_view line;
  };
  const Case cases[] = {
      {"a dictation take holds the microphone",
       [](MicTestTest&) {
         // The lease moves to the heap behind a shared_ptr<void>, which still runs the lease's own
         // destructor on reset, so the microphone stays claimed until held.reset().
         return std::make_shared<dictation::capture_owner::Lease>(std::move(*dictation::capture_owner::claim(dictation::capture_owner::Owner::Dictation)));
       },
       "mic test: refused, the microphone is held by Dictation"},
      {"the recorder is transcribing",
       [](MicTestTest& t) {
         EXPECT_TRUE(t.recorder->try_start());
         // Ending the listening without finishing the session leaves the recorder in Transcribing,
         // the state named in the expected line.
         EXPECT_TRUE(t.recorder->try_finish_listening_matching(std::nullopt));
         return std::shared_ptr<void>();
       },
       "mic test: refused, the recorder is Transcribing"},
      {"a calibration runs",
       [](MicTestTest& t) {
         t.calibration = true;
         return std::shared_ptr<void>();
       },
       "mic test: refused, a calibration is running"},
  };
  for (const auto& c : cases) {
    // A new recorder and a cleared flag undo the previous case, so each refusal has a single
    // cause. Both come before make(), which passes the recorder on.
    recorder = std::make_shared<core::state::AppState>();
    calibration = false;
    make();
    auto held = c.arrange(*this);
    auto answer = test->record("settings");
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), RecordError::Busy) << c.name;
    EXPECT_TRUE(log->contains(c.line)) << c.name;
    held.reset();
    // Once the arranged lease is dropped, a claim left behind by the refused test itself would
    // show up here.
    EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free) << c.name;
  }
  EXPECT_TRUE(host.streams().empty());
}

TEST_F(MicTestTest, ASecondTestWhileOneRunsIsRefused) {
  make();
  auto first = record_async();
  ASSERT_TRUE(wait_log("mic test: take 1 started"));
  // Called directly on the test thread: a refusal returns at once, while the first take still
  // holds the microphone.
  auto second = test->record("manage");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), RecordError::Busy);
  EXPECT_TRUE(log->contains("mic test: refused, the microphone is held by MicTest"));
  ASSERT_TRUE(wait_levels());
  test->stop();
  // The refused call must leave the first take untouched, so that one still answers with its file.
  EXPECT_TRUE(first.get().has_value());
}

TEST_F(MicTestTest, CancelAndAClosedWindowAnswerCancelled) {
  struct Case {
    std::function<void(MicTest&)> end;
    std::string_view line;
  };
  const Case cases[] = {
      {[](MicTest& t) { t.cancel(); }, "mic test: take cancelled"},
      {[](MicTest& t) {
         t.window_gone("manage");  // not the test's window
         t.window_gone("settings");
       },
       "mic test: take cancelled, its window closed"},
  };
  for (const auto& c : cases) {
    // Each case needs its own sink. The follow-up record below logs a stop by ceiling, which would
    // break the next case's check that nothing was "stopped by", and an old "started" line would
    // end the wait too early.
    log = std::make_shared<util::log::CaptureSink>();
    util::log::install({log});
    make();
    auto answer = record_async();
    ASSERT_TRUE(wait_log("started"));
    c.end(*test);
    auto got = answer.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), RecordError::Cancelled);
    EXPECT_TRUE(log->contains(c.line));
    EXPECT_FALSE(log->contains("stopped by"));
    EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
    // The cancelled capture is gone: the next test can start at once.
    make(500ms);
    // Nobody stops this take, so the 500 ms ceiling ends it.
    EXPECT_TRUE(test->record("settings").has_value());
  }
}

TEST_F(MicTestTest, NoMicrophoneAnswersMicrophoneAndFreesTheClaim) {
  // This host has no input at all, so the start itself fails and the answer is Microphone. Empty
  // is for a take that started and got no samples.
  platform::sim::SimAudioHost empty;
  audio = audio::AudioController::spawn(empty);
  make();
  auto answer = test->record("settings");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), RecordError::Microphone);
  EXPECT_TRUE(log->contains("mic test: recording did not start: "));
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  audio.reset();
}

TEST_F(MicTestTest, ATakeWithNoAudioAnswersEmpty) {
  // Removes the constructor's tone but keeps the device, so the take starts, runs to its 100 ms
  // ceiling and ends without audio.
  host.set_live_signal(kMic, std::nullopt);
  make(100ms);
  auto answer = test->record("settings");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), RecordError::Empty);
  EXPECT_TRUE(log->contains("loudest sample silent"));
}

TEST(MicTestParts, StopLines) {
  // Packs samples as little-endian byte pairs: 16384 is 0x4000 and becomes 0x00, 0x40, and -100 is
  // 0xFF9C and becomes 0x9C, 0xFF.
  auto pcm = [](std::vector<int16_t> samples) {
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
      out.push_back(static_cast<uint8_t>(s & 0xff));
      out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xff));
    }
    return out;
  };
  struct Case {
    std::vector<uint8_t> pcm;
    StopReason reason;
    std::string line;
  };
  // Sixteen samples make a millisecond, so 1600 give 100 ms and 3 round down to 0. A peak of 16384
  // is half of full scale, 20*log10(0.5), or -6.0 dBFS. The -32768 row covers the one sample whose
  // magnitude does not fit in int16_t, and it must read as 0.0. No samples and all-zero samples
  // both read "silent", as neither has a level to express in decibels.
  const Case cases[] = {
      {{}, StopReason::Stop, "mic test: take 7 stopped by stop after 0 ms, loudest sample silent, n"},
      {pcm(std::vector<int16_t>(1600, 0)), StopReason::Ceiling,
       "mic test: take 7 stopped by ceiling after 100 ms, loudest sample silent, n"},
      {pcm({0, 16384, -100}), StopReason::Cancel, "mic test: take 7 stopped by cancel after 0 ms, loudest sample -6.0 dBFS, n"},
      {pcm({-32768, 5}), StopReason::Stop, "mic test: take 7 stopped by stop after 0 ms, loudest sample 0.0 dBFS, n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stop_line(7, c.reason, c.pcm, "n"), c.line);
}

TEST(MicTestParts, TheWavHeaderAndItsJsonForm) {
  const std::vector<uint8_t> pcm{1, 2, 3, 4};
  const auto wav = wav_file(pcm);
  // 44 header bytes plus the 4 bytes of audio.
  ASSERT_EQ(wav.size(), 48u);
  EXPECT_EQ(bytes_json(wav),
            "[82,73,70,70,40,0,0,0,87,65,86,69,102,109,116,32,16,0,0,0,1,0,1,0,128,62,0,0,0,125,0,0,2,0,16,0,"
            "100,97,116,97,4,0,0,0,1,2,3,4]");
  EXPECT_EQ(bytes_json({}), "[]");
  // Values on both sides of each change in digit count: 9 and 10, 99 and 100, and the two ends of
  // a byte.
  const std::vector<uint8_t> edges{0, 9, 10, 99, 100, 255};
  EXPECT_EQ(bytes_json(edges), "[0,9,10,99,100,255]");
  EXPECT_EQ(error_json(RecordError::Cancelled), R"({"kind":"cancelled"})");
}

}  // namespace
}  // namespace brindor::dictation::mic_test
