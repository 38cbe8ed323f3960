// A ten-minute cancelled take kept in the take mirror (48 kHz stereo float,
// 230 MB: a tone over its first minute, silence after, most of the file
// sparse) played from its row of the Dictation tab in the real window, with a
// private pulseaudio daemon to play into. The sound starts, the take's tone
// reaches the daemon's sink, and the page reads only the parts around the play position,
// never the take; Stop lets it all go. The figures of the run (the first
// sound after the click, the bytes read, the web processes' memory) are
// printed and kept as test properties; nothing is asserted on time. A
// history entry's archive clip plays through the same reader.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app_window_test.h"
#include "history/archive.h"
#include "history/history_entry.h"
#include "mirror/meta.h"
#include "platform/posix/process.h"
#include "support/pulse_server.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kTakeId = "20261228-081500.250Z";
constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kTakeSeconds = 600;
constexpr uint64_t kToneSeconds = 60;
constexpr uint64_t kByteRate = uint64_t(kRate) * kChannels * 4;
constexpr uint64_t kTakeBytes = kTakeSeconds * kByteRate;
// What the page may hold past the play position: its look-ahead of a few
// seconds and the two parts of at most 1 MiB that may be on their way.
constexpr double kAheadSeconds = 5;
constexpr uint64_t kPartsInFlight = 2 * 1024 * 1024;

// Watches the page's side of playback: each read of the kept-audio scheme,
// each audio context made, and each part handed to the sound card.
constexpr const char* kProbe = R"js(
const probe = window.__keptProbe = {reads: [], contexts: [], parts: [], plays: []};
const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const reply = await realFetch(input, init);
  if (String(input).startsWith('brindor-audio:')) {
    const m = /^bytes (\d+)-(\d+)\//.exec(reply.headers.get('Content-Range') || '');
    const bytes = m ? Number(m[2]) - Number(m[1]) + 1 : Number(reply.headers.get('Content-Length') || 0);
    probe.reads.push({range: init && init.headers ? init.headers.Range : null, status: reply.status, bytes});
  }
  return reply;
};
const RealContext = window.AudioContext;
window.AudioContext = class extends RealContext {
  constructor(...args) { super(...args); probe.contexts.push(this); }
};
const realStart = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function (when, ...rest) {
  probe.parts.push({when, duration: this.buffer ? this.buffer.duration : 0, at: this.context.currentTime, perf: performance.now()});
  return realStart.call(this, when, ...rest);
};
return true;
)js";

// The probe's view of the latest play: seconds played past its first part's
// start, bytes read, and when its first part was due to sound.
constexpr const char* kState = R"js(
const p = window.__keptProbe, play = p.plays[p.plays.length - 1];
const ctx = p.contexts[play.contexts], first = p.parts[play.parts], reads = p.reads.slice(play.reads);
return {state: ctx ? ctx.state : null, played: ctx && first ? ctx.currentTime - first.when : null,
        read: reads.reduce((n, r) => n + r.bytes, 0), reads: reads.length, statuses: reads.map((r) => r.status),
        closed: p.contexts.every((c) => c.state === 'closed'),
        firstSoundMs: first ? first.perf - play.clickAt + (first.when - first.at + (ctx.baseLatency || 0) + (ctx.outputLatency || 0)) * 1000 : null};
)js";

// Clicks the button at arguments[0] and notes where the probe's lists stand.
constexpr const char* kClickPlay = R"js(
const p = window.__keptProbe;
p.plays.push({clickAt: performance.now(), contexts: p.contexts.length, parts: p.parts.length, reads: p.reads.length});
document.querySelector(arguments[0]).click();
return true;
)js";

class KeptPlaybackWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("kept_playback");
    if (IsSkipped()) return;
    if (auto started = pulse_.start(); !started) GTEST_SKIP() << "pulseaudio cannot start here: " << started.error();
  }
  // The program ends while its pulseaudio daemon still answers.
  void TearDown() override { driver_.reset(); }

  // The take's meta and raw samples in the mirror's store of cancelled takes.
  void place_take() {
    const fs::path cancelled = data_ / "cancelled";
    fs::create_directories(cancelled);
    ::chmod(cancelled.c_str(), 0700);
    const int64_t now = int64_t(std::time(nullptr));
    mirror::MirrorMeta meta;
    meta.recording_id = kTakeId;
    meta.source_rate = kRate;
    meta.channels = kChannels;
    meta.started_at = now - int64_t(kTakeSeconds) - 60;
    meta.frames = kTakeSeconds * kRate;
    meta.complete = true;
    meta.disposition = mirror::Disposition::Cancelled;
    meta.retained_at = now - 30;
    ASSERT_TRUE(mirror::write_meta(cancelled, meta));

    const fs::path data = cancelled / (std::string(kTakeId) + ".f32");
    std::vector<float> tone(kToneSeconds * kRate * kChannels);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(float(i / kChannels) * 2.0f * 3.14159265f * 440.0f / kRate);
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 4));
    // The rest is silence the file system does not store.
    ASSERT_EQ(::truncate(data.c_str(), off_t(kTakeBytes)), 0) << std::strerror(errno);
    ::chmod(data.c_str(), 0600);
  }

  void open_dictation_tab() {
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    ASSERT_TRUE(invoke("open_manage", {{"tab", "home"}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('.home')", 20s));
  }

  util::Json state() { return run(kState); }

  // Resident memory of the program's web processes, in KiB, largest first.
  std::vector<uint64_t> web_process_rss() {
    std::vector<uint64_t> out;
    const std::string home = "HOME=" + home_.string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (!name.starts_with("WebKitWebProces")) continue;
      std::ifstream environ(entry.path() / "environ", std::ios::binary);
      std::stringstream env;
      env << environ.rdbuf();
      if (("\0" + env.str() + '\0').find('\0' + home + '\0') == std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) out.push_back(std::stoull(line.substr(6)));
      }
    }
    std::sort(out.rbegin(), out.rend());
    return out;
  }

  // The sound of the latest play reaches the daemon, or (false) is gone from it.
  bool daemon_plays(bool playing) {
    return eventually([&] {
      auto inputs = pulse_.pactl({"list", "short", "sink-inputs"});
      return inputs && inputs->empty() != playing;
    }, 15s);
  }

  // The loudness of a second of what the daemon's sink plays (sox's RMS
  // amplitude, 0 to 1); none when sox cannot listen here.
  std::optional<double> sink_rms() {
    auto sox = platform::posix::find_program("sox");
    if (!sox) return std::nullopt;
    platform::posix::ToolOptions options;
    options.deadline = std::chrono::steady_clock::now() + 30s;
    options.capture_errors = true;  // where stat writes
    auto ran = platform::posix::run_tool(
        *sox, {"-q", "-t", "pulseaudio", "test_sink.monitor", "-n", "trim", "0", "1", "stat"}, pulse_.client_env(), options);
    if (!ran || ran->status.code != 0) return std::nullopt;
    const auto at = ran->errors.find("RMS     amplitude:");
    if (at == std::string::npos) return std::nullopt;
    return std::atof(ran->errors.c_str() + at + 18);
  }

  bool played_past(double seconds) {
    return eventually([&] {
      auto s = state();
      return s["state"] == "running" && s["played"].is_number() && s["played"].get<double>() > seconds;
    }, 30s);
  }

  // The row's play button, and whether it reads Play or Stop.
  void watch(const std::string& button) {
    play_ = button;
    shows_play_ = "document.querySelector('" + play_ + "[aria-label=\"Play audio\"]')";
    shows_stop_ = "document.querySelector('" + play_ + "[aria-label=\"Stop audio\"]')";
  }
  std::string play_;
  std::string shows_play_;
  std::string shows_stop_;
  brindor::testing::PulseServer pulse_;
};

