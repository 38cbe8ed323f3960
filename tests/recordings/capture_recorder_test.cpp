// The recorder over fake devices: start's refusals and streams, the finish
// that keeps the audio, two stops, and the close at quit.
#include <future>

#include <gtest/gtest.h>

#include "fake_devices.h"
#include "keep_fixture.h"
#include "recordings/capture/recorder.h"
#include "recordings/events/events.h"
#include "recordings/hooks/hooks.h"
#include "platform/posix/process.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
using model::EndedReason;
using model::ErrorCode;
using model::LiveKind;
using model::RecordingState;
using recordings::testing::FakeDevices;
using recordings::testing::FakeEncoder;

// Keeps each label the recorder sets, in order. The lock covers both the writing here and the
// reading in the test, so seen should not be touched without holding mu.
struct Labels final : events::TrayRow {
  std::mutex mu;
  std::vector<std::string> seen;
  std::expected<void, std::string> relabel(std::string_view text) override {
    std::lock_guard lock(mu);
    seen.emplace_back(text);
    return {};
  }
};

std::shared_ptr<Labels> tray_labels() {
  // Registered once, at the first call, and kept until the program ends. Labels set by later
  // recordings in the same run are appended too, so the list is not limited to one test.
  static auto labels = [] {
    auto l = std::make_shared<Labels>();
    events::register_tray_row(l);
    return l;
  }();
  return labels;
}

// The hooks are process-wide and only appended to: one hook for the whole binary.
std::vector<std::string>& ended_ids() {
  static std::vector<std::string> ids;
  // The static's initialiser runs once however often the function is called, so the hook is not
  // added twice. Since the hook also stores the ids of other tests' recordings, a test has to
  // clear the list before it starts its own.
  static const bool registered = [] {
    hooks::on_recording_ended([](const std::string& id) { ids.push_back(id); });
    return true;
  }();
  (void)registered;
  return ids;
}

// Counts how often the microphone hold is granted and given back. A refused hold is not counted,
// so after a failed start the two numbers must be equal. The recorder is declared last because its
// callbacks use the members above it.
struct RecorderRig {
  brindor::testing::TempDir dir;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  int holds = 0;
  int releases = 0;
  std::optional<RecError> refuse_hold;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(RecorderParts{
      dir.path(), "1.2.3", true, devices, encoder,
      [this]() -> std::expected<void, RecError> {
        if (refuse_hold) return std::unexpected(*refuse_hold);
        ++holds;
        return {};
      },
      [this] { ++releases; }});

  std::expected<model::LiveState, RecError> start(LiveKind kind = LiveKind::VideoCall, bool voice = true) {
    return recorder->start(kind, voice, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
  }
  store::Store store() const { return store::Store{dir.path()}; }
};

// The room needed is an inclusive limit: exactly that many bytes will do, one less is refused. If
// the free room cannot be told, the start goes ahead. A refusal must leave no trace, neither a
// hold nor a folder.
TEST(CaptureRecorder, StartRefusalsTable) {
  struct Case {
    const char* name;
    std::optional<uint64_t> free;
    std::optional<RecError> hold;
    std::optional<RecError> want;
  };
  const Case cases[] = {
      {"exactly enough room", 56'480'000, std::nullopt, std::nullopt},
      {"one byte short", 56'479'999, std::nullopt, RecError::failed("disk_full")},
      {"room unknown", std::nullopt, std::nullopt, std::nullopt},
      {"a take holds the microphone", std::nullopt, RecError(ErrorCode::Busy, "dictation"),
       RecError(ErrorCode::Busy, "dictation")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    rig.devices->set_free(c.free);
    rig.refuse_hold = c.hold;
    auto started = rig.start();
    if (!c.want) {
      ASSERT_TRUE(started.has_value()) << started.error().detail;
      // The recording still needs the microphone, so its hold must not have been given back yet.
      EXPECT_EQ(rig.releases, 0);
      continue;
    }
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), *c.want);
    EXPECT_EQ(rig.releases, rig.holds);  // every hold taken is given back
    EXPECT_TRUE(!fs::exists(rig.dir.path()) || fs::is_empty(rig.dir.path()));  // refused before the folder
  }
}

