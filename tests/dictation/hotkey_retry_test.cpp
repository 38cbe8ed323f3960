// The paste chord's retry run over a scripted ladder: every end with what it
// leaves in the failed-clip store, the history, the record and the chord, and
// every guard report sent exactly once.
#include "dictation/hotkey_retry.h"

#include <gtest/gtest.h>

#include "core/secrets_updates.h"
#include "dictation/paste_chord.h"
#include "retry_store_rig.h"

namespace brindor::dictation::test {
namespace {

using ladder::test::guard;
using ladder::test::transcript;
using Kind = core::state::SessionOutcome::Kind;

// Claims the retry as a press would and runs it on this thread.
void press_and_run(RetryRig& r) {
  // The claim comes from the state's own decision at its current generation, so the recorder must
  // be free and a clip must be waiting when this is called. A failed ASSERT leaves only this
  // helper, and the calling test carries on to its own checks.
  auto decided = r.rig.ctx->state->paste_chord_action(r.rig.ctx->state->generation());
  ASSERT_TRUE(decided.claim);
  hotkey_retry::RetryParts parts{r.rig.shell.handle(), r.rig.takes, r.host, nullptr, nullptr};
  // The call runs inline, so whatever the run throws reaches the caller; the test of a dying run
  // relies on that.
  hotkey_retry::run_hotkey_retry(parts, std::move(decided.action), std::move(decided.claim));
}

// The code is looked up as plain text inside the payload, so a longer code that contains it would
// match too.
bool emitted(RetryRig& r, std::string_view code) {
  for (const auto& p : r.rig.payloads("voice_error")) {
    if (p.find(code) != std::string::npos) return true;
  }
  return false;
}

size_t reports(RetryRig& r) {
  std::lock_guard lock(r.telemetry->mu);
  return r.telemetry->reports.size();
}

// The table fills these fields by position. A field inserted in the middle shifts the values after
// it in the rows below, so add new ones at the end.
struct Case {
  std::string name;
  std::optional<ladder::test::Attempt> attempt;
  bool paste_fails = false;
  bool keep_history = true;
  uint64_t duration_ms = 1000;
  Kind record = Kind::Delivered;
  bool exhausted = false;
  bool clip_kept = false;
  // Compared only when clip_kept is true; rows that lose the clip leave it empty.
  std::string stored_code;
  size_t rows = 0;
  // Empty means the events are not checked, not that the run must stay silent.
  std::string event;  // a voice_error code the run emits
};

TEST(HotkeyRetry, EveryEndOfTheRun) {
  // The two empty transcripts differ only in length: at 1000 ms the clip is dropped, at 4000 ms it
  // stays with the code transcribe_failed, and both record Nothing. The two paste failures differ
  // only in keep_history: with it the text gets a history row and the clip goes, without it there
  // are 0 rows and the clip is kept.
  const std::vector<Case> cases{
      {"delivered", transcript("second time lucky"), false, true, 1000, Kind::Delivered, false, false, "", 1, ""},
      {"paste failed, the row holds it", transcript("kept"), true, true, 1000, Kind::Delivered, false, false, "", 1,
       "paste_failed"},
      {"paste failed, no history: the clip stays", transcript("kept"), true, false, 1000, Kind::Delivered, false, true,
       "paste_failed", 0, "paste_failed"},
      {"empty short clip dropped", transcript(""), false, true, 1000, Kind::Nothing, false, false, "", 0, ""},
      {"empty long clip stays", transcript(""), false, true, 4000, Kind::Nothing, false, true, "transcribe_failed", 0,
       ""},
      {"guard stop again", std::unexpected(guard(core::state::GuardCause::NotEnoughMemory)), false, true, 1000, Kind::Failed0,
       true, true, "not_enough_memory", 0, "on_device_failed_again"},
      {"engine not running", std::unexpected(core::error::ClientError::engine_not_running("down")), false, true, 1000,
       Kind::Failed0, true, true, "inference_not_ready", 0, "on_device_failed_again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRig r;
    // Written for every row, so the one that turns history off cannot affect those after it.
    ASSERT_TRUE(core::secrets::set_keep_history(c.keep_history));
    r.place_clip(c.duration_ms);
    // Matches the engine the clip is pinned to, so the run needs no swap; ASwappedEngineIsPutBack
    // leaves it unset to force one.
    r.host->running_key = "parakeet-fake";
    if (c.attempt) r.host->attempts.push_back(*c.attempt);
    if (c.paste_fails) r.rig.handler->fail_with(core::error::ClientError::paste("no front application"));
    press_and_run(r);

    EXPECT_TRUE(r.rig.idle());
    const auto last = r.rig.ctx->state->last_session();
    // Guards the dereferences below. It returns from the whole test body, so a row without a
    // session also ends the rows after it.
    ASSERT_TRUE(last);
    EXPECT_EQ(last->outcome.kind, c.record);
    EXPECT_EQ(last->outcome.exhausted, c.exhausted);
    EXPECT_EQ(r.clip_stored(), c.clip_kept);
    if (c.clip_kept) {
      EXPECT_EQ(r.stored_code(), c.stored_code);
    }
    EXPECT_EQ(r.history_rows(), c.rows);
    if (!c.event.empty()) {
      EXPECT_TRUE(emitted(r, c.event));
    }
    // Holds for delivered and failed rows alike.
    EXPECT_EQ(reports(r), 1u);
  }
}

TEST(HotkeyRetry, AnExhaustedRetryShowsTheBannerAgainOnEveryLaterPressWithoutARun) {
  RetryRig r;
  r.place_clip(1000);
  r.host->running_key = "parakeet-fake";
  press_and_run(r);  // no scripted attempt: every rung fails
  ASSERT_TRUE(r.rig.ctx->state->last_session()->outcome.exhausted);
  // Baseline taken after the first run, so the comparison below shows that the second press
  // reached no engine.
  const auto attempts = r.host->seen.size();
  int started = 0;
  paste_chord::PressParts parts{*r.rig.ctx->state, r.rig.takes->last_pasted,
                                [](std::string_view, std::optional<uint64_t>) -> std::expected<void, core::error::ClientError> {
                                  return {};
                                },
                                [](std::string_view, std::string_view) {},
                                [&](core::state::HotkeyAction, core::state::RecorderClaim) { ++started; }};
  // Goes through the real press path instead of press_and_run, which insists on a claim that an
  // exhausted session should not give.
  paste_chord::press_paste_chord(parts, std::nullopt);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(r.host->seen.size(), attempts);
  // The false says there is no earlier transcript, so it is the exhausted session alone that keeps
  // the chord armed.
  EXPECT_TRUE(paste_chord::armed(r.rig.ctx->state->last_session(), false));
  EXPECT_EQ(reports(r), 1u);
}

TEST(HotkeyRetry, ASwappedEngineIsPutBack) {
  RetryRig r;
  r.place_clip(1000);  // the sidecar runs another engine: the pinned rung swaps
  r.host->attempts.push_back(transcript("on the pinned engine"));
  press_and_run(r);
  // Two entries are needed for front and back to be different swaps: the first to the pinned
  // engine, the last to nullopt, which puts the earlier choice back.
  ASSERT_GE(r.host->swapped_to.size(), 2u);
  EXPECT_EQ(r.host->swapped_to.front(), std::optional<std::string>("parakeet-fake"));
  EXPECT_EQ(r.host->swapped_to.back(), std::nullopt);
  EXPECT_EQ(r.rig.ctx->state->last_session()->outcome.kind, Kind::Delivered);
}

TEST(HotkeyRetry, AMissingClipEndsTheSession) {
  RetryRig r;
  r.place_clip(1000);
  // Removes the audio but leaves the session pointing at it, so the press still gets its claim and
  // the run finds the clip gone.
  history::pending::delete_clip(r.session);
  press_and_run(r);
  EXPECT_TRUE(emitted(r, "pending_missing"));
  EXPECT_EQ(r.rig.ctx->state->last_session()->outcome.kind, Kind::Nothing);
  EXPECT_FALSE(paste_chord::armed(r.rig.ctx->state->last_session(), false));
  EXPECT_TRUE(paste_chord::armed(r.rig.ctx->state->last_session(), true)) << "an earlier transcript is still there";
  EXPECT_EQ(reports(r), 1u);
}

TEST(HotkeyRetry, ARunThatDiesIsClosedAsExhaustedByItsLease) {
  RetryRig r;
  r.place_clip(1000);
  r.host->running_key = "parakeet-fake";
  r.host->throw_in_load = true;
  EXPECT_THROW(press_and_run(r), std::runtime_error);
  // Polled because the closing record may land after the exception has left the run. One copy of
  // last_session serves both the null check and the exhausted check.
  ASSERT_TRUE(eventually([&] {
    auto last = r.rig.ctx->state->last_session();
    return r.rig.idle() && last && last->outcome.exhausted;
  }));
  EXPECT_TRUE(eventually([&] { return emitted(r, "on_device_failed_again"); }));
  EXPECT_EQ(reports(r), 1u);
  // A run that dies must not cost the user the recording.
  EXPECT_TRUE(r.clip_stored());
}

}  // namespace
}  // namespace brindor::dictation::test
