// The machine's side of meeting capture over the stand-in facilities: opens
// through the meeting reader, the inputs, the route, the clocks, free space
// and the sound settings.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "audio/audio_trace.h"
#include "platform/sim/sim_audio_host.h"
#include "platform/sim/sim_output_route.h"
#include "platform/sim/sim_system_audio.h"
#include "platform/sim/sim_system_tools.h"
#include "recordings/capture/real_devices.h"
#include "support/temp_home.h"

namespace brindor::recordings::capture {
namespace {

using namespace std::chrono_literals;
using model::LiveStream;
using platform::SampleKind;
using platform::SourceChoice;
using platform::SourceFormat;

// Runs `RealDevices` over simulated audio, route, host and tools, so opens, listings, route
// changes and clocks can be checked without hardware. A test scripts a source, opens it through
// the reader, then pushes float frames into the simulated source. What the reader makes of them
// arrives at the rig's sink, which records it in `blocks` under `mu` and signals `cv`, so a test
// waits there before it looks. Scripted sources and failures have to be in place before the open
// that meets them.
struct DevicesRig {
  brindor::testing::TempHome home;
  platform::sim::SimSystemAudio audio;
  platform::sim::SimOutputRoute routes;
  platform::sim::SimAudioHost host;
  platform::sim::SimSystemTools tools;
  RealDevices devices{Machine{audio, routes, host, tools}};

  DevicesRig() {
    // The paths are process-wide while rigs come one per test and one per table row, so a later
    // rig must find them set and skip this.
    if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kDeveloperId));
  }

  std::mutex mu;
  std::condition_variable cv;
  // The time and sample count of each block in arrival order, not the samples: 160 samples stamped
  // 5'000'000'000 become {5'000'000'000, 160}.
  std::vector<std::pair<uint64_t, size_t>> blocks;
  // The returned callback holds `this`, so the rig must outlive whatever was opened with it. Tests
  // get this by declaring the rig first, since locals are destroyed in reverse order.
  AudioSink sink() {
    return [this](uint64_t t, std::span<const int16_t> pcm) {
      std::lock_guard lock(mu);
      blocks.emplace_back(t, pcm.size());
      cv.notify_all();
    };
  }
};

