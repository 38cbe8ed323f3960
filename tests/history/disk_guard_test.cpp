// The free-disk guard: free bytes, the simulated disk and the recording time left.
#include <gtest/gtest.h>

#include "history/disk_guard.h"
#include "history_fixture.h"
#include "support/temp_home.h"

namespace brindor::history::disk_guard {
namespace {

using brindor::history::test::HomeTest;

class FixedSpace final : public FreeSpace {
 public:
  explicit FixedSpace(std::expected<uint64_t, util::IoError> bytes) : bytes_(std::move(bytes)) {}
  std::expected<uint64_t, util::IoError> available_bytes() const override { return bytes_; }

 private:
  std::expected<uint64_t, util::IoError> bytes_;
};

using DiskGuardTest = HomeTest;

TEST_F(DiskGuardTest, RoomIsTheFreeSpaceAboveTheReserveAtTheByteRate) {
  struct Case {
    uint64_t free;
    uint64_t rate;
    int64_t ms;
  };
  const Case cases[] = {
      {20'000'000, 32'000, 0},
      {19'000'000, 32'000, 0},
      {20'032'000, 32'000, 1000},
      {20'032'000, 0, 32'000'000},  // a rate of 0 counts as 1
      {20'000'001, 3, 333},
      {UINT64_MAX, 1, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(room(FixedSpace(c.free), c.rate), std::chrono::milliseconds(c.ms)) << c.free << " at " << c.rate;
  }
}

TEST_F(DiskGuardTest, UnreadableSpaceGivesNoRoomAndOneWarningPerCall) {
  FixedSpace broken(std::unexpected(util::IoError{EIO, "statvfs: I/O error"}));
  EXPECT_FALSE(room(broken, 32'000).has_value());
  EXPECT_FALSE(room(broken, 32'000).has_value());
  EXPECT_EQ(count_logged("disk guard: free space unreadable (statvfs: I/O error); the recording window rules alone"), 2u);
}

TEST_F(DiskGuardTest, AMissingFolderIsMeasuredOnItsNearestParent) {
  auto free = statvfs_available(home_.path() / "not" / "yet" / "there");
  ASSERT_TRUE(free) << free.error().message;
  EXPECT_GT(*free, 0u);
  // /proc has no free blocks while the root file system has: a path under it
  // is measured on /proc itself, not on a folder further up.
  auto proc = statvfs_available("/proc/brindor-missing/deeper");
  ASSERT_TRUE(proc) << proc.error().message;
  EXPECT_EQ(*proc, 0u);
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(statvfs_available(std::filesystem::path(with_nul)).error().message, "path holds a NUL byte");
}

TEST_F(DiskGuardTest, ASimulatedDiskShrinksWithTheRealOne) {
  uint64_t real = 500'000'000;
  AppDataVolume volume(home_.path(), 100'000'000, [&]() -> std::expected<uint64_t, util::IoError> { return real; });
  EXPECT_EQ(*volume.available_bytes(), 100'000'000u);
  real -= 10'000'000;
  EXPECT_EQ(*volume.available_bytes(), 90'000'000u);
  real -= 200'000'000;
  EXPECT_EQ(*volume.available_bytes(), 0u);  // never below zero
  real = 520'000'000;
  EXPECT_EQ(*volume.available_bytes(), 120'000'000u);

  // Never more than the real free space.
  uint64_t small = 50'000'000;
  AppDataVolume tight(home_.path(), 100'000'000, [&]() -> std::expected<uint64_t, util::IoError> { return small; });
  EXPECT_EQ(*tight.available_bytes(), 50'000'000u);
  small = 40'000'000;
  EXPECT_EQ(*tight.available_bytes(), 40'000'000u);

  // Without a simulation the real value stands.
  AppDataVolume plain(home_.path(), std::nullopt);
  auto measured = plain.available_bytes();
  ASSERT_TRUE(measured) << measured.error().message;
  EXPECT_GT(*measured, 0u);
}

}  // namespace
}  // namespace brindor::history::disk_guard
