/*
 * Drives the description recorder through whole takes against a simulated microphone, with a
 * scripted transcription and timers that run only when a test calls them. The fixture hands the
 * recorder its callbacks, and tests steer a take by changing the fields those callbacks read. A
 * take goes from start, which claims the process-wide microphone owner, to stop, which transcribes
 * the samples and keeps them as a WAV, or to cancel. The DescriptionAudio tests need no microphone
 * and check the size cap and the duration arithmetic directly.
 */
#include "feedback/recorder.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "audio/audio_controller.h"
#include "audio/fake_source.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/state.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_audio_host.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::feedback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindor::testing::eventually;

constexpr platform::AudioDeviceId kMic = 1;

// The callbacks capture `this` and read the fields anew at each call, so a test may swap `state`
// or set `calibration` after the recorder exists.
class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest() {
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    ::unsetenv(std::string(audio::kFakeInputWavVar).c_str());
    util::log::install({log});
    host.add_input({.id = kMic, .name = "Desk Mic"});
    host.set_default_input(kMic);
    host.set_live_signal(kMic, platform::sim::SimLiveSignal{{0.5f, -0.25f}, 480});
    recorder = std::make_shared<Recorder>(Deps{
        .audio = audio,
        .recorder_idle = [this] { return state->is_idle(); },
        .calibration_active = [this] { return calibration.load(); },
        .transcribe = [this](const std::string& session, std::span<const uint8_t> pcm)
            -> std::expected<std::string, std::string> {
          sessions.push_back(session);
          if (transcribe_fails) return std::unexpected(std::string("connect: Connection refused"));
          // Runs while stop() still waits for its text, which lets a test act between the stop and
          // the keeping of the audio.
          if (during_transcription) during_transcription();
          return fmt::format("heard {} bytes", pcm.size());
        },
        .reports_dir = home.path() / "reports",
        .description_name = "feedback-audio-0123456789abcdef0123456789abcdef.wav",
        .run_after = [this](std::chrono::seconds delay, std::function<void()> job) {
          // Nothing is waited for: the job is parked with its delay and a test runs it by hand,
          // even late or twice.
          timers.emplace_back(delay, std::move(job));
        },
    });
  }
  ~RecorderTest() override {
    // The recorder goes first because its callbacks use this fixture; the empty install then takes
    // the capture sink out of the process-wide log.
    recorder.reset();
    util::log::install({});
  }
  // start() blocks while the microphone opens, so a test that acts in that phase runs it on
  // another thread. The lambda holds its own copy of the window name because this function may
  // have returned by then.
  std::future<std::expected<void, RecordError>> start_async(std::string window = "help") {
    return std::async(std::launch::async, [this, window] { return recorder->start(window); });
  }
  bool running_take() {
    auto started = recorder->start("help");
    return started.has_value();
  }
  fs::path description_file() const { return home.path() / "reports" / "feedback-audio-0123456789abcdef0123456789abcdef.wav"; }

  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  platform::sim::SimAudioHost host;
  std::shared_ptr<audio::AudioController> audio = audio::AudioController::spawn(host);
  std::shared_ptr<core::state::AppState> state = std::make_shared<core::state::AppState>();
  std::atomic<bool> calibration{false};
  bool transcribe_fails = false;
  std::function<void()> during_transcription;
  std::vector<std::string> sessions;
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> timers;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(RecorderTest, RefusalsAndTheTakesGuard) {
  // A second start while a take holds the microphone.
  ASSERT_TRUE(running_take());
  EXPECT_TRUE(recorder->recording()) << "a dictation asks this before it starts";
  EXPECT_EQ(recorder->start("help").error(), RecordError::Busy);
  recorder->cancel();
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  // During a dictation and during a calibration.
  ASSERT_TRUE(state->try_start());
  EXPECT_EQ(recorder->start("help").error(), RecordError::Busy);
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free) << "a refusal releases its claim";
  ASSERT_TRUE(state->try_finish_listening_matching(std::nullopt));
  // The fresh state is idle, so the next Busy can come only from the calibration.
  state = std::make_shared<core::state::AppState>();
  calibration = true;
  EXPECT_EQ(recorder->start("help").error(), RecordError::Busy);
  calibration = false;
  // Another owner of the microphone.
  {
    // The claim lives as long as `other`; leaving the block frees the microphone, which lets the
    // take below start.
    auto other = dictation::capture_owner::claim(dictation::capture_owner::Owner::MicTest);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(recorder->start("help").error(), RecordError::Busy);
  }
  EXPECT_TRUE(running_take());
  recorder->cancel();
}