TEST(CaptureDevices, OpensTheNamedMicrophoneAndTheSystemAudioThroughTheReader) {
  DevicesRig rig;
  // Scripted under the same name as the row passed to the open, which is how the request finds
  // this source.
  rig.audio.script_source(SourceChoice::named_input("Headset"), SourceFormat{16'000, SampleKind::F32, 1}, "Headset");
  rig.audio.script_source(SourceChoice::output(), SourceFormat{48'000, SampleKind::F32, 2}, "Monitor");
  model::InputRow row{"Headset", 7, false, model::InputTransport::Bluetooth};

  auto mic = rig.devices.open({row, LiveStream::Input}, rig.sink(), [](Lost) {});
  ASSERT_TRUE(mic.has_value()) << mic.error().describe();
  EXPECT_EQ(mic->name, "Headset");
  EXPECT_TRUE(mic->probe.allowed);
  // Taken before the next open, because `last_opened()` moves on to the system audio source and
  // the closing check at the end still needs the microphone.
  auto source = rig.audio.last_opened();
  EXPECT_TRUE(source->started());
  const std::vector<float> block(160, 0.25f);
  // The size is in bytes: 160 mono floats of 4 bytes, which is 10 ms at 16 kHz.
  ASSERT_TRUE(source->deliver_interleaved(block.data(), 160 * 4, 5'000'000'000, 5'000'000'000));
  {
    std::unique_lock lock(rig.mu);
    // The predicate also covers a block that arrived before the wait began; 20s is a ceiling, not
    // a delay.
    ASSERT_TRUE(rig.cv.wait_for(lock, 20s, [&] { return !rig.blocks.empty(); }));
    EXPECT_EQ(rig.blocks[0], (std::pair<uint64_t, size_t>{5'000'000'000, 160}));
  }

  auto system = rig.devices.open({std::nullopt, LiveStream::Output}, rig.sink(), [](Lost) {});
  ASSERT_TRUE(system.has_value()) << system.error().describe();
  // The source was scripted as "Monitor", yet an open of the system audio reports no name.
  EXPECT_FALSE(system->name.has_value());
  EXPECT_EQ(system->probe, Probe{});
  EXPECT_EQ(rig.audio.last_opened()->choice().kind, SourceChoice::Kind::Output);

  mic->handle.reset();  // dropping the handle closes the source
  EXPECT_TRUE(source->closed());
}

TEST(CaptureDevices, FailedOpensAreTheReadersErrors) {
  DevicesRig rig;
  // With no default input the open fails for want of a device; scripting one again below lets the
  // second open get as far as its start, where the armed error stops it.
  rig.audio.remove_source(SourceChoice::default_input());
  auto none = rig.devices.open({std::nullopt, LiveStream::Input}, rig.sink(), [](Lost) {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, OpenError::Kind::NoDevice);
  rig.audio.script_source(SourceChoice::default_input(), SourceFormat{16'000, SampleKind::I16, 1}, "Built-in");
  rig.audio.fail_next_start(platform::SourceError{platform::SourceError::Kind::Os, "start", -3, "refused"});
  auto refused = rig.devices.open({std::nullopt, LiveStream::Input}, rig.sink(), [](Lost) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, OpenError::Kind::Os);
}

// Every open is traced under its kind: its beginning (with the device in the
// detailed trace), its return with the outcome, and the first blocks it delivers.
TEST(CaptureDevices, EachOpenIsTracedFromItsBeginningToItsFirstSound) {
  // One open and the trace it must leave. A failed open ends at its "returned" line, and so does
  // one outside developer mode, even though sound is delivered to it.
  struct Case {
    bool developer;
    LiveStream stream;
    std::optional<model::InputRow> row;
    bool fails;
    std::vector<std::string> lines;  // each line's beginning, in order
  };
  const model::InputRow headset{"Headset", 7, false, model::InputTransport::Bluetooth};
  // "Gone Mic" has id 9, which the host does not list, so its trace is expected to name the
  // default input, "Desk Mic", instead.
  const Case cases[] = {
      {true, LiveStream::Input, headset, false,
       {"audio_trace: open begun #1 meetings-mic \"Headset\" bluetooth default=no thread=",
        "audio_trace: open returned #1 meetings-mic after ", "audio_trace: first buffer #1 meetings-mic ",
        "audio_trace: first audible buffer #1 meetings-mic "}},
      {true, LiveStream::Input, std::nullopt, false,
       {"audio_trace: open begun #1 meetings-mic \"Desk Mic\" built-in default=yes thread=",
        "audio_trace: open returned #1 meetings-mic after ", "audio_trace: first buffer #1 meetings-mic ",
        "audio_trace: first audible buffer #1 meetings-mic "}},
      {true, LiveStream::Input, model::InputRow{"Gone Mic", 9, false, model::InputTransport::Other}, false,
       {"audio_trace: open begun #1 meetings-mic \"Desk Mic\" built-in default=yes thread=",
        "audio_trace: open returned #1 meetings-mic after ", "audio_trace: first buffer #1 meetings-mic ",
        "audio_trace: first audible buffer #1 meetings-mic "}},
      {true, LiveStream::Output, std::nullopt, false,
       {"audio_trace: open begun #1 meetings-tap device unknown thread=",
        "audio_trace: open returned #1 meetings-tap after ", "audio_trace: first buffer #1 meetings-tap ",
        "audio_trace: first audible buffer #1 meetings-tap "}},
      {true, LiveStream::Input, headset, true,
       {"audio_trace: open begun #1 meetings-mic ", "audio_trace: open returned #1 meetings-mic after "}},
      {false, LiveStream::Input, headset, false,
       {"audio_trace: open begun #1 meetings-mic", "audio_trace: open returned #1 meetings-mic after "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stream == LiveStream::Output ? "tap" : "mic") + (c.row ? " named" : " default") +
                 (c.fails ? " failing" : "") + (c.developer ? " developer" : ""));
    // A new rig and tracer for each row keep the open number at #1.
    DevicesRig rig;
    // Guards `lines`, apart from the rig's own mutex for blocks. Both locals are declared before
    // the tracer whose sink refers to them.
    std::mutex mu;
    std::vector<std::string> lines;
    auto trace = std::make_shared<audio::audio_trace::Tracer>(audio::audio_trace::Tracer::Options{
        .sink = [&](std::string_view line) {
          std::lock_guard lock(mu);
          lines.emplace_back(line);
        },
        .watchdog = false});
    trace->set_developer(c.developer);
    RealDevices devices{Machine{rig.audio, rig.routes, rig.host, rig.tools, trace}};
    rig.host.add_input({3, "Desk Mic", platform::kTransportBuiltIn});
    rig.host.add_input({7, "Headset", platform::kTransportBluetooth});
    rig.host.set_default_input(3);
    // Mirrors the choice the open makes from its request: output for system audio, else the row's
    // name, else the default input.
    const auto choice = c.stream == LiveStream::Output ? SourceChoice::output()
                        : c.row                        ? SourceChoice::named_input(c.row->name)
                                                       : SourceChoice::default_input();
    rig.audio.script_source(choice, SourceFormat{16'000, SampleKind::F32, 1}, "Source");
    if (c.fails) rig.audio.fail_next_start(platform::SourceError{platform::SourceError::Kind::Os, "start", -3, "no"});
    auto opened = devices.open({c.row, c.stream}, rig.sink(), [](Lost) {});
    ASSERT_EQ(opened.has_value(), !c.fails);
    if (opened) {
      auto source = rig.audio.last_opened();
      // Silence first, then sound, so that the first buffer and the first audible buffer are two
      // separate trace lines.
      const std::vector<float> quiet(160, 0.0f), loud(160, 0.25f);
      ASSERT_TRUE(source->deliver_interleaved(quiet.data(), 160 * 4, 5'000'000'000, 5'000'000'000));
      ASSERT_TRUE(source->deliver_interleaved(loud.data(), 160 * 4, 5'010'000'000, 5'010'000'000));
      std::unique_lock lock(rig.mu);
      // Both blocks must be through before the trace lines are counted; a failed open delivers
      // none and skips this.
      ASSERT_TRUE(rig.cv.wait_for(lock, 20s, [&] { return rig.blocks.size() >= 2; }));
    }
    std::lock_guard lock(mu);
    // Stops the test on a wrong count, which keeps the indexing below within bounds.
    ASSERT_EQ(lines.size(), c.lines.size()) << fmt::format("{}", fmt::join(lines, "\n"));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
    if (c.fails) {
      EXPECT_NE(lines[1].find(" failed (os start -3: "), std::string::npos) << lines[1];
    } else {
      EXPECT_NE(lines[1].find(" ok"), std::string::npos) << lines[1];
    }
  }
}

TEST(CaptureDevices, ProbeTable) {
  struct Case {
    system_audio::TapFacts facts;
    Probe want;
  };
  // The third fact is the status of the set and the fourth that of the get: -7 in third place
  // gives a refusal at "tap_description_set", -5 in fourth one at "tap_description_get".
  const Case cases[] = {
      {{48'000, true, 0, 0}, Probe{}},
      {{48'000, false, 0, -5}, Probe::refused("tap_description_get", -5)},
      {{48'000, true, -7, 0}, Probe::refused("tap_description_set", -7)},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_of(c.facts), c.want);
}

TEST(CaptureDevices, InputsRouteClocksSpaceAndSettings) {
  DevicesRig rig;
  rig.host.add_input({3, "Desk Mic", platform::kTransportBuiltIn});
  rig.host.set_default_input(3);
  const auto rows = rig.devices.list_inputs({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (model::InputRow{"Desk Mic", 3, true, model::InputTransport::BuiltIn}));
  // The argument lists ids to leave out, so excluding 3 removes the one input there is.
  EXPECT_TRUE(rig.devices.list_inputs({3}).empty());

  EXPECT_EQ(rig.devices.preferred_input(), "");  // nothing set: the dictation microphone, the default

  rig.routes.set_route(platform::RouteKind::Headphones);
  EXPECT_EQ(rig.devices.route(), model::OutputRoute::Headphones);
  std::vector<model::OutputRoute> changes;
  // Reports changes made while the watch is held: neither the earlier switch to headphones nor the
  // one after the reset appears, which leaves a single entry.
  auto watch = rig.devices.watch_route([&](model::OutputRoute r) { changes.push_back(r); });
  rig.routes.set_route(platform::RouteKind::BuiltInSpeakers);
  watch.reset();
  rig.routes.set_route(platform::RouteKind::Headphones);
  EXPECT_EQ(changes, std::vector<model::OutputRoute>{model::OutputRoute::BuiltInSpeakers});

  // Read first, so that neither later reading can be smaller; equality is allowed because the
  // clock may not have ticked in between.
  const uint64_t still = rig.devices.now_ns();
  EXPECT_GE(rig.devices.continuous_ns(), still);  // the boot clock also counts suspended time
  EXPECT_GE(rig.devices.now_ns(), still);
  EXPECT_TRUE(rig.devices.free_bytes(rig.home.path()).has_value());

  EXPECT_TRUE(rig.devices.open_sound_settings("x-settings:sound"));
  EXPECT_EQ(rig.tools.sound_settings_opened(), 1);
  rig.tools.refuse_with("no program");
  EXPECT_FALSE(rig.devices.open_sound_settings("x-settings:sound"));
}

}  // namespace
}  // namespace brindor::recordings::capture
