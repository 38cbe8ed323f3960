// The start's refusals in their order, racing presses, presses while
// transcribing, cancels and the deletion of a cancelled recording.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

#include "dictation/cancel.h"
#include "core/secrets.h"
#include "dictation/capture_owner.h"
#include "dictation/feedback.h"
#include "platform/sim/sim_system_tools.h"
#include "dictation/take.h"
#include "take_rig.h"
#include "util/json.h"
#include "util/log.h"

namespace brindor::dictation::test {
namespace {

// Drives takes through a TakeRig and checks the traces they leave: the recorder's state, the
// events the "hud" window received, the closing word in the trace and the audio streams opened. A
// take test changes the rig's doubles first and calls start() after, because start() builds the
// take context from them; it then acts through invoke() or calls the dictation functions directly.
// error_codes() gives the codes of the voice_error events in the order they arrived, so an empty
// list means the user was shown no error. The microphone claim and the log sinks are process-wide,
// so tests that take them also give them back.
std::vector<std::string> error_codes(TakeRig& rig) {
  std::vector<std::string> out;
  for (const auto& p : rig.payloads("voice_error")) out.push_back(util::Json::parse(p)["code"]);
  return out;
}

// Each row raises the condition it is about together with conditions that are checked later, so
// the answer shows which check ran first. With MicBusy | Busy, for example, the word is
// capture_busy and not start_race, which proves that the microphone is claimed before the recorder
// is asked.
TEST(TakeStart, RefusalsComeInTheirOrderAndLeaveTheRecorderAlone) {
  // One bit per condition, so a row can combine them: Terms | Down is 4 + 16 = 20. Terms means
  // that the current terms are not accepted, the opposite sense of the gate of that name.
  enum Setup : unsigned { Calibration = 1, Feedback = 2, Terms = 4, OlderTerms = 8, Down = 16, MicBusy = 32, Busy = 64 };
  struct Row {
    const char* name;
    unsigned setup;
    // Empty where the refusal sends no voice_error and shows only in the trace.
    std::vector<std::string> codes;
    const char* word;
    int reprompts;
  };
  const Row rows[] = {
      {"calibration first", Calibration | Feedback | Terms | OlderTerms | Down | MicBusy, {"calibration_active"},
       "aborted:calibration_active", 0},
      {"then feedback", Feedback | Terms | OlderTerms | Down | MicBusy, {"feedback_recording"},
       "aborted:feedback_recording", 0},
      {"then outdated terms", Terms | OlderTerms | Down | MicBusy, {"terms_not_current"}, "aborted:terms_not_current", 1},
      {"never accepted terms show setup only", Terms | Down, {}, "aborted:terms_not_current", 1},
      {"then the sidecar", Down | MicBusy, {"engine_dead"}, "aborted:engine_dead", 0},
      {"then the microphone", MicBusy | Busy, {}, "aborted:capture_busy", 0},
      {"then the recorder", Busy, {}, "aborted:start_race", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TakeRig rig;
    rig.gates->calibration = row.setup & Calibration;
    rig.gates->feedback = row.setup & Feedback;
    // Inverted, because the gate answers whether the terms are current while the bit says they are
    // not.
    rig.gates->terms = !(row.setup & Terms);
    rig.gates->older_terms = row.setup & OlderTerms;
    rig.engine->down = row.setup & Down;
    rig.start();
    // The lease has to stay in a local until the row ends; dropped earlier, it would free the
    // microphone and the start would no longer be refused for it.
    auto mic = (row.setup & MicBusy) ? dictation::capture_owner::claim(dictation::capture_owner::Owner::Calibration) : std::nullopt;
    if (row.setup & Busy) {
      ASSERT_TRUE(rig.ctx->state->try_start());
    }
    // Taken after the setup, so in the Busy rows the baseline is the session that already listens,
    // and the refused start must leave its id unchanged.
    const auto before = rig.ctx->state->snapshot();

    begin_recording(rig.shell.handle(), *rig.takes, std::nullopt);

    EXPECT_EQ(error_codes(rig), row.codes);
    EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{row.word}));
    EXPECT_EQ(rig.ctx->state->snapshot().state, before.state);
    EXPECT_EQ(rig.ctx->state->snapshot().session_id, before.session_id);
    // A refusal comes before any audio device is opened.
    EXPECT_TRUE(rig.host->streams().empty());
    // Polled, so a reprompt shown after begin_recording has returned still counts.
    EXPECT_TRUE(eventually([&] { return rig.gates->reprompts == row.reprompts; }));
    EXPECT_TRUE(rig.payloads("state_changed").empty());
  }
}

TEST(TakeStart, TwoRacingStartsGiveOneTake) {
  TakeRig rig;
  rig.start();
  // Holds both threads until the second has arrived, so the two starts overlap as closely as
  // possible.
  std::barrier gate(2);
  auto press = [&] {
    gate.arrive_and_wait();
    begin_recording(rig.shell.handle(), *rig.takes, std::nullopt);
  };
  std::thread a(press);
  std::thread b(press);
  a.join();
  b.join();

  EXPECT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
  EXPECT_EQ(rig.host->streams().size(), 1u);
  EXPECT_EQ(rig.payloads("state_changed").size(), 1u);
  // The winner is still listening and has no closing word yet, so the one entry belongs to the
  // loser. Which word it gets depends on timing: it can fail at the microphone claim or, if that
  // is free again, at the recorder.
  const auto finals = rig.trace->finals();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_TRUE(finals[0] == "aborted:capture_busy" || finals[0] == "aborted:start_race") << finals[0];
  EXPECT_TRUE(error_codes(rig).empty());
}

TEST(TakeStart, APressWhileTranscribingDoesNothingAndTheNextOneAfterStarts) {
  TakeRig rig;
  rig.start();
  // The state is moved by hand, without audio or a transcription job, so the recorder stays in
  // Transcribing until the test ends the session itself.
  ASSERT_TRUE(rig.ctx->state->try_start());
  ASSERT_TRUE(rig.ctx->state->try_finish_listening_matching(std::nullopt));
  // Compared later to catch a session that was replaced while the state still reads Transcribing.
  const auto generation = rig.ctx->state->generation();

  on_main_hotkey_from(rig.shell.handle(), *rig.takes, EndedBy::Hotkey, 41);
  ASSERT_TRUE(rig.invoke("toggle_recording").has_value());

  EXPECT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Transcribing);
  EXPECT_EQ(rig.ctx->state->generation(), generation);
  EXPECT_TRUE(rig.payloads("state_changed").empty());
  EXPECT_TRUE(rig.host->streams().empty());
  EXPECT_EQ(rig.transcriber->calls(), 0u);