TEST_F(KeptPlaybackWindowTest, ATenMinuteTakePlaysAsItIsReadAndThePageHoldsOnlyAFewSecondsOfIt) {
  watch(".hist-notext .hist-play-btn");
  place_take();
  start_program({{"PULSE_SERVER", pulse_.address()}});
  open_dictation_tab();
  ASSERT_TRUE(page_true(shows_play_, 20s)) << text_of(".home") << "\n" << client_log();
  EXPECT_EQ(text_of(".hist-notext .hist-notext-meta").substr(0, 6), "10 min") << text_of(".hist-notext");
  ASSERT_EQ(run(kProbe), true);
  const auto rss_before = web_process_rss();

  std::vector<double> first_sounds;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first play" : "a play after Stop");
    ASSERT_EQ(run(kClickPlay, {play_}), true);
    // The graph plays the take: its clock runs a second past the first part's start.
    ASSERT_TRUE(played_past(1)) << state().dump() << "\n" << client_log();
    EXPECT_TRUE(page_true(shows_stop_));
    EXPECT_TRUE(daemon_plays(true)) << pulse_.log();
    // The take's tone is what the sink plays (a sine of amplitude 0.3 has an RMS of 0.21).
    if (auto rms = sink_rms()) EXPECT_GT(*rms, 0.1);
    else std::cout << "[ NOTE     ] sox cannot listen to the sink here; the sound's loudness is not checked\n";

    // Seconds later the page has read what it played and a few seconds more, not the take.
    ASSERT_TRUE(played_past(4)) << state().dump();
    const auto playing = state();
    const double played = playing["played"].get<double>();
    const auto read = playing["read"].get<uint64_t>();
    // It went on reading as it played (a late part leaves a gap, so the clock may run ahead of the bytes).
    EXPECT_GE(playing["reads"].get<int>(), 3) << playing.dump();
    EXPECT_LE(read, uint64_t((played + kAheadSeconds) * kByteRate) + kPartsInFlight) << playing.dump();
    EXPECT_LT(read, kTakeBytes / 20) << playing.dump();
    for (const auto& status : playing["statuses"]) EXPECT_EQ(status, 206) << playing.dump();
    const auto rss_playing = web_process_rss();

    ASSERT_EQ(run(kClickPlay, {play_}), true);  // now Stop
    EXPECT_TRUE(page_true(shows_play_));
    EXPECT_TRUE(page_true("window.__keptProbe.contexts.every((c) => c.state === 'closed')", 10s)) << state().dump();
    EXPECT_TRUE(daemon_plays(false)) << pulse_.log();
    EXPECT_EQ(state()["reads"], 0) << "read after Stop";

    first_sounds.push_back(playing["firstSoundMs"].get<double>());
    const std::string name = round == 0 ? "first" : "again";
    const uint64_t before_kib = rss_before.empty() ? 0 : rss_before.front();
    const uint64_t playing_kib = rss_playing.empty() ? 0 : rss_playing.front();
    RecordProperty(name + "_first_sound_ms", std::to_string(int(std::lround(first_sounds.back()))));
    RecordProperty(name + "_read_bytes", std::to_string(read));
    RecordProperty(name + "_web_process_rss_playing_kib", std::to_string(playing_kib));
    std::cout << "[ FIGURES  ] 10-minute take (" << kTakeBytes << " bytes), " << name << " play: first sound "
              << first_sounds.back() << " ms after the click; " << read << " bytes read in " << playing["reads"]
              << " parts after " << played << " s played; largest web process " << before_kib << " KiB before, "
              << playing_kib << " KiB playing\n";
  }
}

