// Meeting audio through a real pulseaudio daemon that the test starts: the
// output's monitor captured at 16 kHz by the meeting reader, other
// applications playing, the output route and its watch, a source that goes
// away, and a server that is gone or does not answer.
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "platform/posix/forwarding_sinks.h"
#include "platform/posix/monitor_mix.h"
#include "platform/posix/process.h"
#include "platform/posix/pulse_audio_host.h"
#include "platform/posix/pulse_output_route.h"
#include "recordings/system_audio/reader.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"

namespace brindor::platform::posix {
namespace {

using namespace std::chrono_literals;
using recordings::system_audio::DrainTiming;
using recordings::system_audio::Lost;
using recordings::system_audio::OpenError;
using recordings::system_audio::Reader;
using testing::PulseServer;

constexpr uint32_t kToneRate = 48'000;
constexpr double kToneHz = 1'000.0;

using brindor::testing::eventually;

// A 16-bit stereo WAV of a sine.
void write_tone(const std::filesystem::path& path, double seconds) {
  testing::write_tone_wav(path, kToneRate, 2, kToneHz, 16'000, seconds);
}

// The power of one frequency in a 16 kHz stretch.
double goertzel(std::span<const int16_t> x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16'000.0;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Captured {
  std::mutex mu;
  std::vector<int16_t> pcm;
  std::vector<uint64_t> stamps;
  std::vector<Lost> losses;
  void add(uint64_t t, std::span<const int16_t> s) {
    std::lock_guard lock(mu);
    stamps.push_back(t);
    pcm.insert(pcm.end(), s.begin(), s.end());
  }
  void lose(Lost l) {
    std::lock_guard lock(mu);
    losses.push_back(l);
  }
  size_t size() {
    std::lock_guard lock(mu);
    return pcm.size();
  }
  std::vector<Lost> lost() {
    std::lock_guard lock(mu);
    return losses;
  }
};

class PulseMeetingAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.start();
    if (!started) GTEST_SKIP() << "no pulseaudio daemon for this test: " << started.error();
    sink_module_ = server_.add_null_sink("meet_sink");
    server_.set_default_sink("meet_sink");
    auto host = PulseAudioHost::connect();
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    audio_ = host_->system_audio();
    route_ = host_->output_route();
  }

  std::unique_ptr<Reader> open_output(Captured& into, bool skip_stall = true) {
    auto reader = Reader::open(
        *audio_, SourceChoice::output(), skip_stall, [&into](uint64_t t, std::span<const int16_t> s) { into.add(t, s); },
        [&into](Lost l) { into.lose(l); }, DrainTiming{{}, 100ms});
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().describe());
    if (!reader) return nullptr;
    auto started = (*reader)->start();
    EXPECT_TRUE(started) << (started ? "" : started.error().describe());
    return std::move(*reader);
  }

