// The meeting's hold of the shared microphone.
#include <gtest/gtest.h>

#include "recordings/hotkey/hotkey.h"

namespace brindor::recordings::hotkey {
namespace {

using dictation::capture_owner::Owner;

// The microphone's owner is one value for the whole process, so a claim left by one test would
// reach the next; release gives back the meeting's hold and the store clears anything else.
class MeetingHold : public ::testing::Test {
 protected:
  void TearDown() override {
    release();
    dictation::capture_owner::MIC.store(0);
  }
};

TEST_F(MeetingHold, TakesAFreeMicrophoneAndGivesItBack) {
  ASSERT_TRUE(hold([] { return true; }).has_value());
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Recording);
  // A second hold is refused even though the holder is the meeting itself; holds do not nest.
  EXPECT_EQ(hold([] { return true; }).error(), RecError(model::ErrorCode::Busy, "microphone_owner"));
  release();
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
}

TEST_F(MeetingHold, RefusesWhileDictationRunsOrAnotherOwnerHoldsIt) {
  EXPECT_EQ(hold([] { return false; }).error(), RecError(model::ErrorCode::Busy, "dictation"));
  // With no function to ask, hold answers as if dictation were running.
  EXPECT_EQ(hold(nullptr).error(), RecError(model::ErrorCode::Busy, "dictation"));
  auto dictation = dictation::capture_owner::claim(Owner::Dictation);
  ASSERT_TRUE(dictation.has_value());
  EXPECT_EQ(hold([] { return true; }).error(), RecError(model::ErrorCode::Busy, "microphone_owner"));
  release();  // holds nothing: the dictation's claim stays
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Dictation);
}

TEST_F(MeetingHold, ATakeThatStartedDuringTheClaimGetsTheMicrophoneBack) {
  int asked = 0;
  // The answers are yes, then no: hold asks before claiming and again after, which catches a
  // dictation that began in between. The second answer makes it undo its claim.
  EXPECT_EQ(hold([&] { return ++asked == 1; }).error(), RecError(model::ErrorCode::Busy, "dictation"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(dictation::capture_owner::current(), Owner::Free);
}

}  // namespace
}  // namespace brindor::recordings::hotkey