  // Ends the session by hand, after which the same kind of press must start a take.
  rig.ctx->state->finish_session(core::state::SessionOutcome::nothing());
  on_main_hotkey_from(rig.shell.handle(), *rig.takes, EndedBy::Hotkey, 42);
  EXPECT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
}

TEST(TakeStart, AFailedAudioStartGoesListeningErrorIdle) {
  TakeRig rig;
  // Clearing the default and removing the device leaves the start neither a default nor that
  // device to fall back on.
  rig.host->set_default_input(std::nullopt);
  rig.host->remove_input(kMic);
  rig.start();
  // The command itself succeeds; the failure is reported by the events, the telemetry and the
  // trace.
  ASSERT_TRUE(rig.invoke("start_recording").has_value());

  EXPECT_TRUE(rig.idle());
  const auto states = rig.payloads("state_changed");
  // Listening is announced before the audio opens, so a failed open shows as two changes and not
  // as none.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(util::Json::parse(states[0])["state"], "listening");
  EXPECT_EQ(util::Json::parse(states[1])["state"], "idle");
  EXPECT_EQ(error_codes(rig), (std::vector<std::string>{"no_microphone"}));
  EXPECT_EQ(rig.telemetry->errors(), (std::vector<std::string>{"no_microphone"}));
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"aborted:audio_start_failed"}));
}