// The chosen input has to reach the device request by its id: the listed headset has id 4, and 4
// is what the open was asked for.
TEST(CaptureRecorder, StartOpensTheKindsStreamsAndABusyStartIsRefused) {
  RecorderRig rig;
  rig.devices->set_inputs({{"Headset", 4, false, model::InputTransport::Bluetooth}}, "Headset");
  auto state = rig.start();
  ASSERT_TRUE(state.has_value());
  ASSERT_EQ(state->streams.size(), 2u);
  EXPECT_TRUE(state->streams[0].running);
  EXPECT_TRUE(state->streams[1].running);
  EXPECT_EQ(rig.devices->last_request(LiveStream::Input).target->device_id, 4u);
  EXPECT_EQ(rig.recorder->recorded_input(), "Headset");
  const fs::path live = rig.store().folder_of(state->id) / "audio" / "live";
  // Only the owner may read, write or enter the folder with the live audio; any bit for group or
  // others makes the comparison fail.
  EXPECT_EQ(fs::status(live).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(rig.start().error(), RecError(ErrorCode::Busy, "ending"));
  // This one release belongs to the refused second start. The first recording goes on and keeps
  // its own hold.
  EXPECT_EQ(rig.releases, 1);
}

// The output fails while the microphone works, so the start has something to undo: the microphone
// is closed, the hold is given back once and no recording stays current.
TEST(CaptureRecorder, AFailedOpenUndoesTheStart) {
  RecorderRig rig;
  rig.devices->fail_next(LiveStream::Output, OpenError::no_device());
  auto started = rig.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, ErrorCode::Failed);
  EXPECT_TRUE(rig.devices->closed(LiveStream::Input));
  EXPECT_EQ(rig.releases, 1);
  EXPECT_FALSE(rig.recorder->current().has_value());
  for (const auto& entry : fs::directory_iterator(rig.dir.path()))  // only the trash may remain
    EXPECT_EQ(entry.path().filename().string().front(), '.') << entry.path();
}

