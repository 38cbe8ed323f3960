/*
 * Checks what a press of the paste chord does with the last session's outcome and the last pasted
 * text: paste, report an error, hand a retry to the caller, or nothing. armed() is tested as a
 * plain table. For press_paste_chord() a Rig supplies the recorder, the text and callbacks that
 * record their calls, so a test prepares the state, presses once or twice and reads the lists.
 */
#include "dictation/paste_chord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindor::dictation::paste_chord {
namespace {

using core::state::SessionOutcome;
using Kind = SessionOutcome::Kind;

// Both strings the tests look for start here: the model name returns as the retry's text, and the
// cause returns as the message "memory_watchdog". The exhausted flag decides between another run
// and a banner.
SessionOutcome failed(bool exhausted = false) {
  auto o = SessionOutcome::failed(Kind::Failed0, 3, "parakeet-fake", static_cast<uint8_t>(core::state::GuardCause::MemoryWatchdog));
  o.exhausted = exhausted;
  return o;
}

// A recorder whose last session ended with `outcome`.
void end_with(core::state::AppState& recorder, SessionOutcome outcome) {
  // finish_session() needs a session to end, so one is started first.
  ASSERT_TRUE(recorder.try_start());
  recorder.finish_session(std::move(outcome));
}

TEST(PasteChordArmed, FollowsTheLastSession) {
  struct Case {
    std::optional<SessionOutcome> outcome;
    bool has_text;
    bool armed;
  };
  // Without a failure the answer follows has_text alone. A failed session arms the chord without
  // text, even when exhausted, because a press then still has a banner to show.
  const std::vector<Case> cases{
      {std::nullopt, false, false},           {std::nullopt, true, true},
      {SessionOutcome::delivered(), true, true}, {SessionOutcome::delivered(), false, false},
      {SessionOutcome::nothing(), true, true},  {SessionOutcome::nothing(), false, false},
      {failed(), false, true},
      {failed(true), false, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Stays empty for the nullopt rows, which stand for a recorder that has not ended a session.
    std::optional<core::state::LastSession> last;
    if (cases[i].outcome) last = core::state::LastSession{*cases[i].outcome, "s1"};
    EXPECT_EQ(armed(last, cases[i].has_text), cases[i].armed) << "case " << i;
  }
}

// The parts refer back to this object through `this`, so a Rig must outlive the PressParts it
// hands out.
struct Rig {
  core::state::AppState recorder;
  util::Guarded<std::string> last_pasted;
  std::vector<std::pair<std::string, std::optional<uint64_t>>> pastes;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<core::state::HotkeyAction> retries;
  std::optional<core::error::ClientError> paste_failure;
  bool keep_claim = false;
  std::optional<core::state::RecorderClaim> kept;

  PressParts parts() {
    return PressParts{
        recorder, last_pasted,
        [this](std::string_view text, std::optional<uint64_t> press) -> std::expected<void, core::error::ClientError> {
          pastes.emplace_back(std::string(text), press);
          // The attempt is recorded before it fails, so pastes also counts failed ones.
          if (paste_failure) return std::unexpected(*paste_failure);
          return {};
        },
        [this](std::string_view code, std::string_view message) { errors.emplace_back(code, message); },
        [this](core::state::HotkeyAction action, core::state::RecorderClaim claim) {
          retries.push_back(std::move(action));
          // Without keep_claim the claim dies with this callback, which gives the recorder back at
          // once. Keeping it imitates a retry that is still running.
          if (keep_claim) kept = std::move(claim);
        }};
  }
};

TEST(PasteChordPress, PastesTheLastTranscriptWithThePressNumber) {
  Rig rig;
  rig.last_pasted.set("héllo");
  end_with(rig.recorder, SessionOutcome::delivered());
  press_paste_chord(rig.parts(), 41);
  ASSERT_EQ(rig.pastes.size(), 1u);
  EXPECT_EQ(rig.pastes[0].first, "héllo");
  EXPECT_EQ(rig.pastes[0].second, 41u);
  EXPECT_TRUE(rig.errors.empty());
  // The é takes two bytes in UTF-8, so the string has 6 bytes but 5 characters, and the count must
  // be of characters.
  EXPECT_EQ(char_count("héllo"), 5u);
}

TEST(PasteChordPress, NothingToPasteDoesNothing) {
  Rig rig;
  // Empty text with no ended session is a silent no-op, not an error.
  rig.last_pasted.set("");
  press_paste_chord(rig.parts(), std::nullopt);
  EXPECT_TRUE(rig.pastes.empty());
  EXPECT_TRUE(rig.errors.empty());
}

TEST(PasteChordPress, AFailedPasteIsReportedAsPasteFailed) {
  Rig rig;
  rig.last_pasted.set("again");
  rig.paste_failure = core::error::ClientError::paste("no front application");
  press_paste_chord(rig.parts(), std::nullopt);
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0].first, "paste_failed");
  EXPECT_EQ(rig.errors[0].second, rig.paste_failure->display());
}