TEST(TakeCancel, OnlyAListeningTakeIsCancelled) {
  TakeRig rig;
  rig.start();
  cancel_listening(rig.shell.handle(), *rig.takes, CancelCause::Esc);  // idle: nothing
  EXPECT_TRUE(rig.payloads("state_changed").empty());

  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  // Gives the take 200 ms of sound, 3200 samples at 16 kHz, so the missing transcription below
  // comes from the cancel and not from an empty clip.
  ASSERT_TRUE(rig.feed(tone(200)));
  ASSERT_TRUE(rig.invoke("cancel_recording").has_value());

  EXPECT_TRUE(rig.idle());
  const auto states = rig.payloads("state_changed");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(util::Json::parse(states[1])["state"], "idle");
  EXPECT_TRUE(error_codes(rig).empty());
  // A single entry also shows that the earlier Esc on an idle recorder closed no trace.
  EXPECT_EQ(rig.trace->finals(), (std::vector<std::string>{"cancelled:pill_x"}));
  EXPECT_EQ(rig.telemetry->outcomes(), (std::vector<DictationOutcome>{DictationOutcome::Skipped}));
  EXPECT_EQ(rig.transcriber->calls(), 0u);
  ASSERT_TRUE(rig.ctx->state->last_session());
  EXPECT_EQ(rig.ctx->state->last_session()->outcome.kind, core::state::SessionOutcome::Kind::Nothing);

  // A stop that arrives after the cancel finds no take.
  EXPECT_FALSE(stop_and_transcribe_matching(rig.shell.handle(), *rig.takes, std::nullopt, std::nullopt, EndedBy::Hotkey,
                                            std::nullopt));
  EXPECT_TRUE(rig.handler->texts().empty());
}

TEST(CancelledRecordings, DeletionChecksTheIdAndRefusesWhileATakeRuns) {
  TakeRig rig;
  rig.start();
  // A parent path, a separator, an empty id, a leading dot and a line break are each turned down;
  // the valid id further down shows that a dot inside is accepted.
  for (const char* bad : {"../held", "a/b", "", ".hidden", "x\ny"}) {
    auto reply = rig.invoke("discard_cancelled_recording", util::Json{{"recordingId", bad}});
    ASSERT_FALSE(reply.has_value()) << bad;
    EXPECT_EQ(reply.error().value(), "invalid recording id") << bad;
  }
  auto recovered = rig.invoke("recover_cancelled_recording", util::Json{{"recordingId", "../x"}, {"destination", "paste"}});
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().value(), "invalid recording id");

  EXPECT_TRUE(rig.invoke("discard_cancelled_recording", util::Json{{"recordingId", "20260301-140509.123Z"}}).has_value());
  EXPECT_TRUE(rig.idle());

  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  // The same id was accepted a moment ago while idle, so only the running take can be the reason
  // for this refusal.
  auto busy = rig.invoke("discard_cancelled_recording", util::Json{{"recordingId", "20260301-140509.123Z"}});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().value(), "Brindor is busy with this recording; try again in a moment.");
  EXPECT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
}

// A delete of a take no store holds says so, in the sentence of a recording
// that is no longer available.
TEST(CancelledRecordings, DeletingATakeNoStoreHoldsAnswersNotFound) {
  struct Case {
    std::string store_says;
    std::optional<std::string> error;
  };
  // Only "Nothing" becomes an error; a deferred delete counts as success just like a finished one.
  for (const Case& c : {Case{"Nothing", std::string("This recording is no longer available.")},
                        Case{"Deleted", std::nullopt}, Case{"Deferred", std::nullopt}}) {
    SCOPED_TRACE(c.store_says);
    TakeRig rig;
    auto mirror = std::make_shared<DiscardingMirror>();
    mirror->discard_answer = c.store_says;
    // Must be set before start(), which hands the services to the take context.
    rig.services->mirror = mirror;
    rig.start();
    auto reply = rig.invoke("discard_cancelled_recording", util::Json{{"recordingId", "20260301-140509.123Z"}});
    EXPECT_EQ(reply.has_value(), !c.error.has_value());
    if (c.error && !reply) {
      EXPECT_EQ(reply.error().value(), *c.error);
    }
    EXPECT_TRUE(rig.idle());
  }
}

