// Long seeded random event sequences through the reducer, with the timers
// delivered the way the controller delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "hud/model.h"

namespace brindor::hud::controller {
namespace {

// Clock arithmetic for the driver: the model clock never wraps.
uint64_t later(uint64_t now, uint64_t by) {
  // The room left is compared before adding, since now + by could wrap to a small number and send
  // the clock backwards. With now 5 below the maximum and by 10, the result is the maximum.
  return by > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max() : now + by;
}

class Rng {
 public:
  // A fixed seed gives the same draws on each run of the same build, so a failing seed can be
  // replayed. The standard leaves the distributions' algorithms open, so another standard library
  // may give other sequences.
  explicit Rng(uint64_t seed) : engine_(seed) {}
  // The range is inclusive at both ends, hence n - 1. n must be at least 1, as 0 would wrap to the
  // largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
  double number() {
    // Negative, fractional and huge values go into prompts and cancel replies: 1e19 is above the
    // signed 64-bit range but fits the unsigned one, and 1e300 fits neither.
    static constexpr double kNumbers[] = {0, -1, 1, 999.5, 5'000, 60'000, 60'001, 3.6e6, -1e9, 1e300, 1e19};
    return pick(kNumbers);
  }

 private:
  std::mt19937_64 engine_;
};

const std::optional<std::string> kSessions[] = {std::nullopt, "s1", "s2", "r1"};
const char* const kCodes[] = {
    "on_device_failed",  "on_device_failed_again", "timeout",     "paste_failed", "model_downloading",
    "terms_not_current", "no_microphone",          "engine_dead", "mystery"};
const char* const kMessages[] = {"", "on_device_failed", "42", "loading", "timeout"};
const std::optional<std::string> kHotkeys[] = {std::nullopt, "", "Control+Cmd+KeyV", "CmdDouble", "Ctrl+A+B"};
const std::optional<std::string> kWords[] = {std::nullopt,     "microphone", "accessibility", "accessibility_restart",
                                             "hotkey_refused", "camera"};
const char* const kCueKinds[] = {"hold_hint",
                                 "mic_waiting",
                                 "mic_waiting_done",
                                 "mic_silent",
                                 "mic_lid_silent",
                                 "mic_disconnected",
                                 "mic_bluetooth_note",
                                 "mic_continuity_note",
                                 "meeting_mic_lost",
                                 "meeting_mic_ended",
                                 "meeting_mic_fallback",
                                 "meeting_mic_pick_failed",
                                 "meeting_mic_never_connected",
                                 "meeting_mic_fallback_at_start",
                                 "camera"};
const std::optional<std::string> kDevices[] = {std::nullopt, "", " ", "AirPods"};
const std::optional<std::string> kTransports[] = {std::nullopt, "bluetooth", "continuity", "usb"};
const std::optional<std::string> kReasons[] = {std::nullopt, "disk_space", "auto_stop"};

// Bus payloads, good and bad, for the decoder's share of the fuzzing.
struct BusSample {
  const char* name;
  const char* json;
};
// The bad ones cover an unknown state, a repeated key, an array cut short and numbers near the
// largest double. The sample with the byte 0xff, which is not valid UTF-8, is an ordinary literal
// because a raw string would keep the backslash and the letters as text.
const BusSample kBusSamples[] = {
    {"state_changed", R"({"state":"idle"})"},
    {"state_changed", R"({"state":"listening","session_id":"s1"})"},
    {"state_changed", R"({"state":"transcribing","session_id":"r1"})"},
    {"state_changed", R"({"state":"bogus"})"},
    {"voice_error", R"({"code":"timeout","message":"on_device_failed","paste_hotkey":"Control+Cmd+KeyV"})"},
    {"voice_error", R"({"code":"paste_failed","code":"x"})"},
    {"voice_error", "{\"code\":\"model_downloading\",\"message\":\"\xff\"}"},
    {"capture_cue", R"({"kind":"mic_waiting","connecting_signal":"dim_bars"})"},
    {"capture_cue", R"({"kind":"mic_disconnected","captured":null})"},
    {"long_recording_prompt", R"({"recording_id":"s1","stops_in_ms":1e308,"elapsed_ms":-1e308,"disk_low":true})"},
    {"long_recording_prompt", R"({"recording_id":"s1","segment_index":18446744073709551615})"},
    {"long_recording_cancelled", R"({"recording_id":"s1","undo_window_ms":1.7e308,"retained":true})"},
    {"long_recording_cancelled", R"({"recording_id":"s1","undo_window_ms":-1,"retention_hours":1e308})"},
    {"long_recording_stopped", R"({"reason":"disk_space"})"},
    {"degraded_changed", R"("hotkey_refused")"},
    {"degraded_changed", "[1,2"},
    {"paste_hotkey_changed", R"("Shift+Option+F13")"},
    {"hud_toast_hover", R"({"inside":true})"},
    {"inference_status", R"({"status":"down"})"},
    {"dev_gallery_hide", "null"},
};

hud::copy::PromptPayload random_prompt(Rng& rng) {
  // Braces evaluate their items left to right, so the draws are taken in a fixed order. An absent
  // session falls back to s1, which makes s1 twice as likely as s2 or r1. The last field is absent
  // half of the time.
  return hud::copy::PromptPayload{rng.pick(kSessions).value_or("s1"),
                                 rng.below(4),
                                 rng.number(),
                                 rng.number(),
                                 rng.number(),
                                 rng.chance(0.5) ? std::optional<bool>(rng.chance(0.5)) : std::nullopt};
}

hud::copy::CancelReply random_reply(Rng& rng) {
  return hud::copy::CancelReply{rng.chance(0.7) ? "s1" : "r1", rng.number(), rng.number(), rng.chance(0.6)};
}

HudEvent random_event(Rng& rng, const HudModel& m) {
  using namespace events;
  // Nineteen slots, 0 to 18: state changes, clicks and capture cues own two each, the other
  // numbered cases one, and 18 falls to the default.
  switch (rng.below(19)) {
    case 0:
    case 1:
      return StateChanged{rng.pick(kSessions), static_cast<HudPhase>(rng.below(3))};
    case 2:
      return VoiceError{{rng.pick(kCodes), rng.pick(kMessages), rng.pick(kHotkeys)}};
    case 3:
      return InferenceStatus{rng.chance(0.7)};
    case 4:
      return rng.chance(0.5) ? HudEvent{HoverGained{}} : HudEvent{HoverLost{}};
    case 5:
    case 6: {
      // Four times in five the click goes to a button that is on screen now, so sequences get
      // through real flows; otherwise it takes one of 16 ids, shown or not, and the model must
      // bear that as well.
      const auto shown = scene(m).buttons;
      if (!shown.empty() && rng.chance(0.8)) return Click{shown[rng.below(shown.size())]};
      return Click{static_cast<ButtonId>(rng.below(16))};
    }
    case 7:
      return DegradedChanged{rng.pick(kWords)};
    case 8:
    case 9:
      return CaptureCue{{rng.pick(kCueKinds), rng.pick(kDevices), rng.chance(0.5), std::nullopt, rng.pick(kTransports),
                         rng.chance(0.3) ? std::optional<std::string>("dim_bars") : std::nullopt,
                         rng.chance(0.3) ? std::optional<std::string>("iPad mini") : std::nullopt}};
    case 10:
      return PasteHotkeyChanged{rng.pick(kHotkeys).value_or("Cmd+KeyV")};
    case 11:
      return LongRecordingPrompt{random_prompt(rng)};
    case 12:
      return LongRecordingStopped{rng.pick(kReasons)};
    case 13:
      return LongRecordingCancelled{random_reply(rng)};
    case 14:
      return CancelAnswered{rng.chance(0.5) ? std::optional(random_reply(rng)) : std::nullopt};
    case 15:
      return UndoAnswered{rng.chance(0.7) ? "s1" : "r1", static_cast<UndoOutcome>(rng.below(3))};
    case 16:
      return ToastHover{rng.chance(0.5)};
    case 17:
      // Tokens reach up to four generations back, so stale timers are mixed with current ones. The
      // min keeps the unsigned subtraction from wrapping: at generation 2 a draw of 4 gives token
      // 0.
      return TimerFired{m.generation - std::min<uint64_t>(m.generation, rng.below(5)),
                        static_cast<TimerKind>(rng.below(3))};
    default: {
      if (rng.chance(0.05)) return DevGalleryHide{};
      const BusSample& sample = rng.pick(kBusSamples);
      // A payload the decoder refuses yields no event, so an InferenceStatus is returned in its
      // place.
      if (auto decoded = event_from_bus(sample.name, sample.json)) return *decoded;
      return InferenceStatus{true};
    }
  }
}

const TimerSlot& slot_of(const HudModel& m, TimerKind kind) {
  return kind == TimerKind::Error ? m.error_timer : kind == TimerKind::Cue ? m.cue_timer : m.toast_timer;
}

// What must hold after every reduce.
void check_invariants(const HudModel& before, const Reduced& r, uint64_t now) {
  const HudModel& m = r.model;
  ASSERT_EQ(m.generation, before.generation + 1);
  ASSERT_EQ(m.now_ms, now);

  // An armed timer always has something to dismiss, and only when the rules allow it.
  if (m.error_timer.armed) {
    // An error may time out only in the idle phase, with no degraded word, and not when it is the
    // retry offer; otherwise it stays until something else clears it.
    ASSERT_TRUE(m.error.has_value());
    ASSERT_EQ(m.phase, HudPhase::Idle);
    ASSERT_FALSE(m.degraded.has_value());
    ASSERT_NE(m.error->code, kRetryOfferCode);
  }
  if (m.cue_timer.armed) {
    ASSERT_TRUE(m.cue.has_value());
    ASSERT_FALSE(m.cue->note.has_value());
  }
  if (m.toast_timer.armed) {
    ASSERT_TRUE(m.toast.has_value());
    ASSERT_FALSE(m.toast_hovered);
  }
  if (m.toast_hovered || m.cancel_pending) {
    ASSERT_TRUE(m.toast.has_value());
  }

  // Every timer effect is the slot it armed, under the new generation.
  std::vector<TimerKind> armed_kinds;
  for (const auto& effect : r.effects) {
    const auto* timer = std::get_if<effects::Timer>(&effect);
    if (!timer) continue;
    const TimerSlot& slot = slot_of(m, timer->kind);
    ASSERT_TRUE(slot.armed);
    // A slot that stays armed from an earlier event keeps its older token, so it must have no
    // effect in this list or the comparison would fail.
    ASSERT_EQ(slot.token, m.generation);
    ASSERT_EQ(slot.deadline_ms, timer->deadline_ms);
    ASSERT_GE(timer->deadline_ms, now);
    ASSERT_EQ(std::count(armed_kinds.begin(), armed_kinds.end(), timer->kind), 0);
    armed_kinds.push_back(timer->kind);
  }

  // The scene agrees with the model, and each published button can be hit.
  const Scene s = scene(m);
  ASSERT_EQ(s.timers.size(), size_t(m.error_timer.armed) + m.cue_timer.armed + m.toast_timer.armed);
  if (s.surface == Surface::Prompt) {
    ASSERT_EQ(m.phase, HudPhase::Listening);
  }
  if (s.surface == Surface::Toast || s.surface == Surface::Active || s.surface == Surface::Mini) {
    ASSERT_EQ(m.phase, HudPhase::Idle);
  }
  std::vector<Rect> rects;
  // Made-up rectangles in button order, 10 wide at a pitch of 20, so they cannot overlap: button 2
  // covers 40 to 50 and is hit at 45.
  for (size_t i = 0; i < s.buttons.size(); ++i) rects.push_back({double(i) * 20, 0, 10, 10});
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    ASSERT_EQ(button_at(s.buttons, rects, double(i) * 20 + 5, 5), s.buttons[i]);
  }
}

// The controller's timer threads: each Timer effect comes back as TimerFired
// at its deadline, stale ones included.
class Driver {
 public:
  explicit Driver(HudModel model) : model_(std::move(model)) {}

