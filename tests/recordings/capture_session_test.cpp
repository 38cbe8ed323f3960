// The running recording's live files on the recording's clock: padding,
// gaps, clock correction, muting, spans, the silence warning, the finish.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "keep_fixture.h"
#include "recordings/capture/devices.h"
#include "recordings/capture/session.h"
#include "recordings/clock/clock.h"
#include "recordings/encode/encode.h"
#include "support/temp_home.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
using model::LiveKind;
using model::OutputRoute;
using model::RecordingState;

const std::string kId = "rec_0000000001aaaaaaaaaaaaaa";
constexpr uint64_t kStart = 1'000'000'000'000;

uint64_t at_ms(uint64_t ms) { return kStart + ms * kNsPerMs; }

std::vector<int16_t> tone(size_t n, int16_t value = 1000) { return std::vector<int16_t>(n, value); }

struct SessionRig {
  brindor::testing::TempDir dir;
  store::Store store{dir.path()};

  Session make(LiveKind kind = LiveKind::VideoCall, bool voice = true) {
    auto m = recordings::testing::left_manifest(kId, RecordingState::Recording, std::nullopt, 0);
    m.streams[1].route_spans = std::vector<model::RouteSpan>{{0, OutputRoute::Headphones}};
    EXPECT_TRUE(store.create(m).has_value());
    fs::create_directories(store.folder_of(kId) / "audio" / "live");
    return Session(store, kId, kind, voice, kStart, OutputRoute::Headphones);
  }
  fs::path live(model::LiveStream s) const { return encode::live_pcm(store.folder_of(kId), s); }
  std::vector<int16_t> samples(model::LiveStream s) const {
    return recordings::testing::samples_of(brindor::testing::read_file(live(s)));
  }
  model::Manifest manifest() const { return *store.read_manifest(kId); }
};