TEST(FailureSound, PlaysUnlessTheSettingsSayFalse) {
  TakeRig rig;  // a home and a settings store of its own
  platform::sim::SimSystemTools tools;
  // Three states matter here: no value, false and true. Only false silences the sound.
  auto set_sound = [](std::optional<bool> on) {
    ASSERT_TRUE(core::secrets::update([on](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
      d.audio.failure_sound = on;
      return {};
    }));
  };
  play_failure_sound(tools, "/sounds/alert.oga", "no_microphone");  // no settings file at all
  set_sound(std::nullopt);
  play_failure_sound(tools, "/sounds/alert.oga", "empty_audio");
  set_sound(false);
  play_failure_sound(tools, "/sounds/alert.oga", "paste_failed");
  set_sound(true);
  play_failure_sound(tools, "/sounds/alert.oga", "timeout");
  // Four calls so far: no file, no value and true each played, false did not, which makes 3.
  EXPECT_EQ(tools.sounds_played().size(), 3u);
  tools.refuse_with("play not found");
  play_failure_sound(tools, "/sounds/alert.oga", "timeout");  // logged, never thrown or reported
  EXPECT_EQ(tools.sounds_played().size(), 3u);
}

// The numbers are spelled out here so that a renumbered owner fails the test; the list skips 4.
TEST(CaptureOwner, EachClaimWritesItsFixedCodeAndFreesOnlyItsOwn) {
  using dictation::capture_owner::Owner;
  const std::pair<Owner, uint8_t> codes[] = {
      {Owner::Dictation, 1}, {Owner::Calibration, 2}, {Owner::Feedback, 3}, {Owner::MicTest, 5}, {Owner::Recording, 6}};
  for (const auto& [owner, code] : codes) {
    SCOPED_TRACE(code);
    {
      auto lease = dictation::capture_owner::claim(owner);
      ASSERT_TRUE(lease);
      EXPECT_EQ(dictation::capture_owner::MIC.load(), code);
      // A second claim comes back empty while the lease lives, and dropping that empty result must
      // not release the first owner's claim.
      EXPECT_FALSE(dictation::capture_owner::claim(Owner::Dictation));
    }
    // The lease has left its scope, and its end alone puts the value back to 0.
    EXPECT_EQ(dictation::capture_owner::MIC.load(), 0);
  }
}

// A native pill that records what the forwarder drives it with.
class PillHud final : public app::hosts::HudNotBuilt {
 public:
  explicit PillHud(bool web) : web_(web) {}
  bool web_pill() override { return web_; }
  // Locked because levels may arrive on another thread while the test polls levels().
  void set_pill_level(float level) override {
    std::lock_guard lock(mu_);
    levels_.push_back(level);
  }
  void reset_pill() override { resets_.fetch_add(1); }
  size_t levels() const {
    std::lock_guard lock(mu_);
    return levels_.size();
  }
  std::atomic<int> resets_{0};

 private:
  bool web_;
  mutable std::mutex mu_;
  std::vector<float> levels_;
};

// The pill is sent levels in both runs; what differs is the audio_level event, which reaches the
// window only when web_pill() is true.
TEST(TakeLevels, TheWebHudHearsLevelsOnlyWithoutTheNativePillAndThePillIsResetAtTheEnd) {
  for (const bool web : {true, false}) {
    SCOPED_TRACE(web ? "web pill" : "native pill");
    TakeRig rig;
    auto hud = std::make_shared<PillHud>(web);
    rig.services->hud = hud;
    rig.start();
    ASSERT_TRUE(rig.invoke("start_recording").has_value());
    ASSERT_TRUE(rig.feed(tone(400)));
    ASSERT_TRUE(eventually([&] { return hud->levels() > 0; }, 5s));
    EXPECT_EQ(hud->resets_.load(), 1);  // the start of the take clears the pill once
    ASSERT_TRUE(rig.invoke("cancel_recording").has_value());
    // Waiting for the second reset puts the event check below after the end of the take, so the
    // native run's empty list is not just an early look.
    ASSERT_TRUE(eventually([&] { return hud->resets_.load() == 2; }, 5s));
    EXPECT_EQ(rig.payloads("audio_level").empty(), !web);
  }
}

}  // namespace
}  // namespace brindor::dictation::test