  // The output opened and delivering, with a one-second tone to play at hand.
  std::unique_ptr<Reader> open_flowing(Captured& into) {
    write_tone(tone_, 1.0);
    auto reader = open_output(into);
    if (reader && !eventually([&] { return into.size() > 3'200; })) ADD_FAILURE() << "the monitors delivered nothing";
    return reader;
  }

  std::optional<Child> play(const std::filesystem::path& wav) { return spawn_paplay({wav.string()}); }
  std::optional<Child> play_on(const std::string& sink, const std::filesystem::path& wav) {
    return spawn_paplay({"-d", sink, wav.string()});
  }
  std::optional<Child> spawn_paplay(std::vector<std::string> args) {
    auto program = find_program("paplay");
    if (!program) return std::nullopt;
    auto child = spawn({.program = *program, .args = std::move(args), .env = server_.client_env()});
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  testing::TempHome home_;
  const std::filesystem::path tone_ = home_.path() / "tone.wav";
  PulseServer server_;
  uint32_t sink_module_ = 0;
  std::unique_ptr<PulseAudioHost> host_;
  std::unique_ptr<SystemAudio> audio_;
  std::unique_ptr<OutputRoute> route_;
};

TEST_F(PulseMeetingAudioTest, ATonePlayedIsCapturedFromTheMonitorAt16kHzWithItsLengthAndPitch) {
  const auto wav = home_.path() / "tone.wav";
  write_tone(wav, 1.0);
  Captured captured;
  auto reader = open_output(captured);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->format().rate, 48'000u);
  ASSERT_TRUE(eventually([&] { return captured.size() > 3'200; })) << "the monitor delivered nothing";
  EXPECT_EQ(audio_->others_playing(), Playing::No);

  auto player = play(wav);
  ASSERT_TRUE(player) << "paplay could not start";
  EXPECT_TRUE(eventually([&] { return audio_->others_playing() == Playing::Yes || player->try_wait(); }));
  EXPECT_FALSE(player->reaped()) << "paplay ended before it was seen playing";
  ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
  EXPECT_EQ(player->status()->code, 0);
  EXPECT_TRUE(eventually([&] { return audio_->others_playing() == Playing::No; }));
  const size_t after = captured.size();
  ASSERT_TRUE(eventually([&] { return captured.size() > after + 8'000; }));
  reader.reset();

  std::vector<int16_t> pcm;
  {
    std::lock_guard lock(captured.mu);
    pcm = captured.pcm;
    for (size_t i = 1; i < captured.stamps.size(); ++i) EXPECT_GE(captured.stamps[i], captured.stamps[i - 1]);
  }
  const auto loud = [](int16_t v) { return std::abs(int(v)) > 4'000; };
  const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
  const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud);
  ASSERT_NE(first, pcm.end()) << "no tone in the capture";
  const auto length = static_cast<long>(std::distance(first, last.base()));
  EXPECT_NEAR(length, 16'000, 320) << "the tone's length at 16 kHz, within 20 ms";
  const std::span<const int16_t> tone(&*first, static_cast<size_t>(length));
  const double at_tone = goertzel(tone, kToneHz);
  for (double other : {500.0, 700.0, 1'300.0, 2'000.0, 3'000.0})
    EXPECT_GT(at_tone, 1'000 * goertzel(tone, other)) << other << " Hz";
}

// The index of a source by name, from pactl's short listing.
std::optional<std::string> source_index(const PulseServer& server, const std::string& name) {
  auto listing = server.pactl({"list", "short", "sources"});
  if (!listing) return std::nullopt;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    if (source == name) return index;
  }
  return std::nullopt;
}

// Whether a recording stream of the server reads the source of that index.
bool recording_from(const PulseServer& server, const std::string& index) {
  auto listing = server.pactl({"list", "short", "source-outputs"});
  if (!listing) return false;
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string output, source;
    fields >> output >> source;
    if (source == index) return true;
  }
  return false;
}

// Sound sent to a new default output (headphones plugged in during a call)
// reaches the recording: the new default sink's monitor is read too, there
// and back again, and the system audio is never lost.
TEST_F(PulseMeetingAudioTest, TheMonitorFollowsTheDefaultSinkAndHearsWhatPlaysThere) {
  server_.add_null_sink("phones_sink");
  const auto wav = home_.path() / "tone.wav";
  write_tone(wav, 1.0);
  Captured captured;
  auto reader = open_output(captured);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return captured.size() > 3'200; })) << "the monitor delivered nothing";
  for (const std::string sink : {"phones_sink", "meet_sink"}) {
    SCOPED_TRACE(sink);
    const auto monitor = source_index(server_, sink + ".monitor");
    ASSERT_TRUE(monitor);
    server_.set_default_sink(sink);
    ASSERT_TRUE(eventually([&] { return recording_from(server_, *monitor); }))
        << "the recording stayed on the old monitor: " << server_.pactl({"list", "short", "source-outputs"}).value_or("");
    const size_t before = captured.size();
    auto player = play(wav);
    ASSERT_TRUE(player) << "paplay could not start";
    ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
    EXPECT_EQ(player->status()->code, 0);
    const size_t played = captured.size();
    ASSERT_TRUE(eventually([&] { return captured.size() > played + 8'000; }));
    std::vector<int16_t> pcm;
    {
      std::lock_guard lock(captured.mu);
      pcm.assign(captured.pcm.begin() + static_cast<long>(before), captured.pcm.end());
    }
    const auto loud = [](int16_t v) { return std::abs(int(v)) > 4'000; };
    const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
    const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud);
    ASSERT_NE(first, pcm.end()) << "the tone played on the new default was not recorded";
    const auto length = static_cast<long>(std::distance(first, last.base()));
    EXPECT_NEAR(length, 16'000, 320) << "the whole tone, within 20 ms";
    const std::span<const int16_t> tone(&*first, static_cast<size_t>(length));
    EXPECT_GT(goertzel(tone, kToneHz), 1'000 * goertzel(tone, 500.0));
  }
  reader.reset();
  std::lock_guard lock(captured.mu);
  EXPECT_TRUE(captured.losses.empty()) << "a move is no loss";
  for (size_t i = 1; i < captured.stamps.size(); ++i) EXPECT_GE(captured.stamps[i], captured.stamps[i - 1]);
}

TEST_F(PulseMeetingAudioTest, TheRouteOfANullSinkIsOtherAndOnlyChangesAreReported) {
  EXPECT_EQ(route_->current(), RouteKind::Other);
  std::mutex mu;
  std::vector<RouteKind> told;
  auto watch = route_->watch([&](RouteKind r) {
    std::lock_guard lock(mu);
    told.push_back(r);
  });
  server_.add_null_sink("second_sink");
  server_.set_default_sink("second_sink");  // other to other: nothing
  ASSERT_TRUE(eventually([&] { return server_.pactl({"get-default-sink"}).value_or("").starts_with("second_sink"); }));
  auto bt = server_.pactl({"load-module", "module-null-sink", "sink_name=bt_sink", "sink_properties=device.bus=bluetooth"});
  ASSERT_TRUE(bt);
  server_.set_default_sink("bt_sink");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !told.empty();
  }));
  EXPECT_EQ(route_->current(), RouteKind::Headphones);
  watch->stop();
  server_.set_default_sink("meet_sink");
  std::this_thread::sleep_for(300ms);  // a report after the stop would land here
  std::lock_guard lock(mu);
  EXPECT_EQ(told, std::vector<RouteKind>{RouteKind::Headphones});
}

TEST(PulseRouteOf, PortsAndBusesDecide) {
  struct Case {
    SinkFacts sink;
    RouteKind route;
  };
  const Case cases[] = {
      {{"bluetooth", "headset", "headset-output", PA_DEVICE_PORT_TYPE_HEADSET}, RouteKind::Headphones},
      {{"bluetooth", "", "", 0}, RouteKind::Headphones},
      {{"pci", "internal", "analog-output-headphones", PA_DEVICE_PORT_TYPE_HEADPHONES}, RouteKind::Headphones},
      {{"pci", "internal", "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER}, RouteKind::BuiltInSpeakers},
      {{"platform", "", "[Out] Speaker", 0}, RouteKind::BuiltInSpeakers},
      {{"usb", "speaker", "analog-output-speaker", PA_DEVICE_PORT_TYPE_SPEAKER}, RouteKind::Other},
      {{"pci", "internal", "hdmi-output-0", PA_DEVICE_PORT_TYPE_HDMI}, RouteKind::Other},
      {{"", "", "", 0}, RouteKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(route_of(c.sink), c.route) << c.sink.bus << " " << c.sink.port_name;
}

// The output is lost only with its last sink: one unplugged while another
// is left (a headset while the speakers stay) is no loss.
TEST_F(PulseMeetingAudioTest, UnloadingOneSinkKeepsTheOutputAndUnloadingEveryOneReportsGone) {
  Captured captured;
  auto reader = open_output(captured);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return captured.size() > 1'600; }));
  server_.unload(sink_module_);
  const size_t after = captured.size();
  ASSERT_TRUE(eventually([&] { return captured.size() > after + 8'000; })) << "the sink left stopped delivering";
  EXPECT_TRUE(captured.lost().empty());
  ASSERT_TRUE(server_.pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(eventually([&] { return !captured.lost().empty(); })) << "no loss after every sink went away";
  EXPECT_EQ(captured.lost(), std::vector<Lost>{Lost::Gone});
}

// The pitch and length of the first loud stretch captured after `from`: a
// tone played once, heard whole and clean, within `limits`.
struct ToneLimits {
  double purity = 1'000;  // the tone's energy over each neighbour's
  long length_slack = 320;  // samples: 20 ms
  size_t quiet_gap = 800;   // samples of quiet that part two onsets: 50 ms
};
// What a loopback or a combine sink passes on is resampled to hold its latency
// or keep its sinks in step, and on a loaded machine the module's stream can
// pause for tens of milliseconds. A second copy of the tone, the fault these
// checks are for, comes 300 ms or more after the first and doubles its level.
constexpr ToneLimits kForwarded{.purity = 10, .length_slack = 1'600, .quiet_gap = 2'400};

void expect_one_tone(Captured& captured, size_t from, ToneLimits limits = {}) {
  std::vector<int16_t> pcm;
  {
    std::lock_guard lock(captured.mu);
    pcm.assign(captured.pcm.begin() + static_cast<long>(from), captured.pcm.end());
  }
  const auto loud = [](int16_t v) { return std::abs(int(v)) > 4'000; };
  const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
  const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud);
  ASSERT_NE(first, pcm.end()) << "the tone was not recorded";
  const auto length = static_cast<long>(std::distance(first, last.base()));
  EXPECT_NEAR(length, 16'000, limits.length_slack) << "the whole tone";
  const std::span<const int16_t> tone(&*first, static_cast<size_t>(length));
  const double at_tone = goertzel(tone, kToneHz);
  for (double other : {500.0, 700.0, 1'300.0, 2'000.0}) EXPECT_GT(at_tone, limits.purity * goertzel(tone, other)) << other << " Hz";
}

// What a program plays on an output that is not the default is recorded,
// and so is what plays on a sink that appears while the output records.
TEST_F(PulseMeetingAudioTest, SoundOnAnOutputThatIsNotTheDefaultIsCapturedAndANewSinkIsFollowed) {
  server_.add_null_sink("other_sink");
  const auto wav = home_.path() / "tone.wav";
  write_tone(wav, 1.0);
  Captured captured;
  auto reader = open_output(captured);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return captured.size() > 3'200; })) << "the monitors delivered nothing";
  for (const std::string sink : {"other_sink", "late_sink"}) {
    SCOPED_TRACE(sink);
    if (sink == "late_sink") server_.add_null_sink(sink);
    const auto monitor = source_index(server_, sink + ".monitor");
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(eventually([&] { return recording_from(server_, *monitor); }))
        << "no stream reads the sink's monitor: " << server_.pactl({"list", "short", "source-outputs"}).value_or("");
    const size_t before = captured.size();
    auto player = play_on(sink, wav);
    ASSERT_TRUE(player) << "paplay could not start";
    ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
    EXPECT_EQ(player->status()->code, 0);
    const size_t played = captured.size();
    ASSERT_TRUE(eventually([&] { return captured.size() > played + 8'000; }));
    expect_one_tone(captured, before);
  }
  EXPECT_TRUE(server_.pactl({"get-default-sink"}).value_or("").starts_with("meet_sink")) << "the default never moved";
  reader.reset();
  std::lock_guard lock(captured.mu);
  EXPECT_TRUE(captured.losses.empty());
  for (size_t i = 1; i < captured.stamps.size(); ++i) EXPECT_GE(captured.stamps[i], captured.stamps[i - 1]);
}

// The loudest sample and the loud stretches of what was captured after `from`:
// stretches more than 50 ms apart count as two onsets.
struct Heard {
  int peak = 0;
  std::vector<size_t> onsets;
};
Heard heard_after(Captured& captured, size_t from, size_t quiet_gap) {
  std::vector<int16_t> pcm;
  {
    std::lock_guard lock(captured.mu);
    pcm.assign(captured.pcm.begin() + static_cast<long>(from), captured.pcm.end());
  }
  Heard h;
  std::optional<size_t> last_loud;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const int v = std::abs(int(pcm[i]));
    h.peak = std::max(h.peak, v);
    if (v <= 4'000) continue;
    if (!last_loud || i - *last_loud > quiet_gap) h.onsets.push_back(i);
    last_loud = i;
  }
  return h;
}

// A tone that `play` plays is heard once, at its level and whole, once
// `settle` more samples came after it ended (a forwarded copy comes later).
void expect_played_once(Captured& captured, const std::function<std::optional<Child>()>& play, ToneLimits limits,
                        size_t settle) {
  const size_t before = captured.size();
  auto player = play();
  ASSERT_TRUE(player) << "paplay could not start";
  ASSERT_TRUE(player->wait_for(brindor::testing::scaled(20s))) << "paplay did not end";
  EXPECT_EQ(player->status()->code, 0);
  const size_t played = captured.size();
  ASSERT_TRUE(eventually([&] { return captured.size() > played + settle; }));
  const Heard h = heard_after(captured, before, limits.quiet_gap);
  EXPECT_NEAR(h.peak, 16'000, 1'600) << "the tone at its level, not summed twice";
  EXPECT_EQ(h.onsets.size(), 1u) << "the tone heard once";
  expect_one_tone(captured, before, limits);
}

// Streams of a client (not a module's) that record from the source of that index.
int client_streams_on(const PulseServer& server, const std::string& index) {
  auto listing = server.pactl({"list", "short", "source-outputs"});
  if (!listing) return -1;
  std::istringstream lines(*listing);
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string output, source, client;
    fields >> output >> source >> client;
    if (source == index && client != "-") ++n;
  }
  return n;
}

// A sink that passes its sound on to another recorded sink is left out, as
// they come and go: a tone played through a remap sink, a combine sink over
// two sinks, or a loopback from a sink's monitor into the default sink is
// recorded once, at its level, with one onset. Without that it came out at
// twice or three times its level, or twice, 300 ms apart.
TEST_F(PulseMeetingAudioTest, ASoundPassedOnThroughAnotherSinkIsRecordedOnceAtItsLevel) {
  ASSERT_TRUE(server_.pactl({"load-module", "module-remap-sink", "sink_name=remap_sink", "master=meet_sink"}));
  const auto wav = home_.path() / "tone.wav";
  write_tone(wav, 1.0);
  Captured captured;
  auto reader = open_output(captured);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(eventually([&] { return captured.size() > 3'200; })) << "the monitors delivered nothing";
  const auto monitor = [&](const std::string& sink) { return source_index(server_, sink + ".monitor").value_or("?"); };
  const auto reads = [&](const std::string& sink) { return client_streams_on(server_, monitor(sink)); };
  // Every sink is read, so that each keeps the pace its stream asks; only the mix leaves some out.
  EXPECT_TRUE(eventually([&] { return reads("meet_sink") == 1 && reads("remap_sink") == 1; }))
      << server_.pactl({"list", "short", "source-outputs"}).value_or("");

  // A combine sink over two sinks, and a loopback, loaded while it records.
  server_.add_null_sink("left_sink");
  server_.add_null_sink("right_sink");
  server_.add_null_sink("loop_sink");
  ASSERT_TRUE(eventually([&] { return reads("right_sink") == 1 && reads("loop_sink") == 1; }));
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-combine-sink", "sink_name=both_sink", "slaves=left_sink,right_sink"}));
  auto loopback = server_.pactl({"load-module", "module-loopback", "source=loop_sink.monitor", "sink=meet_sink",
                                 "latency_msec=300"});
  ASSERT_TRUE(loopback);
  ASSERT_TRUE(eventually([&] { return reads("both_sink") == 1; })) << "the combine sink was not followed";

  const auto played_once = [&](const std::string& sink) {
    SCOPED_TRACE(sink);
    // The loopback's copy would come 300 ms after the end: wait past it.
    const ToneLimits limits = sink == "loop_sink" || sink == "both_sink" ? kForwarded : ToneLimits{};
    expect_played_once(captured, [&] { return play_on(sink, wav); }, limits, 12'000);
  };
  for (const std::string sink : {"remap_sink", "both_sink", "loop_sink", "meet_sink"}) played_once(sink);

  // The loopback and the combine go: what plays into their sinks is recorded again, once.
  server_.unload(static_cast<uint32_t>(std::stoul(*loopback)));
  ASSERT_TRUE(server_.pactl({"unload-module", "module-combine-sink"}));
  // A short tone, played until one is heard, tells that the mix took the sink in.
  const auto probe = home_.path() / "probe.wav";
  write_tone(probe, 0.2);
  const auto mixed = [&](const std::string& sink) {
    const size_t before = captured.size();
    auto player = play_on(sink, probe);
    if (!player || !player->wait_for(brindor::testing::scaled(20s))) return false;
    const size_t played = captured.size();
    if (!eventually([&] { return captured.size() > played + 8'000; })) return false;
    return heard_after(captured, before, 800).peak > 8'000;
  };
  for (const std::string sink : {"loop_sink", "right_sink"}) {
    ASSERT_TRUE(eventually([&] { return mixed(sink); })) << sink << " was not recorded again";
    played_once(sink);
  }
  reader.reset();
  EXPECT_TRUE(captured.lost().empty());
}

// A combine sink over the built-in speakers and a headset plugged in later,
// the headset the default: what plays into the default is recorded, once,
// and so is what plays into the combine. The default was left out, its tone
// not recorded at all.
TEST_F(PulseMeetingAudioTest, ACombineSinkWithTheDefaultAsItsLaterSinkRecordsTheDefault) {
  server_.add_null_sink("phones_sink");
  server_.set_default_sink("phones_sink");
  ASSERT_TRUE(server_.pactl({"load-module", "module-combine-sink", "sink_name=both_sink", "slaves=meet_sink,phones_sink"}));
  Captured captured;
  auto reader = open_flowing(captured);
  ASSERT_TRUE(reader);
  for (const std::string sink : {"phones_sink", "both_sink"}) {
    SCOPED_TRACE(sink);
    expect_played_once(captured, [&] { return play_on(sink, tone_); }, sink == "both_sink" ? kForwarded : ToneLimits{}, 8'000);
  }
  reader.reset();
  EXPECT_TRUE(captured.lost().empty());
}

// A client of its own, as an effects program is: it records one sink's
// monitor and plays what it reads into another sink, on one connection.
class Forwarder {
 public:
  Forwarder(std::string from_monitor, std::string into_sink)
      : from_(std::move(from_monitor)), into_(std::move(into_sink)), loop_(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "forwarder");
    pa_context_set_state_callback(context_, on_context, this);
    pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_unlock(loop_);
  }
  ~Forwarder() {
    pa_threaded_mainloop_lock(loop_);
    for (pa_stream* s : {record_, play_}) {
      if (!s) continue;
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_disconnect(s);
      pa_stream_unref(s);
    }
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  bool ready() {
    pa_threaded_mainloop_lock(loop_);
    const bool both = record_ && play_ && pa_stream_get_state(record_) == PA_STREAM_READY &&
                      pa_stream_get_state(play_) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(loop_);
    return both;
  }

 private:
  static void on_context(pa_context* c, void* data) {
    auto* self = static_cast<Forwarder*>(data);
    if (pa_context_get_state(c) != PA_CONTEXT_READY || self->record_) return;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    self->play_ = pa_stream_new(c, "effects out", &spec, nullptr);
    pa_stream_connect_playback(self->play_, self->into_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    self->record_ = pa_stream_new(c, "effects in", &spec, nullptr);
    pa_stream_set_read_callback(self->record_, on_read, self);
    pa_stream_connect_record(self->record_, self->from_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY);
  }
  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<Forwarder*>(data);
    const void* bytes = nullptr;
    size_t length = 0;
    while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
      if (bytes && pa_stream_get_state(self->play_) == PA_STREAM_READY)
        pa_stream_write(self->play_, bytes, length, nullptr, 0, PA_SEEK_RELATIVE);
      pa_stream_drop(s);
    }
  }

  std::string from_, into_;
  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* record_ = nullptr;
  pa_stream* play_ = nullptr;
};

// An effects program forwarding a sink into the card's sink as a client (not
// a module): a tone played into the first is recorded once, at its level. It
// was summed twice, clipped, and heard for longer than it played.
TEST_F(PulseMeetingAudioTest, AClientForwardingOneSinkIntoAnotherIsRecordedOnceAtItsLevel) {
  server_.add_null_sink("fx_sink");
  Forwarder effects("fx_sink.monitor", "meet_sink");
  ASSERT_TRUE(eventually([&] { return effects.ready(); })) << "the forwarding client did not connect";
  Captured captured;
  auto reader = open_flowing(captured);
  ASSERT_TRUE(reader);
  for (const std::string sink : {"fx_sink", "meet_sink"}) {
    SCOPED_TRACE(sink);
    expect_played_once(captured, [&] { return play_on(sink, tone_); }, kForwarded, 8'000);
  }
  reader.reset();
  EXPECT_TRUE(captured.lost().empty());
}

TEST(ForwardingSinks, ASinkThatPassesItsSoundOnIsLeftOut) {
  constexpr uint32_t kNone = UINT32_MAX;
  // Sinks by index: 1 the card (default), 2 a remap onto it (module 20), 3 a
  // combine (module 30) over 1 and 4, 4 another card, 5 a null sink looped
  // back into 1 (module 50), 6 echo cancellation (module 60) playing into 1.
  // Programs' streams name their clients (7, 8).
  const SinkNode card{1, 101, "card.monitor", 10, "card", "", "sound"};
  const SinkNode remap{2, 102, "remap.monitor", 20, "remap", "card", "filter"};
  const SinkNode combine{3, 103, "both.monitor", 30, "both", "", "filter"};
  const SinkNode other{4, 104, "other.monitor", 11, "other", "", "sound"};
  const SinkNode looped{5, 105, "looped.monitor", 40, "looped", "", "abstract"};
  const SinkNode echo{6, 106, "echo.monitor", 60, "echo", "", "filter"};
  const ModuleFacts combine_module{30, "module-combine-sink", "sink_name=both slaves=card,other"};
  const ModuleFacts automatic{30, "module-combine-sink", "sink_name=both"};
  struct Case {
    const char* what;
    SinkSurvey survey;
    uint32_t lead;
    std::vector<uint32_t> recorded;
  };
  const Case cases[] = {
      {"plain sinks", {{card, other}, {}, {}, {}}, 4, {4, 1}},
      {"a remap names its master", {{card, remap}, {}, {}, {}}, 1, {1}},
      {"a remap as the default leads with its master", {{card, remap, other}, {}, {}, {}}, 2, {1, 4}},
      {"a combine by its slaves, the first kept", {{card, combine, other}, {combine_module}, {}, {}}, 3, {1}},
      {"a combine by its sink inputs", {{card, combine, other}, {}, {{30, 1}, {30, 4}}, {}}, 1, {1}},
      {"an automatic combine plays into the cards", {{card, combine, other, looped}, {automatic}, {}, {}}, 1, {1, 5}},
      {"a loopback from a monitor", {{card, looped}, {}, {{50, 1}}, {{50, 105}}}, 1, {1}},
      {"a loopback from a microphone passes no sink on", {{card, looped}, {}, {{50, 1}}, {{50, 7}}}, 1, {1, 5}},
      {"echo cancellation by its sink input", {{card, echo}, {}, {{60, 1}}, {{60, 999}}}, 6, {1}},
      {"a loop of two loopbacks keeps the lead", {{card, looped}, {}, {{50, 1}, {51, 5}}, {{50, 105}, {51, 101}}}, 5, {5}},
      {"a combine keeps the default among its sinks", {{card, combine, other}, {combine_module}, {}, {}}, 4, {4}},
      {"a combine by its sink inputs keeps the default", {{card, combine, other}, {}, {{30, 1}, {30, 4}}, {}}, 4, {4}},
      {"a program recording a monitor into another sink", {{card, other}, {}, {{kNone, 1, 7}}, {{kNone, 104, 7}}}, 4, {1}},
      {"two programs pass nothing on", {{card, other}, {}, {{kNone, 4, 7}}, {{kNone, 101, 8}}}, 1, {1, 4}},
      {"a program playing into the sink it records passes nothing on",
       {{card, other}, {}, {{kNone, 1, 7}, {kNone, 4, 7}}, {{kNone, 101, 7}}}, 1, {1, 4}},
      {"a stream of neither", {{card, other}, {}, {{kNone, 4}}, {{kNone, 101}}}, 1, {1, 4}},
      {"no sink", {{}, {}, {}, {}}, 1, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sinks_to_record(c.survey, c.lead), c.recorded) << c.what;
}

// The mix of several monitors, block by block: mono, a frame a millisecond,
// blocks of 10 frames, a follower's room 30 frames. A follower's frames used
// to wait for a lead of 40 ms, and again each time it ran dry: its sound came
// late, and a gap split it.
TEST(MonitorMix, FollowersAreSummedAtTheirTimeWithoutALeadOrGaps) {
  using V = std::vector<float>;
  constexpr uint64_t ms = 1'000'000;
  MonitorMix mix(1, 1'000, 30);
  const auto block = [](float v) { return V(10, v); };
  auto push = [&](uint32_t m, const V& v, uint64_t at_ms) -> std::optional<V> {
    auto out = mix.push(m, v, at_ms * ms);
    if (!out) return std::nullopt;
    return V(out->begin(), out->end());
  };
  const auto near = [](const std::optional<V>& got, const V& want) {
    if (!got || got->size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i)
      if (std::abs((*got)[i] - want[i]) > 1e-6) return false;
    return true;
  };
  EXPECT_FALSE(mix.push(1, block(0.1f), 0)) << "no monitor yet";
  mix.add(1);
  mix.add(2);
  mix.add(2);
  EXPECT_EQ(mix.leader(), 1u);
  EXPECT_TRUE(near(push(1, block(0.1f), 1'000), block(0.1f))) << "the leader alone";
  EXPECT_EQ(push(2, block(0.2f), 1'010), std::nullopt) << "a follower's block is kept";
  EXPECT_TRUE(near(push(1, block(0.1f), 1'011), block(0.3f))) << "summed at its time; the leader's jitter moves nothing";
  // A follower's block that comes after the leader's of its time: summed at the next one's start.
  EXPECT_TRUE(near(push(1, block(0.1f), 1'020), block(0.1f)));
  EXPECT_EQ(push(2, block(0.2f), 1'020), std::nullopt);
  EXPECT_TRUE(near(push(1, block(0.0f), 1'030), block(0.2f))) << "late by a block, not lost";
  // It goes quiet, then plays from 1,077 ms: it waits for its time, then runs on without a gap.
  EXPECT_EQ(push(2, block(0.5f), 1'077), std::nullopt);
  for (const uint64_t at : {1'040u, 1'050u, 1'060u}) EXPECT_TRUE(near(push(1, block(0.0f), at), block(0.0f))) << at;
  EXPECT_TRUE(near(push(1, block(0.0f), 1'070), (V{0, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f})));
  EXPECT_TRUE(near(push(1, block(0.0f), 1'080), (V{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0})));
  EXPECT_EQ(push(2, block(0.8f), 1'090), std::nullopt);
  EXPECT_TRUE(near(push(1, block(0.5f), 1'090), block(1.0f))) << "summed and clipped";
  // Past its room its oldest frames go: 40 frames kept as the last 30, each at its time.
  V ramp;
  for (int i = 0; i < 40; ++i) ramp.push_back(float(i) / 100);
  EXPECT_EQ(push(2, ramp, 1'100), std::nullopt);
  EXPECT_TRUE(near(push(1, block(0.0f), 1'100), (V{0, 0, 0, 0, 0, 0, 0, 0.10f, 0.11f, 0.12f})));
  // A hole of 60 ms in the leader's blocks: what the follower held for it goes.
  EXPECT_TRUE(near(push(1, block(0.0f), 1'110), (V{0.13f, 0.14f, 0.15f, 0.16f, 0.17f, 0.18f, 0.19f, 0.20f, 0.21f, 0.22f})));
  EXPECT_TRUE(near(push(1, block(0.0f), 1'180), block(0.0f))) << "what it held for 1,120 to 1,136 ms went";
  EXPECT_EQ(push(2, block(0.6f), 1'190), std::nullopt);
  EXPECT_TRUE(near(push(1, block(0.0f), 1'190), block(0.6f))) << "what follows is at its time";
  mix.remove(1);
  EXPECT_EQ(mix.leader(), 2u);
  EXPECT_TRUE(near(push(2, block(0.4f), 1'300), block(0.4f))) << "the follower now leads";
  mix.remove(2);
  EXPECT_TRUE(mix.empty());
}

TEST_F(PulseMeetingAudioTest, AnInputOpensByItsDescriptionAndAnUnknownOneIsNoDevice) {
  server_.add_pipe_source("desk_mic", "Desk_Mic", 44'100, 1);
  auto named = audio_->open(SourceChoice::named_input("Desk_Mic"));
  ASSERT_TRUE(named) << named.error().detail;
  EXPECT_EQ((*named)->format(), (SourceFormat{44'100, SampleKind::F32, 1}));
  EXPECT_EQ((*named)->name(), "Desk_Mic");
  auto missing = audio_->open(SourceChoice::named_input("No Such Mic"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SourceError::Kind::NoDevice);
  auto monitor_by_name = audio_->open(SourceChoice::named_input("Monitor of Null Output"));
  EXPECT_FALSE(monitor_by_name) << "a monitor is no input";
}

TEST_F(PulseMeetingAudioTest, AStoppedOrFrozenServerFailsTheOpenNamingIt) {
  struct Case {
    const char* what;
    void (PulseServer::*stop)();
  };
  for (const Case& c : {Case{"frozen", &PulseServer::freeze}, Case{"killed", &PulseServer::kill}}) {
    (server_.*c.stop)();
    Captured captured;
    auto reader = Reader::open(
        *audio_, SourceChoice::output(), true, [&](uint64_t t, std::span<const int16_t> s) { captured.add(t, s); },
        [&](Lost l) { captured.lose(l); });
    ASSERT_FALSE(reader) << c.what;
    EXPECT_EQ(reader.error().kind, OpenError::Kind::Os) << c.what;
    EXPECT_NE(reader.error().detail.find(server_.address()), std::string::npos) << reader.error().describe();
    EXPECT_EQ(audio_->others_playing(), Playing::Unknown) << c.what;
    EXPECT_EQ(route_->current(), RouteKind::Other) << c.what;
    server_.thaw();
  }
}

}  // namespace
}  // namespace brindor::platform::posix
