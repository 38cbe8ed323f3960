// The sweep of the recovery stores over real stores in a temporary HOME, with
// a stepped clock, a scripted HUD toast and a scripted recorder claim.
#include "app/startup/recovery_sweep.h"
#include "app/hosts/hud_hosts.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/recovery_requests.h"
#include "history/pending.h"
#include "mirror/pending_stores.h"
#include "mirror/movers.h"
#include "mirror/readers.h"
#include "mirror/recovery_audio.h"
#include "mirror_fixture.h"

namespace brindor::app::startup::recovery_sweep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirror::testing::MirrorTest;

constexpr int64_t kT = 1'750'000'000;  // the fixture clock's start, and the switch-off moment

// Plays the host's part for the sweep: tests set the answers beforehand, then read back the claims
// and the number of cleared events.
class ScriptedHost final : public SweepHost {
 public:
  bool mutate_pending(const std::optional<std::string>& id, const std::function<void()>& change) override {
    // The claim is recorded before it can be refused, so a refused one counts too. With
    // refuse_from = 2, the first claim runs its change, the second is recorded and returns false,
    // and later ones are refused as well. A claim without an id is stored as an empty string.
    claims.push_back(id.value_or(""));
    if (refuse_from && claims.size() >= *refuse_from) return false;
    change();
    return true;
  }
  bool toast_showing() override { return toast; }
  std::optional<core::state::LastSession> last_session() override { return last; }
  bool unless_recovering(const std::string& id, const std::function<void()>& drop) override {
    // The hook runs before the request check, so a recovery marked inside it is already visible
    // when unless_requested decides.
    if (at_drop) at_drop();
    return requests->unless_requested(id, drop);
  }
  void emit_cleared() override { ++cleared; }

  bool toast = false;
  std::optional<size_t> refuse_from;  // the claim, counted from 1, from which every claim is refused
  std::optional<core::state::LastSession> last;
  // A real request registry rather than a scripted answer, so the tests exercise the actual
  // exclusion between a request and a drop.
  std::shared_ptr<dictation::recovery::Requests> requests = std::make_shared<dictation::recovery::Requests>();
  std::function<void()> at_drop;  // runs when the sweep reaches a cancelled take
  std::vector<std::string> claims;
  int cleared = 0;
};

class RecoverySweepTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    // Undo holds are reached through free functions and belong to no fixture object, so one left
    // by an earlier test in the same process could protect a take here. They are released on both
    // sides of each test.
    mirror::recovery_audio::release_undo_holds();
  }
  void TearDown() override {
    mirror::recovery_audio::release_undo_holds();
    MirrorTest::TearDown();
  }

  void switch_off() { ASSERT_TRUE(mirror::recovery_audio::set_keep_recovery_audio(false, clock_).has_value()); }

  // A failed clip that landed at `landed`.
  void failed_clip(const std::string& id, int64_t landed, std::string code = "engine_failed") {
    history::pending::PendingClip clip;
    clip.session_id = id;
    clip.captured_at = landed;
    clip.rescued_at = landed;
    clip.duration_ms = 1000;
    clip.error_code = std::move(code);
    // The clip is saved under a clock of its own set to `landed`, so it can be dated before or
    // after the switch-off without moving clock_, which the sweep reads.
    util::ManualClock at{util::SystemTime(std::chrono::seconds(landed))};
    ASSERT_TRUE(history::pending::save(id, std::vector<uint8_t>(3200, 1), clip, at).has_value());
  }
  bool clip_exists(const std::string& id) const { return fs::exists(core::paths::app_data_dir() / "pending" / (id + ".wav")); }

  // A cancelled take kept at `retained`.
  void cancelled_take(const std::string& id, int64_t retained) {
    auto meta = mirror::testing::make_meta(id, mirror::Disposition::Cancelled, 1600);
    // Overrides the time from make_meta; this is the moment the tests place before or after the
    // switch-off.
    meta.retained_at = retained;
    mirror::testing::put_pair(cancelled(), meta, mirror::testing::signal(1, 0, 1600));
  }
  bool take_exists(const std::string& id) const { return fs::exists(cancelled() / (id + ".f32")); }

  Outcome run() { return sweep(host_, stores_, clock_); }

  ScriptedHost host_;
  mirror::TakeMirrorStores stores_;
};

