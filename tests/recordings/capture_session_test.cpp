// The running recording's live files on the recording's clock: padding,
// gaps, clock correction, muting, spans, the silence warning, the finish.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "keep_fixture.h"
#include "recordings/capture/devices.h"
#include "recordings/capture/session.h"
#include "recordings/clock/clock.h"
#include "recordings/encode/encode.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::recordings::capture {
namespace {

namespace fs = std::filesystem;
using model::LiveKind;
using model::OutputRoute;
using model::RecordingState;

const std::string kId = "rec_0000000001aaaaaaaaaaaaaa";
// The start lies far above zero, so a stamp before it, such as kStart - 160 * kNsPerSample, stays
// a valid unsigned number instead of wrapping round.
constexpr uint64_t kStart = 1'000'000'000'000;

uint64_t at_ms(uint64_t ms) { return kStart + ms * kNsPerMs; }

std::vector<int16_t> tone(size_t n, int16_t value = 1000) { return std::vector<int16_t>(n, value); }

// The store is built from the folder's path, so dir must be declared first: members are
// initialised in the order they are declared. Tests likewise declare the rig before the session,
// so the session is destroyed while store and folder still stand.
struct SessionRig {
  brindor::testing::TempDir dir;
  store::Store store{dir.path()};

  // The manifest and the audio/live folder are put on disk before the session is built. Index 0 of
  // the manifest's streams is the microphone and index 1 the system audio, which gets its first
  // route span here. A failed create is reported with EXPECT because ASSERT returns without a
  // value and cannot be used in a function that returns a Session.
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
  // Asks the store at each call, so a test sees what a checkpoint or the finish has stored and not
  // the session's own state.
  model::Manifest manifest() const { return *store.read_manifest(kId); }
};

TEST(CaptureSession, StreamOpenedLateStartsWithItsSilenceAndIsOwnerOnly) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, at_ms(7'000)).has_value());
  // At 16,000 samples a second and 2 bytes each, 7,000 ms is 112,000 samples, so 224,000 bytes of
  // silence stand in the file before a block arrives.
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Output)), 224'000u);
  struct stat st {};
  ASSERT_EQ(::stat(rig.live(LiveStream::Output).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rig.manifest().streams[1].opened_at_ms, 7'000u);
  // A second open neither truncates nor moves the opening time.
  session.on_pcm(LiveStream::Output, at_ms(7'000), tone(160));
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, at_ms(9'000)).has_value());
  // Just the 160 samples written in between were added: 224,000 + 320. Padding to the second
  // opening time would have given 288,000 bytes.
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

// The distance between a block's stamp and the file's end decides what happens. More than 480
// samples (30 ms) late is filled with zeros; beyond 160 either way starts a correction that
// resizes blocks by 1 %; a correction under way still runs at 100 and stops at 16. The two limits
// keep a lane from switching to and fro around one value. So 512 samples become 517 when late and
// 507 when ahead, while 50 samples, whose 1 % is less than one, still gain one.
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
    // The first block lands exactly on the clock and starts no correction, so the flag is set by
    // hand through the reference that lane() returns.
    if (c.correcting_before) session.lane(LiveStream::Input).correcting = true;
    // A negative offset wraps when converted to unsigned and the sum wraps back: 400 - 161 gives
    // 239, the sample the second block's stamp points to.
    const auto p = static_cast<uint64_t>(kFirst + c.offset_samples);
    session.on_pcm(LiveStream::Input, kStart + p * kNsPerSample, tone(c.block));
    const auto& lane = session.lane(LiveStream::Input);
    EXPECT_EQ(lane.position, kFirst + c.written);
    EXPECT_EQ(lane.correcting, c.correcting_after);
    const auto written = rig.samples(LiveStream::Input);
    ASSERT_EQ(written.size(), kFirst + c.written);
    // Zeros are expected just for a gap. With an offset of 496, samples 400 to 895 are silence and
    // the block's first sample sits at 896.
    if (c.offset_samples > 480) {
      EXPECT_EQ(written[kFirst], 0);
      EXPECT_EQ(written[kFirst + c.offset_samples - 1], 0);
      EXPECT_EQ(written[kFirst + c.offset_samples], 1000);
      EXPECT_EQ(lane.gap_samples, static_cast<uint64_t>(c.offset_samples));
    }
  }
}

// The first block covers the 160 samples that end exactly at the start, so nothing of it is kept.
// The second begins 100 samples early and loses just those, which leaves 60.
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
  // In this recording without voice the microphone lane starts muted, as the span from 0 in the
  // last check shows.
  auto session = rig.make(LiveKind::SystemPlayback, /*voice=*/false);
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  session.on_pcm(LiveStream::Input, kStart, tone(1600));
  // The unmute is told before the block stamped 100 ms comes in, so silencing has to follow the
  // samples' own time. That block covers samples 1,600 to 3,199: its first 800 are still muted and
  // its last 800 are heard. Going by the lane's state on arrival would let sound from the muted
  // time into the file.
  session.set_muted(LiveStream::Input, false, at_ms(150));
  // A late block that straddles the unmute at 150 ms (sample 2,400).
  session.on_pcm(LiveStream::Input, at_ms(100), tone(1600));
  const auto written = rig.samples(LiveStream::Input);
  ASSERT_EQ(written.size(), 3200u);
  EXPECT_EQ(std::count(written.begin(), written.begin() + 2400, 0), 2400);
  EXPECT_EQ(std::count(written.begin() + 2400, written.end(), 1000), 800);
  EXPECT_EQ(spans_at(session.lane(LiveStream::Input), 150), (std::vector<Span>{{0, 150}}));
}

// spans_at joins muted and lost spans into one sorted list in which overlapping or touching spans
// become one. An open span is closed at the moment asked for, but not before its own beginning:
// open from 3000 and asked at 2500, it reads {3000, 3000} and not a reversed span.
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

// Before the first sound, 5 s of silence raise the warning (50 blocks of 1,600 samples, 80,000);
// after a sound it takes 20 s (200 blocks, 320,000). One block with sound withdraws it and starts
// the count again.
TEST(CaptureSession, MicrophoneSilenceWarningShowsAndWithdraws) {
  SessionRig rig;
  auto session = rig.make();
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  uint64_t t = kStart;
  // The stamp moves on by exactly one block each time, so no gap or correction adds samples of its
  // own to the count.
  auto feed = [&](int16_t value, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i, t += 1600 * kNsPerSample) session.on_pcm(LiveStream::Input, t, tone(1600, value));
  };
  // Taking the signals empties the session's queue, so each check sees just the changes since the
  // one before.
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
  // Magnitude 2 already counts as sound, right next to the 1 that did not.
  feed(2, 1);
  EXPECT_EQ(silences(), std::vector<bool>{false});
  feed(0, 199);  // 318,400 after sound: not yet
  EXPECT_TRUE(silences().empty());
  feed(0, 1);
  EXPECT_EQ(silences(), std::vector<bool>{true});
}

// Thirteen blocks of 100 ms bring the file to 1,300 ms, which passes 500 and 1,000. The finish at
// 1,350 ms pads the last 50 ms and reports that position, though less than 500 ms have gone by
// since the last advance.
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
  // The microphone runs on to 3,200 ms while the system audio stops at 1,500 ms, so the finish at
  // 3,000 ms has to cut 3,200 samples from one file and add 24,000 to the other.
  for (uint64_t ms = 0; ms < 3'200; ms += 100) session.on_pcm(LiveStream::Input, at_ms(ms), tone(1600));
  session.on_pcm(LiveStream::Output, at_ms(500), tone(16'000));
  session.route_changed(OutputRoute::BuiltInSpeakers, at_ms(1'000));
  // The same route told again adds no span: the list checked below has one entry for the speakers,
  // from 1,000 ms.
  session.route_changed(OutputRoute::BuiltInSpeakers, at_ms(1'200));
  session.set_muted(LiveStream::Output, true, at_ms(2'000));
  EXPECT_EQ(session.finish(at_ms(3'000)), 48'000u);
  // The returned count follows the time passed in, 4,000 ms * 16 samples, but the files, duration
  // and spans checked below stay as the first finish left them.
  EXPECT_EQ(session.finish(at_ms(4'000)), 64'000u);  // finished once
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Input)), 96'000u);
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Output)), 96'000u);
  const auto m = rig.manifest();
  EXPECT_EQ(m.duration_ms, 3'000u);
  // The mute was not lifted, so the finish closes its span at the end of the recording.
  EXPECT_EQ(m.streams[1].muted_spans_ms, (std::vector<model::MsSpan>{{2'000, 3'000}}));
  EXPECT_EQ(*m.streams[1].route_spans,
            (std::vector<model::RouteSpan>{{0, OutputRoute::Headphones}, {1'000, OutputRoute::BuiltInSpeakers}}));
  const auto state = session.live_state(at_ms(3'000));
  EXPECT_FALSE(state.streams[0].running);
  EXPECT_FALSE(state.streams[1].running);
  // A block after the finish must not lengthen a file whose duration the manifest already states,
  // and for the same reason the stream cannot be opened again.
  session.on_pcm(LiveStream::Input, at_ms(3'000), tone(160));
  EXPECT_EQ(fs::file_size(rig.live(LiveStream::Input)), 96'000u);
  EXPECT_FALSE(session.begin_stream(LiveStream::Input, at_ms(3'000)).has_value());
}

// A note goes through note_begin, note_end and write_note in that order. The session refuses a
// malformed id, an end without a beginning and a second note while one is open. note_end hands
// over the samples and the target path, and write_note creates the file from that cut without the
// session.
TEST(CaptureSession, VoiceNoteTakesRawMicrophoneBlocksAndWritesAfterTheCut) {
  SessionRig rig;
  auto session = rig.make();
  EXPECT_EQ(session.note_begin("bm_abc", kStart).error(), RecError::invalid("bad_id"));
  EXPECT_EQ(session.note_end(kStart).error(), RecError::invalid("no_note"));
  ASSERT_TRUE(session.note_begin("bm_abcdef", at_ms(1'000)).has_value());
  EXPECT_EQ(session.note_begin("bm_abcdef", at_ms(1'000)).error(), RecError(model::ErrorCode::Busy, "note"));
  EXPECT_EQ(session.live_state(at_ms(1'000)).note->bookmark_id, "bm_abcdef");
  session.on_pcm(LiveStream::Input, at_ms(1'000), tone(320, 7));  // no live file yet: the note still hears it
  // System audio stays out of the note: the cut below holds the 320 samples of value 7 and none of
  // value 9.
  session.on_pcm(LiveStream::Output, at_ms(1'000), tone(320, 9));
  auto cut = session.note_end(at_ms(2'500));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->samples, tone(320, 7));
  EXPECT_FALSE(fs::exists(cut->clip.path));  // nothing written under the session's lock
  auto clip = write_note(*cut);
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(clip->path, rig.store.folder_of(kId) / "notes" / "bm_abcdef.pcm");
  EXPECT_EQ(clip->start_ms, 1'000u);
  // The clip's times come from the two calls and not from the audio: it spans 1,500 ms although
  // its 320 samples last 20 ms.
  EXPECT_EQ(clip->end_ms, 2'500u);
  EXPECT_EQ(fs::file_size(clip->path), 640u);
}

// The continuous clock starts at another value than kStart, so what counts is how far each clock
// has moved. Comparing the two readings directly would look like a long sleep at the first tick.
constexpr uint64_t kContinuous = 7'000'000'000'000;

// Works on a batch already taken, since taking signals removes them from the session, and picks
// one stream because both lanes can report silence.
std::vector<bool> silences_of(const std::vector<Signal>& signals, LiveStream stream) {
  std::vector<bool> out;
  for (const auto& s : signals)
    if (const auto* e = std::get_if<model::Silence>(&s); e && e->stream == stream) out.push_back(e->silent);
  return out;
}

std::vector<model::Levels> levels_of(const std::vector<Signal>& signals) {
  std::vector<model::Levels> out;
  for (const auto& s : signals)
    if (const auto* l = std::get_if<model::Levels>(&s)) out.push_back(*l);
  return out;
}

// Writes past this many bytes fail in this process while it is held.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with EFBIG instead and the session gets to see the error.
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit lower = before_;
    // Lowering just the soft limit is what lets the destructor put it back: an unprivileged
    // process cannot raise a hard limit again.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &before_); }

 private:
  rlimit before_{};
};

// A tick ends the recording when the continuous clock has gained more than 2 s on the other one,
// when a block write has failed, or when the checkpoint due at 10 s fails or finds too little
// room. A stalled tick moves both clocks alike and so does not look like sleep. For two lanes at
// 10 s the room needed is 50,000,000 in reserve + 440,000 owed + 20 * 108,000 = 52,600,000 bytes.
TEST(CaptureSession, TickVerdictTable) {
  enum class Fault { None, WriteFails, ManifestBroken };
  struct Case {
    const char* name;
    uint64_t at_ms;
    uint64_t slept_ms;  // the continuous clock's extra advance
    std::optional<uint64_t> free;
    Fault fault;
    std::optional<model::EndedReason> want;
  };
  using model::EndedReason;
  const Case cases[] = {
      {"a 3 s sleep", 250, 3'000, std::nullopt, Fault::None, EndedReason::Sleep},
      {"a 1.5 s stall of the tick", 1'500, 0, std::nullopt, Fault::None, std::nullopt},
      {"exactly 2 s more asleep", 250, 2'000, std::nullopt, Fault::None, std::nullopt},
      {"a failed block write", 250, 0, std::nullopt, Fault::WriteFails, EndedReason::DiskFull},
      {"a failed checkpoint", 10'000, 0, std::nullopt, Fault::ManifestBroken, EndedReason::DiskFull},
      {"no checkpoint due before 10 s", 9'999, 0, std::nullopt, Fault::ManifestBroken, std::nullopt},
      {"20 s of room left", 10'000, 0, 52'600'000, Fault::None, std::nullopt},
      {"a byte less", 10'000, 0, 52'599'999, Fault::None, EndedReason::DiskFull},
      {"the room is tested only at a checkpoint", 9'999, 0, 52'599'999, Fault::None, std::nullopt},
      {"unknown free space", 10'000, 0, std::nullopt, Fault::None, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto session = rig.make();
    session.note_clocks(kStart, kContinuous);
    ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
    ASSERT_TRUE(session.begin_stream(LiveStream::Output, kStart).has_value());
    if (c.fault == Fault::WriteFails) {
      // The limit lasts for this one block. The session has to remember the failure until the
      // tick, by which time files can be written again.
      FileSizeLimit limit(0);
      session.on_pcm(LiveStream::Input, kStart, tone(160));
    }
    EXPECT_EQ(session.write_failed(), c.fault == Fault::WriteFails);
    // The temporary stream truncates the manifest to a single brace and closes at the end of the
    // statement, so the checkpoint meets text that is not JSON.
    if (c.fault == Fault::ManifestBroken) std::ofstream(rig.store.folder_of(kId) / "recording.json") << "{";
    const uint64_t advance = c.at_ms * kNsPerMs;
    const auto verdict = session.tick(kStart + advance, kContinuous + advance + c.slept_ms * kNsPerMs, c.free);
    EXPECT_EQ(verdict.end, c.want);
  }
}

// Exactly the room needed is still enough; one byte less is not. One lane at 0 ms needs 50,000,000
// + 20 * 68,000 = 51,360,000. In the last row two lanes owe 44 bytes per ms, so 3,600,000,000 ms
// come to 158,400,000,000, which no longer fits in 32 bits.
TEST(CaptureSession, DiskRoomTable) {
  struct Case {
    uint64_t lanes;
    uint64_t elapsed_ms;
    uint64_t free;
    bool full;
  };
  const Case cases[] = {
      {2, 10'000, 52'600'000, false}, {2, 10'000, 52'599'999, true},  // owed 440,000, 108,000 per second
      {1, 0, 50'000'000 + 1'360'000, false},                          // one lane: 68,000 per second
      {1, 0, 50'000'000 + 1'359'999, true},
      {0, 0, 49'000'000, true},                                       // under the reserve
      {2, 3'600'000'000, UINT64_MAX, false},                          // no overflow in the product
  };
  for (const auto& c : cases)
    EXPECT_EQ(disk_nearly_full(c.lanes, c.elapsed_ms, c.free), c.full) << c.lanes << " " << c.elapsed_ms << " " << c.free;
}

// With no blocks coming in, the ticks have to count the silence. Each 250 ms is worth 4,000
// samples, so nineteen ticks give 76,000 and the twentieth reaches the limit of 80,000.
TEST(CaptureSession, AMicrophoneWithoutBlocksShowsItsSilenceAfterFiveSecondsOfTicks) {
  SessionRig rig;
  auto session = rig.make();
  session.note_clocks(kStart, kContinuous);
  ASSERT_TRUE(session.begin_stream(LiveStream::Input, kStart).has_value());
  std::vector<bool> seen;
  for (uint64_t i = 1; i <= 19; ++i) {
    (void)session.tick(at_ms(i * 250), kContinuous + i * 250 * kNsPerMs, std::nullopt);
    for (bool b : silences_of(session.take_signals(), LiveStream::Input)) seen.push_back(b);
  }
  EXPECT_TRUE(seen.empty());  // 76,000 samples
  (void)session.tick(at_ms(5'000), kContinuous + 5'000 * kNsPerMs, std::nullopt);
  EXPECT_EQ(silences_of(session.take_signals(), LiveStream::Input), std::vector<bool>{true});
  session.on_pcm(LiveStream::Input, at_ms(5'000), tone(160));
  EXPECT_EQ(silences_of(session.take_signals(), LiveStream::Input), std::vector<bool>{false});
  // A block since the last tick: the tick adds nothing.
  (void)session.tick(at_ms(5'250), kContinuous + 5'250 * kNsPerMs, std::nullopt);
  // Had the tick added its 4,000 samples here, time already covered by a block would be counted
  // twice and the warning would come early.
  EXPECT_EQ(session.lane(LiveStream::Input).silent_count, 0u);
}

// The session holds the loudest level since the last tick; the tick publishes it and starts
// afresh. The tick at 500 ms, with no block since the one before, therefore gives 0, while a lane
// that has opened no file gives null.
TEST(CaptureSession, TheTickPublishesHeldLevelsNullForALaneWithoutAFile) {
  SessionRig rig;
  auto session = rig.make(LiveKind::SystemPlayback, false);
  session.note_clocks(kStart, kContinuous);
  ASSERT_TRUE(session.begin_stream(LiveStream::Output, kStart).has_value());
  session.on_pcm(LiveStream::Output, kStart, tone(1600, 16'000));
  session.on_pcm(LiveStream::Output, at_ms(100), tone(1600, 10));
  (void)session.tick(at_ms(250), kContinuous + 250 * kNsPerMs, std::nullopt);
  auto first = levels_of(session.take_signals());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].input, std::nullopt);
  ASSERT_TRUE(first[0].output.has_value());
  EXPECT_GT(*first[0].output, 0.8f);  // the loud block is held over the quiet one
  (void)session.tick(at_ms(500), kContinuous + 500 * kNsPerMs, std::nullopt);
  EXPECT_EQ(levels_of(session.take_signals()).at(0).output, 0.0f);
  // A muted lane shows 0 even for a loud block, so the level agrees with the silence written to
  // the file.
  session.set_muted(LiveStream::Output, true, at_ms(500));
  session.on_pcm(LiveStream::Output, at_ms(500), tone(1600, 16'000));
  (void)session.tick(at_ms(750), kContinuous + 750 * kNsPerMs, std::nullopt);
  EXPECT_EQ(levels_of(session.take_signals()).at(0).output, 0.0f);
}

// For the microphone the lost span begins at the end of the audio written, or at the moment given
// if that is earlier: of 1,000 and 400 it takes 400, of 1,000 and 2,500 it takes 1,000. System
// audio is lost from the time of the call, 3,000 ms, whatever moment is given. Gone outranks
// Stalled, so a later stall does not soften it.
TEST(CaptureSession, LossMarksTable) {
  struct Case {
    const char* name;
    LiveStream stream;
    LostMark first;
    std::optional<LostMark> then;
    std::optional<uint64_t> at_ms;  // the moment the caller allows
    LostMark want;
    uint64_t lost_from_ms;
    bool left;
  };
  // 1 s of microphone audio is written; the loss is told at 3 s.
  const Case cases[] = {
      {"a gone microphone is left", LiveStream::Input, LostMark::Gone, std::nullopt, std::nullopt, LostMark::Gone, 1'000, true},
      {"a stalled one is not", LiveStream::Input, LostMark::Stalled, std::nullopt, std::nullopt, LostMark::Stalled, 1'000, false},
      {"the point goes back to the moment given", LiveStream::Input, LostMark::Stalled, std::nullopt, 400, LostMark::Stalled, 400, false},
      {"never after the audio written", LiveStream::Input, LostMark::Stalled, std::nullopt, 2'500, LostMark::Stalled, 1'000, false},
      {"gone stays gone", LiveStream::Input, LostMark::Gone, LostMark::Stalled, std::nullopt, LostMark::Gone, 1'000, true},
      {"the system audio is lost from now", LiveStream::Output, LostMark::Stalled, std::nullopt, 400, LostMark::Stalled, 3'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto session = rig.make();
    ASSERT_TRUE(session.begin_stream(c.stream, kStart).has_value());
    session.on_pcm(c.stream, kStart, tone(16'000));
    const std::optional<uint64_t> at = c.at_ms ? std::optional<uint64_t>(at_ms(*c.at_ms)) : std::nullopt;
    ASSERT_TRUE(session.mark_lost_from(c.stream, c.first, at_ms(3'000), at).has_value());
    if (c.then) {
      // The second mark comes 500 ms later and must leave the start of the span where the first
      // one put it.
      ASSERT_TRUE(session.mark_lost_from(c.stream, *c.then, at_ms(3'500)).has_value());
    }
    EXPECT_EQ(session.lane(c.stream).lost, c.want);
    EXPECT_EQ(session.lane(c.stream).lost_open, c.lost_from_ms);
    EXPECT_EQ(session.live_state(at_ms(3'500)).streams[0].left, c.left);
    // The checkpoint carries the lost span into the manifest.
    const auto manifest = rig.manifest();
    // Losses reach the manifest in the same list as muted spans.
    const auto& spans = manifest.streams[c.stream == LiveStream::Input ? 0 : 1].muted_spans_ms;
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].first, c.lost_from_ms);
    // Audio coming back clears the mark and closes the span.
    session.on_pcm(c.stream, at_ms(4'000), tone(160));
    EXPECT_EQ(session.lane(c.stream).lost, LostMark::None);
    EXPECT_FALSE(session.lane(c.stream).lost_open.has_value());
  }
}

// given_up_at_start opens the live file itself, as no begin_stream comes before it, and the stream
// counts as running. With a fallback the microphone is just Stalled, so never_connected stays
// false while another device may still come.
TEST(CaptureSession, StreamsGivenUpAtTheStartTable) {
  struct Case {
    const char* name;
    LiveStream stream;
    bool fallback;
    LostMark want;
    bool never_connected;
    bool output_silent;
  };
  const Case cases[] = {
      {"the system audio is gone at once", LiveStream::Output, false, LostMark::Gone, false, true},
      {"the microphone without a fallback", LiveStream::Input, false, LostMark::Gone, true, false},
      {"the microphone while the built-in one is tried", LiveStream::Input, true, LostMark::Stalled, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto session = rig.make();
    ASSERT_TRUE(session.given_up_at_start(c.stream, at_ms(5'000), c.fallback).has_value());
    EXPECT_TRUE(session.lane(c.stream).file.has_value());
    EXPECT_EQ(session.lane(c.stream).lost, c.want);
    const auto state = session.live_state(at_ms(5'000));
    const size_t i = c.stream == LiveStream::Input ? 0 : 1;
    EXPECT_TRUE(state.streams[i].running);
    EXPECT_EQ(state.streams[i].never_connected, c.never_connected);
    EXPECT_EQ(session.silent(LiveStream::Output), c.output_silent);
    if (c.output_silent) {
      EXPECT_EQ(silences_of(session.take_signals(), LiveStream::Output), std::vector<bool>{true});
    }
    if (!c.fallback) continue;
    // The fallback did not come: the mark turns to gone and never_connected shows.
    ASSERT_TRUE(session.mark_lost_from(LiveStream::Input, LostMark::Gone, at_ms(10'000)).has_value());
    EXPECT_TRUE(session.live_state(at_ms(10'000)).streams[0].never_connected);
  }
}

// Each second the session is told whether other apps are playing. Before any sound, the fifth yes
// in a row orders a rebuild and the warning follows at 10 s. A no starts the count again, so yes
// from 6 to 10 gives the rebuild at 10. Once sound has been heard, the rebuild waits for the
// twentieth yes and no warning comes. No row sees a second rebuild, even after 45 s.
TEST(CaptureSession, OtherAppsPlayingWhileTheSystemAudioStaysSilent) {
  struct Case {
    const char* name;
    bool sound_first;
    std::vector<bool> answers;  // one per second
    std::vector<int> rebuild_at;  // the seconds a rebuild is ordered
    std::optional<int> warning_at;
  };
  const Case cases[] = {
      {"no sound yet: a rebuild after 5 s, then the warning", false, std::vector<bool>(12, true), {5}, 10},
      {"the answer goes back to no", false, {true, true, true, true, false, true, true, true, true, true}, {10}, std::nullopt},
      {"after sound: 20 s, never the warning", true, std::vector<bool>(45, true), {20}, std::nullopt},
  };
  const OthersLimits limits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    auto session = rig.make(LiveKind::SystemPlayback, false);
    ASSERT_TRUE(session.begin_stream(LiveStream::Output, kStart).has_value());
    EXPECT_TRUE(session.silent(LiveStream::Output));  // awaiting its first sound
    if (c.sound_first) {
      session.on_pcm(LiveStream::Output, kStart, tone(160));
      EXPECT_FALSE(session.silent(LiveStream::Output));
      EXPECT_FALSE(session.others_ask_due(kStart, limits));  // the restart that sound asked for
    }
    std::vector<int> rebuilds;
    std::optional<int> warning;
    for (int second = 1; second <= static_cast<int>(c.answers.size()); ++second) {
      const uint64_t now = at_ms(static_cast<uint64_t>(second) * 1'000);
      // Questions are a full second apart, so 750 ms after the last one, or after the start, is
      // too soon.
      EXPECT_FALSE(session.others_ask_due(now - 250 * kNsPerMs, limits));
      ASSERT_TRUE(session.others_ask_due(now, limits)) << second;
      if (session.others_judge(c.answers[static_cast<size_t>(second - 1)], now, limits)) {
        rebuilds.push_back(second);
        EXPECT_FALSE(session.others_ask_due(now + kNsPerMs * 1'000, limits));  // none while it runs
        // The order for a rebuild has suspended the questions; this call resumes them, with the
        // next one due a second later.
        session.others_restart(now);
      }
      if (!warning && session.lane(LiveStream::Output).others.warning) warning = second;
    }
    EXPECT_EQ(rebuilds, c.rebuild_at);
    EXPECT_EQ(warning, c.warning_at);
  }
}

// resize keeps the first and last samples in place and interpolates linearly between them:
// stretching 2 samples to 3 takes the middle one at 0.5, so 0 and 100 give 50. A single sample is
// repeated, empty input gives zeros, and full-scale values come through without overflow.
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
  // The counters are atomic because the callbacks run while this thread is polling them.
  std::atomic<int> dropped{0};
  start_ticker(20, [&] { ++dropped; }).reset();
  std::atomic<int> ticks{0};
  auto ticker = start_ticker(1, [&] { ++ticks; });
  const bool ticked = brindor::testing::eventually([&] { return ticks.load() >= 3; });
  ticker.reset();
  ASSERT_TRUE(ticked) << "the running ticker ticked " << ticks.load() << " times";
  const int seen = ticks.load();
  // Gives both tickers time to fire again in case the reset had not stopped them.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_LE(ticks.load(), seen + 1);  // at most the call already past its check
  EXPECT_EQ(dropped.load(), 0);
}

}  // namespace
}  // namespace brindor::recordings::capture
