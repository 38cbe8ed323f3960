/*
 * Checks what happens on disk to takes left behind by an earlier run, and when retained takes
 * expire. Two tables drive most of it: a case lays out data, meta and tombstone files, one call
 * runs against the fixture's clock, and the test then looks at which files remain, what the meta
 * says and what was logged. The first table covers adoption at launch, which sorts in-flight
 * leftovers into the cancelled or rescue store; the second covers the sweep, which deletes by age
 * or tombstone. Separate tests cover claims held by readers and movers, the retention setting and
 * the leftovers event.
 */
#include "mirror/adoption.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mirror/movers.h"
#include "mirror/readers.h"
#include "mirror_fixture.h"
#include "platform/posix/queue_main_loop.h"
#include "shell/app.h"
#include "shell/headless_front_end.h"
#include "util/atomic_write.h"

namespace brindor::mirror {
namespace {

using namespace std::chrono_literals;
using testing::make_meta;
using testing::MirrorTest;
using testing::put_data;
using testing::put_meta;
using testing::put_pair;
using testing::read_floats;
using testing::signal;

const std::string kId = "20260301-140509.123Z";
constexpr int64_t kNow = 1'750'000'000;
constexpr int64_t kDay = 86'400;
// A million seconds, about eleven and a half days, before kNow, so a stamp that was kept cannot be
// mistaken for one made at launch.
constexpr int64_t kEarlier = 1'749'000'000;

// Files get their modification time from the machine's clock, not from the test's, so a case that
// depends on a file's age has to set it here. The value is converted because last_write_time takes
// file-clock time.
void set_mtime(const fs::path& p, int64_t unix_seconds) {
  const auto t = std::chrono::file_clock::from_sys(util::SystemTime(std::chrono::seconds(unix_seconds)));
  fs::last_write_time(p, t);
}

// Writes the start of retention as decimal Unix seconds. The folder is created first because a
// case may call this before it has put any pair there.
void put_floor(const fs::path& folder, int64_t t) {
  fs::create_directories(folder);
  ASSERT_TRUE(util::atomic_write(folder / ".retention-start", fmt::format("{}", t)).has_value());
}

// Where the take must be after adoption. With an empty store or "in-flight" the remaining fields
// are not compared.
struct Where {
  std::string store;  // "in-flight", "cancelled", "rescue", or "" for gone
  Disposition disposition = Disposition::Cancelled;
  uint64_t frames = 0;
  std::optional<int64_t> retained_at;
};

struct AdoptCase {
  std::string name;
  std::function<void(const MirrorTest&)> lay_out;
  Where after;
  // True when the id must be in the list adoption returns. In the table that holds just for takes
  // that end up as Crashed; finishing an interrupted move is not reported.
  bool adopted = false;
  std::string logged;
  bool tombstone_after = false;
};

class AdoptionTest : public MirrorTest, public ::testing::WithParamInterface<AdoptCase> {
 public:
  // Any name other than the first two yields the rescue store, so the empty "gone" name must not
  // be passed in.
  fs::path store(const std::string& name) const {
    if (name == "in-flight") return in_flight();
    if (name == "cancelled") return cancelled();
    return rescue();
  }
};

TEST_P(AdoptionTest, TheLaunchPutsEveryLeftoverTakeWhereItBelongs) {
  const AdoptCase& c = GetParam();
  c.lay_out(*this);
  const auto adopted = adopt_crash_leftovers(clock_);
  EXPECT_EQ(adopted, c.adopted ? std::vector<std::string>{kId} : std::vector<std::string>{});

  // All three stores are checked, so a copy left behind in the old place fails the case just as a
  // missing file does. For a take that is gone, no name matches and nothing may exist anywhere.
  for (const std::string name : {"in-flight", "cancelled", "rescue"}) {
    const bool here = name == c.after.store;
    EXPECT_EQ(fs::exists(data_path(store(name), kId)), here) << name;
    if (name == "in-flight" && here) continue;  // an orphan kept in place has no meta
    EXPECT_EQ(fs::exists(meta_path(store(name), kId)), here) << name;
  }
  if (!c.after.store.empty() && c.after.store != "in-flight") {
    auto meta = read_meta(meta_path(store(c.after.store), kId));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->disposition, c.after.disposition);
    EXPECT_EQ(meta->frames, c.after.frames);
    EXPECT_EQ(meta->retained_at, c.after.retained_at);
    // The expected signal is generated at the length found on disk, so this compares content; the
    // length is covered by the frame count above.
    const auto data = read_floats(data_path(store(c.after.store), kId));
    EXPECT_EQ(data, signal(1, 0, data.size()));
  }
  EXPECT_EQ(fs::exists(tombstone_path(cancelled(), kId)), c.tombstone_after);
  if (!c.logged.empty()) {
    EXPECT_TRUE(logged(c.logged)) << c.logged;
  }
}

// Recording and Stopped takes have not been retained yet, so they carry no stamp. The other
// dispositions keep the one from make_meta, which the cases expect back as 1'749'995'000, 5'000
// seconds before kNow.
MirrorMeta meta(Disposition d, uint64_t frames, uint16_t channels = 1) {
  MirrorMeta m = make_meta(kId, d, frames, channels);
  if (d == Disposition::Recording || d == Disposition::Stopped) m.retained_at.reset();
  return m;
}

// An empty file is enough: the cases depend on the tombstone's presence, not on any content.
void tombstone(const MirrorTest& t) { testing::write_floats(tombstone_path(t.cancelled(), kId), {}); }

// The frame count comes from the data, not from the meta. In the first case the meta says 100 but
// 320 mono samples are on disk, so 320 frames are expected, logged as 20 ms. In the stereo case
// 641 samples make 641 / 2 = 320 whole frames, and the odd sample does not count.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, AdoptionTest,
    ::testing::Values(
        AdoptCase{"CrashWhileRecording",
                  [](auto& t) { put_pair(t.in_flight(), meta(Disposition::Recording, 100), signal(1, 0, 320)); },
                  {"cancelled", Disposition::Crashed, 320, kNow}, true,
                  "mirror: session=20260301-140509.123Z found in in-flight/ at launch (20 ms, complete=false); kept "
                  "in cancelled/"},
        AdoptCase{"StereoFramesComeFromTheDataLength",
                  [](auto& t) { put_pair(t.in_flight(), meta(Disposition::Recording, 0, 2), signal(1, 0, 641)); },
                  {"cancelled", Disposition::Crashed, 320, kNow}, true, ""},
        AdoptCase{"StoppedTakeLeftInFlight",
                  [](auto& t) { put_pair(t.in_flight(), meta(Disposition::Stopped, 64), signal(1, 0, 64)); },
                  {"cancelled", Disposition::Crashed, 64, kNow}, true, ""},
        AdoptCase{"InterruptedLanding",
                  [](auto& t) { put_pair(t.in_flight(), meta(Disposition::Cancelled, 64), signal(1, 0, 64)); },
                  {"cancelled", Disposition::Cancelled, 64, 1'749'995'000}, false,
                  "interrupted move completed at launch (Cancelled, 4 ms, into "},
        AdoptCase{"CancelledWithoutStampCountsAsInFlight",
                  [](auto& t) {
                    MirrorMeta m = meta(Disposition::Cancelled, 64);
                    // Without a stamp the cancellation is not taken as finished: the take becomes
                    // Crashed, is stamped with the launch time and is reported, unlike the stamped
                    // case above.
                    m.retained_at.reset();
                    put_pair(t.in_flight(), m, signal(1, 0, 64));
                  },
                  {"cancelled", Disposition::Crashed, 64, kNow}, true, ""},
        AdoptCase{"MoveInterruptedAfterPublishingTheRescueMeta",
                  [](auto& t) {
                    put_pair(t.in_flight(), meta(Disposition::Stopped, 10), signal(1, 0, 96));
                    // The rescue meta is already published while the data is still in flight.
                    // Adoption finishes that move, so Failed wins over Stopped and the published
                    // stamp stays, but the count is corrected from 10 to the 96 frames in the
                    // data.
                    put_meta(t.rescue(), meta(Disposition::Failed, 10));
                  },
                  {"rescue", Disposition::Failed, 96, 1'749'995'000}, false, ""},
        AdoptCase{"MoveInterruptedAfterTheRename",
                  [](auto& t) {
                    // Here the data has already moved and just the old meta is left in flight.
                    // That meta must go without changing the landed pair, whose 96 frames and
                    // Cancelled disposition stand.
                    put_meta(t.in_flight(), meta(Disposition::Recording, 10));
                    put_pair(t.cancelled(), meta(Disposition::Cancelled, 96), signal(1, 0, 96));
                  },
                  {"cancelled", Disposition::Cancelled, 96, 1'749'995'000}, false, ""},
        AdoptCase{"FailedTakeMarkedInFlightKeepsItsStamp",
                  [](auto& t) {
                    MirrorMeta m = meta(Disposition::Failed, 64);
                    // Differs from both kNow and the make_meta stamp, so the case proves that the
                    // move to the rescue store carries over the take's own time.
                    m.retained_at = kEarlier;
                    put_pair(t.in_flight(), m, signal(1, 0, 64));
                  },
                  {"rescue", Disposition::Failed, 64, kEarlier}, false, ""},
        AdoptCase{"FailedTakeWithoutStampIsStampedNow",
                  [](auto& t) {
                    MirrorMeta m = meta(Disposition::Failed, 64);
                    // With no stamp to keep, the launch time is used. The take still goes to the
                    // rescue store as Failed and is not reported as adopted.
                    m.retained_at.reset();
                    put_pair(t.in_flight(), m, signal(1, 0, 64));
                  },
                  {"rescue", Disposition::Failed, 64, kNow}, false, ""},
        AdoptCase{"DeletedTakeIsRemovedEverywhere",
                  [](auto& t) {
                    put_pair(t.in_flight(), meta(Disposition::Recording, 64), signal(1, 0, 64));
                    put_meta(t.cancelled(), meta(Disposition::Cancelled, 64));
                    // The tombstone overrides both metas: the data, the in-flight meta, the
                    // cancelled meta and finally the tombstone itself must be gone.
                    tombstone(t);
                  },
                  {""}, false, "found in in-flight/ at launch but deleted; removed"},
        AdoptCase{"MetaWithoutDataAnywhereIsRemoved",
                  [](auto& t) { put_meta(t.in_flight(), meta(Disposition::Recording, 64)); }, {""}, false,
                  "has a meta in in-flight/ but no data anywhere; meta removed"},
        AdoptCase{"EmptyOrphanDataIsRemoved", [](auto& t) { put_data(t.in_flight(), kId, {}); }, {""}, false, ""},
        AdoptCase{"NonEmptyOrphanDataStays", [](auto& t) { put_data(t.in_flight(), kId, signal(1, 0, 8)); },
                  {"in-flight"}, false, "(32 bytes) has no meta anywhere; kept in place, nothing can replay it"},
        AdoptCase{"OrphanDataOfADeletedTakeGoes",
                  [](auto& t) {
                    put_data(t.in_flight(), kId, signal(1, 0, 8));
                    // Without the tombstone these 8 samples, 32 bytes, would be kept in place as
                    // in the case above; with it they are removed.
                    tombstone(t);
                  },
                  {""}, false, ""},
        AdoptCase{"DataWithAnUnreadableMetaFollowsItsPublishedMeta",
                  [](auto& t) {
                    put_data(t.in_flight(), kId, signal(1, 0, 80));
                    // Raw float bytes stand where the meta should be, so it cannot be parsed. The
                    // meta already published in the cancelled store then decides where the data
                    // goes, and its count of 8 is replaced by the 80 frames found.
                    testing::write_floats(meta_path(t.in_flight(), kId), {1.5f});
                    put_meta(t.cancelled(), meta(Disposition::Cancelled, 8));
                  },
                  {"cancelled", Disposition::Cancelled, 80, 1'749'995'000}, false,
                  "interrupted data move completed at launch"},
        AdoptCase{"FailedTakeInTheCancelledStoreMovesToTheRescueStore",
                  [](auto& t) { put_pair(t.cancelled(), meta(Disposition::Failed, 1), signal(1, 0, 48)); },
                  {"rescue", Disposition::Failed, 48, 1'749'995'000}, false,
                  "failed take moved from cancelled/ to the rescue store"},
        AdoptCase{"DeletedFailedTakeInTheCancelledStoreGoes",
                  [](auto& t) {
                    put_pair(t.cancelled(), meta(Disposition::Failed, 48), signal(1, 0, 48));
                    // A tombstone comes before the move to the rescue store: the failed take is
                    // deleted, not moved.
                    tombstone(t);
                  },
                  {""}, false, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(MirrorTest, AdoptionLeavesATakeThatAMoverHoldsAlone) {
  put_pair(in_flight(), make_meta(kId, Disposition::Recording, 8), signal(1, 0, 8));
  // The guard has to stay alive across the adoption call. While it is held the take counts as
  // being written, so neither file is touched and nothing is reported.
  MoverGuard writer = claim_mover(StoreLayout::for_recording(kId), MoverState::Writing);
  EXPECT_TRUE(adopt_crash_leftovers(clock_).empty());
  EXPECT_TRUE(fs::exists(data_path(in_flight(), kId)));
  EXPECT_TRUE(fs::exists(meta_path(in_flight(), kId)));
}

struct SweepCase {
  std::string name;
  std::function<void(const MirrorTest&)> lay_out;
  bool forever = false;
  int64_t later = 0;  // seconds the clock moves before the sweep
  // Counts deleted takes. The cases expect 0 when the sweep removes just a lone tombstone or an
  // orphan data file.
  uint64_t count = 0;
  std::vector<std::string> present;  // relative to the data folder
  std::vector<std::string> absent;
  std::string logged;
};

class SweepTest : public MirrorTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepTest, TheSweepExpiresDeletesAndLeavesAloneAsItShould) {
  const SweepCase& c = GetParam();
  c.lay_out(*this);
  // Moved after the layout, so stamps and floors written relative to kNow age by this amount.
  clock_.advance(std::chrono::seconds(c.later));
  EXPECT_EQ(sweep_cancelled_in(stores(), c.forever, clock_), c.count);
  for (const auto& p : c.present) EXPECT_TRUE(fs::exists(data_dir() / p)) << p;
  for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(data_dir() / p)) << p;
  if (!c.logged.empty()) {
    EXPECT_TRUE(logged(c.logged)) << c.logged;
  }
}

// A four-frame meta with a chosen stamp, which places a pair at an exact age against kNow.
MirrorMeta retained(std::string id, int64_t at, Disposition d = Disposition::Cancelled) {
  MirrorMeta m = make_meta(std::move(id), d, 4);
  m.retained_at = at;
  return m;
}

// Built from kId, which must stay defined above in this file: globals of one file are initialized
// in the order of their definitions.
const std::string kData = "cancelled/" + kId + ".f32";
const std::string kMeta = "cancelled/" + kId + ".json";
const std::string kTomb = "cancelled/" + kId + ".discarded";

// The limit is inclusive. Thirty days are 2'592'000 seconds, so a pair stamped 1'747'408'000 is
// deleted at kNow, while one stamped a second later stays.
INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepTest,
    ::testing::Values(
        SweepCase{"ExpiredThirtyDaysAfterItsStamp",
                  [](auto& t) { put_pair(t.cancelled(), retained(kId, kNow - 30 * kDay), signal(1, 0, 4)); }, false, 0,
                  1, {}, {kData, kMeta}, ""},
        SweepCase{"OneSecondBeforeItsExpiry",
                  [](auto& t) { put_pair(t.cancelled(), retained(kId, kNow - 30 * kDay + 1), signal(1, 0, 4)); },
                  false, 0, 0, {kData, kMeta}, {}, ""},
        SweepCase{"AFloorTenDaysAgoKeepsASixtyDayOldPair",
                  [](auto& t) {
                    // Age is counted from the later of the stamp and the floor. The pair is 60
                    // days old but the floor just 10, so it stays.
                    put_floor(t.cancelled(), kNow - 10 * kDay);
                    put_pair(t.cancelled(), retained(kId, kNow - 60 * kDay), signal(1, 0, 4));
                  },
                  false, 0, 0, {kData, kMeta}, {}, ""},
        SweepCase{"AndTwentyDaysLaterItGoes",
                  [](auto& t) {
                    // Same layout, with the clock 20 days further on: the floor is now exactly 30
                    // days old and the pair goes.
                    put_floor(t.cancelled(), kNow - 10 * kDay);
                    put_pair(t.cancelled(), retained(kId, kNow - 60 * kDay), signal(1, 0, 4));
                  },
                  false, 20 * kDay, 1, {}, {kData, kMeta}, ""},
        SweepCase{"ForeverKeepsAnOldPair",
                  [](auto& t) { put_pair(t.cancelled(), retained(kId, kNow - 90 * kDay), signal(1, 0, 4)); }, true, 0,
                  0, {kData, kMeta}, {}, ""},
        SweepCase{"ForeverStillRemovesAnOldLoneTombstone",
                  [](auto& t) {
                    testing::write_floats(tombstone_path(t.cancelled(), kId), {});
                    // A lone tombstone has no stamp, so the file's own time decides. It expires
                    // after 30 days even when takes are kept forever.
                    set_mtime(tombstone_path(t.cancelled(), kId), kNow - 30 * kDay);
                  },
                  true, 0, 0, {}, {kTomb}, ""},
        SweepCase{"AFreshLoneTombstoneStays",
                  [](auto& t) { testing::write_floats(tombstone_path(t.cancelled(), kId), {}); }, false, 0, 0,
                  {kTomb}, {}, ""},
        SweepCase{"ATombstonedPairIsDeleted",
                  [](auto& t) {
                    // Stamped at kNow, so age cannot be the reason for the deletion; the tombstone
                    // alone is.
                    put_pair(t.cancelled(), retained(kId, kNow), signal(1, 0, 4));
                    testing::write_floats(tombstone_path(t.cancelled(), kId), {});
                  },
                  false, 0, 1, {}, {kData, kMeta, kTomb}, ""},
        SweepCase{"ATombstoneWhoseTakeIsInTheRescueStore",
                  [](auto& t) {
                    // The tombstone sits in the cancelled store while its take is in the rescue
                    // store. The sweep must follow the id there and remove all three files,
                    // counting one take.
                    put_pair(t.rescue(), retained(kId, kNow, Disposition::Failed), signal(1, 0, 4));
                    testing::write_floats(tombstone_path(t.cancelled(), kId), {});
                  },
                  false, 0, 1, {}, {"pending/recordings/" + kId + ".json", "pending/recordings/" + kId + ".f32", kTomb},
                  "mirror: session=20260301-140509.123Z deleted pair found by the sweep; removed"},
        SweepCase{"AnUnstampedPairIsStampedNow",
                  [](auto& t) {
                    MirrorMeta m = retained(kId, 0);
                    // An unset stamp must not be read as time zero, which would make the pair look
                    // long expired.
                    m.retained_at.reset();
                    put_pair(t.cancelled(), m, signal(1, 0, 4));
                  },
                  false, 0, 0, {kData, kMeta}, {}, ""},
        SweepCase{"AFailedPairIsLeftForTheAdoption",
                  [](auto& t) {
                    // Well past 30 days, yet the sweep does not expire Failed takes; adoption
                    // moves them to the rescue store.
                    put_pair(t.cancelled(), retained(kId, kNow - 90 * kDay, Disposition::Failed), signal(1, 0, 4));
                  },
                  false, 0, 0, {kData, kMeta}, {}, ""},
        SweepCase{"AnOrphanDataFilePastRetention",
                  [](auto& t) {
                    put_data(t.cancelled(), kId, signal(1, 0, 4));
                    // Data without a meta has no stamp, so the file time stands in for it, here
                    // one day past the limit.
                    set_mtime(data_path(t.cancelled(), kId), kNow - 31 * kDay);
                  },
                  false, 0, 0, {}, {kData}, "has no meta anywhere and is past retention; removed"},
        SweepCase{"AnOrphanDataFileUnderForever",
                  [](auto& t) {
                    put_data(t.cancelled(), kId, signal(1, 0, 4));
                    // The same 31-day-old orphan stays when takes are kept forever, unlike the old
                    // lone tombstone above.
                    set_mtime(data_path(t.cancelled(), kId), kNow - 31 * kDay);
                  },
                  true, 0, 0, {kData}, {}, ""},
        SweepCase{"DataWhoseMetaIsInFlightIsNoOrphan",
                  [](auto& t) {
                    put_data(t.cancelled(), kId, signal(1, 0, 4));
                    set_mtime(data_path(t.cancelled(), kId), kNow - 31 * kDay);
                    // A meta in another store is enough to make the data no orphan, so its old
                    // file time does not matter.
                    put_meta(t.in_flight(), retained(kId, kNow));
                  },
                  false, 0, 0, {kData}, {}, ""}),
    [](const auto& info) { return info.param.name; });

// The table shows just that an unstamped pair survives; this reads the meta back to prove the
// stamp was written to disk.
TEST_F(MirrorTest, TheSweepStampsAnUnstampedPairSoItsThirtyDaysStartNow) {
  MirrorMeta m = make_meta(kId, Disposition::Cancelled, 4);
  m.retained_at.reset();
  put_pair(cancelled(), m, signal(1, 0, 4));
  sweep_cancelled_in(stores(), false, clock_);
  EXPECT_EQ(read_meta(meta_path(cancelled(), kId))->retained_at, kNow);
}

TEST_F(MirrorTest, TheSweepLeavesAPairThatAReaderOrAMoverHolds) {
  put_pair(cancelled(), retained(kId, kNow - 90 * kDay), signal(1, 0, 4));
  // Both pairs are 90 days old, so the claims alone keep them from being deleted.
  put_pair(cancelled(), retained("moving", kNow - 90 * kDay), signal(1, 0, 4));
  ReaderGuard reader = claim_reader(kId);
  MoverGuard mover = claim_mover(StoreLayout::for_recording("moving"), MoverState::Moving);
  EXPECT_EQ(sweep_cancelled_in(stores(), false, clock_), 0u);
  EXPECT_TRUE(fs::exists(data_path(cancelled(), kId)));
  EXPECT_TRUE(fs::exists(data_path(cancelled(), "moving")));
  EXPECT_TRUE(logged("mirror: session=20260301-140509.123Z is being recovered; the sweep leaves it for now"));
  reader.release();
  mover.release();
  // With both claims released, the same call at the same time deletes the two pairs, so the
  // earlier skip was a delay and not a decision to keep them.
  EXPECT_EQ(sweep_cancelled_in(stores(), false, clock_), 2u);
  EXPECT_FALSE(fs::exists(data_path(cancelled(), kId)));
}

TEST_F(MirrorTest, TheSweepReadsTheArchiveRetentionFromTheSettings) {
  put_pair(cancelled(), retained(kId, kNow - 90 * kDay), signal(1, 0, 4));
  fs::create_directories(data_dir());
  ASSERT_TRUE(util::atomic_write(data_dir() / "secrets.toml", "[privacy]\narchive_retention_days = 4294967295\n")
                  .has_value());
  // This overload takes no retention argument and reads the settings itself. The pair is 90 days
  // old, so it survives the huge day count and goes at 30; the second call must therefore see the
  // rewritten file.
  EXPECT_EQ(sweep_cancelled(clock_), 0u);
  ASSERT_TRUE(util::atomic_write(data_dir() / "secrets.toml", "[privacy]\narchive_retention_days = 30\n").has_value());
  EXPECT_EQ(sweep_cancelled(clock_), 1u);
}

TEST_F(MirrorTest, LeftoversAreAnnouncedOnlyWhenThereAreAny) {
  // Declared before the app that is built on them, so they are destroyed after it.
  platform::posix::QueueMainLoop loop;
  shell::HeadlessFrontEnd front;
  shell::Builder builder;
  auto app = builder.build(shell::BuildContext{"com.brindor.client.dev", "Brindor", "0.1.0", {}}, loop, front);
  ASSERT_TRUE(app.has_value());
  std::vector<std::string> heard;
  // Registered before either announcement, so an event sent for the empty list would show up as an
  // extra entry.
  app->handle().listen(std::string(kLeftoversEvent), [&](const shell::Event& e) { heard.push_back(e.payload.text()); });
  announce_leftovers(app->handle(), {});
  announce_leftovers(app->handle(), {"20260301-140509.123Z", "20260301-150000.000Z"});
  // One event carries both ids as a JSON array; the empty list sent none.
  EXPECT_EQ(heard, std::vector<std::string>{R"(["20260301-140509.123Z","20260301-150000.000Z"])"});
}

}  // namespace
}  // namespace brindor::mirror