TEST_F(RecoverySweepTest, WithRecentAudioOnAndNothingExpiredNothingIsClaimedOrDropped) {
  failed_clip("S1", kT + 10);
  cancelled_take("C1", kT + 10);
  auto out = run();
  EXPECT_EQ(out.dropped, 0u);
  // No claims at all means the sweep doesn't even ask for the recorder when it has nothing to
  // remove.
  EXPECT_TRUE(host_.claims.empty());
  EXPECT_TRUE(clip_exists("S1"));
  EXPECT_TRUE(take_exists("C1"));
  EXPECT_EQ(host_.cleared, 0);
}

// How long after the cancel the sweep runs, whether the toast still shows then, and whether the
// take should be gone.
struct HoldCase {
  std::chrono::seconds after_cancel;
  bool toast;
  bool dropped;
};
class UndoHoldSweepTest : public RecoverySweepTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(UndoHoldSweepTest, ATakeHeldForUndoStaysUntilTheHoldIsOverAndNoToastShows) {
  switch_off();
  // The take has to be kept after the switch-off; otherwise it would survive for that reason and
  // the hold would go untested.
  clock_.advance(5s);
  cancelled_take("C1", kT + 5);
  mirror::recovery_audio::hold_for_undo("C1", clock_);
  clock_.advance(GetParam().after_cancel);
  host_.toast = GetParam().toast;
  auto out = run();
  EXPECT_EQ(take_exists("C1"), !GetParam().dropped);
  EXPECT_EQ(out.dropped, GetParam().dropped ? 1u : 0u);
  EXPECT_EQ(host_.cleared, GetParam().dropped ? 1 : 0);
}
// The hold lasts 60 s. At 59 s it protects the take by itself, at 61 s a toast that still shows
// does, and at 61 s without a toast nothing does.
INSTANTIATE_TEST_SUITE_P(Holds, UndoHoldSweepTest,
                         ::testing::Values(HoldCase{59s, false, false}, HoldCase{61s, true, false},
                                           HoldCase{61s, false, true}));

TEST_F(RecoverySweepTest, OnlyRecordingsThatEndedAfterTheSwitchOffGo) {
  // The switch-off falls at kT, so the recordings at kT - 100 came before it and those at kT + 5
  // after it.
  failed_clip("Before", kT - 100);
  cancelled_take("OldTake", kT - 100);
  switch_off();
  clock_.advance(10s);
  failed_clip("After", kT + 5);
  cancelled_take("NewTake", kT + 5);
  auto out = run();
  EXPECT_TRUE(clip_exists("Before"));
  EXPECT_TRUE(take_exists("OldTake"));
  EXPECT_FALSE(clip_exists("After"));
  EXPECT_FALSE(take_exists("NewTake"));
  EXPECT_EQ(out.dropped, 2u);
  // One event covers the whole sweep, although it dropped two recordings.
  EXPECT_EQ(host_.cleared, 1);
}

TEST_F(RecoverySweepTest, TheLastSessionStillCarryingItsGuardRecordIsProtected) {
  switch_off();
  failed_clip("Guarded", kT + 5);
  // This clip also landed after the switch-off but isn't the last session, so its removal shows
  // that the sweep did reach the failed clips.
  failed_clip("Other", kT + 6);
  core::state::LastSession last;
  last.session_id = "Guarded";
  last.outcome = core::state::SessionOutcome::failed(core::state::SessionOutcome::Kind::Failed1, 1, "failed", 0);
  host_.last = last;
  clock_.advance(10s);
  (void)run();
  EXPECT_TRUE(clip_exists("Guarded"));
  EXPECT_FALSE(clip_exists("Other"));
}

