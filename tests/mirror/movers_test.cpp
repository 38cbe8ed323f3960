/*
 * Checks how a pair of mirror files changes hands: claims on it, the user's delete, moves between
 * the in-flight, cancelled and rescue stores, and the cleanup after a stopped take. The tests use
 * one recording id and look at both the returned answer and the files left on disk. Where a live
 * writer is needed, a ScriptedCapture feeds it and can hold it inside a pull, which fixes the
 * order of finish and delete. A delete that meets a live claim leaves a tombstone, and the last
 * claim to be released removes the files and the tombstone together.
 */
#include "mirror/movers.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "mirror/cleanup.h"
#include "mirror/readers.h"
#include "mirror/writer.h"
#include "mirror_fixture.h"
#include "support/eventually.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using testing::make_meta;
using testing::MirrorTest;
using testing::put_data;
using testing::put_meta;
using testing::put_pair;
using testing::read_floats;
using testing::ScriptedCapture;
using testing::signal;

const auto kWait = brindor::testing::scaled(10s);
const std::string kId = "20260301-140509.123Z";

class MoversTest : public MirrorTest {
 protected:
  StoreLayout spec() const { return StoreLayout::for_recording(kId); }
  // True for a data or meta file in any of the three stores. A tombstone does not count, so the
  // two are checked separately.
  bool any_file() const {
    for (const fs::path& f : {in_flight(), cancelled(), rescue()}) {
      if (fs::exists(data_path(f, kId)) || fs::exists(meta_path(f, kId))) return true;
    }
    return false;
  }
  bool tombstone() const { return fs::exists(tombstone_path(cancelled(), kId)); }
};

