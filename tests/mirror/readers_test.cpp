/*
 * Checks the reading side of the mirror: waiting for a cancelled take, reading one of its
 * segments, and the listings of the cancelled and rescue stores. The tables lay out files
 * directly, without a writer, and compare the answer with the state on disk. Mover claims stand in
 * for a writer or a move in progress, which makes a wait block and a listing skip the pair. Frames
 * and samples differ throughout: metas count frames, while files hold interleaved floats, so two
 * channels double every position.
 */
#include "mirror/readers.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mirror_fixture.h"
#include "util/atomic_write.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using testing::make_meta;
using testing::MirrorTest;
using testing::put_data;
using testing::put_meta;
using testing::put_pair;
using testing::signal;
using Kind = WaitError::Kind;

const std::string kId = "20260301-140509.123Z";

class ReadersTest : public MirrorTest {
 protected:
  StoreLayout spec() const { return StoreLayout::for_recording(kId); }
};

TEST_F(ReadersTest, ReaderClaimsAreCountedPerPair) {
  EXPECT_FALSE(is_read_in(cancelled(), kId));
  {
    ReaderGuard first = claim_reader(kId);
    ReaderGuard second = claim_reader_in(cancelled(), kId);
    EXPECT_TRUE(is_read_in(cancelled(), kId));
    EXPECT_FALSE(is_read_in(in_flight(), kId));
    // Claims are counted and not merely flagged: after one of two is released the pair still reads
    // as in use, and only the end of the scope brings it to false.
    first.release();
    EXPECT_TRUE(is_read_in(cancelled(), kId));
  }
  EXPECT_FALSE(is_read_in(cancelled(), kId));
}

TEST_F(ReadersTest, WaitErrorsHaveTheirTexts) {
  EXPECT_EQ((WaitError{Kind::Deleted, ""}).display(), "the recording was deleted");
  EXPECT_EQ((WaitError{Kind::StillSaving, ""}).display(), "the recording is still being saved");
  EXPECT_EQ((WaitError{Kind::NoFile, ""}).display(), "no file of the recording exists");
  EXPECT_EQ((WaitError{Kind::UnusableMeta, "x"}).display(), "the recording's meta cannot be used: x");
}

// One disk state and the answer a wait gives for it. An empty detail means that the detail text is
// not compared.
struct WaitCase {
  std::string name;
  std::function<void(const ReadersTest&)> lay_out;
  std::optional<Kind> error;  // none: the meta comes back
  std::string detail;
};

class WaitTableTest : public ReadersTest, public ::testing::WithParamInterface<WaitCase> {};

// No mover holds the pair in these rows, so the files alone decide the answer.
TEST_P(WaitTableTest, WhatAWaitForACancelledTakeAnswers) {
  GetParam().lay_out(*this);
  auto waited = wait_for_cancelled(kId, 1s);
  if (!GetParam().error) {
    ASSERT_TRUE(waited.has_value()) << waited.error().display();
    EXPECT_EQ(waited->recording_id, kId);
    return;
  }
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, *GetParam().error);
  if (!GetParam().detail.empty()) {
    EXPECT_EQ(waited.error().detail, GetParam().detail);
  }
}

// Two channels, so a whole file holds twice as many samples as the meta has frames: 5 frames need
// 10 samples.
MirrorMeta stamped(Disposition d, uint64_t frames) { return make_meta(kId, d, frames, 2); }

