/*
 * Plays timed scripts through the HUD model and checks what would be drawn, which commands are
 * sent and which timers run. In the table tests, play turns each script step into an event, passes
 * it with the current model to reduce and carries the new model into the next step. run_scenarios
 * then builds a scene from the last model and compares its surface, text and timers, plus the
 * commands gathered on the way. Time is just the number given with a step, so nothing sleeps and
 * no thread runs. The remaining tests call reduce, scene, event_from_bus and the button helpers
 * directly, for details that the tables leave out.
 */
#include "hud/model.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace brindor::hud::controller {
namespace {

// ---- a small script runner --------------------------------------------------

struct Bus {
  std::string name;
  // Raw payload text, handed to event_from_bus as it stands. For a message that ignores its
  // payload it can be anything, such as "null" or "{}".
  std::string json;
};
// Becomes a Click event. A press on a button that the current scene does not list is a valid step:
// the tests use it to show that such a click changes nothing.
struct Press {
  ButtonId button;
};
// Delivers the armed timer of that kind at its own deadline, as the
// controller's timer thread would.
struct Fire {
  TimerKind kind;
};
using Action = std::variant<Bus, Press, Fire, HudEvent>;

// Steps run in list order and are never sorted by time, so a script has to be written with its
// times rising if the clock is to move forward.
struct Step {
  // Model time in milliseconds at which the event is reduced. A Fire step ignores it and uses the
  // timer's deadline instead, which is why those steps are written with 0.
  uint64_t at;
  Action action;
};
using Script = std::vector<Step>;

// Takes the left script by value, so a shared prefix such as kPromptS1 can be extended in many
// rows without being changed. Times in the right script are absolute and are not shifted by the
// left one.
Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns a reference into the given model, so it must be read before that model is assigned or
// destroyed. play copies the token and deadline out of it before it replaces the model.
const TimerSlot& slot_of(const HudModel& m, TimerKind kind) {
  switch (kind) {
    case TimerKind::Error:
      return m.error_timer;
    case TimerKind::Cue:
      return m.cue_timer;
    case TimerKind::Toast:
      return m.toast_timer;
  }
  // Reached only for a value outside the three enumerators. It gives the function a return on
  // every path, and leaving the switch without a default lets the compiler warn when a new kind is
  // added.
  return m.error_timer;
}

std::string_view kind_word(TimerKind kind) {
  switch (kind) {
    case TimerKind::Error:
      return "error";
    case TimerKind::Cue:
      return "cue";
    case TimerKind::Toast:
      return "toast";
  }
  return "?";
}

// Result of one run: the model after the last step, from which a caller can build the scene, and
// the commands sent along the way, which the model itself does not hand back to the tests.
struct Played {
  HudModel model;
  std::vector<std::string> invokes;  // "command args" of every Invoke effect, in order
};

// Feeds the script to reduce step by step, starting by default from an initial model with the
// engine running and nothing degraded. A test that needs other starting facts passes its own
// model.
Played play(const Script& script, HudModel model = HudModel::initial(true, std::nullopt)) {
  Played out;
  for (const auto& step : script) {
    // Stays empty only when a bus message could not be decoded. That marks the test as failed, and
    // the step is then skipped so the rest of the script still runs.
    std::optional<HudEvent> event;
    uint64_t at = step.at;
    if (const auto* bus = std::get_if<Bus>(&step.action)) {
      event = event_from_bus(bus->name, bus->json);
      // ADD_FAILURE records the failure without leaving the function, which matters here because
      // the fatal gtest assertions need a void function and this one returns a value.
      if (!event) ADD_FAILURE() << "not decoded: " << bus->name << " " << bus->json;
    } else if (const auto* press = std::get_if<Press>(&step.action)) {
      event = events::Click{press->button};
    } else if (const auto* fire = std::get_if<Fire>(&step.action)) {
      const TimerSlot& slot = slot_of(model, fire->kind);
      // Firing a timer that is not armed means the script's idea of the model is wrong, so it
      // fails the test. The event is still delivered with whatever token the slot holds.
      if (!slot.armed) ADD_FAILURE() << "no " << kind_word(fire->kind) << " timer to fire";
      event = events::TimerFired{slot.token, fire->kind};
      // The larger of the two keeps the clock from running backwards when the deadline is already
      // past. Example: an error timer armed at 300 for 10000 ms has deadline 10300, so its Fire
      // step runs at 10300 although the script says 0.
      at = std::max(slot.deadline_ms, model.now_ms);
    } else {
      event = std::get<HudEvent>(step.action);
    }
    if (!event) continue;
    auto reduced = reduce(model, *event, at);
    // Moves only the model out of the result. The effects are a separate member and stay valid for
    // the loop below.
    model = std::move(reduced.model);
    for (const auto& effect : reduced.effects) {
      // Timer effects are passed over: a Fire step reads the armed slot from the model, so the
      // runner needs no timer list of its own.
      if (const auto* invoke = std::get_if<effects::Invoke>(&effect)) {
        // A command without arguments is recorded bare, with no trailing space, as in
        // "stop_recording". Otherwise the dumped JSON follows it, so the expected strings must
        // match its spacing and key order exactly, for example "destination" before "recordingId".
        out.invokes.push_back(invoke->args.is_null() ? invoke->command : invoke->command + " " + invoke->args.dump());
      }
    }
  }
  out.model = std::move(model);
  return out;
}

// What the surface says, keycaps in brackets.
std::string shown_text(const Scene& s) {
  if (const auto* b = std::get_if<BannerScene>(&s.content)) {
    std::string detail;
    for (const auto& seg : b->detail) {
      // The brackets let a test tell a drawn key from plain words, so "Press [Ctrl+Super+V] to try
      // again." also checks that the hotkey sits in a segment of its own.
      detail += seg.kind == hud::copy::DetailSegment::Kind::Keycap ? "[" + seg.text + "]" : seg.text;
    }
    return b->title + " | " + detail;
  }
  if (const auto* c = std::get_if<CueScene>(&s.content)) return c->cue.title + " | " + c->cue.detail;
  if (const auto* t = std::get_if<ToastScene>(&s.content))
    return t->toast.title + (t->toast.note ? " | " + *t->toast.note : "");
  if (const auto* p = std::get_if<PromptScene>(&s.content)) {
    // The elapsed time follows the "@" sign, so a prompt row checks both the copy and the running
    // clock.
    return p->text.title + (p->text.detail ? " | " + *p->text.detail : "") + " @ " + p->elapsed;
  }
  if (const auto* r = std::get_if<RecordContent>(&s.content)) {
    // Dim bars win over a glyph. With neither, the text is empty, as it is for an ordinary
    // recording.
    if (r->dim) return "dim";
    return r->glyph.value_or("");
  }
  // Content without any words gives an empty string. Several surfaces share that result, so
  // run_scenarios compares the surface on its own as well.
  return "";
}

// Lists the timers in the order the scene gives them, with the time left at the model's clock. The
// whole list is compared, so an unexpected extra timer fails a row just as a missing one does.
std::vector<std::string> timer_words(const Scene& s) {
  std::vector<std::string> out;
  for (const auto& t : s.timers) out.push_back(std::string(kind_word(t.kind)) + ":" + std::to_string(t.remaining_ms));
  return out;
}

// The default session matches the recording id in kPromptS1, so a later "listening" built here
// counts as the same take unless another session is passed. The doubled braces are fmt's way of
// writing a literal brace.
Step state(uint64_t at, const char* word, const char* session = "s1") {
  return Step{at, Bus{"state_changed", fmt::format(R"({{"state":"{}","session_id":"{}"}})", word, session)}};
}

// ---- the edge cases, as tables -------------------------------------------------

struct Scenario {
  const char* name;
  Script script;
  Surface surface;
  std::string text;
  // Commands expected over the whole run, in the order they were sent, not just those of the last
  // step.
  std::vector<std::string> invokes;
  std::vector<std::string> timers;  // "kind:remaining" at the end
  // Starting state of the engine, before the first step. A script can still change it with an
  // inference_status message.
  bool engine_running = true;
};

// Each row starts from a fresh initial model, so rows do not affect one another and may be
// reordered. The checks are non-fatal, so one bad row still lets the others run, and the trace
// puts the row's name into its failures.
void run_scenarios(const std::vector<Scenario>& scenarios) {
  for (const auto& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const Played played = play(sc.script, HudModel::initial(sc.engine_running, std::nullopt));
    const Scene s = scene(played.model);
    // Compares the names instead of the enum values, so a failure prints a readable word.
    EXPECT_EQ(surface_name(s.surface), surface_name(sc.surface));
    EXPECT_EQ(shown_text(s), sc.text);
    EXPECT_EQ(played.invokes, sc.invokes);
    EXPECT_EQ(timer_words(s), sc.timers);
  }
}

// An error that arrives 100 ms into a take. On its own it shows nothing, and the rows that extend
// it decide when it appears.
const Script kListeningWithError = {state(0, "listening"), {100, Bus{"voice_error", R"({"code":"no_microphone"})"}}};
const std::string kNoMic = "No microphone available. | Connect one to dictate.";
// A take in session s1 with a prompt for the same recording at 50 ms. The segment index of 2 is
// there so that the continue command can be seen to pass it on.
const Script kPromptS1 = {state(0, "listening"),
                          {50, Bus{"long_recording_prompt", R"({"recording_id":"s1","segment_index":2})"}}};

// An error during a take is held, not lost: it appears once transcribing starts, but its 10000 ms
// begin only at idle. A prompt cancel at 60 starts a 5000 ms toast timer, so 4860 is left at 200,
// and the error waits behind it. If the cancel claim fails at 300, the toast goes and the error
// gets its full 10000 then, although idle came at 200.
TEST(HudModelScenarios, ErrorsDuringATakeWait) {
  run_scenarios({
      {"held while listening", kListeningWithError, Surface::Record, "", {}, {}},
      {"shown once transcribing",
       kListeningWithError + Script{state(200, "transcribing")},
       Surface::Banner,
       kNoMic,
       {},
       {}},
      {"times out once idle",
       kListeningWithError + Script{state(200, "transcribing"), state(300, "idle")},
       Surface::Banner,
       kNoMic,
       {},
       {"error:10000"}},
      {"gone after its timer",
       kListeningWithError + Script{state(200, "transcribing"), state(300, "idle"), {0, Fire{TimerKind::Error}}},
       Surface::Mini,
       "",
       {},
       {}},
      {"straight to idle",
       kListeningWithError + Script{state(200, "idle")},
       Surface::Banner,
       kNoMic,
       {},
       {"error:10000"}},
      {"kept back by a pending prompt cancel",
       kPromptS1 + Script{{60, Press{ButtonId::PromptCancel}},
                          {100, Bus{"voice_error", R"({"code":"no_microphone"})"}},
                          state(200, "transcribing")},
       Surface::Transcribing,
       "",
       {R"(cancel_long_recording {"recordingId":"s1"})"},
       {"toast:4860"}},
      {"shown when the cancel toast closes",
       kPromptS1 + Script{{60, Press{ButtonId::PromptCancel}},
                          {100, Bus{"voice_error", R"({"code":"no_microphone"})"}},
                          state(200, "transcribing"),
                          {0, Fire{TimerKind::Toast}}},
       Surface::Banner,
       kNoMic,
       {R"(cancel_long_recording {"recordingId":"s1"})"},
       {}},
      {"the gallery's hide drops it too",
       kListeningWithError + Script{{150, Bus{"dev_gallery_hide", "null"}}, state(200, "transcribing")},
       Surface::Transcribing,
       "",
       {},
       {}},
      {"shown when the cancel claim fails",
       kPromptS1 + Script{{60, Press{ButtonId::PromptCancel}},
                          {100, Bus{"voice_error", R"({"code":"no_microphone"})"}},
                          state(200, "idle"),
                          {300, HudEvent{events::CancelAnswered{std::nullopt}}}},
       Surface::Banner,
       kNoMic,
       {R"(cancel_long_recording {"recordingId":"s1"})"},
       {"error:10000"}},
  });
}

// A new take wipes what belongs to the idle HUD: the hover and the toast are gone afterwards, and
// a hover gained during the take is not remembered. A prompt survives "listening" for its own
// session, or with no session named, but not for a different session. It also ends when
// transcribing begins.
TEST(HudModelScenarios, ListeningClearsToastHoverAndForeignPrompts) {
  const Script toast = {{0, Bus{"long_recording_cancelled", R"({"recording_id":"r1","retained":true})"}}};
  run_scenarios({
      {"hover shows the mic", {{0, Bus{"hud_hover_gained", "null"}}}, Surface::Active, "", {}, {}},
      {"a take drops the hover",
       {{0, Bus{"hud_hover_gained", "null"}}, state(10, "listening"), state(20, "idle")},
       Surface::Mini,
       "",
       {},
       {}},
      {"hover ignored during a take",
       {state(0, "listening"), {5, Bus{"hud_hover_gained", "null"}}, state(20, "idle")},
       Surface::Mini,
       "",
       {},
       {}},
      {"toast while idle", toast, Surface::Toast, "Transcript canceled", {}, {"toast:5000"}},
      {"a take drops the toast", toast + Script{state(10, "listening"), state(20, "idle")}, Surface::Mini, "", {}, {}},
      {"own prompt kept",
       kPromptS1 + Script{state(60, "listening", "s1")},
       Surface::Prompt,
       "Still want to keep recording? @ 0:00",
       {},
       {}},
      {"foreign prompt dropped", kPromptS1 + Script{state(60, "listening", "s2")}, Surface::Record, "", {}, {}},
      {"prompt kept without a session",
       kPromptS1 + Script{{60, Bus{"state_changed", R"({"state":"listening"})"}}},
       Surface::Prompt,
       "Still want to keep recording? @ 0:00",
       {},
       {}},
      {"prompt gone when transcribing",
       kPromptS1 + Script{state(60, "transcribing")},
       Surface::Transcribing,
       "",
       {},
       {}},
  });
}

TEST(HudModelScenarios, DegradedBannerHidesErrorsAndTheirTimer) {
  // The error arrives while the degraded banner is already up, so it is stored underneath and its
  // timer does not start.
  const Script degraded_error = {{0, Bus{"degraded_changed", R"("microphone")"}},
                                 {10, Bus{"voice_error", R"({"code":"model_not_installed"})"}}};
  const std::string not_installed = "Your dictation model is not installed. | Download it to transcribe on-device.";
  const std::string microphone =
      "Microphone access needed. | Brindor records from PulseAudio's input. Check in your desktop's sound settings "
      "that it is not muted, then restart Brindor.";
  // The hidden error's time starts when it becomes visible: clearing the degraded state at 500
  // leaves the full 10000 ms, not 9510. An unknown kind counts as no degraded state, so it clears
  // the banner too. Pressing the call to action sends the restart command without removing the
  // banner, and does nothing for a kind that offers none.
  run_scenarios({
      {"degraded wins while idle",
       degraded_error,
       Surface::Banner,
       microphone,
       {},
       {}},
      {"clearing it starts the error's timer",
       degraded_error + Script{{500, Bus{"degraded_changed", "null"}}},
       Surface::Banner,
       not_installed,
       {},
       {"error:10000"}},
      {"an unknown kind clears it too",
       degraded_error + Script{{500, Bus{"degraded_changed", R"("camera")"}}},
       Surface::Banner,
       not_installed,
       {},
       {"error:10000"}},
      {"never during a take",
       {{0, Bus{"degraded_changed", R"("accessibility")"}}, state(10, "listening")},
       Surface::Record,
       "",
       {},
       {}},
      {"the microphone's call to action restarts and keeps the banner",
       degraded_error + Script{{20, Press{ButtonId::DegradedCta}}},
       Surface::Banner,
       microphone,
       {"restart_brindor"},
       {}},
      {"restart call to action",
       {{0, Bus{"degraded_changed", R"("accessibility_restart")"}}, {20, Press{ButtonId::DegradedCta}}},
       Surface::Banner,
       "The hotkey could not start. | ",
       {"restart_brindor"},
       {}},
      {"a banner without a call to action has no button",
       {{0, Bus{"degraded_changed", R"("hotkey_refused")"}}, {20, Press{ButtonId::DegradedCta}}},
       Surface::Banner,
       "The hotkey stopped responding. | Quit and reopen Brindor to turn dictation back on.",
       {},
       {}},
  });
}

// An offer to retry has no timer and stays until it is acted on. It is recognised with
// on_device_failed in either the code or the message field, and a missing hotkey falls back to the
// same keys as "Control+Cmd+KeyV". A hotkey change rewrites the offer and the paste failure, and
// restarts the latter's time: 10000 is left at 100. Other errors keep both text and timer, so
// no_microphone shows 9900 there.
TEST(HudModelScenarios, RetryOfferBannerWaitsAndFollowsTheHotkey) {
  const std::string first = "Transcription failed on your computer. | Press [Ctrl+Super+V] to try again.";
  run_scenarios({
      {"offer",
       {{0, Bus{"voice_error", R"({"code":"on_device_failed","message":"timeout","paste_hotkey":null})"}}},
       Surface::Banner,
       first,
       {},
       {}},
      {"offer sent with code and reason swapped",
       {{0, Bus{"voice_error",
                R"({"code":"memory_watchdog","message":"on_device_failed","paste_hotkey":"Control+Cmd+KeyV"})"}}},
       Surface::Banner,
       first,
       {},
       {}},
      {"hotkey change updates the offer",
       {{0, Bus{"voice_error", R"({"code":"timeout","message":"on_device_failed"})"}},
        {100, Bus{"paste_hotkey_changed", R"("Shift+Option+F13")"}}},
       Surface::Banner,
       "Transcription failed on your computer. | Press [Alt+Shift+F13] to try again.",
       {},
       {}},
      {"hotkey change updates a paste failure",
       {{0, Bus{"voice_error", R"({"code":"paste_failed"})"}}, {100, Bus{"paste_hotkey_changed", R"("CmdDouble")"}}},
       Surface::Banner,
       "Your text is ready to paste. | Press [Ctrl Ctrl] to paste.",
       {},
       {"error:10000"}},
      {"hotkey change leaves other errors",
       {{0, Bus{"voice_error", R"({"code":"no_microphone"})"}}, {100, Bus{"paste_hotkey_changed", R"("CmdDouble")"}}},
       Surface::Banner,
       kNoMic,
       {},
       {"error:9900"}},
      {"a stop without an offer times out",
       {{0, Bus{"voice_error", R"({"code":"timeout","message":"on-device transcription was stopped"})"}}},
       Surface::Banner,
       "Transcription failed on your computer. | Audio clip saved in History for later. Error logged.",
       {},
       {"error:10000"}},
      {"dismissed by its button",
       {{0, Bus{"voice_error", R"({"code":"on_device_failed","message":"timeout"})"}},
        {5, Press{ButtonId::BannerDismiss}}},
       Surface::Mini,
       "",
       {},
       {}},
      {"second failure leads home",
       {{0, Bus{"voice_error", R"({"code":"on_device_failed_again"})"}}, {5, Press{ButtonId::BannerCta}}},
       Surface::Mini,
       "",
       {R"(open_manage {"tab":"home"})"},
       {}},
  });
}

TEST(HudModelScenarios, ToastUndoWindow) {
  // Spells out the window and the retention time. The rows after an undo rely on the latter: 24
  // hours becomes "Kept in History for 1 day" in the failure toast.
  const Script toast = {
      {0, Bus{"long_recording_cancelled",
              R"({"recording_id":"r1","retained":true,"retention_hours":24,"undo_window_ms":5000})"}}};
  // Hovering at 2000 stops the clock with 3000 of the 5000 ms left. A frozen toast lists no timer
  // at all.
  const Script hovered = toast + Script{{2'000, Bus{"hud_toast_hover", R"({"inside":true})"}}};
  // Leaving at 9000 arms a new timer for the saved 3000 ms, so the toast now closes at 12000. The
  // 7000 ms spent hovering do not count.
  const Script left = hovered + Script{{9'000, Bus{"hud_toast_hover", R"({"inside":false})"}}};
  // Undo closes the toast at once and sends the recover command. The later answer decides whether
  // a second toast, reporting failure, is needed.
  const Script undone = toast + Script{{100, Press{ButtonId::Undo}}};
  const std::string recover = R"(recover_cancelled_recording {"destination":"paste","recordingId":"r1"})";
  const std::string failed = "The text could not be pasted. | Kept in History for 1 day";
  // A failed or abandoned undo brings up a new toast with its own 5000 ms, but only for the
  // recording that was undone. During a take that toast is dropped, not held back as an error
  // would be. A hover-out without a hover before it leaves the timer running: 4000 is left at
  // 1000. The huge window stops at the largest 64-bit value, 18446744073709551615, and the clock
  // at 7 leaves the expected 18446744073709551608.
  run_scenarios({
      {"hover freezes the window", hovered, Surface::Toast, "Transcript canceled", {}, {}},
      {"leaving restarts it with what was left", left, Surface::Toast, "Transcript canceled", {}, {"toast:3000"}},
      {"it closes when that runs out", left + Script{{0, Fire{TimerKind::Toast}}}, Surface::Mini, "", {}, {}},
      {"hover out of nothing changes nothing",
       toast + Script{{1'000, Bus{"hud_toast_hover", "{}"}}},
       Surface::Toast,
       "Transcript canceled",
       {},
       {"toast:4000"}},
      {"undo closes the toast", undone, Surface::Mini, "", {recover}, {}},
      {"undo not stored shows the failure",
       undone + Script{{200, HudEvent{events::UndoAnswered{"r1", UndoOutcome::NotStored}}}},
       Surface::Toast,
       failed,
       {recover},
       {"toast:5000"}},
      {"undo abandoned shows the failure",
       undone + Script{{200, HudEvent{events::UndoAnswered{"r1", UndoOutcome::Abandoned}}}},
       Surface::Toast,
       failed,
       {recover},
       {"toast:5000"}},
      {"undo stored shows nothing",
       undone + Script{{200, HudEvent{events::UndoAnswered{"r1", UndoOutcome::Stored}}}},
       Surface::Mini,
       "",
       {recover},
       {}},
      {"an answer for another recording is ignored",
       undone + Script{{200, HudEvent{events::UndoAnswered{"r2", UndoOutcome::NotStored}}}},
       Surface::Mini,
       "",
       {recover},
       {}},
      {"no failure toast during a take",
       undone + Script{state(150, "listening"),
                       {200, HudEvent{events::UndoAnswered{"r1", UndoOutcome::NotStored}}},
                       state(300, "idle")},
       Surface::Mini,
       "",
       {recover},
       {}},
      {"an endless window never wraps the clock",
       {{7, Bus{"long_recording_cancelled", R"({"recording_id":"r1","undo_window_ms":1e300})"}}},
       Surface::Toast,
       "Transcript canceled",
       {},
       {"toast:18446744073709551608"}},
      {"no undo button without retention",
       {{0, Bus{"long_recording_cancelled", R"({"recording_id":"r1"})"}}, {100, Press{ButtonId::Undo}}},
       Surface::Toast,
       "Transcript canceled",
       {},
       {"toast:4900"}},
  });
}

TEST(HudModelScenarios, PromptButtons) {
  const std::string cancel = R"(cancel_long_recording {"recordingId":"s1"})";
  // A cancel sends one command and then blocks further prompt buttons, while the prompt stays up
  // with the toast's 5000 ms already running: 4990 is left at 70. Finish also leaves the prompt in
  // place, since only a later phase change ends the take, but continue removes it at once. The
  // elapsed time grows with the clock: 61000 ms at 1000 becomes 66000 at 6000, shown as 1:06.
  // Likewise 3723000 ms is 1:02:03, and a negative stop time still reads as 1 minute.
  run_scenarios({
      {"two cancels, one command",
       kPromptS1 + Script{{60, Press{ButtonId::PromptCancel}}, {70, Press{ButtonId::PromptCancel}}},
       Surface::Prompt,
       "Still want to keep recording? @ 0:00",
       {cancel},
       {"toast:4990"}},
      {"continue after a cancel is ignored",
       kPromptS1 + Script{{60, Press{ButtonId::PromptCancel}}, {70, Press{ButtonId::PromptContinue}}},
       Surface::Prompt,
       "Still want to keep recording? @ 0:00",
       {cancel},
       {"toast:4990"}},
      {"continue",
       kPromptS1 + Script{{60, Press{ButtonId::PromptContinue}}},
       Surface::Record,
       "",
       {R"(continue_long_recording {"recordingId":"s1","segmentIndex":2})"},
       {}},
      {"finish",
       kPromptS1 + Script{{60, Press{ButtonId::PromptFinish}}},
       Surface::Prompt,
       "Still want to keep recording? @ 0:00",
       {"stop_recording"},
       {}},
      {"disk prompt counts down",
       {state(0, "listening"),
        {1'000, Bus{"long_recording_prompt",
                    R"({"recording_id":"s1","elapsed_ms":61000,"stops_in_ms":120000,"disk_low":true})"}},
        {6'000, Bus{"inference_status", R"({"status":"running"})"}}},
       Surface::Prompt,
       "Your disk is almost full. | Recording stops in 2 minutes. @ 1:06",
       {},
       {}},
      {"past an hour",
       {state(0, "listening"),
        {0, Bus{"long_recording_prompt",
                R"({"recording_id":"s1","elapsed_ms":3723000,"stops_in_ms":-1,"disk_low":true})"}}},
       Surface::Prompt,
       "Your disk is almost full. | Recording stops in 1 minute. @ 1:02:03",
       {},
       {}},
      {"stopped after the prompt",
       {state(0, "listening"),
        {0, Bus{"long_recording_prompt", R"({"recording_id":"s1","elapsed_ms":1380000,"stops_in_ms":60000})"}},
        {10, Bus{"long_recording_stopped", R"({"reason":"auto_stop"})"}}},
       Surface::Cue,
       "Recording stopped at 24 minutes. | Transcribing what was captured.",
       {},
       {"cue:10000"}},
      {"stopped for the disk",
       {state(0, "listening"), {10, Bus{"long_recording_stopped", R"({"reason":"disk_space"})"}}},
       Surface::Cue,
       "Your disk is almost full. | Transcribing what was captured.",
       {},
       {"cue:10000"}},
  });
}

TEST(HudModelScenarios, CaptureCues) {
  // A cue outside any take, so it gets the Cue surface to itself and 10000 ms to live.
  const Script silent = {{0, Bus{"capture_cue", R"({"kind":"mic_silent"})"}}};
  // A waiting cue during a take is drawn inside the record pill, so the surface stays Record and
  // the glyph is the only visible sign of it.
  const Script waiting = {state(0, "listening"),
                          {10, Bus{"capture_cue", R"({"kind":"mic_waiting","transport":"bluetooth"})"}}};
  // Carries the device name that the yes button needs. Without one, the button is not offered.
  const Script note = {
      {0, Bus{"capture_cue", R"({"kind":"mic_bluetooth_note","device_name":"AirPods","captured":false})"}}};
  // The end of waiting clears only a waiting cue. It leaves the silent-microphone cue and its
  // timer alone, as an unknown kind does, so 9980 is left at 20. An error pushes the cue and its
  // timer out. Notes have no timer and stay until answered: yes sets the device before it
  // dismisses the note, and that order is checked, while help opens a page and keeps the note on
  // screen.
  run_scenarios({
      {"waiting is drawn in the pill", waiting, Surface::Record, "headset", {}, {"cue:10000"}},
      {"dim bars",
       {state(0, "listening"), {10, Bus{"capture_cue", R"({"kind":"mic_waiting","connecting_signal":"dim_bars"})"}}},
       Surface::Record,
       "dim",
       {},
       {"cue:10000"}},
      {"waiting done clears it",
       waiting + Script{{20, Bus{"capture_cue", R"({"kind":"mic_waiting_done"})"}}},
       Surface::Record,
       "",
       {},
       {}},
      {"idle clears a status cue", waiting + Script{state(20, "idle")}, Surface::Mini, "", {}, {}},
      {"waiting done leaves other cues",
       silent + Script{{20, Bus{"capture_cue", R"({"kind":"mic_waiting_done"})"}}},
       Surface::Cue,
       "No sound from the microphone. | ",
       {},
       {"cue:9980"}},
      {"an unknown kind leaves the cue",
       silent + Script{{20, Bus{"capture_cue", R"({"kind":"camera"})"}}},
       Surface::Cue,
       "No sound from the microphone. | ",
       {},
       {"cue:9980"}},
      {"switch microphone",
       silent + Script{{20, Press{ButtonId::CueAction}}},
       Surface::Mini,
       "",
       {R"(open_manage {"tab":"microphone"})"},
       {}},
      {"an error replaces the cue",
       silent + Script{{20, Bus{"voice_error", R"({"code":"no_microphone"})"}}},
       Surface::Banner,
       kNoMic,
       {},
       {"error:10000"}},
      {"a note has no timer",
       note,
       Surface::Cue,
       "Dictating through your Bluetooth headset | AirPods and other Bluetooth headsets are great for music and "
       "calls. For dictation they take a moment to connect, hear you less clearly, and drop your music to call "
       "quality.",
       {},
       {}},
      {"yes switches the device",
       note + Script{{5, Press{ButtonId::CueYes}}},
       Surface::Mini,
       "",
       {R"(set_audio_input {"value":"AirPods"})", "dismiss_bluetooth_note"},
       {}},
      {"help keeps the note",
       note + Script{{5, Press{ButtonId::CueHelp}}},
       Surface::Cue,
       "Dictating through your Bluetooth headset | AirPods and other Bluetooth headsets are great for music and "
       "calls. For dictation they take a moment to connect, hear you less clearly, and drop your music to call "
       "quality.",
       {std::string(R"(open_external_url {"url":")") + std::string(kMicHelpUrl) + "\"}"},
       {}},
      {"no on the continuity note",
       {{0, Bus{"capture_cue", R"({"kind":"mic_continuity_note"})"}}, {5, Press{ButtonId::CueNo}}},
       Surface::Mini,
       "",
       {"dismiss_continuity_note"},
       {}},
      {"yes is not offered without a device",
       {{0, Bus{"capture_cue", R"({"kind":"mic_continuity_note"})"}}, {5, Press{ButtonId::CueYes}}},
       Surface::Cue,
       "Dictating through your iPhone | Anything you say while it's connecting will not be picked up.",
       {},
       {}},
  });
}

// A click acts only if the scene lists that button at that moment. Commands do not change the
// phase themselves: after start_recording the surface is still Active, and the record pill accepts
// both finish and cancel because no state_changed came between them. The mic needs a running
// engine, and the status word is case-sensitive. Ignored clicks do not restart a timer, hence 9995
// at 5. The banner body is a listed button that sends nothing.
TEST(HudModelScenarios, ClicksNeedAShownButton) {
  run_scenarios({
      {"mic with the engine running",
       {{0, Bus{"hud_hover_gained", "{}"}}, {5, Press{ButtonId::Mic}}},
       Surface::Active,
       "",
       {"start_recording"},
       {}},
      {"no mic while the engine is down",
       {{0, Bus{"hud_hover_gained", "{}"}}, {5, Press{ButtonId::Mic}}},
       Surface::Active,
       "",
       {},
       {},
       /*engine_running=*/false},
      {"engine coming up offers it",
       {{0, Bus{"hud_hover_gained", "{}"}},
        {1, Bus{"inference_status", R"({"status":"running"})"}},
        {5, Press{ButtonId::Mic}}},
       Surface::Active,
       "",
       {"start_recording"},
       {},
       /*engine_running=*/false},
      {"Running is not running",
       {{0, Bus{"hud_hover_gained", "{}"}},
        {1, Bus{"inference_status", R"({"status":"Running"})"}},
        {5, Press{ButtonId::Mic}}},
       Surface::Active,
       "",
       {},
       {},
       /*engine_running=*/false},
      {"mic not shown while mini", {{5, Press{ButtonId::Mic}}}, Surface::Mini, "", {}, {}},
      {"record pill buttons",
       {state(0, "listening"),
        {5, Press{ButtonId::RecordFinish}},
        {6, Press{ButtonId::RecordCancel}},
        {7, Press{ButtonId::BannerDismiss}}},
       Surface::Record,
       "",
       {"stop_recording", "cancel_recording"},
       {}},
      {"nothing to press while transcribing",
       {state(0, "transcribing"), {5, Press{ButtonId::RecordFinish}}},
       Surface::Transcribing,
       "",
       {},
       {}},
      {"a plain banner cannot be dismissed",
       {{0, Bus{"voice_error", R"({"code":"terms_not_current"})"}}, {5, Press{ButtonId::BannerDismiss}}},
       Surface::Banner,
       "Accept the updated Terms to dictate | ",
       {},
       {"error:9995"}},
      {"models call to action",
       {{0, Bus{"voice_error", R"({"code":"model_downloading","message":"loading"})"}},
        {5, Press{ButtonId::BannerCta}}},
       Surface::Mini,
       "",
       {R"(open_manage {"tab":"models"})"},
       {}},
      {"the banner body does nothing",
       {{0, Bus{"voice_error", R"({"code":"no_microphone"})"}}, {5, Press{ButtonId::BannerBody}}},
       Surface::Banner,
       kNoMic,
       {},
       {"error:9995"}},
  });
}

// ---- the scene of each surface ---------------------------------------------------

TEST(HudScene, SizesButtonsAndCopyIds) {
  struct Case {
    const char* name;
    Script script;
    SizeRule size;
    std::vector<ButtonId> buttons;
    std::string copy_id;
  };
  using B = ButtonId;
  const Case cases[] = {
      {"mini", {}, FixedSize{42, 8}, {}, ""},
      {"record", {state(0, "listening")}, FixedSize{130, 30}, {B::RecordCancel, B::RecordFinish}, ""},
      {"error banner",
       {{0, Bus{"voice_error", R"({"code":"transcribe_failed"})"}}},
       FitSize{280, 400, 88, 140},
       {B::BannerDismiss, B::BannerCta, B::BannerBody},
       "error.transcribe_failed"},
      {"guard banner",
       {{0, Bus{"voice_error", R"({"code":"timeout"})"}}},
       FitSize{280, 400, 88, 140},
       {B::BannerDismiss, B::BannerCta, B::BannerBody},
       "error.guard"},
      {"plain banner",
       {{0, Bus{"voice_error", R"({"code":"terms_not_current"})"}}},
       FitSize{120, 440, 30, 240},
       {B::BannerBody},
       "error.terms_not_current"},
      {"degraded banner",
       {{0, Bus{"degraded_changed", R"("accessibility")"}}},
       FitSize{280, 400, 88, 140},
       {},
       "degraded.accessibility"},
      {"cue with action",
       {{0, Bus{"capture_cue", R"({"kind":"mic_silent"})"}}},
       FitSize{120, 440, 30, 240},
       {B::CueAction},
       "cue.mic_silent"},
      {"note with yes",
       {{0, Bus{"capture_cue", R"({"kind":"mic_bluetooth_note","device_name":"X"})"}}},
       FitSize{120, 440, 30, 240},
       {B::CueHelp, B::CueYes, B::CueNo},
       "cue.mic_bluetooth_note"},
      {"stopped cue",
       {{0, Bus{"long_recording_stopped", "{}"}}},
       FitSize{120, 440, 30, 240},
       {},
       "cue.long_recording_stopped"},
      {"prompt",
       kPromptS1,
       FixedSize{320, 88},
       {B::PromptCancel, B::PromptFinish, B::PromptContinue},
       "prompt.question"},
      {"toast",
       {{0, Bus{"long_recording_cancelled", R"({"recording_id":"r","retained":true})"}}},
       FixedSize{320, 64},
       {B::Undo},
       "toast.cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene s = scene(play(c.script).model);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.buttons, c.buttons);
    // The content holds one alternative at a time, so at most one of the lines below sets this. It
    // stays empty for surfaces without copy, such as mini and record.
    std::string copy_id;
    if (const auto* b = std::get_if<BannerScene>(&s.content)) copy_id = b->copy_id;
    if (const auto* q = std::get_if<CueScene>(&s.content)) copy_id = q->copy_id;
    if (const auto* p = std::get_if<PromptScene>(&s.content)) copy_id = p->copy_id;
    if (const auto* t = std::get_if<ToastScene>(&s.content)) copy_id = t->copy_id;
    EXPECT_EQ(copy_id, c.copy_id);
  }
}

TEST(HudScene, PromptFractionAndToastClock) {
  // The prompt arrives at 1000 and stops the recording 8000 ms later, at 9000. The expected values
  // below are measured against that moment.
  const Script script = {
      state(0, "listening"),
      {1'000, Bus{"long_recording_prompt", R"({"recording_id":"s1","stops_in_ms":8000})"}},
  };
  HudModel m = play(script).model;
  m.now_ms = 3'000;  // the native prompt keeps counting with the clock alone
  // At 3000 there are 6000 of 8000 ms left, a fraction of 0.75. No event is reduced in between:
  // scene works this out from now_ms alone, so a redraw needs nothing but a newer clock.
  auto p = std::get<PromptScene>(scene(m).content);
  EXPECT_DOUBLE_EQ(p.remaining_ms, 6'000);
  EXPECT_DOUBLE_EQ(p.fraction, 0.75);
  EXPECT_EQ(p.now_ms, 3'000u);
  // Well past the stop at 9000, both values rest at zero instead of going negative.
  m.now_ms = 20'000;
  p = std::get<PromptScene>(scene(m).content);
  EXPECT_DOUBLE_EQ(p.remaining_ms, 0);
  EXPECT_DOUBLE_EQ(p.fraction, 0);

  // The toast would close at 4100. The hover at 1100 freezes it with 3000 ms left, and the scene
  // reports that moment as the time of measurement.
  const Script toast = {
      {100, Bus{"long_recording_cancelled", R"({"recording_id":"r","retained":true,"undo_window_ms":4000})"}},
      {1'100, Bus{"hud_toast_hover", R"({"inside":true})"}},
  };
  const auto t = std::get<ToastScene>(scene(play(toast).model).content);
  EXPECT_DOUBLE_EQ(t.remaining_ms, 3'000);
  EXPECT_TRUE(t.paused);
  EXPECT_EQ(t.measured_at_ms, 1'100u);
}

// Input that does not apply must change nothing except the two fields that move with every event,
// the generation and the clock.
TEST(HudModel, RefusedAndStaleInputLeavesTheModel) {
  // Fills several parts of the model at once, an error, a toast and a hover, so that an unwanted
  // side effect on one of them would show up in the comparison.
  const Script rich = {
      {0, Bus{"voice_error", R"({"code":"no_microphone"})"}},
      {10, Bus{"long_recording_cancelled", R"({"recording_id":"r1","retained":true})"}},
      {20, Bus{"hud_hover_gained", "{}"}},
  };
  const HudModel before = play(rich).model;
  // The token rows below prove something only if this timer is really armed. The fatal check stops
  // the test here otherwise.
  ASSERT_TRUE(before.error_timer.armed);
  // Covers a button that is not shown, no button at all, a wrong token, the right token with the
  // wrong kind, an undo answer although undo was never pressed, and a hover that is already on.
  const HudEvent inert[] = {
      events::Click{ButtonId::PromptContinue},
      events::Click{ButtonId::None},
      events::TimerFired{before.error_timer.token + 1, TimerKind::Error},
      events::TimerFired{before.error_timer.token, TimerKind::Cue},
      events::UndoAnswered{"r1", UndoOutcome::NotStored},
      events::HoverGained{},
  };
  for (const auto& event : inert) {
    const auto r = reduce(before, event, 500);
    // Comparing whole models catches a change in any field covered by their equality, without
    // naming each one here. A field that should move with every event has to be added to these
    // adjustments.
    HudModel expected = before;
    expected.generation = before.generation + 1;
    expected.now_ms = 500;
    // Prints the position of the event's type in the variant, not the row, so the two clicks print
    // the same number.
    EXPECT_EQ(r.model, expected) << event.index();
    EXPECT_TRUE(r.effects.empty()) << event.index();
  }
}

TEST(HudModel, TimerEffectsCarryTheNewGenerationAndStaleTokensMiss) {
  HudModel m = HudModel::initial(true, std::nullopt);
  // The error's 10000 ms start at 1000, which gives the deadline 11000. The timer's token is the
  // generation of the model that reduce returns, not that of the model passed in.
  auto first = reduce(m, events::VoiceError{{"no_microphone", "", {}}}, 1'000);
  ASSERT_EQ(first.effects.size(), 1u);
  EXPECT_EQ(std::get<effects::Timer>(first.effects[0]),
            (effects::Timer{11'000, first.model.generation, TimerKind::Error}));

  // The second error replaces the first at 4000 and moves the deadline to 14000 under a new token.
  // The first timer can still go off at 11000, but its old token no longer matches, so the second
  // error is not cut short.
  auto second = reduce(first.model, events::VoiceError{{"engine_dead", "", {}}}, 4'000);
  const auto stale = reduce(second.model, events::TimerFired{first.model.generation, TimerKind::Error}, 11'000);
  EXPECT_TRUE(stale.model.error.has_value());
  // Uses the token from the model that armed the timer. The stale event has since raised the
  // generation, so stale.model.generation would not match.
  const auto due = reduce(stale.model, events::TimerFired{second.model.generation, TimerKind::Error}, 14'000);
  EXPECT_FALSE(due.model.error.has_value());
  EXPECT_FALSE(due.model.error_timer.armed);
  EXPECT_EQ(surface(due.model), Surface::Mini);
}

// Facts known before the first event take effect without any reduce call: a degraded kind shows
// its banner at once. An unknown kind is filtered here too, just as when it arrives over the bus.
TEST(HudModel, InitialModelTakesTheCallersFacts) {
  const HudModel m = HudModel::initial(false, std::string("accessibility_restart"));
  EXPECT_EQ(m.degraded, "accessibility_restart");
  EXPECT_FALSE(m.engine_running);
  EXPECT_EQ(m.toast_clock.state, ToastClock::State::None);
  EXPECT_EQ(surface(m), Surface::Banner);
  EXPECT_EQ(HudModel::initial(true, std::string("camera")).degraded, std::nullopt);
}

// ---- decoding bus events ----------------------------------------------------------

TEST(EventFromBus, DecodesByName) {
  struct Case {
    const char* name;
    // May be malformed on purpose: messages that carry no data must decode whatever their payload
    // is.
    const char* json;
    // Empty means the message is refused, either because its name is not a bus event or because
    // its payload breaks a rule. That is different from an event whose own optional field is
    // empty.
    std::optional<HudEvent> event;
  };
  using namespace events;
  // Strictness differs by field. A session id of the wrong type is dropped and the event kept, but
  // an unknown state word refuses the event. A missing message becomes empty text, while a null
  // one is refused, as are a repeated key and a negative segment index. Hover and stop messages
  // accept bad payloads and fall back to false or no reason. An unknown degraded kind passes
  // through here, since the model filters it later.
  const Case cases[] = {
      {"state_changed", R"({"state":"listening","session_id":"s"})", StateChanged{"s", HudPhase::Listening}},
      {"state_changed", R"({"state":"idle","session_id":5})", StateChanged{std::nullopt, HudPhase::Idle}},
      {"state_changed", R"({"state":"Listening"})", std::nullopt},
      {"state_changed", R"({"state":"recording"})", std::nullopt},
      {"state_changed", R"({"state":2})", std::nullopt},
      {"state_changed", "garbage", std::nullopt},
      {"voice_error", R"({"code":"x"})", VoiceError{{"x", "", std::nullopt}}},
      {"voice_error", R"({"code":"timeout","message":"on_device_failed"})",
       VoiceError{{"on_device_failed", "timeout", std::nullopt}}},
      {"voice_error", R"({"code":"x","message":null})", std::nullopt},
      {"inference_status", R"({"status":"running"})", InferenceStatus{true}},
      {"inference_status", R"({"status":"Running"})", InferenceStatus{false}},
      {"inference_status", R"({"status":null})", std::nullopt},
      {"inference_status", "{}", std::nullopt},
      {"hud_hover_gained", "not json", HoverGained{}},
      {"hud_hover_lost", "null", HoverLost{}},
      {"dev_gallery_hide", "", DevGalleryHide{}},
      {"hud_toast_hover", R"({"inside":true})", ToastHover{true}},
      {"hud_toast_hover", R"({"inside":"true"})", ToastHover{false}},
      {"hud_toast_hover", "[]", ToastHover{false}},
      {"degraded_changed", R"("camera")", DegradedChanged{"camera"}},
      {"degraded_changed", "null", DegradedChanged{std::nullopt}},
      {"degraded_changed", R"({"kind":"microphone"})", DegradedChanged{std::nullopt}},
      {"paste_hotkey_changed", R"("Cmd+KeyV")", PasteHotkeyChanged{"Cmd+KeyV"}},
      {"paste_hotkey_changed", R"({"hotkey":"Cmd+KeyV"})", std::nullopt},
      {"long_recording_stopped", R"({"reason":"disk_space"})", LongRecordingStopped{"disk_space"}},
      {"long_recording_stopped", R"({"reason":1})", LongRecordingStopped{std::nullopt}},
      {"long_recording_stopped", "oops", LongRecordingStopped{std::nullopt}},
      {"long_recording_cancelled", R"({"recording_id":"r"})", LongRecordingCancelled{{"r", 0, 0, false}}},
      {"long_recording_cancelled", R"({"recording_id":"r","recording_id":"r"})", std::nullopt},
      {"long_recording_prompt", R"({"recording_id":"r","segment_index":1})",
       LongRecordingPrompt{{"r", 1, 0, 0, 0, std::nullopt}}},
      {"long_recording_prompt", R"({"recording_id":"r","segment_index":-1})", std::nullopt},
      {"capture_cue", R"({"kind":"mic_silent"})", CaptureCue{{"mic_silent", {}, false, {}, {}, {}, {}}}},
      {"capture_cue", R"({"kind":"mic_silent","captured":null})", std::nullopt},
      {"hud_click", R"({"button":"mic"})", std::nullopt},
      {"transcript", R"({"text":"hi"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_from_bus(c.name, c.json), c.event) << c.name << " " << c.json;
  }
}

TEST(ButtonWords, RoundTrip) {
  // Covers the values 0 to 14, so a button added beyond them is not tested until this bound is
  // raised.
  for (uint8_t i = 0; i < 15; ++i) {
    const auto button = static_cast<ButtonId>(i);
    // The cast makes a failure print a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(button_from_word(button_word(button)), button) << int(i);
  }
  EXPECT_EQ(button_word(ButtonId::CueYes), "cue_yes");
  // The word "none" must not decode, so text from outside cannot name the absence of a button as
  // if it were one.
  EXPECT_EQ(button_from_word("none"), std::nullopt);
  // Transcribing is a surface of its own in the model but shares the mode word of the record pill.
  EXPECT_EQ(mode_word(Surface::Transcribing), "record");
}

TEST(ButtonAt, HitTest) {
  const std::vector<ButtonId> two = {ButtonId::RecordCancel, ButtonId::RecordFinish};
  // The two rectangles touch at x = 10, so a point on that line lies in both and tests which one
  // is chosen.
  const std::vector<Rect> rects = {{0, 0, 10, 10}, {10, 0, 10, 10}};
  struct Case {
    double x, y;
    ButtonId hit;
  };
  // All four edges count as inside, so the far corner at 20,10 still hits while 20.01 misses.
  const Case cases[] = {
      {5, 5, ButtonId::RecordCancel},    {0, 0, ButtonId::RecordCancel},
      {10, 10, ButtonId::RecordCancel},  // edges hit; first wins
      {10.5, 3, ButtonId::RecordFinish}, {20, 10, ButtonId::RecordFinish},
      {20.01, 5, ButtonId::None},        {5, -0.01, ButtonId::None},
  };
  for (const auto& c : cases) EXPECT_EQ(button_at(two, rects, c.x, c.y), c.hit) << c.x << "," << c.y;
  // Buttons and rectangles are matched by index, so lists of different length give no hit at all,
  // even though the point lies inside the one rectangle given.
  EXPECT_EQ(button_at(two, {{0, 0, 10, 10}}, 5, 5), ButtonId::None);
  EXPECT_EQ(button_at({}, {}, 0, 0), ButtonId::None);
}

}  // namespace
}  // namespace brindor::hud::controller
