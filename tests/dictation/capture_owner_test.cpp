// The process-wide microphone claim: one holder at a time, and a lease that
// outlived its claim frees nothing.
#include "dictation/capture_owner.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brindor::dictation::capture_owner {
namespace {

// MIC is one atomic for the whole process, and 0 means that nobody holds the microphone. It is
// cleared before and after each test so that a claim left by a failed test can't block the next
// one.
class CaptureOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override { MIC.store(0); }
  void TearDown() override { MIC.store(0); }
};

TEST_F(CaptureOwnerTest, CodesAndNamesAreFixed) {
  struct Case {
    Owner owner;
    uint8_t code;
    std::string_view name;
  };
  // The codes are written as literals because they are the values that MIC stores. The rows go
  // from 3 to 5, so numbering the owners without a gap would fail here.
  const Case cases[] = {{Owner::Dictation, 1, "Dictation"}, {Owner::Calibration, 2, "Calibration"},
                        {Owner::Feedback, 3, "Feedback"},   {Owner::MicTest, 5, "MicTest"},
                        {Owner::Recording, 6, "Recording"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.owner), c.code);
    EXPECT_EQ(owner_name(c.owner), c.name);
    // The lease ends with each turn of the loop and frees the microphone. Otherwise the next row's
    // claim would be refused.
    auto lease = claim(c.owner);
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(MIC.load(), c.code);
  }
  EXPECT_EQ(current(), Owner::Free);
}

TEST_F(CaptureOwnerTest, OnlyOneOfThreeRacingClaimersHoldsTheMicrophoneAtATime) {
  constexpr int kRounds = 2000;
  const Owner owners[] = {Owner::Dictation, Owner::MicTest, Owner::Calibration};
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (Owner owner : owners) {
    threads.emplace_back([&, owner] {
      for (int i = 0; i < kRounds; ++i) {
        if (auto lease = claim(owner)) {
          // fetch_add returns the count before the addition, so anything but 0 means that another
          // thread is inside its claim right now.
          if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
          if (current() != owner) overlaps.fetch_add(1);
          wins.fetch_add(1);
          // Giving up the processor while holding the lease gives the other threads a chance to
          // run into the claim.
          std::this_thread::yield();
          // The count drops before the lease is destroyed at the end of the block. The other way
          // round, the next claimer could see the old count and report a false overlap.
          holders.fetch_sub(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without a single win the overlap check would pass without having tested anything.
  EXPECT_GT(wins.load(), 0);
  EXPECT_EQ(current(), Owner::Free);
}

TEST_F(CaptureOwnerTest, ALeaseThatOutlivedItsClaimReleasesNothing) {
  auto dictation = claim(Owner::Dictation);
  ASSERT_TRUE(dictation.has_value());
  MIC.store(0);  // the claim was reset
  auto meeting = claim(Owner::Recording);
  ASSERT_TRUE(meeting.has_value());
  // The old lease is dropped while Recording holds the microphone. Clearing MIC without checking
  // would free a claim that isn't its own.
  dictation.reset();
  EXPECT_EQ(current(), Owner::Recording);
  EXPECT_FALSE(claim(Owner::MicTest).has_value());
}

TEST_F(CaptureOwnerTest, AMovedLeaseFreesTheClaimOnce) {
  auto first = claim(Owner::MicTest);
  ASSERT_TRUE(first.has_value());
  std::optional<Lease> moved(std::move(*first));
  first.reset();  // the moved-from lease holds nothing
  EXPECT_EQ(current(), Owner::MicTest);
  moved.reset();
  EXPECT_EQ(current(), Owner::Free);
}

TEST_F(CaptureOwnerTest, AParkedLeaseWaitsForItsOwnerOnly) {
  auto first = claim(Owner::Calibration);
  ASSERT_TRUE(first.has_value());
  park(std::move(*first));
  first.reset();
  EXPECT_EQ(current(), Owner::Calibration) << "the parked lease still holds the claim";
  EXPECT_FALSE(unpark(Owner::Feedback).has_value()) << "another owner's lease stays parked";
  EXPECT_EQ(current(), Owner::Calibration);
  auto back = unpark(Owner::Calibration);
  ASSERT_TRUE(back.has_value());
  // The first unpark took the lease out, so there is nothing left for a second one.
  EXPECT_FALSE(unpark(Owner::Calibration).has_value());
  back.reset();
  EXPECT_EQ(current(), Owner::Free);
}

TEST_F(CaptureOwnerTest, ParkingOverAStaleLeaseOfTheSameOwnerKeepsTheNewClaim) {
  auto stale = claim(Owner::Calibration);
  ASSERT_TRUE(stale.has_value());
  park(std::move(*stale));
  MIC.store(0);  // the claim was reset under the parked lease
  auto fresh = claim(Owner::Calibration);
  ASSERT_TRUE(fresh.has_value());
  // Parking the fresh lease displaces the stale one. Both belong to Calibration, so MIC holds 2
  // for either, and comparing the owner's code alone would let the stale lease free the new claim.
  park(std::move(*fresh));
  EXPECT_EQ(current(), Owner::Calibration) << "dropping the stale lease must not free the new claim";
  unpark(Owner::Calibration).reset();
  EXPECT_EQ(current(), Owner::Free);
}

TEST_F(CaptureOwnerTest, TheDictationIdleProbeNeedsTheApplicationAndAnIdleRecorder) {
  auto recorder = std::make_shared<core::state::AppState>();
  bool app_set = false;
  // The condition is evaluated at each call of the probe, not when it is made, so changing app_set
  // changes the next answer.
  auto probe = dictation_idle_probe([&] { return app_set; }, recorder);
  EXPECT_FALSE(probe());
  app_set = true;
  EXPECT_TRUE(probe());
  ASSERT_TRUE(recorder->try_start().has_value());
  EXPECT_FALSE(probe());
  EXPECT_EQ(current(), Owner::Free);  // the probe claims nothing
}

}  // namespace
}  // namespace brindor::dictation::capture_owner