// A detached thread still claiming while the process exits: the registry must
// outlive static destruction (a sanitizer build reports the race otherwise).
TEST_F(MoversTest, TheRegistryOutlivesTheExitOfAProcessWhoseThreadsStillClaim) {
  // The block runs in a child process. Exit code 3 means that the thread never made a claim, so
  // the test cannot pass without the race it is about.
  EXPECT_EXIT(
      {
        const StoreLayout s = spec();
        std::atomic<bool> started{false};
        std::thread([&s, &started] {
          for (;;) {
            // The guard is dropped at the end of each round, so the thread keeps claiming and
            // releasing while static destructors run. std::exit does not unwind the stack, so the
            // locals captured by reference outlive the loop.
            auto guard = claim_mover(s, MoverState::Writing);
            started = true;
            (void)mover_active_in(s.cancelled, s.recording_id);
          }
        }).detach();
        if (!brindor::testing::eventually([&] { return started.load(); })) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MoversTest, ClaimsCountAndTheLastReleaseCarriesOutADeferredDelete) {
  put_pair(cancelled(), make_meta(kId, Disposition::Cancelled, 10), signal(1, 0, 10));
  MoverGuard writing = claim_mover(spec(), MoverState::Writing);
  // A second claim on the same pair succeeds beside the first; claims add up and do not exclude
  // each other.
  MoverGuard moving = claim_mover(spec(), MoverState::Moving);
  EXPECT_TRUE(mover_active_in(cancelled(), kId));
  EXPECT_TRUE(mover_active_in(data_dir() / "cancelled/", kId));  // folders compare by components
  EXPECT_FALSE(mover_active_in(in_flight(), kId));

  auto discard = discard_cancelled(kId);
  ASSERT_TRUE(discard.has_value());
  EXPECT_EQ(*discard, Discard::Deferred);
  EXPECT_TRUE(tombstone());
  EXPECT_TRUE(logged("mirror: session=20260301-140509.123Z delete deferred to its mover (Moving)"));
  // The request is visible through a guard that was claimed before the delete came.
  EXPECT_TRUE(writing.discard_requested());

  // Giving up the first of two claims must not delete anything, because the other holder may still
  // be using the files. Only the second release brings the count to zero and carries out the
  // delete.
  writing.release();
  EXPECT_TRUE(any_file());  // one claim is still live
  moving.release();
  EXPECT_FALSE(any_file());
  EXPECT_FALSE(tombstone());
  EXPECT_FALSE(mover_active_in(cancelled(), kId));
  EXPECT_TRUE(logged("deleted by the user while its move ran; removed at settle"));
}

struct DiscardCase {
  std::string name;
  std::vector<std::string> stores;  // where the pair's files are: "in-flight", "cancelled", "rescue"
  Discard answer;
  bool tombstone_stays;
};

// With no claim held, the delete is carried out at once, and a single call clears copies in
// several stores.
class DiscardTableTest : public MoversTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardTableTest, TheUserDeleteRemovesEveryCopyOrLeavesItsTombstone) {
  for (const auto& store : GetParam().stores) {
    // Any name other than the first two selects the rescue store, so a misspelt row would silently
    // test that one.
    const fs::path folder = store == "in-flight" ? in_flight() : store == "cancelled" ? cancelled() : rescue();
    put_pair(folder, make_meta(kId, Disposition::Cancelled, 4), signal(2, 0, 4));
  }
  auto discard = discard_cancelled(kId);
  ASSERT_TRUE(discard.has_value()) << discard.error().message;
  EXPECT_EQ(*discard, GetParam().answer);
  EXPECT_FALSE(any_file());
  EXPECT_EQ(tombstone(), GetParam().tombstone_stays);
}

INSTANTIATE_TEST_SUITE_P(Stores, DiscardTableTest,
                         ::testing::Values(DiscardCase{"NothingAnywhere", {}, Discard::Nothing, false},
                                           DiscardCase{"Cancelled", {"cancelled"}, Discard::Deleted, false},
                                           DiscardCase{"TwoStores", {"cancelled", "rescue"}, Discard::Deleted, false},
                                           DiscardCase{"InFlight", {"in-flight"}, Discard::Deleted, false}),
                         [](const auto& info) { return info.param.name; });

// A delete of a take that does not exist marks nothing: the take that later
// lands under that id is not the one the user deleted.
TEST_F(MoversTest, ADeleteBeforeATakeExistsLeavesNoMarkForIt) {
  // The order matters: the delete comes first and the take under the same id second. A tombstone
  // left by the first step would make the finished take count as deleted, and the checks below
  // would find no files.
  ASSERT_EQ(discard_cancelled(kId).value(), Discard::Nothing);
  EXPECT_FALSE(tombstone());
  ScriptedCapture capture(signal(3, 0, 1'600), 1'600);
  {
    auto begun = Mirror::begin(spec(), std::nullopt, 16'000, 1, capture.pull(), clock_);
    ASSERT_TRUE(begun.has_value());
    begun->second.reset();
    auto report = std::move(begun->first).finish({}, Disposition::Cancelled).wait();
    ASSERT_TRUE(report.has_value()) << report.error().message;
  }
  EXPECT_TRUE(any_file());
  EXPECT_FALSE(tombstone());
  EXPECT_FALSE(logged("cancelled and already deleted"));
  EXPECT_TRUE(wait_for_cancelled(kId, 1s).has_value());
}

TEST_F(MoversTest, DeletingACancelledTakeWhileItsWriterClosesIsDeferredAndNothingIsKept) {
  // wait_held_pull returns once the pull count rises above its value at the call, so the writer
  // has to come back for another pull after the script has run out.
  set_mirror_tuning({.idle_wait = 5ms});
  ScriptedCapture capture(signal(4, 0, 3'200), 3'200);
  auto begun = Mirror::begin(spec(), std::nullopt, 16'000, 1, capture.pull(), clock_);
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(capture.wait_all_pulled());
  // The hold starts only after all samples are out, so the take is complete and just its closing
  // is delayed. From here until let_go the writer keeps its claim, which is why the delete below
  // is Deferred and not Deleted.
  capture.hold();
  ASSERT_TRUE(capture.wait_held_pull());  // the writer is busy; the Finish waits behind it
  begun->second.reset();
  Finished finished = std::move(begun->first).finish({}, Disposition::Cancelled);

  auto discard = discard_cancelled(kId);
  ASSERT_TRUE(discard.has_value());
  EXPECT_EQ(*discard, Discard::Deferred);
  // A tombstone outranks a live claim: the answer is PairDeleted although the writer still holds
  // the pair, where a claim alone gives PairBusy.
  EXPECT_TRUE(std::holds_alternative<PairDeleted>(settled_pair_in(cancelled(), kId)));
  capture.let_go();
  // Finishing still reports success when the take was deleted meanwhile.
  ASSERT_TRUE(std::move(finished).wait().has_value());
  EXPECT_FALSE(any_file());
  EXPECT_FALSE(tombstone());
  // Once the delete is settled the tombstone is gone too, so a later wait finds NoFile and no
  // longer Deleted.
  EXPECT_EQ(wait_for_cancelled(kId, 1s).error().kind, WaitError::Kind::NoFile);
}

TEST_F(MoversTest, AMoveWhoseDestinationAlreadyHoldsTheDataRewritesTheMetaAndRemovesTheOldOnes) {
  const auto data = signal(5, 0, 100);
  // The state of a move that stopped halfway: the data is already at the destination, while both
  // metas still say Recording with 10 frames.
  MirrorMeta old_meta = make_meta(kId, Disposition::Recording, 10);
  put_meta(in_flight(), old_meta);
  put_pair(cancelled(), old_meta, data);
  MirrorMeta final_meta = make_meta(kId, Disposition::Crashed, 100);

  // The destination is also listed as a source. The move must recognise the data as already in
  // place, replace the stale meta with the 100-frame one and clear the in-flight meta.
  ASSERT_TRUE(move_pair_from({in_flight(), cancelled(), rescue()}, cancelled(), final_meta).has_value());
  EXPECT_EQ(read_meta(meta_path(cancelled(), kId)).value(), final_meta);
  EXPECT_EQ(read_floats(data_path(cancelled(), kId)), data);
  EXPECT_FALSE(fs::exists(meta_path(in_flight(), kId)));
}

TEST_F(MoversTest, AMoveRenamesTheDataFromTheFirstSourceThatHoldsIt) {
  const auto data = signal(6, 0, 64);
  put_pair(in_flight(), make_meta(kId, Disposition::Stopped, 64), data);
  MirrorMeta failed = make_meta(kId, Disposition::Failed, 64);
  ASSERT_TRUE(move_pair_from({in_flight()}, rescue(), failed).has_value());
  EXPECT_EQ(read_meta(meta_path(rescue(), kId)).value(), failed);
  EXPECT_EQ(read_floats(data_path(rescue(), kId)), data);
  EXPECT_FALSE(fs::exists(data_path(in_flight(), kId)));
  EXPECT_FALSE(fs::exists(meta_path(in_flight(), kId)));
}

TEST_F(MoversTest, AMoveWithNoAudioAnywherePublishesNothing) {
  put_meta(in_flight(), make_meta(kId, Disposition::Stopped, 64));
  // Missing audio has to be noticed before anything is written: the rescue folder is not even
  // created, and the source meta stays where it was.
  auto moved = move_pair_from({in_flight()}, rescue(), make_meta(kId, Disposition::Failed, 64));
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(is_not_found(moved.error()));
  EXPECT_EQ(moved.error().message, "mirror: session=20260301-140509.123Z has no audio to move; nothing published");
  EXPECT_FALSE(fs::exists(rescue()));
  EXPECT_TRUE(fs::exists(meta_path(in_flight(), kId)));
}

// Walks one pair through its states, each step building on the files of the one before, so the
// steps cannot be reordered freely.
TEST_F(MoversTest, SettledPairLookupFollowsClaimsTombstonesAndFiles) {
  EXPECT_TRUE(std::holds_alternative<PairMissing>(settled_pair_in(cancelled(), kId)));
  put_meta(cancelled(), make_meta(kId, Disposition::Cancelled, 4));
  EXPECT_TRUE(std::holds_alternative<PairMissing>(settled_pair_in(cancelled(), kId)));  // meta without data
  put_data(cancelled(), kId, signal(7, 0, 4));
  {
    // The files are complete by now; the claim alone turns the answer into PairBusy, and leaving
    // the scope ends that.
    MoverGuard landing = claim_mover(spec(), MoverState::Moving);
    EXPECT_TRUE(std::holds_alternative<PairBusy>(settled_pair_in(cancelled(), kId)));
  }
  auto found = settled_pair_in(cancelled(), kId);
  ASSERT_TRUE(std::holds_alternative<PairFound>(found));
  EXPECT_EQ(std::get<PairFound>(found).data, data_path(cancelled(), kId));
  EXPECT_EQ(std::get<PairFound>(found).meta.frames, 4u);

  testing::write_floats(meta_path(cancelled(), kId), {1.0f});  // garbage
  EXPECT_TRUE(std::holds_alternative<PairUnreadable>(settled_pair_in(cancelled(), kId)));
  fs::remove(meta_path(cancelled(), kId));
  fs::remove(data_path(cancelled(), kId));
  // The lookup is still asked about the cancelled folder. With nothing left there it goes on to
  // the rescue store, and the returned data path says which store answered.
  put_pair(rescue(), make_meta(kId, Disposition::Failed, 4), signal(7, 0, 4));
  found = settled_pair_in(cancelled(), kId);
  ASSERT_TRUE(std::holds_alternative<PairFound>(found));
  EXPECT_EQ(std::get<PairFound>(found).data, data_path(rescue(), kId));

  // The marker is an empty file, so its presence alone counts. It lies in the cancelled folder,
  // yet it also hides the whole pair in the rescue store.
  testing::write_floats(tombstone_path(cancelled(), kId), {});
  EXPECT_TRUE(std::holds_alternative<PairDeleted>(settled_pair_in(cancelled(), kId)));
}

TEST_F(MoversTest, RemovePairReportsWhetherAnythingWasThere) {
  EXPECT_FALSE(remove_pair(cancelled(), kId).value());
  // Data without a meta is enough for the answer true; half a pair is removed as well.
  put_data(cancelled(), kId, signal(8, 0, 4));
  EXPECT_TRUE(remove_pair(cancelled(), kId).value());
  EXPECT_FALSE(fs::exists(data_path(cancelled(), kId)));
}

// Runs the cleanup task at once on a thread of its own and counts the sweeps.
class InlineHost final : public CleanupHost {
 public:
  // The thread starts at once and stays joinable, so join must be called before the host is
  // destroyed; destroying a joinable std::thread ends the process.
  void spawn_blocking(std::function<void()> task) override { threads.emplace_back(std::move(task)); }
  void sweep_recovery_stores() override { ++sweeps; }
  void join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
  std::vector<std::thread> threads;
  // Atomic because a sweep may be counted on a task's thread while the test reads it.
  std::atomic<int> sweeps{0};
};

struct CleanupCase {
  bool released;
  bool keep;
  MirrorFate fate;
};

// Runs a real take to its Stopped end and hands the result to a MirrorCleanup under each
// combination of released and keep.
class CleanupTest : public MoversTest, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupTest, TheGuardKeepsOrReleasesTheStoppedTakesMirror) {
  const CleanupCase& c = GetParam();
  EXPECT_EQ(fate_of(c.released, c.keep), c.fate);
  const auto samples = signal(9, 0, 1'600);
  ScriptedCapture capture(samples, 1'600);
  set_mirror_tuning({.idle_wait = 5ms});
  auto begun = Mirror::begin(spec(), std::nullopt, 16'000, 1, capture.pull(), clock_);
  ASSERT_TRUE(begun.has_value());
  ASSERT_TRUE(capture.wait_all_pulled());
  begun->second.reset();
  auto host = std::make_shared<InlineHost>();
  {
    // The cleanup acts when it goes out of scope, so its fields must be set inside the block and
    // the host joined only after it.
    MirrorCleanup cleanup;
    cleanup.app = host;
    cleanup.finished = std::make_unique<Finished>(std::move(begun->first).finish({}, Disposition::Stopped));
    cleanup.released = c.released;
    cleanup.keep = c.keep;
  }
  host->join();
  // One sweep follows whether the mirror was kept or released.
  EXPECT_EQ(host->sweeps.load(), 1);
  EXPECT_FALSE(fs::exists(data_path(in_flight(), kId)));
  EXPECT_FALSE(fs::exists(meta_path(in_flight(), kId)));
  // A retained take was finished as Stopped but lies in the rescue store as Failed with a
  // retention stamp, so the cleanup rewrites the meta and does not just move it.
  if (c.fate == MirrorFate::Retain) {
    auto kept = read_meta(meta_path(rescue(), kId));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->disposition, Disposition::Failed);
    EXPECT_TRUE(kept->retained_at.has_value());
    EXPECT_EQ(read_floats(data_path(rescue(), kId)), samples);
  } else {
    EXPECT_FALSE(fs::exists(rescue()));
  }
}

// Release needs both released set and keep unset. A guard that was never released retains the
// audio whatever keep says, so an early exit does not lose a recording.
INSTANTIATE_TEST_SUITE_P(Fates, CleanupTest,
                         ::testing::Values(CleanupCase{true, false, MirrorFate::Release},
                                           CleanupCase{true, true, MirrorFate::Retain},
                                           CleanupCase{false, false, MirrorFate::Retain},
                                           CleanupCase{false, true, MirrorFate::Retain}));

}  // namespace
}  // namespace brindor::mirror
