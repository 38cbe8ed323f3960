// A meeting recording through a real pulseaudio daemon that the test starts:
// the system audio of a tone played by paplay lands in the output live file
// on the recording's clock, and its kept file is read by ffprobe; an unloaded
// sink ends the recording, what another client plays on another sink is
// recorded, and one playing silence there rebuilds the tap and then warns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "platform/posix/pulse_audio_host.h"
#include "platform/sim/sim_system_tools.h"
#include "recordings/capture/real_devices.h"
#include "recordings/capture/recorder.h"
#include "recordings/store/store.h"
#include "recordings/system_audio/reader.h"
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

// A program that keeps a stream open on a sink, at its default long buffer,
// and plays raw 16-bit mono audio at the test's rate from what the test
// writes into its standard input (pacat).
class OpenPlayer {
 public:
  static std::unique_ptr<OpenPlayer> start(const testing::PulseServer& server, const fs::path& pacat,
                                           const std::string& sink) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    auto child = platform::posix::spawn({.program = pacat,
                                         .args = {"--playback", "-d", sink, "--format=s16le", "--rate=48000", "--channels=1"},
                                         .env = server.client_env(),
                                         .stdin_fd = fds[0]});
    ::close(fds[0]);
    if (!child) {
      ::close(fds[1]);
      return nullptr;
    }
    return std::unique_ptr<OpenPlayer>(new OpenPlayer(std::move(*child), fds[1]));
  }
  ~OpenPlayer() {
    if (fd_ >= 0) ::close(fd_);
    if (!child_.wait_for(brindor::testing::scaled(20s))) {
      child_.signal(SIGKILL);
      child_.wait();
    }
  }
  OpenPlayer(const OpenPlayer&) = delete;
  OpenPlayer& operator=(const OpenPlayer&) = delete;

  // Plays a 440 Hz tone at peak 12,000; answers the monotonic time just before it went to the player.
  // Silence after it fills the player's buffer to where it starts playing (2 s).
  uint64_t play_tone(double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>((seconds + 1.5) * kRate));
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i)
      pcm[i] = static_cast<int16_t>(std::lround(12'000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / kRate)));
    const uint64_t at = system_audio::monotonic_ns();
    const char* bytes = reinterpret_cast<const char*>(pcm.data());
    for (size_t left = pcm.size() * 2; left > 0;) {
      const ssize_t n = ::write(fd_, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<size_t>(n);
    }
    return at;
  }

 private:
  OpenPlayer(platform::posix::Child child, int fd) : child_(std::move(child)), fd_(fd) {}
  platform::posix::Child child_;
  int fd_ = -1;
};

// How many lines `pactl list short WHAT` shows that hold `text`.
size_t listed(const testing::PulseServer& server, const std::string& what, const std::string& text) {
  const auto out = server.pactl({"list", "short", what});
  if (!out) return 0;
  std::istringstream lines(*out);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// The loud stretch of the output's live file from `from` on: where it begins,
// its length, its peak and the longest quiet within it, in samples.
struct Loud {
  size_t onset = 0;
  size_t length = 0;
  int peak = 0;
  size_t longest_quiet = 0;
};
std::optional<Loud> loud_from(const fs::path& live, uint64_t from) {
  const std::string bytes = testing::read_file(live);
  std::optional<Loud> out;
  size_t last = 0;
  for (size_t i = from; i < bytes.size() / 2; ++i) {
    int16_t v = 0;
    std::memcpy(&v, bytes.data() + i * 2, 2);
    if (std::abs(int(v)) <= 4'000) continue;
    if (!out) {
      out = Loud{i, 0, 0, 0};
    } else if (i - last > 4'800) {
      break;  // 300 ms of quiet: another sound
    } else {
      out->longest_quiet = std::max(out->longest_quiet, i - last - 1);
    }
    out->peak = std::max(out->peak, std::abs(int(v)));
    out->length = i + 1 - out->onset;
    last = i;
  }
  return out;
}

// Each sound lands in the output file at the time it was played, whole, on
// the recording's clock: the first one, played into the default sink as the
// recording starts, and one played into another sink right after a combine
// sink over both went. They came 0.8 to 1.9 s late: what a sink had played
// ahead before the monitors' streams asked for their short pace was never
// taken back, and what was played meanwhile sounded after it.
TEST_F(PulseMeetingRecorder, EachSoundLandsInTheOutputFileAtTheTimeItWasPlayedWhole) {
  const auto pacat = find_program("pacat");
  if (!pacat) GTEST_SKIP() << "pacat is not installed";
  server.add_null_sink("meet_sink");
  server.add_null_sink("other_sink");
  server.set_default_sink("meet_sink");
  ASSERT_NO_FATAL_FAILURE(connect());
  const size_t playing_before = listed(server, "sink-inputs", "");
  auto on_default = OpenPlayer::start(server, *pacat, "meet_sink");
  auto on_other = OpenPlayer::start(server, *pacat, "other_sink");
  ASSERT_TRUE(on_default && on_other) << "pacat could not start";
  ASSERT_TRUE(eventually([&] { return listed(server, "sink-inputs", "") == playing_before + 2; }))
      << "the players did not connect";
  auto recorder = std::make_shared<Recorder>(parts());
  auto started = recorder->start(model::LiveKind::SystemPlayback, false, "2026-12-27T10:00:00+00:00", "2026-12-27 10:00");
  ASSERT_TRUE(started) << started.error().detail;
  auto running = *recorder->current();
  uint64_t start_ns = 0;
  recorder->with_session(*running, [&](Session& s) { start_ns = s.start_ns(); });
  const fs::path live = home.path() / "recordings" / started->id / "audio" / "live" / "output.pcm";

  const auto lands_in_time = [&](OpenPlayer& player, const std::string& what) {
    SCOPED_TRACE(what);
    const uint64_t from = output_position(*recorder, running);
    const uint64_t played = player.play_tone(1.0);
    ASSERT_GE(played, start_ns);
    // Long enough after the tone for a late one to have landed too.
    const uint64_t played_at = (played - start_ns) / kNsPerSample;
    ASSERT_TRUE(eventually([&] { return output_position(*recorder, running) > played_at + 3 * 16'000; }));
    const auto loud = loud_from(live, from);
    ASSERT_TRUE(loud) << "the tone is not in the file";
    const double late_ms = (double(loud->onset) - double(played_at)) / 16.0;
    RecordProperty(what + " late ms", std::to_string(late_ms));
    RecordProperty(what + " peak", loud->peak);
    EXPECT_NEAR(late_ms, 0.0, 100.0) << "its onset against when it was played";
    EXPECT_NEAR(double(loud->length), 16'000, 800) << "the whole tone";
    EXPECT_LT(loud->longest_quiet, 320u) << "no gap within the tone";
    EXPECT_NEAR(loud->peak, 12'000, 1'200) << "at its level";
  };
  lands_in_time(*on_default, "the first sound");

  ASSERT_TRUE(server.pactl({"load-module", "module-combine-sink", "sink_name=both_sink", "slaves=meet_sink,other_sink"}));
  ASSERT_TRUE(eventually([&] { return listed(server, "sinks", "both_sink") == 1; }));
  ASSERT_TRUE(server.pactl({"unload-module", "module-combine-sink"}));
  ASSERT_TRUE(eventually([&] { return listed(server, "sinks", "both_sink") == 0; }));
  lands_in_time(*on_other, "into a sink a combine sink over it left");
  lands_in_time(*on_default, "a later sound");

  auto summary = recorder->finish(model::EndedReason::Stopped);
  ASSERT_TRUE(summary) << summary.error().detail;
}

}  // namespace
}  // namespace brindor::recordings::capture