  const HudModel& model() const { return model_; }
  uint64_t now() const { return model_.now_ms; }

  // The checks run before the new model is moved in, so r.model must not be read after the last
  // line. A fatal assert in check_invariants leaves only that function, so the loops that call
  // feed test HasFatalFailure themselves.
  void feed(const HudEvent& event, uint64_t at) {
    const HudModel before = model_;
    Reduced r;
    ASSERT_NO_THROW(r = reduce(model_, event, at));
    check_invariants(before, r, at);
    for (const auto& effect : r.effects) {
      // Timers are added, but one that was replaced is not taken out, so it comes back later with
      // an old token and the model has to cope with it.
      if (const auto* timer = std::get_if<effects::Timer>(&effect)) pending_.push_back(*timer);
    }
    model_ = std::move(r.model);
  }

  // Delivers every timer due by `until`, earliest first, then moves the clock.
  void advance_to(uint64_t until) {
    // The search starts over after each delivery, because a fired timer can arm another that is
    // also due. The clock moves only through feed: with nothing due, now() stays as it was and the
    // caller's next event carries it on.
    while (true) {
      auto due = std::min_element(pending_.begin(), pending_.end(),
                                  [](const auto& a, const auto& b) { return a.deadline_ms < b.deadline_ms; });
      if (due == pending_.end() || due->deadline_ms > until) return;
      // Copied before the erase, which leaves due invalid; feed may also grow pending_ and move
      // its storage.
      const effects::Timer timer = *due;
      pending_.erase(due);
      // A deadline can lie behind the clock when events were fed without advancing, as
      // settle_to_idle does. The max then fires the timer now instead of turning time back:
      // deadline 5'000 at clock 5'003 fires at 5'003.
      feed(events::TimerFired{timer.token, timer.kind}, std::max(timer.deadline_ms, now()));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

 private:
  HudModel model_;
  std::vector<effects::Timer> pending_;
};

// The events that end any session, then whatever the user or the timers do
// to clear what is left: the HUD must come back to the idle pill.
void settle_to_idle(Driver& d) {
  // These events lift what keeps a timer from being armed: a running phase, a degraded word, a
  // hovered toast. Without them an error or a toast could stay up with no timer to end it.
  d.feed(events::StateChanged{std::nullopt, HudPhase::Idle}, later(d.now(), 1));
  d.feed(events::DegradedChanged{std::nullopt}, later(d.now(), 1));
  d.feed(events::HoverLost{}, later(d.now(), 1));
  d.feed(events::ToastHover{false}, later(d.now(), 1));
  // One obstacle is cleared per round, as removing one surface may uncover the next. The limit of
  // 20 turns an endless loop into a failure of the checks at the end.
  for (int round = 0; round < 20 && !::testing::Test::HasFatalFailure(); ++round) {
    const HudModel& m = d.model();
    const Scene s = scene(m);
    if (s.surface == Surface::Mini && s.timers.empty()) break;
    const auto has = [&](ButtonId b) { return std::find(s.buttons.begin(), s.buttons.end(), b) != s.buttons.end(); };
    if (has(ButtonId::BannerDismiss)) {
      d.feed(events::Click{ButtonId::BannerDismiss}, later(d.now(), 1));
    } else if (has(ButtonId::CueNo)) {
      d.feed(events::Click{ButtonId::CueNo}, later(d.now(), 1));
    } else if (!s.timers.empty()) {
      // remaining_ms counts from the model's clock, so the nearest timer is turned into an
      // absolute time before advancing to it.
      const auto next = std::min_element(s.timers.begin(), s.timers.end(),
                                         [](const auto& a, const auto& b) { return a.remaining_ms < b.remaining_ms; });
      const uint64_t remaining = next->remaining_ms;
      d.advance_to(later(d.now(), remaining));
    } else {
      FAIL() << "stuck on " << surface_name(s.surface) << " with no button or timer to clear it";
    }
  }
  const HudModel& m = d.model();
  EXPECT_EQ(surface_name(surface(m)), "Mini");
  EXPECT_FALSE(m.error_timer.armed || m.cue_timer.armed || m.toast_timer.armed);
  EXPECT_FALSE(m.error || m.held_error || m.cue || m.toast || m.prompt);
  EXPECT_FALSE(m.cancel_pending);
}

TEST(HudModelProperty, RandomSequencesKeepTheInvariantsAndSettleToIdle) {
  constexpr int kSequences = 200;
  constexpr int kEvents = 400;
  // 200 seeds of 400 events make 80'000 random events, besides the timers they set off. The first
  // failing seed ends the test, so the trace names the one to replay.
  for (uint64_t seed = 1; seed <= kSequences; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Rng rng(seed);
    Driver d(HudModel::initial(rng.chance(0.5), rng.pick(kWords)));
    for (int i = 0; i < kEvents && !HasFatalFailure(); ++i) {
      // A step of 0 puts two events at the same millisecond; 9'999 and 10'000 fall on both sides
      // of a ten-second timeout.
      static constexpr uint64_t kSteps[] = {0, 1, 7, 120, 999, 3'000, 9'999, 10'000, 25'000};
      uint64_t at = later(d.now(), rng.pick(kSteps));
      if (rng.chance(0.002)) at = later(d.now(), 40'000'000);
      d.advance_to(at);
      if (HasFatalFailure()) break;
      // The event is drawn after the advance, so the buttons and the generation it uses are those
      // left by the timers just delivered.
      d.feed(random_event(rng, d.model()), std::max(at, d.now()));
    }
    if (HasFatalFailure()) return;
    settle_to_idle(d);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace brindor::hud::controller