TEST_F(RecoverySweepTest, AGroupWithAnInFlightMemberIsNeverDropped) {
  switch_off();
  // By its own code and time this clip could go; the in-flight clip that shares the prefix L keeps
  // the whole group.
  failed_clip("L-s01", kT + 5);
  failed_clip("L-s02", kT + 6, std::string(history::pending::kInFlight));
  clock_.advance(10s);
  auto out = run();
  EXPECT_TRUE(clip_exists("L-s01"));
  EXPECT_TRUE(clip_exists("L-s02"));
  EXPECT_EQ(out.dropped, 0u);
  EXPECT_EQ(host_.cleared, 0);
}

TEST_F(RecoverySweepTest, ARefusedClaimDuringRetentionRemovesNothingMoreAndDropsNothing) {
  // 40 and 39 days old, so both clips are due for retention whatever the switch-off says.
  failed_clip("Old1", kT - 40 * 86'400);
  failed_clip("Old2", kT - 39 * 86'400);
  switch_off();
  failed_clip("After", kT + 5);
  cancelled_take("NewTake", kT + 5);
  clock_.advance(10s);
  host_.refuse_from = 2;  // the first retention removal runs, then a take starts
  auto out = run();
  EXPECT_TRUE(out.deferred);
  // The bools add up to the number of clips left. Exactly one has to remain, but which one is
  // removed first is left open.
  EXPECT_EQ(clip_exists("Old1") + clip_exists("Old2"), 1);
  EXPECT_TRUE(clip_exists("After"));
  EXPECT_TRUE(take_exists("NewTake"));
  // One granted claim and one refused: after the refusal the sweep asks no further, so the later
  // stages never start.
  EXPECT_EQ(host_.claims.size(), 2u);
  EXPECT_EQ(host_.cleared, 0);
}

TEST_F(RecoverySweepTest, ARefusedClaimAmongTheCancelledTakesLeavesTheFailedClipsForTheNextSweep) {
  switch_off();
  cancelled_take("NewTake", kT + 5);
  failed_clip("After", kT + 5);
  clock_.advance(10s);
  host_.refuse_from = 1;
  auto out = run();
  EXPECT_TRUE(out.deferred);
  EXPECT_TRUE(take_exists("NewTake"));
  EXPECT_TRUE(clip_exists("After"));
  // A single claim shows that the cancelled takes come first and that a refusal there ends the
  // sweep before any failed clip is tried.
  EXPECT_EQ(host_.claims.size(), 1u);
}

TEST_F(RecoverySweepTest, ATakeWhoseRecoveryWasAskedForIsLeftAloneAndGoesOnceItEnds) {
  switch_off();
  cancelled_take("NewTake", kT + 5);
  clock_.advance(10s);
  {
    // The mark has to be held in a named variable: the request lasts as long as the mark, so it
    // ends at the closing brace and the second sweep is free to drop the take.
    auto asked = host_.requests->mark("NewTake");
    (void)run();
    EXPECT_TRUE(take_exists("NewTake"));
  }
  (void)run();
  EXPECT_FALSE(take_exists("NewTake"));
}

TEST_F(RecoverySweepTest, ARecoveryAskedForWhileTheSweepRunsKeepsTheAudio) {
  switch_off();
  cancelled_take("NewTake", kT + 5);
  clock_.advance(10s);
  // The sweep has begun (listed the take, passed its hold) when the request comes in on another thread.
  std::optional<dictation::recovery::Requests::Mark> asked;
  host_.at_drop = [&] {
    // Joining inside the hook makes sure the mark exists before the host checks for requests. The
    // mark is kept in the outer optional, so the request is still open when the sweep returns.
    std::thread([&] { asked.emplace(host_.requests->mark("NewTake")); }).join();
  };
  auto out = run();
  EXPECT_TRUE(take_exists("NewTake"));
  EXPECT_EQ(out.dropped, 0u);
  EXPECT_EQ(host_.cleared, 0);
}

TEST_F(RecoverySweepTest, SwitchingOffTwiceKeepsTheFirstMomentForTheSweep) {
  switch_off();
  clock_.advance(100s);
  switch_off();
  // The clip lies between the switch-offs at kT and kT + 100. If the second moment replaced the
  // first, the clip would count as older and be kept.
  failed_clip("Between", kT + 50);
  clock_.advance(10s);
  (void)run();
  EXPECT_FALSE(clip_exists("Between"));  // it landed after the first switch-off
}

// Measures the store independently of usage_bytes by adding up the audio and metadata files on
// disk; files with other extensions are left out.
uint64_t sizes_of_files(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  // The recursive iterator throws on a missing folder, so a store that was never created is
  // answered with zero here.
  if (!fs::exists(root, ec)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".wav" || ext == ".json" || ext == ".f32")) total += e.file_size();
  }
  return total;
}

