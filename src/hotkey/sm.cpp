/*
 * Turns modifier and key events into a fired-or-not answer for one binding at a time. step() folds
 * the event into mods_, then passes the event and the earlier state to the tap, double or chord
 * routine; transition() tells them whether a modifier went down or up. A double is built on the
 * tap routine, so both share pending_ and record_, while a chord uses latch_. Ledger records and
 * timings wait in out1_, out2_ and timings_ and are lost unless taken before the next step.
 */
#include "hotkey/sm.h"

#include <utility>
#include <variant>

namespace brindor::hotkey::sm {

namespace {

using binding::Modifier;

constexpr uint8_t kGroupCmd = 0;
constexpr uint8_t kGroupShift = 1;
constexpr uint8_t kGroupOption = 2;
constexpr uint8_t kGroupControl = 3;
// Right Option has a group of its own because the Option flag covers both sides and cannot tell
// them apart.
constexpr uint8_t kGroupRightOption = 4;
constexpr uint8_t kGroupFn = 5;

constexpr uint16_t kLeftOption = 58;
constexpr uint16_t kRightOption = 61;

struct ModifierKey {
  uint8_t group;
  uint8_t side;
};

constexpr std::optional<ModifierKey> modifier_key(uint16_t code) {
  switch (code) {
    case 55: return ModifierKey{kGroupCmd, 0};
    case 54: return ModifierKey{kGroupCmd, 1};
    case 56: return ModifierKey{kGroupShift, 0};
    case 60: return ModifierKey{kGroupShift, 1};
    case kLeftOption: return ModifierKey{kGroupOption, 0};
    case kRightOption: return ModifierKey{kGroupRightOption, 1};
    case 59: return ModifierKey{kGroupControl, 0};
    case 62: return ModifierKey{kGroupControl, 1};
    case 63: return ModifierKey{kGroupFn, 2};
    default: return std::nullopt;
  }
}

// Which physical keys count for a binding's modifier.
constexpr bool belongs(Modifier m, uint16_t code) {
  switch (m) {
    case Modifier::Cmd: return code == 54 || code == 55;
    case Modifier::Shift: return code == 56 || code == 60;
    case Modifier::Option: return code == kLeftOption || code == kRightOption;
    case Modifier::RightOption: return code == kRightOption;
    case Modifier::Control: return code == 59 || code == 62;
    case Modifier::Fn: return code == 63;
  }
  return false;
}

// The limit is inclusive: with a threshold of 300, a gap of exactly 300 ms still counts.
constexpr bool within(Instant from, Instant to, uint16_t threshold_ms) {
  return to - from <= std::chrono::milliseconds(threshold_ms);
}

}  // namespace

bool StateMachine::Mods::group_down(uint8_t group) const {
  switch (group) {
    case kGroupCmd: return cmd;
    case kGroupShift: return shift;
    case kGroupOption: return option;
    case kGroupControl: return control;
    case kGroupRightOption: return right_option;
    default: return fn;
  }
}

// Another of Command, Shift, Option, Control or Fn is down; a right Option
// key counts as Option.
bool StateMachine::Mods::other_than_group_down(uint8_t group) const {
  const bool own_option = group == kGroupOption || group == kGroupRightOption;
  return (cmd && group != kGroupCmd) || (shift && group != kGroupShift) || (option && !own_option) ||
         (control && group != kGroupControl) || (fn && group != kGroupFn);
}

std::optional<StateMachine::Transition> StateMachine::transition(const Mods& before, uint16_t code) const {
  const auto key = modifier_key(code);
  if (!key) return std::nullopt;
  bool was = false;
  bool now = false;
  // step() has already toggled right_option, or cleared it with the flag, so each right Option
  // event counts as a change. Comparing the Option flag instead would miss a right release while
  // left Option is held.
  if (code == kRightOption) {
    now = mods_.right_option;
    was = !now;
  } else {
    was = before.group_down(key->group);
    now = mods_.group_down(key->group);
  }
  // Pressing the second Shift while the first is held leaves the flag unchanged, so it is no
  // transition.
  if (was == now) return std::nullopt;
  return Transition{key->group, key->side, !was && now};
}

bool StateMachine::step(const binding::Binding& b, const KeyEvent& event, binding::ModifierMask mask, bool fn) {
  out1_.reset();
  out2_.reset();
  timings_.reset();
  const Mods before = mods_;
  // Key events carry an empty mask; copying it would drop modifiers that are still held.
  if (event.kind == kFlagsChanged) {
    mods_.cmd = mask.cmd;
    mods_.shift = mask.shift;
    mods_.option = mask.option;
    mods_.control = mask.control;
    mods_.fn = fn;
    if (event.key_code == kRightOption) mods_.right_option = !mods_.right_option;
    if (!mask.option) mods_.right_option = false;
  }
  if (const auto* tap = std::get_if<binding::ModifierTap>(&b)) {
    return run_tap(tap->modifier, tap->threshold_ms, event, before);
  }
  if (const auto* dbl = std::get_if<binding::ModifierDouble>(&b)) {
    return run_double(dbl->modifier, dbl->threshold_ms, event, before);
  }
  if (const auto* chord = std::get_if<binding::ModifierChord>(&b)) return run_chord(chord->mods, event, before);
  return false;
}

bool StateMachine::run_tap(Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Mods& before) {
  // A key typed during the hold spoils the tap, but the record stays open until a release closes
  // it, so the outcome is noted here.
  if (event.kind != kFlagsChanged) {
    if (pending_) pending_->spoiled = true;
    if (record_ && record_->state == kStillHeld) record_->state = kOutcomeKeyDuringHold;
    return false;
  }
  const auto t = transition(before, event.key_code);
  if (!t) return false;
  if (!belongs(modifier, event.key_code)) last_other_modifier_ = event.at;
  if (!t->press) return on_release(modifier, threshold_ms, event, *t);
  on_press(modifier, event, *t);
  return false;
}

// A release of another modifier ends the pending tap too. With a threshold of 300 ms, an
// undisturbed press at 0 released at 250 fires and closes as kOutcomeTap; released at 400 it
// closes as kOutcomeHeldTooLong.
bool StateMachine::on_release(Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Transition& t) {
  const auto pending = pending_;
  pending_.reset();
  const bool fires = pending && pending->group == t.group && !pending->spoiled && belongs(modifier, event.key_code) &&
                     within(pending->at, event.at, threshold_ms);
  if (record_ && (record_->group == t.group || !mods_.group_down(record_->group))) {
    const OpenRecord rec = *record_;
    uint8_t outcome = rec.state;
    if (fires) {
      outcome = kOutcomeTap;
    } else if (outcome == kStillHeld) {
      outcome = within(rec.at, event.at, threshold_ms) ? kOutcomeInterrupted : kOutcomeHeldTooLong;
    }
    // Built before last_release_ is overwritten below, so previous_release still refers to an
    // earlier press.
    if (fires) timings_ = TapTimings{rec.at, event.at, last_release_, last_other_modifier_, rec.seq, rec.side};
    close_record(event.at, outcome);
    last_release_ = event.at;
  } else if (record_ && record_->state == kStillHeld) {
    record_->state = kOutcomeInterrupted;
  }
  return fires;
}

void StateMachine::on_press(Modifier modifier, const KeyEvent& event, const Transition& t) {
  if (pending_) {
    if (pending_->group == t.group) {
      *pending_ = Pending{t.group, event.at, false};
      if (record_) {
        record_->at = event.at;
        record_->state = kStillHeld;
      }
    } else {
      // The spoiled entry stays until a release clears it, so pressing yet another modifier cannot
      // start a tap meanwhile.
      pending_->spoiled = true;
      if (record_ && record_->state == kStillHeld) record_->state = kOutcomeInterrupted;
    }
    return;
  }
  if (!belongs(modifier, event.key_code) || mods_.other_than_group_down(t.group)) {
    if (record_ && record_->group != t.group && record_->state == kStillHeld) record_->state = kOutcomeInterrupted;
    return;
  }
  pending_ = Pending{t.group, event.at, false};
  // A record still open is closed first, so its closing entry lands in out1_ and the new opening
  // entry in out2_.
  if (record_) close_record(event.at, record_->state == kStillHeld ? kOutcomeInterrupted : record_->state);
  record_ = OpenRecord{event.at, ++presses_, t.side, t.group, kStillHeld};
  write(LedgerRecord{event.at, std::nullopt, kStillHeld, record_->seq, t.side});
}

void StateMachine::close_record(Instant at, uint8_t outcome) {
  write(LedgerRecord{at, record_->at, outcome, record_->seq, record_->side});
  record_.reset();
}

// Two slots cover the fullest step, a press that closes one record and opens the next; a third
// write would be dropped.
void StateMachine::write(const LedgerRecord& record) {
  if (!out1_) {
    out1_ = record;
  } else if (!out2_) {
    out2_ = record;
  }
}

// The threshold limits both the hold of a tap and the gap between the two releases. At 300 ms,
// taps released at 1000 and 1250 fire on the second; at 1000 and 1400 they do not, and the later
// one becomes the new first tap.
bool StateMachine::run_double(Modifier modifier, uint16_t threshold_ms, const KeyEvent& event, const Mods& before) {
  if (!run_tap(modifier, threshold_ms, event, before)) return false;
  if (first_tap_ && first_tap_->first == modifier && within(first_tap_->second, event.at, threshold_ms)) {
    first_tap_.reset();
    return true;
  }
  first_tap_ = std::pair{modifier, event.at};
  for (auto* out : {&out1_, &out2_}) {
    if (*out && (*out)->pressed_at && (*out)->outcome == kOutcomeTap) (*out)->outcome = kOutcomeFirstOfDouble;
  }
  timings_.reset();
  return false;
}

// Arms once the chord's modifiers are all down and fires on the first release among them. For
// Command and Shift: the second press arms, the first release fires, and the other release finds
// the latch idle. Extra modifiers do not block arming.
bool StateMachine::run_chord(const binding::ModifierMask& chord, const KeyEvent& event, const Mods& before) {
  if (event.kind != kFlagsChanged) {
    // A key typed before the chord is complete leaves the latch idle. Once armed, the chord is
    // spoiled until one of its modifiers is released.
    if (latch_ != Latch::Idle) latch_ = Latch::Spoiled;
    return false;
  }
  const auto t = transition(before, event.key_code);
  if (!t) return false;
  if (t->press) {
    const bool all_down = (!chord.cmd || mods_.cmd) && (!chord.shift || mods_.shift) &&
                          (!chord.option || mods_.option) && (!chord.control || mods_.control);
    if (all_down && latch_ == Latch::Idle) latch_ = Latch::Armed;
    return false;
  }
  const bool in_chord = (t->group == kGroupCmd && chord.cmd) || (t->group == kGroupShift && chord.shift) ||
                        ((t->group == kGroupOption || t->group == kGroupRightOption) && chord.option) ||
                        (t->group == kGroupControl && chord.control);
  if (!in_chord) return false;
  const bool fires = latch_ == Latch::Armed;
  latch_ = Latch::Idle;
  return fires;
}

// std::exchange leaves the slot empty; moving out of an optional would leave it engaged, and the
// record could be taken twice.
std::optional<LedgerRecord> StateMachine::take_first_record() { return std::exchange(out1_, std::nullopt); }
std::optional<LedgerRecord> StateMachine::take_second_record() { return std::exchange(out2_, std::nullopt); }
std::optional<TapTimings> StateMachine::take_timings() { return std::exchange(timings_, std::nullopt); }

void StateMachine::reset() {
  pending_.reset();
  first_tap_.reset();
  record_.reset();
  latch_ = Latch::Idle;
}

// Flips the event's own flag to store the state as it was before the event, so a step() with the
// same event sees the change. A Shift event reported as down is stored as up, and step() then
// reads a press.
void StateMachine::resync_from(const KeyEvent& event, binding::ModifierMask mask, bool fn) {
  reset();
  const auto key = modifier_key(event.key_code);
  if (key) {
    switch (key->group) {
      case kGroupCmd: mask.cmd = !mask.cmd; break;
      case kGroupShift: mask.shift = !mask.shift; break;
      case kGroupOption:
      case kGroupRightOption: mask.option = !mask.option; break;
      case kGroupControl: mask.control = !mask.control; break;
      default: fn = !fn; break;
    }
  }
  // The reported Option flag, before the flip above.
  const bool option_reported = key && (key->group == kGroupOption || key->group == kGroupRightOption) ? !mask.option
                                                                                                      : mask.option;
  mods_.cmd = mask.cmd;
  mods_.shift = mask.shift;
  mods_.option = mask.option;
  mods_.control = mask.control;
  mods_.fn = fn;
  // step() toggles this value, so it starts as the opposite of what the event reports.
  if (event.key_code == kRightOption) {
    mods_.right_option = !option_reported;
  } else if (event.key_code == kLeftOption) {
    if (option_reported) mods_.right_option = false;
  } else if (!option_reported) {
    mods_.right_option = false;
  }
}

}  // namespace brindor::hotkey::sm