// The clock stands at 2 s, but the input got only 16,000 samples (1 s) and the output 8,000 from
// 0.5 s on, so both end at 1 s. The finish brings them to the clock's length, hence a duration of
// 2,000 ms. Despite two callers the ending runs once: three encodes, one release and one ended id.
TEST(CaptureRecorder, FinishKeepsEqualFilesAndTwoStopsGetOneSummary) {
  RecorderRig rig;
  const auto labels = tray_labels();
  auto& ended = ended_ids();
  ended.clear();
  auto state = rig.start();
  ASSERT_TRUE(state.has_value());
  const uint64_t start = rig.devices->now_ns();
  rig.devices->step(2'000'000'000);
  rig.devices->feed(LiveStream::Input, start, std::vector<int16_t>(16'000, 500));
  rig.devices->feed(LiveStream::Output, start + 500'000'000, std::vector<int16_t>(8'000, 700));
  EXPECT_EQ(rig.recorder->now_ms(), 2'000u);

  // Either thread may get there first, so the checks below must not depend on which of the two did
  // the work.
  auto first = std::async(std::launch::async, [&] { return rig.recorder->finish(EndedReason::Stopped); });
  auto second = std::async(std::launch::async, [&] { return rig.recorder->finish(EndedReason::Stopped); });
  const auto a = first.get();
  const auto b = second.get();
  // At least one caller has to get the summary. The other may come while the recording is ending
  // or after it is gone, and both outcomes are accepted.
  ASSERT_TRUE(a.has_value() || b.has_value());
  // The later caller found the recording ending and got the same summary, or found none.
  if (a && b) {
    EXPECT_EQ(*a, *b);
  } else {
    EXPECT_EQ((a ? b : a).error(), RecError::invalid("not_recording"));
  }
  const auto& summary = a ? *a : *b;
  EXPECT_EQ(summary.id, state->id);
  const auto m = *rig.store().read_manifest(state->id);
  EXPECT_EQ(m.state, RecordingState::Stopped);
  EXPECT_EQ(m.duration_ms, 2'000u);
  EXPECT_EQ(rig.encoder->calls(), 3);  // both streams and their mix, from files of one length
  EXPECT_TRUE(m.streams[0].file.has_value());
  EXPECT_TRUE(m.streams[1].file.has_value());
  EXPECT_TRUE(rig.devices->closed(LiveStream::Input));
  EXPECT_EQ(rig.releases, 1);
  EXPECT_EQ(ended, std::vector<std::string>{state->id});
  EXPECT_FALSE(rig.recorder->live_state().has_value());
  EXPECT_EQ(rig.recorder->finish(EndedReason::Stopped).error(), RecError::invalid("not_recording"));
  std::lock_guard lock(labels->mu);
  // Only the first and last labels are fixed; others may be set in between.
  ASSERT_GE(labels->seen.size(), 2u);
  EXPECT_EQ(labels->seen.front(), "Stop Recording");
  EXPECT_EQ(labels->seen.back(), "Start Recording");
}

// Quitting closes the devices and gives back the hold but encodes nothing. The manifest says
// Failed although the reason is Stopped, and the live file stays, filled to the clock: 1 s is
// 32,000 bytes.
TEST(CaptureRecorder, QuitLeavesTheLiveFilesMarkedForTheNextLaunch) {
  RecorderRig rig;
  auto state = rig.start(LiveKind::InPerson);
  ASSERT_TRUE(state.has_value());
  rig.devices->step(1'000'000'000);
  rig.recorder->finish_for_quit();
  const auto m = *rig.store().read_manifest(state->id);
  EXPECT_EQ(m.state, RecordingState::Failed);
  EXPECT_EQ(m.ended_reason, EndedReason::Stopped);
  const fs::path folder = rig.store().folder_of(state->id);
  EXPECT_EQ(fs::file_size(encode::live_pcm(folder, LiveStream::Input)), 32'000u);
  EXPECT_EQ(rig.encoder->calls(), 0);
  EXPECT_EQ(rig.releases, 1);
  rig.recorder->finish_for_quit();  // already ending: nothing more
  EXPECT_EQ(rig.releases, 1);
}

// sox reads both live files as raw 16 kHz audio of the same length.
TEST(CaptureRecorder, SoxReadsBothLiveFilesAsTheSameLength) {
  const auto sox = platform::posix::find_program("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed";
  RecorderRig rig;
  auto state = rig.start();
  ASSERT_TRUE(state.has_value());
  const uint64_t start = rig.devices->now_ns();
  rig.devices->step(3'000'000'000);
  rig.devices->feed(LiveStream::Input, start + 250'000'000, std::vector<int16_t>(12'000, 400));
  rig.devices->feed(LiveStream::Output, start, std::vector<int16_t>(40'000, 900));
  rig.recorder->finish_for_quit();  // the live files stay for the next launch
  const fs::path folder = rig.store().folder_of(state->id);
  // Returns only the line with the sample count, since sox writes its statistics to the error
  // output among other figures. If anything goes wrong it returns the reason as text, which then
  // appears in the failed check.
  auto samples_read = [&](LiveStream stream) -> std::string {
    auto run = platform::posix::run_tool(*sox,
                                         {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                          encode::live_pcm(folder, stream).string(), "-n", "stat"},
                                         {{"PATH", "/usr/bin:/bin"}},
                                         platform::posix::ToolOptions{.capture_errors = true});
    if (!run) return "sox did not run";
    const auto at = run->errors.find("Samples read:");
    if (at == std::string::npos) return run->errors;
    return run->errors.substr(at, run->errors.find('\n', at) - at);
  };
  const std::string input = samples_read(LiveStream::Input);
  EXPECT_EQ(input, samples_read(LiveStream::Output));
  // Needed besides the comparison above, because two runs that failed in the same way would also
  // give equal texts. The leading space keeps a longer number that merely ends in 48000 from
  // matching.
  EXPECT_NE(input.find(" 48000"), std::string::npos) << input;
}

}  // namespace
}  // namespace brindor::recordings::capture