TEST(PasteChordPress, AnEndedSessionStillPastesTheEarlierTranscript) {
  Rig rig;
  rig.last_pasted.set("older take");
  // A session that produced nothing must not clear or block the text of an earlier one.
  end_with(rig.recorder, SessionOutcome::nothing());
  press_paste_chord(rig.parts(), std::nullopt);
  ASSERT_EQ(rig.pastes.size(), 1u);
  EXPECT_EQ(rig.pastes[0].first, "older take");
  EXPECT_TRUE(rig.retries.empty());
}

TEST(PasteChordPress, ABusyRecorderIgnoresThePress) {
  Rig rig;
  rig.last_pasted.set("text");
  // Text is available, so only the running session can be the reason nothing is pasted.
  ASSERT_TRUE(rig.recorder.try_start());
  press_paste_chord(rig.parts(), std::nullopt);
  EXPECT_TRUE(rig.pastes.empty());
}

TEST(PasteChordPress, AnExhaustedClipShowsTheSecondBannerEveryPressWithoutARun) {
  Rig rig;
  end_with(rig.recorder, failed(true));
  press_paste_chord(rig.parts(), std::nullopt);
  // The second press must show the banner again, as showing it uses nothing up and leaves the
  // recorder idle.
  press_paste_chord(rig.parts(), std::nullopt);
  ASSERT_EQ(rig.errors.size(), 2u);
  for (const auto& e : rig.errors) {
    EXPECT_EQ(e.first, "on_device_failed_again");
    EXPECT_EQ(e.second, "memory_watchdog");
  }
  EXPECT_TRUE(rig.retries.empty());
  EXPECT_TRUE(rig.recorder.is_idle());
}

TEST(PasteChordPress, AFailedClipClaimsTheRecorderOnceForTheRetry) {
  Rig rig;
  rig.keep_claim = true;
  end_with(rig.recorder, failed());
  // Read before the press, so it names the failed session, and the checks below prove the retry
  // runs under that same id.
  const auto session = rig.recorder.last_session()->session_id;
  press_paste_chord(rig.parts(), std::nullopt);
  press_paste_chord(rig.parts(), std::nullopt);  // the recorder is transcribing the retry
  ASSERT_EQ(rig.retries.size(), 1u);
  EXPECT_EQ(rig.retries[0].session_id, session);
  EXPECT_EQ(rig.retries[0].text, "parakeet-fake");
  EXPECT_EQ(rig.recorder.snapshot().session_id, session);
  EXPECT_FALSE(rig.recorder.is_idle());
  rig.kept.reset();  // a run that drops its claim gives the recorder back
  EXPECT_TRUE(rig.recorder.is_idle());
}

}  // namespace
}  // namespace brindor::dictation::paste_chord