TEST_F(RecoverySweepTest, UsageIsZeroOnAFreshInstallAndTheFileSizesOtherwise) {
  EXPECT_EQ(usage_bytes(stores_, clock_), 0u);
  failed_clip("S1", kT - 5);
  failed_clip("S2", kT - 6, std::string(history::pending::kInFlight));
  cancelled_take("C1", kT - 5);
  const auto data = core::paths::app_data_dir();
  // A clip in flight isn't part of the reported usage, so both of its files are taken off the
  // expected total.
  const uint64_t in_flight = fs::file_size(data / "pending" / "S2.wav") + fs::file_size(data / "pending" / "S2.json");
  const uint64_t expected = sizes_of_files(data / "pending") - in_flight + sizes_of_files(cancelled());
  EXPECT_EQ(usage_bytes(stores_, clock_), expected);
}

TEST_F(RecoverySweepTest, ClearingTheAudioPileCountsGroupsAndCancelledTakes) {
  failed_clip("S1", kT - 5);
  failed_clip("L-s01", kT - 5);
  failed_clip("L-s02", kT - 4);
  cancelled_take("C1", kT - 5);
  const fs::path trash_audio = data_dir() / "history_deleted" / "audio";
  const fs::path leftovers = data_dir() / "history_deleted" / "leftovers";
  fs::create_directories(trash_audio);
  fs::create_directories(leftovers / "pending");
  std::ofstream(trash_audio / "a.wav") << "x";
  auto cleared = clear_audio_pile(stores_, trash_audio, leftovers, clock_);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // S1 is one, the two L clips form one group, and C1 is one, which makes three. The file in the
  // audio trash is removed but not counted.
  EXPECT_EQ(*cleared, 3u);
  EXPECT_FALSE(clip_exists("S1"));
  EXPECT_FALSE(take_exists("C1"));
  // The folders themselves have to survive, as is_empty throws on a path that doesn't exist.
  EXPECT_TRUE(fs::is_empty(trash_audio));
  EXPECT_TRUE(fs::is_empty(leftovers));
  EXPECT_EQ(usage_bytes(stores_, clock_), 0u);
}

// The listing of cancelled takes leaves out several kinds of pairs; clearing
// the kept audio removes them all, each counted once it is really gone.
TEST_F(RecoverySweepTest, ClearingTheAudioPileRemovesEveryPairTheCancelledFolderHolds) {
  failed_clip("S1", kT - 5);
  cancelled_take("Listed", kT - 5);
  auto failed = mirror::testing::make_meta("Failed", mirror::Disposition::Failed, 1600);
  failed.retained_at = kT - 5;
  mirror::testing::put_pair(cancelled(), failed, mirror::testing::signal(1, 0, 1600));
  cancelled_take("Tombstoned", kT - 5);
  // The pair is complete; only the marker file beside it keeps the take out of the listing.
  std::ofstream(cancelled() / "Tombstoned.discarded") << "";
  auto unretained = mirror::testing::make_meta("Unretained", mirror::Disposition::Cancelled, 1600);
  unretained.retained_at.reset();
  mirror::testing::put_pair(cancelled(), unretained, mirror::testing::signal(1, 0, 1600));
  mirror::testing::put_data(cancelled(), "DataOnly", mirror::testing::signal(1, 0, 1600));
  std::ofstream(cancelled() / "Unreadable.json") << "{not json";
  mirror::testing::put_data(cancelled(), "Unreadable", mirror::testing::signal(1, 0, 1600));
  cancelled_take("Held", kT - 5);
  // Claims the take as a writer still at work would, so clearing can't remove its files while
  // `held` is active.
  auto held = mirror::claim_mover(mirror::StoreLayout::in_dirs("Held", in_flight(), cancelled()),
                                  mirror::MoverState::Writing);
  // Checks the setup: if the listing showed more than "Listed", the test would no longer prove
  // that clearing reaches beyond it.
  ASSERT_EQ(mirror::list_cancelled().size(), 1u) << "the listing shows only the plain take";

  auto cleared = clear_audio_pile(stores_, data_dir() / "trash-audio", data_dir() / "trash-leftovers", clock_);
  ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
  // The failed clip and six takes; the held one goes when its writer lets go.
  EXPECT_EQ(*cleared, 7u);
  for (const char* id : {"Listed", "Failed", "Tombstoned", "Unretained", "DataOnly", "Unreadable"}) {
    EXPECT_FALSE(fs::exists(cancelled() / (std::string(id) + ".f32"))) << id;
    EXPECT_FALSE(fs::exists(cancelled() / (std::string(id) + ".json"))) << id;
  }
  EXPECT_FALSE(clip_exists("S1"));
  EXPECT_TRUE(take_exists("Held"));
  // Letting go of the claim completes the removal that clearing had to put off, so no second clear
  // is needed.
  held.release();
  EXPECT_FALSE(take_exists("Held"));
  EXPECT_FALSE(fs::exists(cancelled() / "Held.json"));
}

