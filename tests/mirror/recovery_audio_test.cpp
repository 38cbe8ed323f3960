/*
 * Pins how turning recovery audio off and on is remembered on disk and how long a session is held
 * for undo. The off moment lives in a marker file that note_switch, off_since and
 * set_keep_recovery_audio share, so the tests mix calls to them with direct reads and writes of
 * that file. Write failures are forced by putting a non-empty directory where a file belongs. Undo
 * holds are kept outside the fixture, which therefore releases them around each test.
 */
#include "mirror/recovery_audio.h"

#include <gtest/gtest.h>

#include "core/secrets.h"
#include "mirror_fixture.h"
#include "support/temp_home.h"
#include "util/atomic_write.h"

namespace brindor::mirror::recovery_audio {
namespace {

using namespace std::chrono_literals;
using mirror::testing::MirrorTest;
namespace fs = std::filesystem;

// The fixture's clock_ starts at this same second, so a marker written from clock_ before any
// advance also reads 1750000000.
constexpr int64_t kT = 1'750'000'000;

std::string marker_text() { return brindor::testing::read_file(off_since_path()); }

struct MomentCase {
  std::string text;
  std::optional<int64_t> value;
};

class MomentTest : public ::testing::TestWithParam<MomentCase> {};

TEST_P(MomentTest, AMarkerReadsAsOneSignedDecimalNumber) { EXPECT_EQ(parse_moment(GetParam().text), GetParam().value); }

// Space around the number is dropped, the Unicode space U+2003 included, but nothing is skipped
// inside it: "+ 5" and "1 2" are refused. At most one sign is taken. The last two cases sit on
// either side of the int64_t limit: 9223372036854775807 is read, and one more is refused rather
// than wrapped or clamped.
INSTANTIATE_TEST_SUITE_P(Texts, MomentTest,
                         ::testing::Values(MomentCase{"1700000000", 1'700'000'000},
                                           MomentCase{"  1700000000 \n", 1'700'000'000}, MomentCase{"+5", 5},
                                           MomentCase{"-7", -7}, MomentCase{"\t42\u2003", 42},
                                           MomentCase{"12a", std::nullopt}, MomentCase{"", std::nullopt},
                                           MomentCase{"   ", std::nullopt}, MomentCase{"+-5", std::nullopt},
                                           MomentCase{"--5", std::nullopt}, MomentCase{"+ 5", std::nullopt},
                                           MomentCase{"1 2", std::nullopt},
                                           MomentCase{"9223372036854775807", INT64_MAX},
                                           MomentCase{"9223372036854775808", std::nullopt}));

class RecoveryAudioTest : public MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    release_undo_holds();
  }
  void TearDown() override {
    release_undo_holds();
    MirrorTest::TearDown();
  }
};

// Switching off twice must not move the moment: the second call at kT + 100 would leave 1750000100
// if it overwrote the marker.
TEST_F(RecoveryAudioTest, TheMarkerKeepsTheFirstOffMomentAndGoesWhenTheSwitchComesOn) {
  ASSERT_TRUE(note_switch(false, kT).has_value());
  ASSERT_TRUE(note_switch(false, kT + 100).has_value());
  EXPECT_EQ(marker_text(), "1750000000");
  ASSERT_TRUE(note_switch(true, kT + 200).has_value());
  EXPECT_FALSE(fs::exists(off_since_path()));
  EXPECT_TRUE(note_switch(true, kT + 300).has_value());  // nothing to remove is fine
}

TEST_F(RecoveryAudioTest, OffSinceWritesAMissingOrGarbledMarkerWithNow) {
  EXPECT_EQ(off_since(true, kT), std::nullopt);
  EXPECT_FALSE(fs::exists(off_since_path()));
  // With no marker the first question stores kT, and the one at kT + 50 gets kT back from the
  // file, not its own time.
  EXPECT_EQ(off_since(false, kT), kT);
  EXPECT_EQ(off_since(false, kT + 50), kT);
  brindor::testing::write_file(off_since_path(), "12a");
  EXPECT_EQ(off_since(false, kT + 60), kT + 60);
  EXPECT_EQ(marker_text(), "1750000060");
  brindor::testing::write_file(off_since_path(), " 1700000000 \n");
  EXPECT_EQ(off_since(false, kT), 1'700'000'000);
}

TEST_F(RecoveryAudioTest, AMarkerThatCannotBeWrittenIsLoggedAndOffSinceFallsBackToNow) {
  fs::create_directories(off_since_path() / "blocker");
  auto written = read_or_write_at(off_since_path(), kT);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(logged("recovery audio: writing the off marker failed: "));
  // Nothing could be stored, so the answer is the time passed with this call, kT + 5, not the kT
  // of the failed write above.
  EXPECT_EQ(off_since(false, kT + 5), kT + 5);
}

TEST_F(RecoveryAudioTest, RestartingTheFloorsRewritesTheFoldersThatExist) {
  fs::create_directories(data_dir() / "archive");
  fs::create_directories(data_dir() / "cancelled");
  ASSERT_TRUE(restart_retention_floors(kT).has_value());
  EXPECT_EQ(brindor::testing::read_file(data_dir() / "archive" / ".retention-start"), "1750000000");
  EXPECT_EQ(brindor::testing::read_file(data_dir() / "cancelled" / ".retention-start"), "1750000000");
  EXPECT_FALSE(fs::exists(data_dir() / "pending"));
}

TEST_F(RecoveryAudioTest, AFailedFloorIsReportedAndTheOtherFoldersStillRestart) {
  // Only the archive's floor is blocked; its error must come back without cutting short the work
  // on the other two folders.
  fs::create_directories(data_dir() / "archive" / ".retention-start" / "blocker");
  fs::create_directories(data_dir() / "pending");
  fs::create_directories(data_dir() / "cancelled");
  auto restarted = restart_retention_floors(kT);
  ASSERT_FALSE(restarted.has_value());
  EXPECT_TRUE(logged("recovery audio: restarting the retention floor in \""));
  EXPECT_EQ(brindor::testing::read_file(data_dir() / "pending" / ".retention-start"), "1750000000");
  EXPECT_EQ(brindor::testing::read_file(data_dir() / "cancelled" / ".retention-start"), "1750000000");
}

struct HoldCase {
  std::string name;
  int64_t asked_after_s;
  bool toast;
  bool held;
  // Asked at the same clock time as the first question, so it tells whether that question ended
  // the hold for good.
  bool held_when_asked_again_with_toast;
};

class UndoHoldTest : public RecoveryAudioTest, public ::testing::WithParamInterface<HoldCase> {};

// Asking can change the state. At 61 s without the toast the hold is over and is dropped, so a
// second question with the toast still gets false. At 61 s with the toast in the first question,
// both answers are true.
TEST_P(UndoHoldTest, AHoldLastsSixtySecondsThenWhileTheToastShows) {
  const HoldCase& c = GetParam();
  hold_for_undo("20260301-140509.123Z", clock_);
  clock_.advance(std::chrono::seconds(c.asked_after_s));
  EXPECT_EQ(held_for_undo("20260301-140509.123Z", c.toast, clock_), c.held);
  EXPECT_EQ(held_for_undo("20260301-140509.123Z", true, clock_), c.held_when_asked_again_with_toast);
  EXPECT_FALSE(held_for_undo("20260301-150000.000Z", true, clock_));
}

INSTANTIATE_TEST_SUITE_P(Holds, UndoHoldTest,
                         ::testing::Values(HoldCase{"At59sWithoutToast", 59, false, true, true},
                                           HoldCase{"At61sWithoutToastItEnds", 61, false, false, false},
                                           HoldCase{"At61sWithTheToastItStays", 61, true, true, true}),
                         [](const auto& info) { return info.param.name; });

// Session a is asked about 80 s after its first hold but 30 s after its second, so true means the
// second call restarted the sixty seconds. After the release the toast is passed as true, so a
// false answer cannot be put down to a missing toast.
TEST_F(RecoveryAudioTest, ANewHoldOfTheSameSessionRestartsItAndAReleaseEndsEveryHold) {
  hold_for_undo("a", clock_);
  clock_.advance(50s);
  hold_for_undo("a", clock_);
  hold_for_undo("b", clock_);
  clock_.advance(30s);
  EXPECT_TRUE(held_for_undo("a", false, clock_));
  release_undo_holds();
  EXPECT_FALSE(held_for_undo("a", true, clock_));
  EXPECT_FALSE(held_for_undo("b", true, clock_));
}

TEST_F(RecoveryAudioTest, TheSwitchAndItsMarkerChangeTogether) {
  ASSERT_TRUE(set_keep_recovery_audio(false, clock_).has_value());
  EXPECT_FALSE(core::secrets::load().privacy.keep_recovery_audio);
  EXPECT_EQ(marker_text(), "1750000000");
  clock_.advance(100s);
  ASSERT_TRUE(set_keep_recovery_audio(false, clock_).has_value());
  EXPECT_EQ(marker_text(), "1750000000");
  ASSERT_TRUE(set_keep_recovery_audio(true, clock_).has_value());
  EXPECT_TRUE(core::secrets::load().privacy.keep_recovery_audio);
  EXPECT_FALSE(fs::exists(off_since_path()));
}

// When the off moment cannot be stored the setting must stay on; otherwise the switch would be off
// with no moment to count from.
TEST_F(RecoveryAudioTest, AMarkerThatCannotBeRecordedRefusesTheSwitch) {
  fs::create_directories(off_since_path() / "blocker");
  auto refused = set_keep_recovery_audio(false, clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("could not record the audio switch: ")) << refused.error();
  EXPECT_TRUE(core::secrets::load().privacy.keep_recovery_audio);
}

TEST_F(RecoveryAudioTest, AFailedSettingsWriteWhileTurningOffLeavesNoNewMarker) {
  fs::create_directories(data_dir() / "secrets.toml" / "blocker");  // the settings cannot be written
  auto refused = set_keep_recovery_audio(false, clock_);
  ASSERT_FALSE(refused.has_value());
  // A marker left behind by the failed attempt would give an off moment for a switch that is still
  // on.
  EXPECT_FALSE(fs::exists(off_since_path()));
}

// Undoing a failed switch-off may take back only a marker that this call made, so the older moment
// stays.
TEST_F(RecoveryAudioTest, AFailedSettingsWriteKeepsAMarkerThatWasThereBefore) {
  brindor::testing::write_file(off_since_path(), "1700000000");
  fs::create_directories(data_dir() / "secrets.toml" / "blocker");
  ASSERT_FALSE(set_keep_recovery_audio(false, clock_).has_value());
  EXPECT_EQ(marker_text(), "1700000000");
}

// The marker may go only once the setting is saved as on. Otherwise the switch would still be off
// and off_since would start again from the current time.
TEST_F(RecoveryAudioTest, AFailedSettingsWriteWhileTurningOnKeepsTheOffMoment) {
  brindor::testing::write_file(off_since_path(), "1700000000");
  fs::create_directories(data_dir() / "secrets.toml" / "blocker");
  ASSERT_FALSE(set_keep_recovery_audio(true, clock_).has_value());
  EXPECT_EQ(marker_text(), "1700000000");
}

}  // namespace
}  // namespace brindor::mirror::recovery_audio
