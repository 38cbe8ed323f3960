/*
 * Holds the HUD's behaviour as a pure state machine. A bus message is decoded into an event,
 * reduce applies it to a copy of the model, and the commands and timers it calls for are returned
 * as effects for the caller to carry out. After the event, the three timers are settled by
 * comparing the old model with the new one, mostly through revision counters that the setters
 * raise. scene then derives the surface, its size, buttons and content from the model alone. A
 * click is checked against the scene of the old model, so what is drawn and what can be pressed
 * come from the same rules.
 */
#include "hud/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace brindor::hud::controller {

namespace {

using hud::copy::BannerCta;
using util::Json;

// ---- commands the web view invokes for a press ------------------------------

constexpr std::string_view kStartRecording = "start_recording";
constexpr std::string_view kCancelRecording = "cancel_recording";
constexpr std::string_view kStopRecording = "stop_recording";
constexpr std::string_view kOpenManage = "open_manage";
constexpr std::string_view kRestart = "restart_brindor";
constexpr std::string_view kContinueLongRecording = "continue_long_recording";
constexpr std::string_view kCancelLongRecording = "cancel_long_recording";
constexpr std::string_view kRecoverCancelled = "recover_cancelled_recording";
constexpr std::string_view kOpenExternalUrl = "open_external_url";
constexpr std::string_view kSetAudioInput = "set_audio_input";
constexpr std::string_view kDismissContinuityNote = "dismiss_continuity_note";
constexpr std::string_view kDismissBluetoothNote = "dismiss_bluetooth_note";

// A shown error and a cue without a note dismiss themselves after this long.
constexpr uint64_t kAutoDismissMs = 10'000;

// Indexed by the value of HudPhase in both directions, so the words must stay in the order of the
// enum.
constexpr std::array<std::string_view, 3> kPhaseWords = {"idle", "listening", "transcribing"};

// Indexed by the value of ButtonId; a new button needs its word at the same position.
constexpr std::array<std::string_view, 15> kButtonWords = {
    "mic",         "record_cancel", "record_finish", "banner_dismiss", "banner_cta",
    "banner_body", "degraded_cta",  "prompt_cancel", "prompt_finish",  "prompt_continue",
    "undo",        "cue_action",    "cue_help",      "cue_no",         "cue_yes",
};

// Indexed by Surface. Record and Transcribing share the word "record", so a mode word cannot
// always be turned back into a surface.
constexpr std::array<std::string_view, 8> kModeWords = {"mini",   "active", "record", "record",
                                                        "banner", "cue",    "prompt", "toast"};
constexpr std::array<std::string_view, 8> kSurfaceNames = {"Mini",   "Active", "Record", "Transcribing",
                                                           "Banner", "Cue",    "Prompt", "Toast"};

// ---- clock arithmetic that cannot overflow ----------------------------------

uint64_t add_ms(uint64_t a, uint64_t b) {
  // The room left is compared before adding, because an unsigned sum would wrap round to a small
  // deadline. With a 5 below the maximum and b 10, the result is the maximum.
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A deadline already passed gives 0 instead of wrapping to a huge span.
uint64_t sub_ms(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Not-a-number needs its own test, since it compares false with everything, including less than 0.
double non_negative(double value) { return std::isnan(value) || value < 0 ? 0.0 : value; }

// The whole milliseconds of a span, 0 for a negative or not-a-number span and
// the largest value for one past 64 bits.
uint64_t whole_ms(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // Converting a double this large to a 64-bit integer is undefined, so it is caught before the
  // cast. Smaller values lose their fraction: 1455.9 becomes 1455.
  if (value >= 18'446'744'073'709'551'616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

// Builds a JSON object from named fields, for example {"tab": "microphone"}. A key given twice
// keeps its later value.
Json object_args(std::initializer_list<std::pair<std::string_view, Json>> fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields) out[std::string(key)] = value;
  return out;
}

// Commands without arguments carry null, not an empty object.
effects::Invoke invoke(std::string_view command, Json args = nullptr) {
  return effects::Invoke{std::string(command), std::move(args)};
}

// A status cue shows only as a glyph or dimming inside the record surface. Every other cue,
// including one whose status is not set, is a surface of its own, so the two tests never hold
// together.
bool is_status_cue(const std::optional<hud::copy::CueContent>& cue) { return cue && cue->status == true; }
bool is_visible_cue(const std::optional<hud::copy::CueContent>& cue) { return cue && cue->status != true; }

std::string degraded_copy_id(std::string_view kind) {
  if (kind == "accessibility_restart") return "degraded.accessibility_restart";
  if (kind == "hotkey_refused") return "degraded.hotkey_refused";
  if (kind == "accessibility") return "degraded.accessibility";
  return "degraded.microphone";
}

// Reads the clock only when it belongs to the toast now in the model; otherwise the whole window
// counts as left. A paused clock gives its frozen rest, a running one counts down: a deadline of
// 15000 at time 12500 leaves 2500.
double toast_remaining_ms(const HudModel& m) {
  const ToastClock& clock = m.toast_clock;
  if (clock.state == ToastClock::State::None || clock.toast_rev != m.toast_rev) {
    return m.toast ? non_negative(m.toast->window_ms) : 0.0;
  }
  if (clock.state == ToastClock::State::Paused) return clock.remaining_ms;
  return non_negative(clock.deadline_ms - static_cast<double>(m.now_ms));
}

std::vector<PendingTimer> pending_timers(const HudModel& m) {
  std::vector<PendingTimer> out;
  const auto add = [&](const TimerSlot& slot, TimerKind kind) {
    // The time left is relative to the model's own now_ms, so an overdue timer reads 0 until its
    // event arrives.
    if (slot.armed) out.push_back({sub_ms(slot.deadline_ms, m.now_ms), slot.token, kind});
  };
  add(m.error_timer, TimerKind::Error);
  add(m.cue_timer, TimerKind::Cue);
  add(m.toast_timer, TimerKind::Toast);
  return out;
}

// ---- scenes per surface ------------------------------------------------------

void fill_banner_scene(const HudModel& m, Scene& s) {
  auto banner = m.active_banner();
  if (!banner) return;  // surface() only picks Banner with one
  const hud::copy::BannerContent& content = banner->content;
  s.size = content.plain ? SizeRule{FitSize{120, 440, 30, 240}} : SizeRule{FitSize{280, 400, 88, 140}};
  // A degraded banner offers no dismiss button, because its state comes from the degraded event
  // and not from the user.
  if (banner->degraded) {
    if (content.cta) s.buttons.push_back(ButtonId::DegradedCta);
  } else {
    if (!content.plain) s.buttons.push_back(ButtonId::BannerDismiss);
    if (content.cta) s.buttons.push_back(ButtonId::BannerCta);
    // Listed last because button_at takes the first match: where rectangles overlap, dismiss and
    // the call to action win over the body.
    s.buttons.push_back(ButtonId::BannerBody);
  }
  s.content = BannerScene{banner->copy_id, banner->degraded,
                          content.title,   hud::copy::keycap_detail_segments(content.detail, content.detail_keycap),
                          content.cta,     content.plain};
}

void fill_cue_scene(const HudModel& m, Scene& s) {
  // Relies on surface() having chosen Cue, which it does only with a cue present; the prompt and
  // toast scenes rest on the same kind of guarantee.
  const hud::copy::CueContent& cue = *m.cue;
  s.size = FitSize{120, 440, 30, 240};
  if (cue.action) s.buttons.push_back(ButtonId::CueAction);
  if (cue.note) {
    s.buttons.push_back(ButtonId::CueHelp);
    // A note without a device to switch to has no Yes button, but can still be answered with No.
    if (cue.note->yes) s.buttons.push_back(ButtonId::CueYes);
    s.buttons.push_back(ButtonId::CueNo);
  }
  std::string copy_id = cue.kind ? fmt::format("cue.{}", *cue.kind) : std::string("cue.long_recording_stopped");
  s.content = CueScene{std::move(copy_id), cue};
}

void fill_prompt_scene(const HudModel& m, Scene& s) {
  const PromptState& prompt = *m.prompt;
  s.size = FixedSize{320, 88};
  s.buttons = {ButtonId::PromptCancel, ButtonId::PromptFinish, ButtonId::PromptContinue};

  // The countdown runs from the moment the prompt arrived. Received at 1000 with stops_in 60000,
  // at 16000 it has 45000 ms left and a fraction of 0.75; an elapsed time of 1440000 ms has become
  // 1455 seconds, shown as 24:15.
  const double since = static_cast<double>(sub_ms(m.now_ms, prompt.received_at_ms));
  const double stops_in = prompt.payload.stops_in_ms;
  const double remaining = non_negative(stops_in - since);
  // A prompt without a stop time gives 0 here instead of a division by zero.
  const double fraction = stops_in > 0 ? std::min(remaining / stops_in, 1.0) : 0.0;
  hud::copy::PromptContent text = hud::copy::long_recording_prompt(prompt.payload, remaining);
  std::string copy_id = text.detail ? "prompt.disk" : "prompt.question";
  const uint64_t seconds = whole_ms((prompt.payload.elapsed_ms + since) / 1000.0);

  s.content =
      PromptScene{std::move(copy_id), std::move(text), remaining, fraction, elapsed_clock(seconds), prompt, m.now_ms};
}

void fill_toast_scene(const HudModel& m, Scene& s) {
  const hud::copy::ToastContent& toast = *m.toast;
  s.size = FixedSize{320, 64};
  if (toast.undo) s.buttons.push_back(ButtonId::Undo);
  std::string copy_id = toast.note ? "toast.undo_failed" : "toast.cancel";
  s.content = ToastScene{std::move(copy_id), toast, toast_remaining_ms(m), m.now_ms, m.toast_hovered};
}

void fill_record_scene(const HudModel& m, Scene& s) {
  s.size = FixedSize{130, 30};
  s.buttons = {ButtonId::RecordCancel, ButtonId::RecordFinish};
  RecordContent content;
  // The glyph word "dim" is not drawn but dims the record surface; other words are passed on as
  // the glyph.
  if (is_status_cue(m.cue) && m.cue->glyph) {
    if (*m.cue->glyph == "dim")
      content.dim = true;
    else
      content.glyph = m.cue->glyph;
  }
  s.content = std::move(content);
}

// ---- the reducer -------------------------------------------------------------

void arm(TimerSlot& slot, uint64_t deadline, uint64_t token, TimerKind kind, std::vector<Effect>& out) {
  // Replacing the slot is enough to cancel an earlier timer. The one already handed out still
  // fires, but its token no longer matches and TimerFired ignores it.
  slot = TimerSlot{true, token, deadline};
  out.push_back(effects::Timer{deadline, token, kind});
}

// Runs after each event but leaves a running countdown alone unless the error, the phase or the
// degraded state changed; hovering, for instance, does not extend it.
void reevaluate_error_timer(const HudModel& old, HudModel& m, std::vector<Effect>& out) {
  if (m.error_rev == old.error_rev && m.phase == old.phase && m.degraded == old.degraded) return;
  m.error_timer.armed = false;
  // The retry offer waits for the paste chord; a banner hidden behind the
  // degraded one must not run out unseen.
  const bool due = m.error && m.phase == HudPhase::Idle && !m.degraded && m.error->code != kRetryOfferCode;
  // Becoming due again gives a full new span. An error at 1000 would end at 11000; if a degraded
  // banner covers it at 5000 and goes at 20000, it ends at 30000.
  if (due) arm(m.error_timer, add_ms(m.now_ms, kAutoDismissMs), m.generation, TimerKind::Error, out);
}

// Goes by the revision and not the content, so showing the same cue again starts its time over.
void reevaluate_cue_timer(const HudModel& old, HudModel& m, std::vector<Effect>& out) {
  if (m.cue_rev == old.cue_rev) return;
  m.cue_timer.armed = false;
  // The microphone notes stay until answered.
  if (m.cue && !m.cue->note) arm(m.cue_timer, add_ms(m.now_ms, kAutoDismissMs), m.generation, TimerKind::Cue, out);
}

void reevaluate_toast_timer(const HudModel& old, HudModel& m, std::vector<Effect>& out) {
  if (m.toast_rev == old.toast_rev && m.toast_hovered == old.toast_hovered) return;
  m.toast_timer.armed = false;
  ToastClock& clock = m.toast_clock;
  // Ties the clock to this toast; a later toast has another revision and is then recognised as
  // fresh.
  clock.toast_rev = m.toast_rev;
  if (!m.toast) {
    clock.state = ToastClock::State::None;
    // Without this, a toast that vanished under the pointer would leave the next one paused from
    // the start.
    m.toast_hovered = false;
    return;
  }

  const double now = static_cast<double>(m.now_ms);
  const double window = non_negative(m.toast->window_ms);
  // A replaced toast counts as fresh too, so it gets its own full window and not the rest of the
  // previous one.
  const bool fresh = old.toast_clock.state == ToastClock::State::None || old.toast_clock.toast_rev != m.toast_rev;
  bool run = false;
  if (fresh) {
    clock.deadline_ms = now + window;
    // A toast that arrives under the pointer starts paused with its whole window and arms no
    // timer.
    if (m.toast_hovered) {
      clock.state = ToastClock::State::Paused;
      clock.remaining_ms = window;
    } else {
      run = true;
    }
  } else if (m.toast_hovered) {
    // Hovering freezes what is left of the Undo window.
    if (clock.state == ToastClock::State::Running) clock.remaining_ms = non_negative(clock.deadline_ms - now);
    clock.state = ToastClock::State::Paused;
  } else {
    // The pause is added back to the deadline. A window of 5000 shown at 1000 ends at 6000;
    // hovered at 3000 it keeps 3000, and when the pointer leaves at 9000 the new deadline is
    // 12000.
    if (clock.state == ToastClock::State::Paused) clock.deadline_ms = now + clock.remaining_ms;
    run = true;
  }
  if (!run) return;
  arm(m.toast_timer, add_ms(m.now_ms, whole_ms(clock.deadline_ms - now)), m.generation, TimerKind::Toast, out);
  clock.state = ToastClock::State::Running;
}

// One overload per event. old_ is the state before the event and m_ the copy being changed;
// handlers that must know what was on screen or which phase is ending read old_. Timers are not
// touched here, as reduce settles them afterwards.
class Reducer {
 public:
  Reducer(const HudModel& old, HudModel& m, std::vector<Effect>& out) : old_(old), m_(m), out_(out) {}

  void operator()(const events::StateChanged& e) {
    m_.session_id = e.session_id;
    m_.phase = e.phase;
    // Must come before surface_held_error below: going from listening to transcribing clears the
    // old error and then shows the held one, which the other order would erase.
    if (e.phase != HudPhase::Idle) m_.set_error(std::nullopt);
    if (e.phase == HudPhase::Listening) {
      // A prompt survives only into the take of its own recording.
      if (m_.prompt && e.session_id && m_.prompt->payload.recording_id != *e.session_id) m_.prompt.reset();
      // A new take starts clean: the toast, a pending cancel, an error still held and the cue
      // belong to what came before and are dropped unseen.
      m_.set_toast(std::nullopt);
      m_.cancel_pending = false;
      m_.last_prompt.reset();
      m_.held_error.reset();
      m_.set_cue(std::nullopt);
      m_.hovered = false;
      return;
    }
    // last_prompt is kept here, so a stop reported after the phase has changed can still describe
    // the recording.
    m_.prompt.reset();
    // An error that waited through the take comes out when the take ends, unless a cancel is
    // pending.
    if (old_.phase == HudPhase::Listening) m_.surface_held_error();
    // A status cue has no place outside the record surface, so it goes with the return to idle.
    if (e.phase == HudPhase::Idle && is_status_cue(m_.cue)) m_.set_cue(std::nullopt);
  }

  void operator()(const events::VoiceError& e) {
    // Nothing interrupts a take: an error while listening waits.
    if (old_.phase == HudPhase::Listening) {
      // There is one slot, so a second error during the same take replaces the first.
      m_.held_error = e.payload;
      return;
    }
    m_.set_error(e.payload);
    m_.set_cue(std::nullopt);
  }

  void operator()(const events::InferenceStatus& e) { m_.engine_running = e.running; }

  void operator()(const events::HoverGained&) {
    // Hover counts only while idle, the one phase in which surface() uses it to choose between
    // Mini and Active.
    if (old_.phase == HudPhase::Idle) m_.hovered = true;
  }
  void operator()(const events::HoverLost&) {
    if (old_.phase == HudPhase::Idle) m_.hovered = false;
  }

  void operator()(const events::Click& e) { click(e.button); }

  void operator()(const events::DegradedChanged& e) { m_.degraded = hud::copy::parse_permission_kind(e.word); }

  void operator()(const events::CaptureCue& e) {
    if (e.payload.kind == "mic_waiting_done") {
      // Takes down only the waiting cue; a different cue that has replaced it stays.
      if (m_.cue && m_.cue->kind == "mic_waiting") m_.set_cue(std::nullopt);
      return;
    }
    // A capture cue without a banner leaves the present cue as it is.
    if (auto cue = hud::copy::capture_cue_banner(e.payload)) m_.set_cue(std::move(cue));
  }

  // Matters only for errors about pasting, whose text names the shortcut. Setting the error again
  // raises its revision, which also restarts the time of a paste_failed banner.
  void operator()(const events::PasteHotkeyChanged& e) {
    if (!m_.error || (m_.error->code != "paste_failed" && m_.error->code != kRetryOfferCode)) return;
    ErrorPayload updated = *m_.error;
    updated.paste_hotkey = e.hotkey;
    m_.set_error(std::move(updated));
  }

  void operator()(const events::LongRecordingPrompt& e) {
    // The arrival time is stored because the payload's spans count from it. The second copy
    // outlives the prompt for the sake of the stop cue.
    m_.prompt = PromptState{e.payload, m_.now_ms};
    m_.last_prompt = m_.prompt;
  }

  void operator()(const events::LongRecordingStopped& e) {
    std::optional<hud::copy::PromptPayload> last;
    if (m_.last_prompt) last = m_.last_prompt->payload;
    m_.set_cue(hud::copy::long_recording_stopped_cue(last, e.reason));
    m_.prompt.reset();
    m_.last_prompt.reset();
  }

  void operator()(const events::LongRecordingCancelled& e) {
    // While a cancel is pending, a held error stays back and the prompt can be neither cancelled
    // again nor continued.
    m_.cancel_pending = true;
    m_.last_prompt.reset();
    m_.set_toast(hud::copy::cancel_toast(e.reply));
  }

  void operator()(const events::CancelAnswered& e) {
    if (e.reply) {
      // The answer's toast replaces the provisional one and gets a window of its own; the cancel
      // stays pending until that toast goes.
      m_.set_toast(hud::copy::cancel_toast(*e.reply));
      return;
    }
    // Without a reply there is nothing to undo, so the toast goes at once and a held error gets
    // its turn.
    m_.set_toast(std::nullopt);
    m_.cancel_pending = false;
    if (m_.held_error) {
      m_.set_error(std::exchange(m_.held_error, std::nullopt));
      m_.set_cue(std::nullopt);
    }
  }

  void operator()(const events::UndoAnswered& e) {
    // The remembered toast is taken out whatever the answer says, so one undo can report a failure
    // at most once.
    auto undone = std::exchange(m_.undo_toast, std::nullopt);
    // The failure shows only for the recording whose Undo was pressed and only while idle; a take
    // begun in the meantime is not disturbed.
    const bool failed_here = undone && undone->recording_id == e.recording_id && m_.phase == HudPhase::Idle &&
                             e.outcome != UndoOutcome::Stored;
    if (failed_here) m_.set_toast(hud::copy::undo_failed_toast(*undone));
  }

  void operator()(const events::ToastHover& e) { m_.toast_hovered = e.inside; }

  void operator()(const events::TimerFired& e) {
    const TimerSlot& slot = e.kind == TimerKind::Error ? m_.error_timer
                            : e.kind == TimerKind::Cue ? m_.cue_timer
                                                       : m_.toast_timer;
    if (!slot.armed || slot.token != e.token) return;  // disarmed, or re-armed since
    // The slot is not disarmed here: clearing the error, cue or toast raises its revision, and the
    // pass after the event disarms the timer.
    switch (e.kind) {
      case TimerKind::Error:
        m_.set_error(std::nullopt);
        break;
      case TimerKind::Cue:
        m_.set_cue(std::nullopt);
        break;
      case TimerKind::Toast:
        m_.dismiss_toast();
        break;
    }
  }

  // Clears held and remembered items as well as visible ones, so none of them surfaces later.
  // set_toast is used instead of dismiss_toast, which would bring up a held error. The phase, the
  // engine and the degraded state stay.
  void operator()(const events::DevGalleryHide&) {
    m_.held_error.reset();
    m_.undo_toast.reset();
    m_.last_prompt.reset();
    m_.prompt.reset();
    m_.set_error(std::nullopt);
    m_.set_cue(std::nullopt);
    m_.set_toast(std::nullopt);
    m_.cancel_pending = false;
  }

 private:
  void click(ButtonId button) {
    // A press can arrive after its surface has gone, such as Undo on an expired toast. Buttons not
    // in the old scene are ignored, so each case below can count on its surface having been up.
    const Scene shown = scene(old_);
    if (std::find(shown.buttons.begin(), shown.buttons.end(), button) == shown.buttons.end()) return;
    switch (button) {
      case ButtonId::Mic:
        out_.push_back(invoke(kStartRecording));
        break;
      case ButtonId::RecordCancel:
        out_.push_back(invoke(kCancelRecording));
        break;
      case ButtonId::RecordFinish:
        out_.push_back(invoke(kStopRecording));
        break;
      case ButtonId::BannerDismiss:
        m_.set_error(std::nullopt);
        break;
      case ButtonId::BannerCta:
      case ButtonId::DegradedCta:
        banner_call_to_action();
        break;
      case ButtonId::BannerBody:
        break;
      case ButtonId::PromptCancel:
        if (auto effect = m_.cancel_from_prompt()) out_.push_back(std::move(*effect));
        break;
      case ButtonId::PromptFinish:
        // Forgotten because the user finished the recording; the prompt itself stays until the
        // phase changes.
        m_.last_prompt.reset();
        out_.push_back(invoke(kStopRecording));
        break;
      case ButtonId::PromptContinue:
        continue_prompt();
        break;
      case ButtonId::Undo:
        undo();
        break;
      case ButtonId::CueAction:
        m_.set_cue(std::nullopt);
        out_.push_back(invoke(kOpenManage, object_args({{"tab", "microphone"}})));
        break;
      case ButtonId::CueHelp:
        out_.push_back(invoke(kOpenExternalUrl, object_args({{"url", kMicHelpUrl}})));
        break;
      case ButtonId::CueYes:
        answer_note(true);
        break;
      case ButtonId::CueNo:
        answer_note(false);
        break;
      case ButtonId::None:
        break;
    }
  }

  void banner_call_to_action() {
    const auto banner = old_.active_banner();
    if (!banner || !banner->content.cta) return;
    const BannerCta& cta = *banner->content.cta;
    // A navigation call opens the named tab and clears the error. The other kind of call restarts
    // the application and leaves the banner up.
    if (const auto* nav = std::get_if<hud::copy::NavCta>(&cta)) {
      m_.set_error(std::nullopt);
      out_.push_back(invoke(kOpenManage, object_args({{"tab", nav->nav}})));
    } else {
      out_.push_back(invoke(kRestart));
    }
  }

  void continue_prompt() {
    if (!m_.prompt || m_.cancel_pending) return;
    const hud::copy::PromptPayload& p = m_.prompt->payload;
    // Sent before the resets, as p refers into the prompt that is about to be cleared.
    out_.push_back(invoke(kContinueLongRecording,
                          object_args({{"recordingId", p.recording_id}, {"segmentIndex", p.segment_index}})));
    m_.last_prompt.reset();
    m_.prompt.reset();
  }

  void undo() {
    if (!m_.toast) return;
    out_.push_back(
        invoke(kRecoverCancelled, object_args({{"recordingId", m_.toast->recording_id}, {"destination", "paste"}})));
    // Remembered before the toast is dismissed, because UndoAnswered needs its recording id and
    // content if the undo fails.
    m_.undo_toast = m_.toast;
    m_.dismiss_toast();
  }

  void answer_note(bool yes) {
    const auto cue = m_.cue;  // set_cue clears the slot
    m_.set_cue(std::nullopt);
    if (!cue) return;
    // Yes first switches the input to the offered device, then dismisses the note as No does. The
    // kind decides which note is dismissed, with Bluetooth as the fallback.
    if (yes && cue->note && cue->note->yes) {
      out_.push_back(invoke(kSetAudioInput, object_args({{"value", cue->note->yes->device}})));
    }
    out_.push_back(invoke(cue->kind == "mic_continuity_note" ? kDismissContinuityNote : kDismissBluetoothNote));
  }

  const HudModel& old_;
  HudModel& m_;
  std::vector<Effect>& out_;
};

// Returns nothing for an unknown name or an unusable payload, and the message is then to be
// ignored. Clicks, timer firings and the answers to cancel and undo have no name here, so they do
// not come in through this function.
std::optional<HudEvent> decode(std::string_view name, const hud::copy::BusPayload& payload) {
  const Json& value = payload.value;
  if (name == "state_changed") {
    const auto word = util::get_string(value, "state");
    const auto phase = word ? parse_state(*word) : std::nullopt;
    if (!phase) return std::nullopt;
    return events::StateChanged{util::get_string(value, "session_id"), *phase};
  }
  if (name == "voice_error") {
    auto error = read_error_payload(payload);
    if (!error) return std::nullopt;
    return events::VoiceError{canonical_retry_offer(std::move(*error))};
  }
  if (name == "capture_cue") {
    auto cue = hud::copy::read_capture_cue(payload);
    if (!cue) return std::nullopt;
    return events::CaptureCue{std::move(*cue)};
  }
  if (name == "inference_status") {
    const auto status = util::get_string(value, "status");
    if (!status) return std::nullopt;
    // Any word other than "running" counts as stopped; a missing status is ignored and leaves the
    // engine state alone.
    return events::InferenceStatus{*status == "running"};
  }
  if (name == "hud_hover_gained") return events::HoverGained{};
  if (name == "hud_hover_lost") return events::HoverLost{};
  if (name == "dev_gallery_hide") return events::DevGalleryHide{};
  // A missing value counts as outside, so a malformed message cannot keep the toast paused.
  if (name == "hud_toast_hover") return events::ToastHover{util::get_bool(value, "inside") == true};
  if (name == "degraded_changed") {
    // A payload that is no string, such as null, is a real event here and carries no word, whereas
    // the paste hotkey below ignores it.
    if (!value.is_string()) return events::DegradedChanged{std::nullopt};
    return events::DegradedChanged{value.get<std::string>()};
  }
  if (name == "paste_hotkey_changed") {
    if (!value.is_string()) return std::nullopt;
    return events::PasteHotkeyChanged{value.get<std::string>()};
  }
  if (name == "long_recording_prompt") {
    auto prompt = hud::copy::read_prompt(payload);
    if (!prompt) return std::nullopt;
    return events::LongRecordingPrompt{std::move(*prompt)};
  }
  if (name == "long_recording_stopped") return events::LongRecordingStopped{util::get_string(value, "reason")};
  if (name == "long_recording_cancelled") {
    auto reply = hud::copy::read_cancel_reply(payload);
    if (!reply) return std::nullopt;
    return events::LongRecordingCancelled{std::move(*reply)};
  }
  return std::nullopt;
}

}  // namespace

// A value outside the table throws from at(); button_word instead returns an empty word, which
// covers ButtonId::None.
std::string_view phase_word(HudPhase phase) { return kPhaseWords.at(static_cast<size_t>(phase)); }

std::optional<HudPhase> parse_state(std::string_view word) {
  for (size_t i = 0; i < kPhaseWords.size(); ++i) {
    if (kPhaseWords[i] == word) return static_cast<HudPhase>(i);
  }
  return std::nullopt;
}

std::string_view button_word(ButtonId button) {
  const auto index = static_cast<size_t>(button);
  return index < kButtonWords.size() ? kButtonWords[index] : std::string_view{};
}

std::optional<ButtonId> button_from_word(std::string_view word) {
  for (size_t i = 0; i < kButtonWords.size(); ++i) {
    if (kButtonWords[i] == word) return static_cast<ButtonId>(i);
  }
  return std::nullopt;
}

std::string_view mode_word(Surface surface) { return kModeWords.at(static_cast<size_t>(surface)); }
std::string_view surface_name(Surface surface) { return kSurfaceNames.at(static_cast<size_t>(surface)); }

HudModel HudModel::initial(bool engine_running, const std::optional<std::string>& degraded_word) {
  HudModel m;
  m.engine_running = engine_running;
  m.degraded = hud::copy::parse_permission_kind(degraded_word);
  return m;
}

std::optional<ActiveBanner> HudModel::active_banner() const {
  // The degraded state outranks an error, but only while idle and only if it has banner text;
  // otherwise the error is shown, in whatever phase.
  if (phase == HudPhase::Idle && degraded) {
    if (auto content = hud::copy::degraded_banner(degraded)) {
      return ActiveBanner{std::move(*content), degraded_copy_id(*degraded), true};
    }
  }
  if (!error) return std::nullopt;
  return ActiveBanner{hud::copy::error_banner(error->code, error->message, error->paste_hotkey),
                      hud::copy::error_copy_id(error->code), false};
}

void HudModel::set_error(std::optional<ErrorPayload> value) {
  // Clearing an empty slot is no change and must not raise the revision, or it would count as a
  // new state for the timer. Any other call raises it, even with equal content, and so restarts
  // the time. The cue and toast setters work the same way.
  if (!error && !value) return;
  error = std::move(value);
  ++error_rev;
}

void HudModel::set_cue(std::optional<hud::copy::CueContent> value) {
  if (!cue && !value) return;
  cue = std::move(value);
  ++cue_rev;
}

void HudModel::set_toast(std::optional<hud::copy::ToastContent> value) {
  if (!toast && !value) return;
  toast = std::move(value);
  ++toast_rev;
}

void HudModel::surface_held_error() {
  // Held back during a pending cancel because a banner outranks the toast in surface() and would
  // hide the Undo offer. dismiss_toast brings the error up later.
  if (!held_error || cancel_pending) return;
  set_error(std::exchange(held_error, std::nullopt));
  set_cue(std::nullopt);
}

void HudModel::dismiss_toast() {
  set_toast(std::nullopt);
  // Lifted before the held error is looked at: with the toast gone, nothing has to be kept visible
  // any more.
  cancel_pending = false;
  if (!held_error) return;
  set_error(std::exchange(held_error, std::nullopt));
  set_cue(std::nullopt);
}

std::optional<effects::Invoke> HudModel::cancel_from_prompt() {
  // A second press while the first cancel is pending sends no second command.
  if (!prompt || cancel_pending) return std::nullopt;
  cancel_pending = true;
  last_prompt.reset();
  const std::string& id = prompt->payload.recording_id;
  // Offers Undo before the command is answered; surface() shows the toast once the phase is idle.
  // The prompt is not cleared here, so the reference to its id stays valid to the end.
  set_toast(hud::copy::provisional_cancel_toast(id));
  return invoke(kCancelLongRecording, object_args({{"recordingId", id}}));
}

std::optional<HudEvent> event_from_bus(std::string_view name, std::string_view payload_json) {
  return decode(name, hud::copy::BusPayload::parse(payload_json));
}

std::optional<HudEvent> event_from_bus(std::string_view name, const hud::copy::BusPayload& payload) {
  return decode(name, payload);
}

// The given model is not changed. Generation and time are set before the handlers run, since these
// stamp prompts with now_ms and timers use the generation as their token: an event on generation 7
// arms its timers with token 8.
Reduced reduce(const HudModel& model, const HudEvent& event, uint64_t now_ms) {
  Reduced out{model, {}};
  HudModel& m = out.model;
  m.generation = model.generation + 1;
  m.now_ms = now_ms;
  std::visit(Reducer(model, m, out.effects), event);
  // These passes must follow the event, as they compare its result with the model before it.
  reevaluate_error_timer(model, m, out.effects);
  reevaluate_cue_timer(model, m, out.effects);
  reevaluate_toast_timer(model, m, out.effects);
  return out;
}

// The order of the tests is the priority: a banner beats everything, and while idle a toast beats
// a cue. The prompt shows only while listening, where it covers a cue.
Surface surface(const HudModel& m) {
  if (m.active_banner()) return Surface::Banner;
  if (m.phase == HudPhase::Idle) {
    if (m.toast) return Surface::Toast;
    if (is_visible_cue(m.cue)) return Surface::Cue;
    return m.hovered ? Surface::Active : Surface::Mini;
  }
  if (m.prompt && m.phase == HudPhase::Listening) return Surface::Prompt;
  if (is_visible_cue(m.cue)) return Surface::Cue;
  return m.phase == HudPhase::Transcribing ? Surface::Transcribing : Surface::Record;
}

Scene scene(const HudModel& m) {
  Scene s;
  s.surface = surface(m);
  s.timers = pending_timers(m);
  switch (s.surface) {
    case Surface::Mini:
      s.size = FixedSize{42, 8};
      break;
    case Surface::Active:
      s.size = FixedSize{52, 28};
      // Without a running engine the button is missing from the scene, so click() also refuses to
      // start a recording.
      if (m.engine_running) s.buttons.push_back(ButtonId::Mic);
      s.content = ActiveContent{m.engine_running};
      break;
    case Surface::Record:
      fill_record_scene(m, s);
      break;
    case Surface::Transcribing:
      s.size = FixedSize{130, 30};
      break;
    case Surface::Banner:
      fill_banner_scene(m, s);
      break;
    case Surface::Cue:
      fill_cue_scene(m, s);
      break;
    case Surface::Prompt:
      fill_prompt_scene(m, s);
      break;
    case Surface::Toast:
      fill_toast_scene(m, s);
      break;
  }
  return s;
}

ButtonId button_at(const std::vector<ButtonId>& buttons, const std::vector<Rect>& rects, double x, double y) {
  // Buttons and rectangles are paired by index. Different counts mean the layout belongs to
  // another scene, and no button is better than a wrong one.
  if (buttons.empty() || buttons.size() != rects.size()) return ButtonId::None;
  for (size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    // All four edges belong to the rectangle, so a point on an edge shared by two goes to the
    // earlier button.
    if (x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height) return buttons[i];
  }
  return ButtonId::None;
}

std::string elapsed_clock(uint64_t seconds) {
  // The hour appears only from 3600 seconds on: 59 gives 0:59, 3599 gives 59:59 and 3725 gives
  // 1:02:05.
  if (seconds < 3'600) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
  return fmt::format("{}:{:02}:{:02}", seconds / 3'600, (seconds / 60) % 60, seconds % 60);
}

}  // namespace brindor::hud::controller