// An incomplete pair counts as StillSaving, because the rest may yet arrive; a meta that is
// present but unfit is UnusableMeta. In the short-data row, 6 frames of 2 channels need 12 samples
// and the file has 11, so a single missing sample is enough. The rescue row shows that a wait for
// a cancelled take also accepts a failed one from that store.
INSTANTIATE_TEST_SUITE_P(
    Pairs, WaitTableTest,
    ::testing::Values(
        WaitCase{"Whole", [](auto& t) { put_pair(t.cancelled(), stamped(Disposition::Cancelled, 5), signal(1, 0, 10)); },
                 std::nullopt, ""},
        WaitCase{"FailedTakeInTheRescueStore",
                 [](auto& t) { put_pair(t.rescue(), stamped(Disposition::Failed, 5), signal(1, 0, 10)); },
                 std::nullopt, ""},
        WaitCase{"NothingAnywhere", [](auto&) {}, Kind::NoFile, ""},
        WaitCase{"DataStillInFlight", [](auto& t) { put_data(t.in_flight(), kId, signal(1, 0, 10)); },
                 Kind::StillSaving, ""},
        WaitCase{"MetaStillInFlight", [](auto& t) { put_meta(t.in_flight(), stamped(Disposition::Recording, 5)); },
                 Kind::StillSaving, ""},
        WaitCase{"DataWithoutMetaInCancelled", [](auto& t) { put_data(t.cancelled(), kId, signal(1, 0, 10)); },
                 Kind::StillSaving, ""},
        WaitCase{"DataShorterThanTheMeta",
                 [](auto& t) { put_pair(t.cancelled(), stamped(Disposition::Cancelled, 6), signal(1, 0, 11)); },
                 Kind::StillSaving, ""},
        WaitCase{"NoRetentionStamp",
                 [](auto& t) {
                   MirrorMeta m = stamped(Disposition::Cancelled, 5);
                   // make_meta stamps cancelled takes, so the stamp has to be taken out again
                   // before the pair is written.
                   m.retained_at.reset();
                   put_pair(t.cancelled(), m, signal(1, 0, 10));
                 },
                 Kind::UnusableMeta, "no retention stamp"},
        WaitCase{"OtherSampleFormat",
                 [](auto& t) {
                   MirrorMeta m = stamped(Disposition::Cancelled, 5);
                   m.sample_format = "s16le";
                   put_pair(t.cancelled(), m, signal(1, 0, 10));
                 },
                 Kind::UnusableMeta, "unsupported mirror sample format s16le"},
        WaitCase{"MetaWithoutFrames",
                 [](auto& t) {
                   fs::create_directories(t.cancelled());
                   // Written as raw text because write_meta takes a filled-in struct. Only
                   // recording_id is present, and the field reported as missing is source_rate. No
                   // data file exists either, yet the answer is about the meta.
                   ASSERT_TRUE(util::atomic_write(meta_path(t.cancelled(), kId),
                                                  R"({"recording_id": "20260301-140509.123Z"})")
                                   .has_value());
                 },
                 Kind::UnusableMeta, "missing field `source_rate`"},
        WaitCase{"Tombstone",
                 [](auto& t) {
                   // The pair is the one from the first row, which would be returned; the
                   // tombstone alone changes the answer to Deleted.
                   put_pair(t.cancelled(), stamped(Disposition::Cancelled, 5), signal(1, 0, 10));
                   testing::write_floats(tombstone_path(t.cancelled(), kId), {});
                 },
                 Kind::Deleted, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReadersTest, AWaitBlocksWhileAMoverHoldsThePairAndTimesOutAsStillSaving) {
  put_pair(cancelled(), stamped(Disposition::Cancelled, 5), signal(1, 0, 10));
  MoverGuard writer = claim_mover(spec(), MoverState::Writing);
  // The files are whole, so only the claim keeps this wait from succeeding, and running out of
  // time is reported as StillSaving.
  auto waited = wait_for_cancelled(kId, 50ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, Kind::StillSaving);

  // A second wait with a long limit runs on another thread. That it has not returned after 50 ms
  // shows it blocked, and the release must then let it finish with the meta.
  auto later = std::async(std::launch::async, [] { return wait_for_cancelled(kId, 10s); });
  EXPECT_EQ(later.wait_for(50ms), std::future_status::timeout);  // still held
  writer.release();
  auto released = later.get();
  ASSERT_TRUE(released.has_value()) << released.error().display();
  EXPECT_EQ(released->frames, 5u);
}

TEST_F(ReadersTest, ADeleteRequestedDuringTheWaitAnswersDeletedEvenWhileTheMoverHoldsThePair) {
  put_pair(cancelled(), stamped(Disposition::Cancelled, 5), signal(1, 0, 10));
  // The claim is held until the test ends, so Deleted cannot come from a finished removal; it has
  // to come from the request itself.
  MoverGuard writer = claim_mover(spec(), MoverState::Moving);
  auto waiting = std::async(std::launch::async, [] { return wait_for_cancelled(kId, 300ms); });
  // Gives the waiting thread time to enter its wait, so that the delete normally arrives in the
  // middle of it.
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(discard_cancelled(kId).value(), Discard::Deferred);
  auto waited = waiting.get();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, Kind::Deleted);
}

// The boundaries and frames are counted in frames, file_samples and the expected range in samples.
// The range is half open: {2000, 5000} covers samples 2000 to 4999.
struct SegmentCase {
  std::string name;
  std::vector<uint64_t> boundaries;
  uint64_t frames;
  uint64_t file_samples;
  uint32_t index;
  std::optional<std::pair<uint64_t, uint64_t>> samples;  // none: the read fails
};

class SegmentTest : public ReadersTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(SegmentTest, ASegmentReadsItsSamplesClampedToTheFile) {
  const SegmentCase& c = GetParam();
  MirrorMeta meta = stamped(Disposition::Cancelled, c.frames);
  meta.segment_boundaries = c.boundaries;
  const auto data = signal(2, 0, c.file_samples);
  put_pair(cancelled(), meta, data);
  // The segment borders come from the meta that is passed in, the samples from the pair on disk.
  auto read = read_cancelled_segment(kId, meta, c.index);
  if (!c.samples) {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, fmt::format("no segment {}", c.index));
    return;
  }
  ASSERT_TRUE(read.has_value()) << read.error().message;
  std::vector<float> joined;
  // Joined first, so the table checks the content and not how it is split into chunks.
  for (const auto& chunk : *read) joined.insert(joined.end(), chunk.begin(), chunk.end());
  const auto [a, b] = *c.samples;
  EXPECT_EQ(joined, std::vector<float>(data.begin() + a, data.begin() + b));
}

