#pragma once
// Recognises the modifier-only bindings (a lone tap, a double tap, a chord
// of modifiers) from the tap's key events, one event per step. Beside the
// answer it keeps a record of each press of the binding's modifier and the
// timings of the last recognised tap, for the diagnostics and the hold hint.
//
// No input or output, no blocking, no allocation: time comes in with each
// event. Not thread-safe; the owner keeps it behind one lock.
#include <chrono>
#include <cstdint>
#include <optional>

#include "hotkey/binding.h"

namespace brindor::hotkey::sm {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr uint8_t kFlagsChanged = 0;
inline constexpr uint8_t kKeyDown = 2;

struct KeyEvent {
  Instant at;
  uint16_t key_code = 0;
  uint8_t kind = kFlagsChanged;
};

// How a press record ended.
inline constexpr uint8_t kOutcomeTap = 0;
inline constexpr uint8_t kOutcomeFirstOfDouble = 1;
inline constexpr uint8_t kOutcomeKeyDuringHold = 2;
inline constexpr uint8_t kOutcomeInterrupted = 3;
inline constexpr uint8_t kOutcomeHeldTooLong = 4;
inline constexpr uint8_t kStillHeld = 5;  // the state of an open record; an opening record carries it

struct LedgerRecord {
  Instant at;
  std::optional<Instant> pressed_at;  // absent: this record opens a press
  uint8_t outcome = kStillHeld;
  uint64_t seq = 0;
  uint8_t side = 0;  // 0 left, 1 right, 2 Fn
};

struct TapTimings {
  Instant pressed_at;
  Instant released_at;
  std::optional<Instant> previous_release;
  std::optional<Instant> other_modifier_at;
  uint64_t seq = 0;
  uint8_t side = 0;
};

class StateMachine {
 public:
  // True when the binding fired on this event. A key-down event passes an
  // empty mask and Fn up. Empties the outputs of the previous step first.
  bool step(const binding::Binding& binding, const KeyEvent& event, binding::ModifierMask mask, bool fn);

  // The outputs of the last step, each emptied when taken.
  std::optional<LedgerRecord> take_first_record();
  std::optional<LedgerRecord> take_second_record();
  std::optional<TapTimings> take_timings();

  // Forgets the pending tap, the first tap of a double, the open record and
  // the chord latch; the modifier state, counters and instants stay.
  void reset();

  // After missed events: reset, then rebuild the modifier state from a
  // flags-changed event so that the event itself reads as the transition
  // it reports.
  void resync_from(const KeyEvent& event, binding::ModifierMask mask, bool fn);

  bool right_option_down() const { return mods_.right_option; }

 private:
  struct Mods {
    bool cmd = false, shift = false, option = false, control = false, right_option = false, fn = false;
    bool group_down(uint8_t group) const;
    bool other_than_group_down(uint8_t group) const;
  };
  struct Pending {
    uint8_t group = 0;
    Instant at;
    bool spoiled = false;
  };
  struct OpenRecord {
    Instant at;
    uint64_t seq = 0;
    uint8_t side = 0;
    uint8_t group = 0;
    uint8_t state = kStillHeld;
  };
  struct Transition {
    uint8_t group;
    uint8_t side;
    bool press;  // false: a release
  };
  enum class Latch : uint8_t { Armed = 0, Spoiled = 1, Idle = 2 };

  std::optional<Transition> transition(const Mods& before, uint16_t code) const;
  bool run_tap(binding::Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Mods& before);
  bool run_double(binding::Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Mods& before);
  bool run_chord(const binding::ModifierMask& chord, const KeyEvent& event, const Mods& before);
  bool on_release(binding::Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Transition& t);
  void on_press(binding::Modifier modifier, const KeyEvent& event, const Transition& t);
  void close_record(Instant at, uint8_t outcome);
  void write(const LedgerRecord& record);

  Mods mods_;
  std::optional<Pending> pending_;
  std::optional<std::pair<binding::Modifier, Instant>> first_tap_;
  Latch latch_ = Latch::Idle;
  std::optional<OpenRecord> record_;
  uint64_t presses_ = 0;
  std::optional<Instant> last_release_;
  std::optional<Instant> last_other_modifier_;
  std::optional<LedgerRecord> out1_;
  std::optional<LedgerRecord> out2_;
  std::optional<TapTimings> timings_;
};

}  // namespace brindor::hotkey::sm