TEST_F(RecorderTest, StopWithoutARunningTakeIsNotRecording) {
  EXPECT_EQ(recorder->stop().error(), RecordError::NotRecording);
  ASSERT_TRUE(running_take());
  recorder->cancel();
  EXPECT_EQ(recorder->stop().error(), RecordError::NotRecording);
  // A take still opening.
  host.stall_play(true);
  auto opening = start_async();
  EXPECT_TRUE(eventually([&] { return recorder->recording(); }));
  EXPECT_EQ(recorder->stop().error(), RecordError::NotRecording);
  // Cancelled while the microphone opens: the start answers cancelled and frees it.
  recorder->cancel();
  // Released only after the cancel, so the start finds the cancellation once its microphone opens;
  // the other order could let it succeed.
  host.stall_play(false);
  EXPECT_EQ(opening.get().error(), RecordError::Cancelled);
  EXPECT_TRUE(log->contains("feedback: take cancelled while its microphone opened"));
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
}

TEST_F(RecorderTest, AStoppedTakeIsTranscribedAndItsAudioKept) {
  ASSERT_TRUE(running_take());
  EXPECT_TRUE(log->contains("feedback: recording a description take"));
  // The stream has to be running before the pause counts, or the take might hold no samples and
  // stop() would answer Empty.
  ASSERT_TRUE(host.wait_playing(kMic, 2s));
  std::this_thread::sleep_for(200ms);
  auto take = recorder->stop();
  ASSERT_TRUE(take.has_value()) << kind_word(take.error());
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].starts_with("feedback-")) << sessions[0];
  // Only the length is compared, as the time stamp differs from run to run: 9 characters of prefix
  // and 20 of stamp make 29.
  EXPECT_EQ(sessions[0].size(), std::string("feedback-20261227-101010.123Z").size());
  EXPECT_TRUE(take->text.starts_with("heard "));
  EXPECT_EQ(take->audio_path, description_file().string());
  const auto bytes = fs::file_size(description_file());
  // The 44 header bytes are not sound: a file of 6,444 bytes is a take of 200 ms.
  EXPECT_EQ(take->duration_ms, duration_ms_of(bytes - 44));
  EXPECT_EQ(take->to_json().dump().substr(0, 9), R"({"text":")");
  EXPECT_TRUE(log->contains(fmt::format("feedback: take transcribed ({}ms)", take->duration_ms)));
  EXPECT_EQ(fs::status(description_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RecorderTest, NoAudioIsEmptyAStreamDeathIsMicrophoneAFailedTranscriptionKeepsNothing) {
  host.set_live_signal(kMic, std::nullopt);
  ASSERT_TRUE(running_take());
  EXPECT_EQ(recorder->stop().error(), RecordError::Empty);

  ASSERT_TRUE(running_take());
  ASSERT_TRUE(host.wait_playing(kMic, 2s));
  host.fail(kMic, "device unplugged");
  // Without this wait the stop could overtake the device failure and give another answer.
  ASSERT_TRUE(host.wait_drained(kMic, 2s));
  EXPECT_EQ(recorder->stop().error(), RecordError::Microphone);

  host.set_live_signal(kMic, platform::sim::SimLiveSignal{{0.5f}, 480});
  transcribe_fails = true;
  ASSERT_TRUE(running_take());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder->stop().error(), RecordError::Transcribe);
  EXPECT_TRUE(log->contains("feedback: take was not transcribed: connect: Connection refused"));
  EXPECT_FALSE(fs::exists(description_file()));
  EXPECT_EQ(recorder->description().kept_bytes(), 0u);
}

TEST_F(RecorderTest, TheWindowThatBeganTheTakeCancelsItAndTheExpiryEndsIt) {
  ASSERT_TRUE(running_take());
  recorder->on_window_gone("settings");
  EXPECT_TRUE(recorder->recording()) << "another window's close";
  recorder->on_window_gone("help");
  EXPECT_FALSE(recorder->recording());
  EXPECT_TRUE(log->contains("feedback: take cancelled, its window closed"));

  // The take above left its own timer here; after the clear, index 0 belongs to the next take.
  timers.clear();
  ASSERT_TRUE(running_take());
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, std::chrono::seconds(135));
  timers[0].second();
  EXPECT_FALSE(recorder->recording());
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
  EXPECT_TRUE(log->contains("feedback: a take nobody stopped was cancelled"));
  // An expiry of an earlier take ends nothing.
  ASSERT_TRUE(running_take());
  // The same job again, now against a younger take: it must know which take it was set for, or a
  // stale timer would cut off a live recording.
  timers[0].second();
  EXPECT_TRUE(recorder->recording());
  recorder->cancel();
  // A timer that outlives the recorder does nothing.
  ASSERT_TRUE(running_take());
  // The job is copied so that it survives the reset below; it then has to notice that its recorder
  // is gone before touching it.
  auto late = timers.back().second;
  recorder->cancel();
  recorder.reset();
  late();
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);
}