TEST(CaptureSession, StreamOpenedLateStartsWithItsSilenceAndIsOwnerOnly) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, at_ms(7'000)).has_value());
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Output)), 224'000u);
  struct stat st {};
  ASSERT_EQ(::stat(rig.live(LiveStream::Output).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rig.manifest().streams[1].opened_at_ms, 7'000u);
  // A second open neither truncates nor moves the opening time.
  session.on_pcm(LiveStream::Output, at_ms(7'000), tone(160));
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, at_ms(9'000)).has_value());
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Output)), 224'320u);
  EXPECT_EQ(rig.manifest().streams[1].opened_at_ms, 7'000u);
}

// Each row: a steady 25 ms first block, then one block whose stamp lies `late_ms` past the file's end.
struct DriftCase {
  const char* name;
  bool correcting_before;
  int64_t offset_samples;  // where the second block belongs, relative to the file's end
  size_t block;
  uint64_t written;        // samples the second block adds
  bool correcting_after;
};

TEST(CaptureSession, DriftTable) {
  constexpr uint64_t kFirst = 400;
  const DriftCase cases[] = {
      {"31 ms late: gap of silence", false, 496, 160, 496 + 160, false},
      {"just over 30 ms: gap", true, 481, 512, 481 + 512, false},
      {"30 ms late: corrected by 1 %", false, 480, 512, 517, true},
      {"161 behind starts correcting", false, 161, 512, 517, true},
      {"161 ahead shortens", false, -161, 512, 507, true},
      {"160 behind, not yet correcting", false, 160, 512, 512, false},
      {"100 behind while correcting keeps on", true, 100, 512, 517, true},
      {"small block moves at least one", true, 100, 50, 51, true},
      {"within 16 stops correcting", true, 16, 512, 512, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto session = rig.make();
    ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
    session.on_pcm(LiveStream::Input, kStart, tone(kFirst));
    if (c.correcting_before) session.lane(LiveStream::Input).correcting = true;
    const auto p = static_cast<uint64_t>(kFirst + c.offset_samples);
    session.on_pcm(LiveStream::Input, kStart + p * kNsPerSample, tone(c.block));
    const auto& lane = session.lane(LiveStream::Input);
    EXPECT_EQ(lane.position, kFirst + c.written);
    EXPECT_EQ(lane.correcting, c.correcting_after);
    const auto written = rig.samples(LiveStream::Input);
    ASSERT_EQ(written.size(), kFirst + c.written);
    if (c.offset_samples > 480) {
      EXPECT_EQ(written[kFirst], 0);
      EXPECT_EQ(written[kFirst + c.offset_samples - 1], 0);
      EXPECT_EQ(written[kFirst + c.offset_samples], 1000);
      EXPECT_EQ(lane.gap_samples, static_cast<uint64_t>(c.offset_samples));
    }
  }
}

TEST(CaptureSession, BlocksBeforeTheStartAreDroppedOrCut) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  session.on_pcm(LiveStream::Input, kStart - 160 * kNsPerSample, tone(160));
  EXPECT_EQ(session.lane(LiveStream::Input).position, 0u);
  session.on_pcm(LiveStream::Input, kStart - 100 * kNsPerSample, tone(160));
  EXPECT_EQ(session.lane(LiveStream::Input).position, 60u);
}

TEST(CaptureSession, MutedLaneKeepsPaceWithSilenceAndUnmuteSilencesTheLateStart) {
  SessionRig rig;
  auto session = rig.make(LiveKind::MacPlayback, /*voice=*/false);
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  session.on_pcm(LiveStream::Input, kStart, tone(1600));
  session.set_muted(LiveStream::Input, false, at_ms(150));
  // A late block that straddles the unmute at 150 ms (sample 2,400).
  session.on_pcm(LiveStream::Input, at_ms(100), tone(1600));
  const auto written = rig.samples(LiveStream::Input);
  ASSERT_EQ(written.size(), 3200u);
  EXPECT_EQ(std::count(written.begin(), written.begin() + 2400, 0), 2400);
  EXPECT_EQ(std::count(written.begin() + 2400, written.end(), 1000), 800);
  EXPECT_EQ(spans_at(session.lane(LiveStream::Input), 150), (std::vector<Span>{{0, 150}}));
}

TEST(CaptureSession, SpansMergeTable) {
  struct Case {
    std::vector<Span> muted, lost;
    std::optional<uint64_t> muted_open;
    uint64_t at;
    std::vector<Span> want;
  };
  const Case cases[] = {
      {{{2000, 5000}}, {{4000, 7000}}, std::nullopt, 9000, {{2000, 7000}}},
      {{{2000, 5000}}, {{5000, 6000}}, std::nullopt, 9000, {{2000, 6000}}},
      {{{8000, 9000}}, {{1000, 2000}}, std::nullopt, 9500, {{1000, 2000}, {8000, 9000}}},
      {{}, {{1000, 2000}}, 3000, 2500, {{1000, 2000}, {3000, 3000}}},
      {{{1000, 4000}}, {}, 3000, 6000, {{1000, 6000}}},
  };
  for (const auto& c : cases) {
    Lane lane;
    lane.muted_spans = c.muted;
    lane.lost_spans = c.lost;
    lane.muted_open = c.muted_open;
    EXPECT_EQ(spans_at(lane, c.at), c.want);
  }
}

TEST(CaptureSession, MicrophoneSilenceWarningShowsAndWithdraws) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  uint64_t t = kStart;
  auto feed = [&](int16_t value, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, t += 1600 * kNsPerSample) session.on_pcm(LiveStream::Input, t, tone(1600, value));
  };
  auto silences = [&] {
    std::vector<bool> out;
    for (const auto& s : session.take_signals())
      if (const auto* e = std::get_if<model::Silence>(&s)) out.push_back(e->silent);
    return out;
  };
  feed(1, 49);  // magnitude 1 is silence; 78,400 samples
  EXPECT_TRUE(silences().empty());
  feed(0, 1);  // 80,000
  EXPECT_EQ(silences(), std::vector<bool>{true});
  EXPECT_TRUE(session.live_state(t).streams[0].silent);
  feed(2, 1);
  EXPECT_EQ(silences(), std::vector<bool>{false});
  feed(0, 199);  // 318,400 after sound: not yet
  EXPECT_TRUE(silences().empty());
  feed(0, 1);
  EXPECT_EQ(silences(), std::vector<bool>{true});
}

TEST(CaptureSession, AdvancesComeEvery500MsOfAudioAndAtTheFinish) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  for (uint64_t i = 0; i < 13; ++i) session.on_pcm(LiveStream::Input, at_ms(i * 100), tone(1600));
  session.finish(at_ms(1'350));
  std::vector<Advance> advances;
  for (const auto& s : session.take_signals())
    if (const auto* a = std::get_if<Advance>(&s)) advances.push_back(*a);
  EXPECT_EQ(advances, (std::vector<Advance>{{LiveStream::Input, 500}, {LiveStream::Input, 1000}, {LiveStream::Input, 1350}}));
}

TEST(CaptureSession, FinishLeavesBothFilesTheSameLengthAndTheManifestCurrent) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, at_ms(500)).has_value());
  for (uint64_t ms = 0; ms < 3'200; ms += 100) session.on_pcm(LiveStream::Input, at_ms(ms), tone(1600));
  session.on_pcm(LiveStream::Output, at_ms(500), tone(16'000));
  session.route_changed(OutputRoute::BuiltInSpeakers, at_ms(1'000));
  session.route_changed(OutputRoute::BuiltInSpeakers, at_ms(1'200));
  session.set_muted(LiveStream::Output, true, at_ms(2'000));
  EXPECT_EQ(session.finish(at_ms(3'000)), 48'000u);
  EXPECT_EQ(session.finish(at_ms(4'000)), 64'000u);  // finished once
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Input)), 96'000u);
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Output)), 96'000u);
  const auto m = rig.manifest();
  EXPECT_EQ(m.duration_ms, 3'000u);
  EXPECT_EQ(m.streams[1].muted_spans_ms, (std::vector<model::MsSpan>{{2'000, 3'000}}));
  EXPECT_EQ(*m.streams[1].route_spans,
            (std::vector<model::RouteSpan>{{0, OutputRoute::Headphones}, {1'000, OutputRoute::BuiltInSpeakers}}));
  const auto state = session.live_state(at_ms(3'000));
  EXPECT_FALSE(state.streams[0].running);
  EXPECT_FALSE(state.streams[1].running);
  session.on_pcm(LiveStream::Input, at_ms(3'000), tone(160));
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Input)), 96'000u);
  EXPECT_FALSE(session.begin_stream(LiveStream::Input, at_ms(3'000)).has_value());
}

TEST(CaptureSession, VoiceNoteTakesRawMicrophoneBlocksAndWritesAfterTheCut) {
  SessionRig rig;
  auto session = rig.make();
  EXPECT_EQ(session.note_begin("bm_abc", kStart).error(), RecError::invalid("bad_id"));
  EXPECT_EQ(session.note_end(kStart).error(), RecError::invalid("no_note"));
  ASSERT_TRUE(session.note_begin("bm_abcdef", at_ms(1'000)).has_value());
  EXPECT_EQ(session.note_begin("bm_abcdef", at_ms(1'000)).error(), RecError(model::ErrorCode::Busy, "note"));
  EXPECT_EQ(session.live_state(at_ms(1'000)).note->bookmark_id, "bm_abcdef");
  session.on_pcm(LiveStream::Input, at_ms(1'000), tone(320, 7));  // no live file yet: the note still hears it
  session.on_pcm(LiveStream::Output, at_ms(1'000), tone(320, 9));
  auto cut = session.note_end(at_ms(2'500));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->samples, tone(320, 7));
  EXPECT_FALSE(fs::exists(cut->clip.path));  // nothing written under the session's lock
  auto clip = write_note(*cut);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->path, rig.store.folder_of(kId) / "notes" / "bm_abcdef.pcm");
  EXPECT_EQ(clip->start_ms, 1'000u);
  EXPECT_EQ(clip->end_ms, 2'500u);
  EXPECT_EQ(fs::file_size(clip->path), 640u);
}

TEST(CaptureClock, ResizeTable) {
  struct Case {
    std::vector<int16_t> in;
    size_t length;
    std::vector<int16_t> want;
  };
  const Case cases[] = {
      {{0, 100}, 3, {0, 50, 100}},
      {{5, 6, 7}, 0, {}},
      {{9}, 4, {9, 9, 9, 9}},
      {{}, 2, {0, 0}},
      {{1, 2, 3}, 3, {1, 2, 3}},
      {{0, 3}, 3, {0, 2, 3}},  // 1.5 rounds away from zero
      {{0, -3}, 3, {0, -2, -3}},
      {{32767, 32767, 32767}, 5, {32767, 32767, 32767, 32767, 32767}},
  };
  for (const auto& c : cases) EXPECT_EQ(clock::resize(c.in, c.length), c.want);
}

TEST(CaptureTicker, DroppedAtOnceNeverTicksAndARunningOneTicks) {
  std::atomic<int> dropped{0};
  start_ticker(20, [&] { ++dropped; }).reset();
  std::atomic<int> ticks{0};
  auto ticker = start_ticker(1, [&] { ++ticks; });
  while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ticker.reset();
  const int seen = ticks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_LE(ticks.load(), seen + 1);  // at most the call already past its check
  EXPECT_EQ(dropped.load(), 0);
}

}  // namespace
}  // namespace brindor::recordings::capture