namespace brindor::dictation::test {
namespace {

// The sweep after an undo hold on a stepped timer: the switch counts as it
// is when the 61 s are over, not as it was at the cancel.
TEST(UndoSweep, TheRecentAudioSwitchIsReadWhenTheUndoWindowEnds) {
  struct Case {
    bool turned_on_meanwhile;
    bool swept;
  };
  for (const auto c : {Case{false, true}, Case{true, false}}) {
    TakeRig rig;
    auto set_recent_audio = [](bool on) {
      ASSERT_TRUE(core::secrets::update([on](core::secrets::Secrets& d) -> core::secrets::ChangeResult {
        d.privacy.keep_recovery_audio = on;
        return {};
      }));
    };
    // Both cases start with the switch off and set it after the rig exists, since the settings
    // live in the rig's home. Had the switch been read at the cancel, both cases would sweep.
    set_recent_audio(false);
    std::chrono::seconds now{0};
    std::vector<std::pair<std::chrono::seconds, std::function<void()>>> timers;
    // Moves the test's own clock and runs what has come due, so no real time passes. A job is
    // swapped for an empty one before it is called and therefore runs once, even though its entry
    // stays in the list.
    auto advance = [&](std::chrono::seconds by) {
      now += by;
      for (auto& [due, job] : timers) {
        if (job && due <= now) std::exchange(job, nullptr)();
      }
    };
    int sweeps = 0;
    // The switch is passed as a function, not as a value, which lets the sweep ask for it when the
    // timer fires.
    schedule_undo_sweep([&](std::chrono::seconds delay, std::function<void()> then) {
      timers.emplace_back(now + delay, std::move(then));
    }, keep_recent_audio_now, [&] { ++sweeps; });
    // One second short of the 61, so the timer is not due; the next step reaches exactly 61, which
    // counts as due.
    advance(std::chrono::seconds(60));
    EXPECT_EQ(sweeps, 0);
    if (c.turned_on_meanwhile) set_recent_audio(true);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(sweeps, c.swept ? 1 : 0) << "turned on meanwhile: " << c.turned_on_meanwhile;
  }
}

}  // namespace
}  // namespace brindor::dictation::test

namespace brindor::dictation::test {
namespace {

// A microphone death reported for a session that no longer holds the
// recorder leaves the take that does alone and only writes its line.
TEST(MicStopWatcher, ASignalForAnOlderSessionLeavesTheNewTakeListening) {
  auto log = std::make_shared<util::log::CaptureSink>();
  // Installed before the rig starts, so the watcher's line lands in this sink.
  util::log::install({log});
  TakeRig rig;
  rig.start();
  ASSERT_TRUE(rig.invoke("start_recording").has_value());
  ASSERT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
  auto [tx, rx] = util::make_bounded<std::monostate>(1);
  // The id is not that of the running take, so the signal must not stop it.
  start_mic_stop_watcher(rig.shell.handle(), *rig.takes, "20200101-000000.000Z", std::move(rx));
  ASSERT_FALSE(tx.try_send(std::monostate{}));  // no error: sent
  const std::string line =
      "session=20200101-000000.000Z stale mic-death auto-stop skipped: a different session owns the recorder now";
  // Waiting for the line first proves that the watcher has handled the signal; the state check
  // after it would otherwise pass simply by being early.
  EXPECT_TRUE(eventually([&] { return log->contains(line); }));
  EXPECT_EQ(rig.ctx->state->recorder(), core::state::RecorderState::Listening);
  ASSERT_TRUE(rig.invoke("cancel_recording").has_value());
  // Takes the capturing sink out again so that later tests do not write to it.
  util::log::install({});
}

}  // namespace
}  // namespace brindor::dictation::test
