// A meeting recording through a real pulseaudio daemon that the test starts:
// the system audio of a tone played by paplay lands in the output live file
// on the recording's clock, and its kept file is read by ffprobe; an unloaded
// sink ends the recording, what another client plays on another sink is
// recorded, and one playing silence there rebuilds the tap and then warns.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "platform/posix/pulse_audio_host.h"
#include "platform/sim/sim_system_tools.h"
#include "recordings/capture/real_devices.h"
#include "recordings/capture/recorder.h"
#include "recordings/store/store.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "util/log.h"
#include "support/temp_home.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::posix::find_program;

constexpr uint32_t kRate = 48'000;

// A mono 440 Hz tone at the test's rate.
void write_tone(const fs::path& path, double seconds) { testing::write_tone_wav(path, kRate, 1, 440.0, 12'000, seconds); }

using brindor::testing::eventually;

// The machine's system audio, noting how far its audio clock has come: the
// capture time of the end of the last block the output handed over.
class ClockedAudio final : public platform::SystemAudio {
 public:
  explicit ClockedAudio(std::unique_ptr<platform::SystemAudio> inner) : inner_(std::move(inner)) {}

  std::expected<std::unique_ptr<platform::CaptureSource>, platform::SourceError> open(
      const platform::SourceChoice& choice) override {
    auto source = inner_->open(choice);
    if (!source || choice.kind != platform::SourceChoice::Kind::Output) return source;
    return std::make_unique<Source>(std::move(*source), clock_);
  }
  platform::Playing others_playing() override { return inner_->others_playing(); }
  // 0 until a block came.
  uint64_t clock_ns() const { return clock_->load(); }

 private:
  class Source final : public platform::CaptureSource {
   public:
    Source(std::unique_ptr<platform::CaptureSource> inner, std::shared_ptr<std::atomic<uint64_t>> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    platform::SourceFormat format() const override { return inner_->format(); }
    std::string name() const override { return inner_->name(); }
    std::expected<void, platform::SourceError> start(platform::BlockCallback on_block) override {
      const auto format = inner_->format();
      return inner_->start([this, format, on_block = std::move(on_block)](const platform::CapturedBlock& b) {
        if (b.input_ns && !b.buffers.empty() && format.channels > 0) {
          const uint64_t frames = b.buffers[0].bytes / (sizeof(float) * format.channels);
          clock_->store(*b.input_ns + frames * 1'000'000'000 / format.rate);
        }
        on_block(b);
      });
    }
    std::optional<bool> alive() override { return inner_->alive(); }
    platform::CloseStatus close() override { return inner_->close(); }

   private:
    std::unique_ptr<platform::CaptureSource> inner_;
    std::shared_ptr<std::atomic<uint64_t>> clock_;
  };

  std::unique_ptr<platform::SystemAudio> inner_;
  std::shared_ptr<std::atomic<uint64_t>> clock_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// A private pulseaudio daemon for each test, and over it the real host, the
// machine's devices and a recorder into the temporary home's recordings.
class PulseMeetingRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
    if (auto started = server.start(); !started) GTEST_SKIP() << "no pulseaudio daemon for this test: " << started.error();
  }

  // The host and the devices over the sinks loaded so far.
  void connect() {
    auto connected = platform::posix::PulseAudioHost::connect();
    ASSERT_TRUE(connected) << connected.error();
    host = std::move(*connected);
    audio = std::make_unique<ClockedAudio>(host->system_audio());
    route = host->output_route();
    devices = std::make_shared<RealDevices>(Machine{*audio, *route, *host, tools});
  }
  RecorderParts parts() const {
    return RecorderParts{root(), "1.0.0", true, devices, encode::FfmpegEncoder::make_default(),
                         []() -> std::expected<void, RecError> { return {}; }, [] {}};
  }
  fs::path root() const { return home.path() / "recordings"; }

  // How far the recording's system audio has come, in samples.
  static uint64_t output_position(Recorder& recorder, const std::shared_ptr<Running>& running) {
    uint64_t at = 0;
    recorder.with_session(*running, [&](Session& s) { at = s.lane(model::LiveStream::Output).position; });
    return at;
  }
  // Once the blocks handed over are written, the output file reaches the
  // recording's time by the audio clock (the blocks' capture times, not the
  // wall clock, which a loaded machine's late deliveries fall behind): within
  // 20 ms plus the reader's one chunk of 1,024 frames (21 ms at 48 kHz).
  ::testing::AssertionResult keeps_pace(Recorder& recorder, const std::shared_ptr<Running>& running) const {
    bool after_start = false;
    int64_t lag = 0;
    const bool kept = eventually([&] {
      const uint64_t clock = audio->clock_ns();
      recorder.with_session(*running, [&](Session& s) {
        after_start = clock > s.start_ns();
        if (!after_start) return;
        lag = static_cast<int64_t>((clock - s.start_ns()) / kNsPerSample) -
              static_cast<int64_t>(s.lane(model::LiveStream::Output).position);
      });
      return after_start && std::abs(lag) <= 320 + 342;
    });
    if (kept) return ::testing::AssertionSuccess();
    if (!after_start) return ::testing::AssertionFailure() << "no block of the output came after the recording's start";
    return ::testing::AssertionFailure() << "the output file stayed " << lag
                                         << " samples (16 kHz) behind the audio clock, not within 662";
  }
  std::expected<platform::posix::Child, util::IoError> play(const fs::path& paplay,
                                                                          std::vector<std::string> args) const {
    return platform::posix::spawn({.program = paplay, .args = std::move(args), .env = server.client_env()});
  }

  testing::TempHome home;
  testing::PulseServer server;
  std::unique_ptr<platform::posix::PulseAudioHost> host;
  std::unique_ptr<ClockedAudio> audio;
  std::unique_ptr<platform::OutputRoute> route;
  platform::sim::SimSystemTools tools;
  std::shared_ptr<RealDevices> devices;
};

TEST_F(PulseMeetingRecorder, PlaybackRecordingKeepsPaceWithTheClockAndIsKept) {
  const auto paplay = find_program("paplay");
  if (!paplay || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "paplay or ffprobe is not installed";
  server.add_null_sink("meet_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  auto recorder = std::make_shared<Recorder>(parts());

  const fs::path wav = home.path() / "tone.wav";
  write_tone(wav, 3.0);
  auto started = recorder->start(model::LiveKind::SystemPlayback, false,
                                 "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto player = play(*paplay, {wav.string()});
  ASSERT_TRUE(player) << "paplay could not start";
  ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";

  auto running = *recorder->current();
  EXPECT_TRUE(keeps_pace(*recorder, running));

  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
  const fs::path kept = home.path() / "recordings" / started->id / "audio" / "output.m4a";
  ASSERT_TRUE(fs::exists(kept)) << kept;
  auto probe = platform::posix::run_tool("/usr/bin/ffprobe",
                                         {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=noprint_wrappers=1:nokey=1", kept.string()},
                                         platform::posix::minimal_environment(), 30s);
  ASSERT_TRUE(probe);
  const double seconds = std::stod(probe->output);
  EXPECT_NEAR(seconds * 1000.0, static_cast<double>(summary->duration_ms), 100.0);
  EXPECT_GE(summary->duration_ms, 3'000u);
}

TEST_F(PulseMeetingRecorder, AStalledServerGivesTheStartItsDeadlineAndTheNextStartRecords) {
  server.add_null_sink("meet_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  RecorderParts parts = this->parts();
  auto logs = std::make_shared<util::log::CaptureSink>();
  util::log::install({logs});
  auto all_lines = [&] {
    std::string out;
    for (const auto& m : logs->messages()) out += m + "\n";
    return out;
  };
  parts.limits.open = 1s;  // shortened from 5 s
  parts.limits.close = 2s;
  auto recorder = std::make_shared<Recorder>(std::move(parts));

  {
    auto before = recorder->start(model::LiveKind::SystemPlayback, false,
                                  "2026-12-27T09:59:00+00:00", "2026-12-27 09:59");
    ASSERT_TRUE(before) << all_lines();
    (void)recorder->finish(model::EndedReason::Stopped);
  }
  server.freeze();
  auto stalled = recorder->start(model::LiveKind::SystemPlayback, false,
                                 "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  server.thaw();
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), RecError::failed("open_deadline")) << all_lines();
  EXPECT_FALSE(recorder->current().has_value());

  auto started = recorder->start(model::LiveKind::SystemPlayback, false,
                                 "2026-12-27T10:00:05+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail << "\n" << all_lines();
  auto running = *recorder->current();
  EXPECT_TRUE(eventually([&] { return output_position(*recorder, running) > 0; }));
  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
}

model::Manifest manifest_of(const fs::path& root, const std::string& id) { return *store::Store{root}.read_manifest(id); }

TEST_F(PulseMeetingRecorder, UnloadingEverySinkLosesTheSystemAudioAndEndsThePlaybackRecordingWithItsAudioKept) {
  if (!fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  server.add_null_sink("meet_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  const fs::path root = this->root();
  auto recorder = std::make_shared<Recorder>(parts());
  auto started = recorder->start(model::LiveKind::SystemPlayback, false, "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto running = *recorder->current();
  ASSERT_TRUE(eventually([&] { return output_position(*recorder, running) >= 16'000; }));
  ASSERT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(running->ended_mu);
    return running->ended.has_value();
  })) << "the recording did not end";
  const auto m = manifest_of(root, started->id);
  ASSERT_TRUE(m.ended_reason.has_value());
  EXPECT_EQ(*m.ended_reason, model::EndedReason::DeviceLost);
  EXPECT_EQ(m.state, model::RecordingState::Interrupted);
  EXPECT_GE(m.duration_ms, 1'000u);
  EXPECT_TRUE(fs::exists(root / started->id / "audio" / "output.m4a"));
  EXPECT_FALSE(recorder->current().has_value());
}

// A new default output during a recording (headphones plugged in): what
// plays there lands in the output's live file, which keeps pace with the
// recording's clock across the move; the system audio is never lost.
TEST_F(PulseMeetingRecorder, ANewDefaultOutputIsRecordedWithoutAGap) {
  const auto paplay = find_program("paplay");
  if (!paplay) GTEST_SKIP() << "paplay is not installed";
  server.add_null_sink("meet_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  auto recorder = std::make_shared<Recorder>(parts());
  auto started = recorder->start(model::LiveKind::SystemPlayback, false, "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto running = *recorder->current();
  auto position = [&] { return output_position(*recorder, running); };
  ASSERT_TRUE(eventually([&] { return position() > 8'000; })) << "the system audio delivered nothing";

  // The headphones arrive and become the default output.
  server.add_null_sink("phones_sink");
  server.set_default_sink("phones_sink");
  const auto moved = [&] {
    auto sources = server.pactl({"list", "short", "sources"});
    auto outputs = server.pactl({"list", "short", "source-outputs"});
    if (!sources || !outputs) return false;
    const auto at = sources->find("phones_sink.monitor");
    if (at == std::string::npos) return false;
    const auto line = sources->rfind('\n', at);
    const std::string index = sources->substr(line == std::string::npos ? 0 : line + 1,
                                              sources->find('\t', line == std::string::npos ? 0 : line + 1) -
                                                  (line == std::string::npos ? 0 : line + 1));
    return outputs->find("\t" + index + "\t") != std::string::npos;
  };
  ASSERT_TRUE(eventually(moved)) << server.pactl({"list", "short", "source-outputs"}).value_or("");
  const uint64_t before = position();
  const fs::path wav = home.path() / "tone.wav";
  write_tone(wav, 2.0);
  auto player = play(*paplay, {wav.string()});
  ASSERT_TRUE(player) << "paplay could not start";
  ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
  const uint64_t played = position();
  ASSERT_TRUE(eventually([&] { return position() > played + 8'000; }));

  // In pace with the clock, as without a move.
  EXPECT_TRUE(keeps_pace(*recorder, running));
  const std::string live = testing::read_file(home.path() / "recordings" / started->id / "audio" / "live" / "output.pcm");
  ASSERT_GE(live.size() / 2, played);
  size_t loud = 0;
  for (size_t i = before; i < played; ++i) {
    int16_t v = 0;
    std::memcpy(&v, live.data() + i * 2, 2);
    loud += std::abs(int(v)) > 4'000 ? 1 : 0;
  }
  EXPECT_GT(loud, 16'000u) << "the tone played on the new default is in the live file";
  EXPECT_FALSE(recorder->live_state()->streams[1].left) << "the system audio was not lost";
  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
}

// What another program plays on an output that is not the default is in the
// recording: the output's live file holds it, and the checks see no silence
// to rebuild for.
TEST_F(PulseMeetingRecorder, WhatAnotherClientPlaysIntoAnotherSinkIsRecordedAndNothingIsRebuilt) {
  const auto paplay = find_program("paplay");
  if (!paplay) GTEST_SKIP() << "paplay is not installed";
  server.add_null_sink("meet_sink");
  server.add_null_sink("other_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  auto logs = std::make_shared<util::log::CaptureSink>();
  util::log::install({logs});
  RecorderParts parts = this->parts();
  parts.limits.tick = 100ms;  // the checks shortened as below
  parts.limits.others.before_sound_ms = 1'500;
  parts.limits.others.ask_every_ms = 250;
  auto recorder = std::make_shared<Recorder>(std::move(parts));
  auto started = recorder->start(model::LiveKind::SystemPlayback, false, "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto running = *recorder->current();
  auto position = [&] { return output_position(*recorder, running); };
  ASSERT_TRUE(eventually([&] { return position() > 8'000; })) << "the system audio delivered nothing";
  const uint64_t before = position();
  const fs::path wav = home.path() / "tone.wav";
  write_tone(wav, 2.0);
  auto player = play(*paplay, {"-d", "other_sink", wav.string()});
  ASSERT_TRUE(player) << "paplay could not start";
  ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
  const uint64_t played = position();
  ASSERT_TRUE(eventually([&] { return position() > played + 8'000; }));
  const std::string live = testing::read_file(home.path() / "recordings" / started->id / "audio" / "live" / "output.pcm");
  ASSERT_GE(live.size() / 2, played);
  size_t loud = 0;
  for (size_t i = before; i < played; ++i) {
    int16_t v = 0;
    std::memcpy(&v, live.data() + i * 2, 2);
    loud += std::abs(int(v)) > 4'000 ? 1 : 0;
  }
  EXPECT_GT(loud, 16'000u) << "the tone played on the other sink is in the live file";
  bool rebuilt = false;
  for (const auto& m : logs->messages()) rebuilt = rebuilt || m == "recordings: rebuilding the system audio tap";
  EXPECT_FALSE(rebuilt);
  recorder->with_session(*running, [](Session& s) { EXPECT_FALSE(s.lane(model::LiveStream::Output).others.warning); });
  util::log::install({});
  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
}

// A program that plays only silence elsewhere: the recorded system audio stays
// silent while another plays, so the tap is rebuilt once and then warned about.
TEST_F(PulseMeetingRecorder, AnotherClientPlayingSilenceIntoAnotherSinkRebuildsTheSilentTapThenWarns) {
  const auto paplay = find_program("paplay");
  if (!paplay) GTEST_SKIP() << "paplay is not installed";
  server.add_null_sink("meet_sink");
  server.add_null_sink("other_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  auto logs = std::make_shared<util::log::CaptureSink>();
  util::log::install({logs});
  auto count = [&](std::string_view text) {
    size_t n = 0;
    for (const auto& m : logs->messages()) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  RecorderParts parts = this->parts();
  parts.limits.tick = 100ms;  // shortened from 250 ms, 5 s and 1 s
  parts.limits.others.before_sound_ms = 1'500;
  parts.limits.others.ask_every_ms = 250;
  auto recorder = std::make_shared<Recorder>(std::move(parts));

  const fs::path wav = home.path() / "silence.wav";
  testing::write_tone_wav(wav, kRate, 1, 440.0, 0, 12.0);
  auto player = play(*paplay, {"-d", "other_sink", wav.string()});
  ASSERT_TRUE(player) << "paplay could not start";
  ASSERT_TRUE(eventually([&] { return devices->others_playing() == Playing::Yes; })) << "paplay was not seen playing";

  auto started = recorder->start(model::LiveKind::SystemPlayback, false,
                                 "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto running = *recorder->current();
  auto others = [&] {
    OtherApps o;
    recorder->with_session(*running, [&](Session& s) { o = s.lane(model::LiveStream::Output).others; });
    return o;
  };
  ASSERT_TRUE(eventually([&] { return count("recordings: rebuilding the system audio tap") == 1; }))
      << "no rebuild while another client played";
  ASSERT_TRUE(eventually([&] { return others().warning; })) << "no warning after the rebuilt tap stayed silent";
  EXPECT_EQ(count("recordings: rebuilding the system audio tap"), 1u);
  EXPECT_TRUE(recorder->live_state()->streams[1].silent);
  EXPECT_EQ(others().rebuilds, 0);  // before any sound a rebuild is not counted
  player->signal(SIGTERM);
  (void)player->wait_for(brindor::testing::scaled(5s));
  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
}

}  // namespace
}  // namespace brindor::recordings::capture