// A history entry's ten-minute archive clip (16 kHz mono 16-bit, 19 MB: a
// tone over its first minute) plays from its row the same way: read by the
// kept-audio scheme's ranges as it plays, never fetched whole.
TEST_F(KeptPlaybackWindowTest, ATenMinuteArchiveClipPlaysAsItIsReadNotLoadedWhole) {
  constexpr uint32_t kClipRate = 16000;
  constexpr uint64_t kClipByteRate = kClipRate * 2;
  constexpr uint64_t kClipBytes = kTakeSeconds * kClipByteRate;
  const std::string session = "20261228-080000.000Z";
  const std::string words = "ten minutes of a tone";
  const int64_t now = int64_t(std::time(nullptr));
  {
    std::vector<int16_t> samples(kClipBytes / 2, 0);
    for (size_t i = 0; i < kToneSeconds * kClipRate; ++i) {
      samples[i] = int16_t(9000 * std::sin(float(i) * 2.0f * 3.14159265f * 440.0f / kClipRate));
    }
    // The clip as the archive keeps it: the 44-byte WAV form and its sidecar; then the entry's row.
    const fs::path archive = data_ / "archive";
    fs::create_directories(archive);
    ::chmod(archive.c_str(), 0700);
    std::string header = "RIFF";
    const auto put32 = [&header](uint32_t v) { for (int i = 0; i < 4; ++i) header += char((v >> (8 * i)) & 0xFF); };
    const auto put16 = [&header](uint16_t v) { header += char(v & 0xFF); header += char(v >> 8); };
    put32(uint32_t(kClipBytes + 36));
    header += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(kClipRate);
    put32(uint32_t(kClipByteRate));
    put16(2);
    put16(16);
    header += "data";
    put32(uint32_t(kClipBytes));
    std::ofstream wav(archive / (session + ".wav"), std::ios::binary);
    wav.write(header.data(), std::streamsize(header.size()));
    wav.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    wav.close();
    history::archive::ArchiveEntry entry;
    entry.session_id = session;
    entry.captured_at = now - 700;
    entry.duration_ms = kTakeSeconds * 1000;
    entry.versions = {{words, "local", 120, now - 690, std::nullopt}};
    std::ofstream(archive / (session + ".json")) << entry.to_json().dump(2);
    history::HistoryEntry row;
    row.ts = now - 690;
    row.text = words;
    row.backend = "local";
    row.session_id = session;
    std::ofstream(data_ / "history.jsonl") << row.to_json().dump() << "\n";
  }
  watch(".hist-row .hist-play-btn");
  start_program({{"PULSE_SERVER", pulse_.address()}});
  open_dictation_tab();
  ASSERT_TRUE(page_true(shows_play_, 20s)) << text_of(".home") << "\n" << client_log();
  ASSERT_EQ(run(kProbe), true);

  ASSERT_EQ(run(kClickPlay, {play_}), true);
  ASSERT_TRUE(played_past(4)) << state().dump() << "\n" << client_log();
  EXPECT_TRUE(daemon_plays(true)) << pulse_.log();
  if (auto rms = sink_rms()) {
    EXPECT_GT(*rms, 0.1);
  }
  const auto playing = state();
  const double played = playing["played"].get<double>();
  const auto read = playing["read"].get<uint64_t>();
  EXPECT_GE(playing["reads"].get<int>(), 2) << playing.dump();
  EXPECT_LE(read, uint64_t((played + kAheadSeconds) * kClipByteRate) + kPartsInFlight) << playing.dump();
  EXPECT_LT(read, kClipBytes / 4) << playing.dump();
  for (const auto& status : playing["statuses"]) EXPECT_EQ(status, 206) << playing.dump();
  keep_screenshot("archive-clip-playing");

  ASSERT_EQ(run(kClickPlay, {play_}), true);  // now Stop
  EXPECT_TRUE(page_true(shows_play_));
  EXPECT_TRUE(page_true("window.__keptProbe.contexts.every((c) => c.state === 'closed')", 10s)) << state().dump();
  EXPECT_TRUE(daemon_plays(false)) << pulse_.log();
  RecordProperty("archive_first_sound_ms", std::to_string(int(std::lround(playing["firstSoundMs"].get<double>()))));
  std::cout << "[ FIGURES  ] 10-minute archive clip (" << kClipBytes + 44 << " bytes): first sound "
            << playing["firstSoundMs"] << " ms after the click; " << read << " bytes read in " << playing["reads"]
            << " parts after " << played << " s played\n";
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