TEST_F(RecorderTest, ADiscardDuringTranscriptionKeepsTheTakeAsTextOnly) {
  // The discard arrives after the samples were handed over but before they are written. If that
  // went unnoticed, the dropped audio would appear on disk after all.
  during_transcription = [this] { recorder->discard_audio(); };
  ASSERT_TRUE(running_take());
  std::this_thread::sleep_for(100ms);
  auto take = recorder->stop();
  ASSERT_TRUE(take.has_value());
  EXPECT_FALSE(take->audio_path.has_value());
  EXPECT_FALSE(fs::exists(description_file()));
  during_transcription = nullptr;
  ASSERT_TRUE(running_take());
  std::this_thread::sleep_for(100ms);
  auto next = recorder->stop();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->audio_path, description_file().string()) << "a new file under the same name";
  EXPECT_EQ(fs::file_size(description_file()), 44 + recorder->description().kept_bytes());
}

TEST(DescriptionAudio, TheCapKeepsAFileOfAtMostTenMebibytes) {
  testing::TempHome home;
  const fs::path file = home.path() / "reports" / "feedback-audio-x.wav";
  DescriptionAudio audio(file);
  const std::vector<uint8_t> three_minutes(5'760'000, 1), two_minutes(3'840'000, 2);
  EXPECT_EQ(audio.keep(three_minutes, 0), file);
  // Ten mebibytes are 10,485,760 bytes: twice 5,760,000 is 11,520,000 and does not fit, while
  // 5,760,000 + 3,840,000 = 9,600,000 does. The refusal leaves the file as it was, so the shorter
  // take is still accepted next.
  EXPECT_EQ(audio.keep(three_minutes, 0), std::nullopt) << "past the cap: text only";
  EXPECT_EQ(audio.keep(two_minutes, 0), file);
  EXPECT_EQ(fs::file_size(file), 44u + 9'600'000u);
  auto soxi = platform::posix::find_program("soxi");
  if (!soxi) GTEST_SKIP() << "soxi is not installed";
  auto samples = platform::posix::run_tool(*soxi, {"-s", file.string()}, {{"PATH", "/usr/bin:/bin"}}, 30s);
  ASSERT_TRUE(samples.has_value());
  // At two bytes a sample, 9,600,000 bytes are 4,800,000 samples; the header has to grow with the
  // second accepted take for soxi to report them.
  EXPECT_EQ(samples->output, "4800000\n");
  EXPECT_EQ(audio.keep(two_minutes, 1), std::nullopt) << "a discard came since the stop";
}

TEST(DescriptionAudio, DurationsInMilliseconds) {
  EXPECT_EQ(duration_ms_of(32'000), 1000u);
  // 32 bytes make a millisecond and the rest is cut off, not rounded: 31,999 / 32 is 999.97.
  EXPECT_EQ(duration_ms_of(31'999), 999u);
  EXPECT_EQ(duration_ms_of(0), 0u);
}

TEST_F(RecorderTest, DiscardFilesRemovesOnlyWorkingFilesOfTheReportsFolder) {
  const fs::path reports = home.path() / "reports";
  const fs::path outside = home.path() / "feedback-audio-1.wav";
  const fs::path other = reports / "notes.txt";
  // Prefix and extension fit, but the name holds two dots in a row and is left alone.
  const fs::path climbing = reports / "feedback-audio-..wav";
  const fs::path archive = reports / "feedback-diagnostics-20261227-100000Z.zip";
  const fs::path target = home.path() / "target.wav";
  const fs::path link = reports / "feedback-audio-link.wav";
  for (const auto& p : {outside, other, climbing, archive, target}) testing::write_file(p, "x");
  fs::create_symlink(target, link);
  // The last path begins with the reports folder yet leads to `outside`, so comparing leading text
  // alone would delete a file elsewhere.
  recorder->discard_files({outside.string(), other.string(), climbing.string(), archive.string(), link.string(),
                           (reports / ".." / "feedback-audio-1.wav").string()});
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(climbing));
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(target)) << "a link goes, never its target";
}

}  // namespace
}  // namespace brindor::feedback
