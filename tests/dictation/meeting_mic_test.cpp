// The microphone between a dictation take and a meeting recording: whoever
// holds it first keeps it, and the other is refused.
#include <gtest/gtest.h>

#include "app/meetings/meeting_capture.h"
#include "dictation/capture_owner.h"
#include "dictation/take.h"
#include "fake_devices.h"
#include "recordings/capture/recorder.h"
#include "recordings/encode/encode.h"
#include "take_rig.h"

namespace brindor::dictation::test {
namespace {

using recordings::model::ErrorCode;
using recordings::model::LiveKind;
using recordings::model::RecError;

// Builds a recorder over fake devices with the application's own microphone hold. Without a takes
// state, the hold is told that no dictation is running, and what remains to refuse a start is the
// claim on the microphone.
std::shared_ptr<recordings::capture::Recorder> meeting_recorder(const std::filesystem::path& root,
                                                                std::shared_ptr<const core::state::AppState> takes = nullptr) {
  // The state is captured by value as a shared pointer, so it lives as long as the hold that asks
  // it. It is asked at each call, not when the recorder is built.
  auto mic = app::meetings::meeting_mic_hold([takes] { return takes && !takes->is_idle(); });
  recordings::capture::RecorderParts parts{root,
                                           "1.0.0",
                                           true,
                                           std::make_shared<recordings::testing::FakeDevices>(),
                                           recordings::encode::FfmpegEncoder::make_default(),
                                           std::move(mic.hold),
                                           std::move(mic.release)};
  return std::make_shared<recordings::capture::Recorder>(std::move(parts));
}

auto start_meeting(recordings::capture::Recorder& recorder) {
  return recorder.start(LiveKind::InPerson, false, "2026-12-27T10:00:00+01:00", "2026-12-27 10:00");
}

TEST(MeetingMicrophone, AMeetingStartWhileATakeListensIsBusyDictation) {
  TakeRig rig;
  rig.start();
  begin_recording(rig.shell.handle(), *rig.takes, std::nullopt);
  ASSERT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
  // Given the take's own state, so the hold can see that a dictation is listening.
  auto recorder = meeting_recorder(rig.home.path() / "recordings", rig.ctx->state);
  auto started = start_meeting(*recorder);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), RecError(ErrorCode::Busy, "dictation"));
  EXPECT_NE(dictation::capture_owner::current(), dictation::capture_owner::Owner::Recording);  // the refusal took nothing
  EXPECT_TRUE(rig.host->streams().size() == 1u);  // the take goes on listening
}

TEST(MeetingMicrophone, AClaimHeldByATakeIsBusyDictationAndOneOfAnotherFeatureMicrophoneOwner) {
  struct Case {
    dictation::capture_owner::Owner holder;
    const char* detail;
  };
  for (const Case c : {Case{dictation::capture_owner::Owner::Dictation, "dictation"}, Case{dictation::capture_owner::Owner::MicTest, "microphone_owner"}}) {
    SCOPED_TRACE(c.detail);
    // The claim lasts as long as this variable, one pass of the loop; it must be gone before the
    // next pass, whose own claim has to succeed.
    auto other = dictation::capture_owner::claim(c.holder);
    ASSERT_TRUE(other.has_value());
    brindor::testing::TempDir dir;
    // No takes state is passed, so the refusal rests on the claim alone. Both holders give Busy,
    // and the detail tells them apart.
    auto recorder = meeting_recorder(dir.path());
    EXPECT_EQ(start_meeting(*recorder).error(), RecError(ErrorCode::Busy, c.detail));
  }
}

TEST(MeetingMicrophone, ATakeWhileAMeetingRecordsStartsNothing) {
  TakeRig rig;
  rig.start();
  auto recorder = meeting_recorder(rig.home.path() / "recordings");
  ASSERT_TRUE(start_meeting(*recorder).has_value());
  // Makes sure the meeting holds the microphone before the take tries for it; otherwise the
  // refusal below would prove nothing.
  ASSERT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Recording);

  begin_recording(rig.shell.handle(), *rig.takes, std::nullopt);

  // begin_recording's result is not looked at here; the refusal shows in the trace's single final
  // entry, with no stream opened and the recorder idle again.
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"aborted:capture_busy"}));
  EXPECT_TRUE(rig.host->streams().empty());
  EXPECT_TRUE(rig.ctx->state->is_idle());
  (void)recorder->finish(recordings::model::EndedReason::Stopped);
  // The owner is shared by the whole process, so a claim left behind would also refuse whatever
  // asks for the microphone next.
  EXPECT_EQ(dictation::capture_owner::current(), dictation::capture_owner::Owner::Free);  // the stop gives it back
}

}  // namespace
}  // namespace brindor::dictation::test