// Two boundaries make three segments, so index 2 is valid and index 3 fails. Boundary 1000 lies at
// sample 2000 with 2 channels. A boundary of 9000 is cut to the 4000 frames, sample 8000; the
// segment that starts there is empty, which is a success and not an error. With only 6000 samples
// in the file, the last segment runs from 5000 to 6000 in place of 8000.
INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentTest,
    ::testing::Values(SegmentCase{"First", {1000, 2500}, 4000, 8000, 0, std::pair<uint64_t, uint64_t>{0, 2000}},
                      SegmentCase{"Middle", {1000, 2500}, 4000, 8000, 1, std::pair<uint64_t, uint64_t>{2000, 5000}},
                      SegmentCase{"IndexEqualToTheBoundariesIsTheLast", {1000, 2500}, 4000, 8000, 2,
                                  std::pair<uint64_t, uint64_t>{5000, 8000}},
                      SegmentCase{"OneMoreFails", {1000, 2500}, 4000, 8000, 3, std::nullopt},
                      SegmentCase{"BoundaryBeyondFramesIsClamped", {1000, 9000}, 4000, 8000, 1,
                                  std::pair<uint64_t, uint64_t>{2000, 8000}},
                      SegmentCase{"StartPastItsEndReadsNothing", {1000, 9000}, 4000, 8000, 2,
                                  std::pair<uint64_t, uint64_t>{8000, 8000}},
                      SegmentCase{"AShortFileIsReadToItsEnd", {1000, 2500}, 4000, 6000, 2,
                                  std::pair<uint64_t, uint64_t>{5000, 6000}},
                      SegmentCase{"NoBoundaries", {}, 4000, 8000, 0, std::pair<uint64_t, uint64_t>{0, 8000}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReadersTest, ALongSegmentComesBackInChunksOf2880000Samples) {
  // Without boundaries segment 0 is the whole take: 3,000,000 frames of 2 channels are 6,000,000
  // samples, which split into two chunks of 2,880,000 and a rest of 240,000.
  MirrorMeta meta = make_meta(kId, Disposition::Failed, 3'000'000, 2);
  const auto data = signal(3, 0, 6'000'000);
  put_pair(rescue(), meta, data);  // a failed take reads from the rescue store
  auto read = read_cancelled_segment(kId, meta, 0);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ((*read)[0].size(), 2'880'000u);
  EXPECT_EQ((*read)[1].size(), 2'880'000u);
  EXPECT_EQ((*read)[2].size(), 240'000u);
  // The last sample and the first one after a seam show that nothing is lost or repeated between
  // chunks.
  EXPECT_EQ((*read)[2].back(), data.back());
  EXPECT_EQ((*read)[1].front(), data[2'880'000]);
}

TEST_F(ReadersTest, TheCancelledListingSkipsWhatCannotBeOfferedAndSortsNewestFirst) {
  // Ten days before 1,750,000,000, that is 1,749,136,000. Stored in the cancelled folder, it is
  // the earliest moment from which the listing counts a take's 30 days.
  const int64_t floor = 1'750'000'000 - 10 * 86'400;
  fs::create_directories(cancelled());
  ASSERT_TRUE(util::atomic_write(cancelled() / ".retention-start", fmt::format("{}", floor)).has_value());

  // The single boundary gives each take two segments, and the stamp is set outright, so nullopt
  // leaves a take without one.
  auto put = [&](std::string id, Disposition d, std::optional<int64_t> retained, uint64_t frames = 16'000) {
    MirrorMeta m = make_meta(id, d, frames);
    m.retained_at = retained;
    m.segment_boundaries = {4'000};
    put_pair(cancelled(), m, signal(4, 0, frames));
  };
  // Three takes share a stamp, so their order rests on the id alone, compared as text and
  // descending: b, ab, a. They are put in another order than the one expected.
  put("b", Disposition::Cancelled, 1'749'000'000);
  put("ab", Disposition::Crashed, 1'749'000'000);
  put("a", Disposition::Cancelled, 1'749'000'000);
  put("old", Disposition::Cancelled, 1'750'000'000 - 60 * 86'400);
  put("newest", Disposition::Cancelled, 1'749'900'000, 8'000);
  // From here on each take has one reason to be left out: a Failed disposition, no stamp, a
  // tombstone, or a live claim.
  put("failed", Disposition::Failed, 1'749'950'000);
  put("unstamped", Disposition::Cancelled, std::nullopt);
  put("deleted", Disposition::Cancelled, 1'749'950'000);
  testing::write_floats(tombstone_path(cancelled(), "deleted"), {});
  put("moving", Disposition::Cancelled, 1'749'950'000);
  // Must stay alive until list_cancelled has run; the pair itself is complete and would be listed
  // without the claim.
  MoverGuard moving = claim_mover(StoreLayout::for_recording("moving"), MoverState::Moving);

  const auto rows = list_cancelled();
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.recording_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"newest", "b", "ab", "a", "old"}));
  // 8,000 frames at 16,000 per second are 500 ms.
  EXPECT_EQ(rows[0].duration_ms, 500u);
  EXPECT_EQ(rows[0].segments, 2u);
  EXPECT_EQ(rows[0].expires_at, 1'749'900'000 + 2'592'000);
  EXPECT_EQ(rows[2].disposition, Disposition::Crashed);
  // Its own stamp is 60 days old, so the floor is the later of the two and counts: 1,749,136,000 +
  // 2,592,000 = 1,751,728,000.
  EXPECT_EQ(rows[4].expires_at, floor + 2'592'000);  // retained before the floor: 30 days from the floor
  // The exact text pins the order and names of the fields as well as the values.
  EXPECT_EQ(rows[0].to_json().dump(),
            R"({"recording_id":"newest","started_at":1749990000,"retained_at":1749900000,"expires_at":1752492000,)"
            R"("duration_ms":500,"segments":2,"disposition":"cancelled","complete":true})");
}

TEST_F(ReadersTest, TheRescueListingUsesTheStartWithoutARetentionStampAndCountsBytes) {
  MirrorMeta kept = make_meta("kept", Disposition::Failed, 100);
  kept.retained_at = 1'749'999'000;
  put_pair(rescue(), kept, signal(5, 0, 100));
  MirrorMeta unstamped = make_meta("unstamped", Disposition::Failed, 50);
  unstamped.retained_at.reset();
  // Later than the other take's stamp by 500 seconds, so this row comes first only if the start
  // time stands in for the missing stamp.
  unstamped.started_at = 1'749'999'500;
  put_pair(rescue(), unstamped, signal(5, 0, 50));
  // A meta with no data beside it gives no row, hence two rows below from three metas.
  put_meta(rescue(), make_meta("no-data", Disposition::Failed, 10));

  // The argument is the cancelled folder, although the rows come from the rescue store.
  const auto rows = list_rescued_in(cancelled());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].recording_id, "unstamped");
  EXPECT_EQ(rows[0].rescued_at, 1'749'999'500);
  EXPECT_EQ(rows[0].expires_at, 1'749'999'500 + 2'592'000);
  // 50 mono samples of 4 bytes are 200, and the meta file is counted too. Its size is read from
  // disk so the test does not depend on how the meta is formatted.
  EXPECT_EQ(rows[0].bytes, 200u + fs::file_size(meta_path(rescue(), "unstamped")));
  EXPECT_EQ(rows[1].recording_id, "kept");
  EXPECT_EQ(rows[1].rescued_at, 1'749'999'000);
  EXPECT_EQ(rows_json(rows).size(), 2u);
  // 100 frames at 16,000 per second are 6.25 ms, cut to 6, and no boundaries mean one segment. The
  // doubled braces are literal ones for fmt; the single pair takes the byte count.
  EXPECT_EQ(rows[1].to_json().dump(),
            fmt::format(R"({{"recording_id":"kept","started_at":1749990000,"rescued_at":1749999000,)"
                        R"("expires_at":1752591000,"duration_ms":6,"segments":1,"complete":true,"bytes":{}}})",
                        400 + fs::file_size(meta_path(rescue(), "kept"))));
}

}  // namespace
}  // namespace brindor::mirror