// A take that cannot be cleared is named in the log and answered once the
// rest is gone; a cancelled folder that cannot be listed answers its own error
// after the failed clips went.
TEST_F(RecoverySweepTest, ClearingTheAudioPileAnswersTheFirstCancelledErrorAfterTryingEveryPart) {
  failed_clip("S1", kT - 5);
  cancelled_take("A1", kT - 5);
  // This id can't be cleared. By name it sorts between A1 and Z1, and both of those still have to
  // go.
  mirror::testing::put_data(cancelled(), "bad id", mirror::testing::signal(1, 0, 1600));
  cancelled_take("Z1", kT - 5);
  auto cleared = clear_audio_pile(stores_, data_dir() / "trash-audio", data_dir() / "trash-leftovers", clock_);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_NE(cleared.error().message.find("bad id"), std::string::npos) << cleared.error().message;
  EXPECT_TRUE(logged("mirror: session=bad id clear of the cancelled store failed: "));
  EXPECT_FALSE(take_exists("A1"));
  EXPECT_FALSE(take_exists("Z1"));
  EXPECT_FALSE(clip_exists("S1"));

  failed_clip("S2", kT - 4);
  fs::remove_all(cancelled());
  // A regular file in the folder's place makes listing fail with ENOTDIR, whoever runs the test.
  std::ofstream(cancelled()) << "not a folder";
  cleared = clear_audio_pile(stores_, data_dir() / "trash-audio", data_dir() / "trash-leftovers", clock_);
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error().code, ENOTDIR) << cleared.error().message;
  // The failed clips are cleared even though the cancelled folder couldn't be listed.
  EXPECT_FALSE(clip_exists("S2"));
  // Takes the file away again so that it doesn't block the folder's path during teardown.
  fs::remove(cancelled());
}

TEST_F(RecoverySweepTest, TheUndoToastClosingEndsTheHoldsAndSweepsOnlyWithRecentAudioOff) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "recent audio on" : "recent audio off");
    ASSERT_TRUE(mirror::recovery_audio::set_keep_recovery_audio(keep, clock_).has_value());
    // The hold goes by id alone; no take named C1 has to exist on disk.
    mirror::recovery_audio::hold_for_undo("C1", clock_);
    int sweeps = 0;
    hosts::AppHudWindowHost host(nullptr, nullptr, nullptr, [&] { ++sweeps; });
    host.undo_toast_closed();
    // Within the 60 s hold and with the toast still reported: only a released hold reads as gone.
    EXPECT_FALSE(mirror::recovery_audio::held_for_undo("C1", true, clock_));
    // The holds end under either setting, but the sweep callback runs only when recent audio is
    // off.
    EXPECT_EQ(sweeps, keep ? 0 : 1);
  }
}

}  // namespace
}  // namespace brindor::app::startup::recovery_sweep
