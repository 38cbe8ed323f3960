/*
 * Runs the mirror writer from begin to close and reads back the files it leaves. Audio reaches the
 * writer by two roads, pulled from a ScriptedCapture or sent through the MirrorSink, and the tests
 * let go of the sink before they call finish, whose result is then waited for or retained. The
 * writer works alongside the test, so the tests poll its checkpoints, log lines and channel.
 * Positions of chunks and boundaries count interleaved samples, while the meta counts frames, and
 * the two differ once there are two channels.
 */
#include "mirror/writer.h"

#include <condition_variable>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mirror/readers.h"
#include "mirror_fixture.h"
#include "support/eventually.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using testing::MirrorTest;
using testing::ScriptedCapture;
using testing::read_floats;
using testing::signal;
using brindor::testing::eventually;

const auto kWait = brindor::testing::scaled(10s);

// A path that cannot be read leaves st zeroed and gives mode 0, which fails a comparison with 0700
// or 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one
  // fails the comparison too.
  return st.st_mode & 07777;
}

MirrorMeta meta_on_disk(const fs::path& folder, const std::string& id) {
  auto m = read_meta(meta_path(folder, id));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  return m ? *m : MirrorMeta{};
}

// Polls until the writer has let go of its channel: a probe is refused as
// closed. Probes the writer took before it went are never read.
bool wait_writer_gone(const MirrorSink& sink) {
  Msg probe{Msg::Boundary{0}};
  return eventually([&] { return sink.sender().try_send_keep(probe) == util::SendError::Closed; }, kWait);
}

// Polls the in-flight meta until it records `n` boundaries (each cut checkpoints).
MirrorMeta wait_checkpoint_with_boundaries(const fs::path& folder, const std::string& id, size_t n) {
  MirrorMeta found;
  const bool seen = eventually(
      [&] {
        auto m = read_meta(meta_path(folder, id));
        // An unreadable meta counts as not there yet. The number of boundaries must match exactly,
        // so a caller that sends further cuts before waiting could miss the checkpoint it wants.
        if (!m || m->segment_boundaries.size() != n) return false;
        found = *m;
        return true;
      },
      kWait);
  if (seen) return found;
  ADD_FAILURE() << "no checkpoint with " << n << " boundaries";
  return {};
}

class WriterTest : public MirrorTest {
 protected:
  StoreLayout spec(std::string id = "20260301-140509.123Z") { return StoreLayout::for_recording(std::move(id)); }

  std::pair<Mirror, MirrorSink> begin(const StoreLayout& s, ScriptedCapture& capture, uint16_t channels = 1,
                                      uint32_t rate = 16000) {
    auto begun = Mirror::begin(s, "Sim Microphone", rate, channels, capture.pull(), clock_);
    EXPECT_TRUE(begun.has_value()) << (begun ? "" : begun.error().message);
    return std::move(*begun);
  }
};

// With no audio the one checkpoint is the close itself, and no cuts still means one segment.
// Waiting leaves the files in the in-flight folder, and retained_at stays unset.
TEST_F(WriterTest, ATakeOfNoSamplesClosesEmptyCompleteAndPrivate) {
  ScriptedCapture capture;
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture);
  sink.reset();
  Finished finished = std::move(mirror).finish({}, Disposition::Stopped);
  auto report = std::move(finished).wait();
  ASSERT_TRUE(report.has_value()) << report.error().message;

  EXPECT_EQ(report->meta.frames, 0u);
  EXPECT_TRUE(report->meta.complete);
  EXPECT_EQ(report->meta.disposition, Disposition::Stopped);
  EXPECT_EQ(report->meta.started_at, 1'750'000'000);
  EXPECT_FALSE(report->meta.retained_at.has_value());
  EXPECT_EQ(meta_on_disk(in_flight(), s.recording_id), report->meta);
  EXPECT_EQ(fs::file_size(data_path(in_flight(), s.recording_id)), 0u);
  EXPECT_EQ(mode_of(in_flight()), 0700u);
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  EXPECT_EQ(mode_of(data_path(in_flight(), s.recording_id)), 0600u);
  EXPECT_EQ(mode_of(meta_path(in_flight(), s.recording_id)), 0600u);
  EXPECT_FALSE(mover_active_in(s.cancelled, s.recording_id));
  EXPECT_TRUE(logged("mirror: session=20260301-140509.123Z closed (Stopped): frames=0 segments=1 bytes=0 chunks=0 "
                     "dropped=0 checkpoints=1"));
}

TEST_F(WriterTest, PulledAudioWithCutsIsWrittenSampleForSampleWithBoundariesInFrames) {
  set_mirror_tuning({.idle_wait = 5ms});
  const auto samples = signal(1, 0, 2 * 48'000);  // 1 s of stereo at 48 kHz
  ScriptedCapture capture(samples, 3'000);
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture, 2, 48'000);

  ASSERT_FALSE(send_bounded(sink, Msg{Msg::Boundary{20'000}}, 1s).has_value());
  const MirrorMeta at_cut = wait_checkpoint_with_boundaries(in_flight(), s.recording_id, 1);
  // The cut was sent as sample 20000; with two channels that is frame 10000. The later one at
  // 60000 becomes 30000 in the same way.
  EXPECT_EQ(at_cut.segment_boundaries, std::vector<uint64_t>{10'000});
  EXPECT_FALSE(at_cut.complete);
  EXPECT_EQ(at_cut.disposition, Disposition::Recording);
  // Frames times 2 channels times 4 bytes per float: a checkpoint must not claim audio the file
  // does not hold yet. The file may have grown since the meta was read, hence no test for
  // equality.
  EXPECT_LE(at_cut.frames * 2 * 4, fs::file_size(data_path(in_flight(), s.recording_id)));

  ASSERT_TRUE(capture.wait_all_pulled());
  ASSERT_FALSE(send_bounded(sink, Msg{Msg::Boundary{60'000}}, 1s).has_value());
  sink.reset();
  auto report = std::move(mirror).finish({}, Disposition::Stopped).wait();
  ASSERT_TRUE(report.has_value()) << report.error().message;

  EXPECT_EQ(report->meta.segment_boundaries, (std::vector<uint64_t>{10'000, 30'000}));
  EXPECT_EQ(report->meta.frames, 48'000u);
  EXPECT_EQ(report->meta.dropped_samples, 0u);
  EXPECT_GE(report->checkpoints, 3u);  // each cut and the close
  EXPECT_EQ(read_floats(data_path(in_flight(), s.recording_id)), samples);
}

// Ranges pushed, lost and cut in order; what the checkpoints and the close make of them.
struct RangeCase {
  std::string name;
  struct Step {
    // Push and Lost cover the half-open sample range from a up to b; Cut uses only a, as the
    // boundary position.
    enum Kind { Push, Lost, Cut } kind;
    uint64_t a = 0;
    uint64_t b = 0;
  };
  std::vector<Step> steps;
  // One entry for each Cut, in order: the frames its checkpoint may claim at that moment.
  std::vector<uint64_t> frames_at_cuts;
  uint64_t frames = 0;
  uint64_t dropped = 0;
  // Counts silent stretches too, so a lost tail makes the file longer than the audio pushed.
  uint64_t file_samples = 0;
  std::vector<std::pair<uint64_t, uint64_t>> silent;  // ranges that read back as zeros
  std::string logged;
};

class WriterRangeTest : public WriterTest, public ::testing::WithParamInterface<RangeCase> {};

// A checkpoint's frames reach only as far as the audio is settled from sample 0. In
// LaterRangeFirst samples 100 to 200 come first, so the first cut sees 0 frames; once 0 to 100
// arrives, the second sees 200. In NeverArrivedBeforeALaterRange nobody reports 100 to 150, so the
// cut stops at 100, and only the close counts those 50 as dropped and moves on to 200.
TEST_P(WriterRangeTest, FramesNeverPassAGapAndLossesAreCounted) {
  const RangeCase& c = GetParam();
  ScriptedCapture capture;
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture);
  const auto whole = signal(2, 0, 1'000);
  size_t cuts = 0;
  for (const auto& step : c.steps) {
    if (step.kind == RangeCase::Step::Push) {
      // Taken from the same place in whole as its start, so overlapping pushes carry equal values
      // and sample i of the file can be checked against whole[i].
      Chunk chunk{std::vector<float>(whole.begin() + step.a, whole.begin() + step.b), step.a};
      ASSERT_FALSE(sink.try_push(std::move(chunk)).has_value());
    } else if (step.kind == RangeCase::Step::Lost) {
      sink.note_dropped(step.a, step.b - step.a, "writer behind");
    } else {
      ASSERT_FALSE(send_bounded(sink, Msg{Msg::Boundary{step.a}}, 1s).has_value());
      // Waiting before the next step makes sure this checkpoint is read before a later one
      // replaces it.
      const MirrorMeta m = wait_checkpoint_with_boundaries(in_flight(), s.recording_id, ++cuts);
      EXPECT_EQ(m.frames, c.frames_at_cuts.at(cuts - 1)) << "at cut " << cuts;
    }
  }
  sink.reset();
  auto report = std::move(mirror).finish({}, Disposition::Stopped).wait();
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->meta.frames, c.frames);
  EXPECT_EQ(report->meta.dropped_samples, c.dropped);

  const auto data = read_floats(data_path(in_flight(), s.recording_id));
  ASSERT_EQ(data.size(), c.file_samples);
  for (uint64_t i = 0; i < data.size(); ++i) {
    bool silent = false;
    for (auto [a, b] : c.silent) silent = silent || (i >= a && i < b);
    ASSERT_EQ(data[i], silent ? 0.0f : whole[i]) << "sample " << i;
  }
  if (!c.logged.empty()) {
    EXPECT_TRUE(logged(c.logged)) << c.logged;
  }
}

using S = RangeCase::Step;
// A reported loss counts as settled: in LostInTheMiddle the cut already sees 200 frames, with 50
// samples dropped. In OverlappingPushesMerge 550 samples are pushed, but the shared stretch from
// 350 to 400 counts once, so the ranges join into 0 to 500 with nothing dropped.
INSTANTIATE_TEST_SUITE_P(
    Ranges, WriterRangeTest,
    ::testing::Values(
        RangeCase{"LaterRangeFirst",
                  {{S::Push, 100, 200}, {S::Cut, 150}, {S::Push, 0, 100}, {S::Cut, 180}},
                  {0, 200}, 200, 0, 200, {}, ""},
        RangeCase{"LostInTheMiddle",
                  {{S::Push, 0, 100}, {S::Lost, 100, 150}, {S::Push, 150, 200}, {S::Cut, 10}},
                  {200}, 200, 50, 200, {{100, 150}},
                  "dropped 50 samples at 100 (writer behind); the mirror has a hole there"},
        RangeCase{"NeverArrivedBeforeALaterRange",
                  {{S::Push, 0, 100}, {S::Push, 150, 200}, {S::Cut, 10}},
                  {100}, 200, 50, 200, {{100, 150}},
                  "50 samples never arrived before the close; counted as dropped"},
        RangeCase{"LostTailIsZeroExtended",
                  {{S::Push, 0, 100}, {S::Lost, 100, 300}},
                  {}, 300, 200, 300, {{100, 300}},
                  "file extended to 300 samples over a dropped tail; it reads back as silence"},
        RangeCase{"OverlappingPushesMerge",
                  {{S::Push, 300, 400}, {S::Push, 350, 500}, {S::Push, 200, 300}, {S::Push, 0, 200}, {S::Cut, 1}},
                  {500}, 500, 0, 500, {}, ""}),
    [](const auto& info) { return info.param.name; });

struct CheckpointCase {
  uint64_t samples;
  uint64_t checkpoints;
};

class CheckpointIntervalTest : public WriterTest, public ::testing::WithParamInterface<CheckpointCase> {};

// The threshold of 960000 interleaved samples is 480000 frames, or 10 s of audio in this format.
TEST_P(CheckpointIntervalTest, TwoChannelsAt48kHzCheckpointEvery960000Samples) {
  ScriptedCapture capture;
  auto [mirror, sink] = begin(spec(), capture, 2, 48'000);
  const auto samples = signal(3, 0, GetParam().samples);
  for (uint64_t at = 0; at < samples.size(); at += 320'000) {
    const uint64_t n = std::min<uint64_t>(320'000, samples.size() - at);
    Chunk chunk{std::vector<float>(samples.begin() + at, samples.begin() + at + n), at};
    ASSERT_FALSE(send_bounded(sink, Msg{Msg::Samples{std::move(chunk)}}, 5s).has_value());
  }
  sink.reset();
  auto report = std::move(mirror).finish({}, Disposition::Stopped).wait();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->checkpoints, GetParam().checkpoints);  // the threshold ones and the close
  EXPECT_EQ(report->meta.frames, GetParam().samples / 2);
}

// One stereo frame short of the threshold leaves the close as the only checkpoint. At 960000 the
// threshold is reached once and the close adds its own; 1920000 reaches it twice, which gives 3.
INSTANTIATE_TEST_SUITE_P(Intervals, CheckpointIntervalTest,
                         ::testing::Values(CheckpointCase{959'998, 1}, CheckpointCase{960'000, 2},
                                           CheckpointCase{1'920'000, 3}));

// The channel holds 32 chunks, and the writer cannot empty it while its pull is held. The two
// chunks at samples 320 and 330 come back, are handed to finish, and find no room within the 100
// ms flush either. They end up as 20 dropped samples at the tail, which the file shows as zeros
// after the 320 real ones.
TEST_F(WriterTest, AChannelFullForTheWholeFlushCountsTheLeftoversLostAndStillClosesAsCancelled) {
  set_mirror_tuning({.idle_wait = 5ms, .flush_budget = 100ms, .finish_send_limit = 100ms});
  ScriptedCapture capture;
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture);
  capture.hold();
  ASSERT_TRUE(capture.wait_held_pull());  // the writer is stuck in a pull

  const auto whole = signal(4, 0, 34 * 10);
  std::vector<Chunk> leftovers;
  for (uint64_t i = 0; i < 34; ++i) {
    Chunk chunk{std::vector<float>(whole.begin() + i * 10, whole.begin() + i * 10 + 10), i * 10};
    if (auto back = sink.try_push(std::move(chunk))) leftovers.push_back(std::move(*back));
  }
  ASSERT_EQ(leftovers.size(), 2u);  // 32 queued, two handed back unchanged
  EXPECT_EQ(leftovers[0].start, 320u);
  EXPECT_EQ(leftovers[0].samples, std::vector<float>(whole.begin() + 320, whole.begin() + 330));

  sink.reset();
  Finished finished = std::move(mirror).finish(std::move(leftovers), Disposition::Cancelled);
  // The pull is let go only after finish has given up on the full channel; earlier, the writer
  // could make room and the leftovers would be written instead of lost.
  EXPECT_TRUE(eventually([&] { return logged("the writer closes it as Cancelled when it wakes"); }, kWait));
  capture.let_go();
  auto report = std::move(finished).wait();
  ASSERT_TRUE(report.has_value()) << report.error().message;

  EXPECT_TRUE(logged("dropped 10 samples at 320 (writer behind)"));
  EXPECT_TRUE(logged("dropped 10 samples at 330 (writer behind)"));
  EXPECT_EQ(report->meta.disposition, Disposition::Cancelled);
  EXPECT_EQ(report->meta.dropped_samples, 20u);
  EXPECT_EQ(report->meta.frames, 340u);
  EXPECT_EQ(report->meta.retained_at, 1'750'000'000);
  EXPECT_EQ(meta_on_disk(cancelled(), s.recording_id), report->meta);
  auto data = read_floats(data_path(cancelled(), s.recording_id));
  ASSERT_EQ(data.size(), 340u);
  EXPECT_EQ(std::vector<float>(data.begin(), data.begin() + 320), std::vector<float>(whole.begin(), whole.begin() + 320));
  EXPECT_EQ(std::vector<float>(data.begin() + 320, data.end()), std::vector<float>(20, 0.0f));
}

// The refused chunk is neither passed to finish nor reported with note_dropped. The loss still
// shows, because 3300 samples were offered and only 3200 written, and the difference of 100 is
// counted as dropped.
TEST_F(WriterTest, SamplesOfferedButNeverWrittenAreCountedSoACompleteMetaNeverHidesALoss) {
  set_mirror_tuning({.idle_wait = 5ms});
  ScriptedCapture capture;
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture);
  capture.hold();
  ASSERT_TRUE(capture.wait_held_pull());
  const auto whole = signal(5, 0, 33 * 100);
  std::optional<Chunk> refused;
  for (uint64_t i = 0; i < 33; ++i) {
    // Each turn overwrites refused, so after the loop it tells about the 33rd chunk only, the
    // first beyond the channel's 32 places.
    refused = sink.try_push(Chunk{std::vector<float>(whole.begin() + i * 100, whole.begin() + i * 100 + 100), i * 100});
  }
  ASSERT_TRUE(refused.has_value());  // the last chunk came back; its owner loses it
  sink.reset();
  Finished finished = std::move(mirror).finish({}, Disposition::Stopped);
  capture.let_go();
  auto report = std::move(finished).wait();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->meta.complete);
  EXPECT_EQ(report->meta.dropped_samples, 100u);
  EXPECT_EQ(report->meta.frames, 3'300u);
  EXPECT_EQ(fs::file_size(data_path(in_flight(), s.recording_id)), 3'300u * 4);
}

TEST_F(WriterTest, ADroppedUnfinishedMirrorLandsAsCancelledInTheCancelledStore) {
  const auto samples = signal(6, 0, 16'000);
  ScriptedCapture capture(samples, 16'000);
  set_mirror_tuning({.idle_wait = 5ms});
  const StoreLayout s = spec();
  {
    // Leaving this scope destroys the pair's sink first and then its mirror, the same order as
    // reset before finish. No disposition was ever given, so the take becomes Cancelled.
    auto [mirror, sink] = begin(s, capture);
    ASSERT_TRUE(capture.wait_all_pulled());
  }
  auto meta = wait_for_cancelled(s.recording_id, kWait);
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  EXPECT_EQ(meta->disposition, Disposition::Cancelled);
  EXPECT_TRUE(meta->complete);
  EXPECT_EQ(meta->frames, 16'000u);
  EXPECT_EQ(read_floats(data_path(cancelled(), s.recording_id)), samples);
  EXPECT_FALSE(fs::exists(data_path(in_flight(), s.recording_id)));
  EXPECT_FALSE(fs::exists(meta_path(in_flight(), s.recording_id)));
  EXPECT_TRUE(logged("mirror: session=20260301-140509.123Z cancelled; 1000 ms kept in cancelled/ for 30 days"));
}

TEST_F(WriterTest, AWriterThatFailsStopsAloneAndItsTakeIsStillKeptAsFailed) {
  set_mirror_tuning({.idle_wait = 5ms});
  const auto samples = signal(7, 0, 8'000);
  ScriptedCapture capture(samples, 8'000);
  const StoreLayout s = spec();
  auto [mirror, sink] = begin(s, capture);
  ASSERT_TRUE(capture.wait_all_pulled());
  // Blocking sends: a busy machine makes the writer slow, never wrong.
  ASSERT_FALSE(sink.sender().send(Msg{Msg::Boundary{4'000}}).has_value());
  wait_checkpoint_with_boundaries(in_flight(), s.recording_id, 1);

  // The folder goes away under the writer: its next checkpoint cannot write.
  const fs::path away = data_dir() / "in-flight.away";
  fs::rename(in_flight(), away);
  // A plain file now stands under the folder's name, so no path below it can be opened or created,
  // and the writer cannot simply make the folder anew.
  testing::write_floats(in_flight(), {});
  // The boundary's checkpoint fails, or an idle checkpoint already failed and
  // the writer has gone before the send: it stops alone either way.
  (void)sink.sender().send(Msg{Msg::Boundary{6'000}});
  EXPECT_TRUE(wait_writer_gone(sink));
  EXPECT_TRUE(eventually([&] { return !mover_active_in(s.cancelled, s.recording_id); }, kWait));
  EXPECT_TRUE(logged("the recording goes on without a mirror"));
  // The real folder has to be back before finish, because the audio that ends up in the rescue
  // folder lies in it.
  fs::remove(in_flight());
  fs::rename(away, in_flight());

  // With the writer gone the chunk is not handed back for another try; it is taken and logged as
  // dropped.
  EXPECT_FALSE(sink.try_push(Chunk{{0.5f, 0.5f}, 8'000}).has_value());
  EXPECT_TRUE(logged("dropped 2 samples at 8000 (writer gone)"));
  sink.reset();
  // The error and the rescue go together: retain reports the writer's failure, yet the 8000
  // samples already written are kept as Failed and incomplete.
  auto kept = std::move(mirror).finish({}, Disposition::Stopped).retain(clock_);
  ASSERT_FALSE(kept.has_value());  // the writer's own error
  auto failed = read_meta(meta_path(rescue(), s.recording_id));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->disposition, Disposition::Failed);
  EXPECT_FALSE(failed->complete);
  EXPECT_EQ(failed->frames, 8'000u);  // what the data file holds
  EXPECT_EQ(failed->retained_at, 1'750'000'000);
  EXPECT_EQ(read_floats(data_path(rescue(), s.recording_id)), samples);
}

// Waiting uses up a Finished: the second call must answer with an error of its own, even though
// the first one succeeded.
TEST_F(WriterTest, AFinishedAlreadyWaitedSaysSo) {
  ScriptedCapture capture;
  auto [mirror, sink] = begin(spec(), capture);
  sink.reset();
  Finished finished = std::move(mirror).finish({}, Disposition::Stopped);
  ASSERT_TRUE(std::move(finished).wait().has_value());
  auto again = std::move(finished).wait();  // NOLINT(bugprone-use-after-move): the point of the test
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "mirror already waited");
}

}  // namespace
}  // namespace brindor::mirror
