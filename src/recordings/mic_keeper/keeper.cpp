/*
 * Decides, one message at a time, which microphone a recording uses, and answers with orders
 * instead of touching devices. step passes the input to its on overload and returns what that
 * emitted. A new device starts as a trial and becomes current_ through promote once it has both
 * opened and given sound; a failed trial goes to trial_failed. loss_pending_ means a replacement
 * for a lost microphone is still being tried, gone_ that none is in use and retries may start. No
 * lock is taken here, so calls to step must not overlap.
 */
#include "recordings/mic_keeper/keeper.h"

#include <algorithm>

#include <fmt/format.h>

namespace brindor::recordings::mic_keeper {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Joins one lambda per order type into a single callable for std::visit; a type that no lambda
// accepts fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view why_name(Why why) {
  switch (why) {
    case Why::Pick: return "Pick";
    case Why::Fallback: return "Fallback";
    case Why::Retry: break;
  }
  return "Retry";
}

std::string describe(const Out& out) {
  return std::visit(Overload{
                        [](const Open& o) { return fmt::format("Open({}, {}, {})", o.name, o.open, why_name(o.why)); },
                        [](const Listen& o) { return fmt::format("Listen({})", o.open); },
                        [](const Swap& o) { return fmt::format("Swap({})", o.open); },
                        [](const Close& o) { return fmt::format("Close({})", o.open); },
                        [](const LossStands&) { return std::string("LossStands"); },
                        [](const FellBack&) { return std::string("FellBack"); },
                        [](const FellBackAtStart&) { return std::string("FellBackAtStart"); },
                        [](const NeverConnected& o) { return fmt::format("NeverConnected({})", o.name.value_or("-")); },
                        [](const PickFailed&) { return std::string("PickFailed"); },
                        [](const Watch& o) { return fmt::format("Watch({})", o.open); },
                        [](const Confirm& o) { return fmt::format("Confirm({})", o.open); },
                        [](const Unwatch&) { return std::string("Unwatch"); },
                        [](const Silent& o) { return fmt::format("Silent({})", o.open); },
                        [](const StayedOnBuiltIn& o) { return fmt::format("StayedOnBuiltIn({})", o.open); },
                    },
                    out);
}

std::vector<Out> Keeper::step(In input) {
  // The last call moved out_ away, which leaves its content unspecified, so it is cleared before
  // use.
  out_.clear();
  if (ended_) {
    // Only what still opens is closed: no device may stay open after the end.
    if (const auto* opened = std::get_if<TrialOpened>(&input)) {
      std::erase_if(pending_, [&](const PendingOpen& p) { return p.open == opened->open; });
      emit(Close{opened->open});
    }
    return std::move(out_);
  }
  std::visit([this](const auto& in) { on(in); }, input);
  return std::move(out_);
}

std::optional<std::string> Keeper::pending_name(uint64_t open) const {
  for (const auto& p : pending_)
    if (p.open == open) return p.name;
  return std::nullopt;
}

// ---- shared rules ----

void Keeper::open(const std::string& name, Why why, bool user_pick) {
  // There is one trial at a time. The dropped one keeps its entry in pending_, so a later
  // OpenFailed can still be matched to a device name.
  drop_trial();
  const uint64_t id = trial_open_number(next_trial_++);
  pending_.push_back({id, name});
  trial_ = Trial{name, id, false, false, user_pick, why};
  emit(Open{name, id, why});
}

// Close goes out even when the device has not opened yet; if it opens later, TrialOpened is
// answered with another Close.
void Keeper::drop_trial() {
  if (!trial_) return;
  const uint64_t id = trial_->id;
  trial_.reset();
  emit(Close{id});
}

std::optional<Trial> Keeper::take_trial_if(uint64_t open) {
  if (!trial_ || trial_->id != open) return std::nullopt;
  std::optional<Trial> taken = std::move(trial_);
  // A moved-from optional still counts as holding a value, so it is reset by hand.
  trial_.reset();
  return taken;
}

// The caller has already taken the trial out of trial_. While works() holds, a failed pick is only
// reported; otherwise a pending loss decides whether the fallback is tried.
void Keeper::trial_failed(const Trial& failed) {
  if (failed.user_pick && works()) {
    emit(PickFailed{});
    return;
  }
  if (!loss_pending_) return;
  const auto fallback = fallback_for(current_ ? std::optional(current_->name) : std::nullopt);
  // A fallback is tried once: when it fails, or is the device that just failed, the loss stands.
  if (!fallback || failed.why == Why::Fallback || *fallback == failed.name) {
    loss_stands();
    return;
  }
  open(*fallback, Why::Fallback, false);
}

// The built-in microphone is the only fallback, unless it is the excluded device or stuck. Unlike
// retry_target, this does not ask whether it is listed.
std::optional<std::string> Keeper::fallback_for(const std::optional<std::string>& exclude) const {
  if (!built_in_) return std::nullopt;
  if (exclude && *exclude == *built_in_) return std::nullopt;
  if (is_stuck(*built_in_)) return std::nullopt;
  return built_in_;
}

// The wanted microphone comes before the built-in one.
std::optional<std::string> Keeper::retry_target() const {
  if (wanted_ && is_listed(*wanted_) && !is_stuck(*wanted_)) return wanted_;
  if (built_in_ && is_listed(*built_in_) && !is_stuck(*built_in_)) return built_in_;
  return std::nullopt;
}

void Keeper::loss_stands() {
  if (loss_pending_) {
    loss_pending_ = false;
    // current_ is read before it is cleared below: a microphone that was in use gives LossStands,
    // none gives NeverConnected with the name kept from MicGaveUp.
    if (current_) {
      emit(LossStands{});
    } else {
      emit(NeverConnected{given_up_});
    }
  }
  current_.reset();
  gone_ = true;
}

// Needs a trial; both callers test trial_ first.
void Keeper::promote() {
  Trial promoted = std::move(*trial_);
  trial_.reset();
  // Both are noted before the lines below overwrite them, as they choose between FellBackAtStart
  // and FellBack.
  const bool had_no_current = !current_;
  const bool was_lost = loss_pending_;
  current_is_default_ = default_input_ && *default_input_ == promoted.name;
  current_ = CurrentMic{promoted.id, promoted.name};
  loss_pending_ = false;
  gone_ = false;
  // A watch on the old microphone ends before the Swap order goes out.
  unwatch();
  emit(Swap{promoted.id});
  if (promoted.why != Why::Fallback) return;
  if (had_no_current && was_lost) {
    emit(FellBackAtStart{});
  } else {
    emit(FellBack{});
  }
}

// Clearing confirming_ keeps the rule that a watch and a confirmation are not set together.
void Keeper::watch(uint64_t open) {
  watching_ = open;
  confirming_.reset();
  emit(Watch{open});
}

void Keeper::unwatch() {
  // Stays silent when nothing was running, so callers need not check first.
  if (!watching_ && !confirming_) return;
  watching_.reset();
  confirming_.reset();
  emit(Unwatch{});
}

bool Keeper::is_stuck(const std::string& name) const { return contains(stuck_, name); }
bool Keeper::is_listed(const std::string& name) const { return contains(listed_, name); }

// ---- the inputs ----

void Keeper::on(const MicInUse& in) {
  given_up_.reset();
  // Remembers that this microphone was the default. It stays true when the default moves away,
  // which is what InputsListed looks for.
  current_is_default_ = default_input_ && *default_input_ == in.name;
  current_ = CurrentMic{in.open, in.name};
  gone_ = false;
  unwatch();
}

void Keeper::on(const MicGaveUp& in) {
  // Counted as stuck, so neither a fallback nor a retry opens it until an Unstuck names it.
  if (in.name && !is_stuck(*in.name)) stuck_.push_back(*in.name);
  current_.reset();
  gone_ = true;
  given_up_ = in.name;
  // Without fall_back nothing is opened now; gone_ lets a later InputsListed start a retry.
  if (!in.fall_back) return;
  if (auto fallback = fallback_for(in.name)) {
    // Set before the open, so that if this fallback fails, loss_stands runs and reports
    // NeverConnected, current_ being empty.
    loss_pending_ = true;
    open(*fallback, Why::Fallback, false);
  } else {
    emit(NeverConnected{in.name});
  }
}

void Keeper::on(const Picked& in) {
  // The wish is kept even when nothing can be opened now, because later retries read it.
  wanted_ = in.name;
  if (trial_ && trial_->name == in.name) return;
  if (current_ && current_->name == in.name) {
    // Picking the microphone already in use cancels a trial of another one. During a pending loss
    // that trial is the replacement, so it stays.
    if (!loss_pending_) drop_trial();
    return;
  }
  if (is_stuck(in.name)) {
    if (works()) emit(PickFailed{});
    return;
  }
  // Asked before current_, because a microphone whose loss is pending is still stored there.
  if (loss_pending_ || gone_) {
    open(in.name, Why::Retry, true);
  } else if (current_) {
    open(in.name, Why::Pick, true);
  }
  // With no microphone reported yet the wish waits for a later retry.
}

void Keeper::on(const InputsListed& in) {
  listed_ = in.listed;
  built_in_ = in.built_in;
  // Names are only added, so a device that has left the list is still known as Bluetooth.
  for (const auto& name : in.bluetooth)
    if (!contains(bluetooth_seen_, name)) bluetooth_seen_.push_back(name);
  // A listing without a default keeps the last one known.
  if (in.default_input) default_input_ = in.default_input;

  if (!current_ || loss_pending_ || gone_) {
    unwatch();
  } else if (default_input_) {
    const CurrentMic& mic = *current_;
    if (*default_input_ == mic.name) {
      current_is_default_ = true;
      unwatch();
    } else if (built_in_ && mic.name != *built_in_ && contains(bluetooth_seen_, mic.name) && current_is_default_) {
      // The default left a Bluetooth microphone that was the default: it may have gone quiet.
      if (*default_input_ != *built_in_) {
        // The default went to a third device, so the watch starts at once, unless this open is
        // already watched.
        if (watching_ != mic.open) watch(mic.open);
      } else if (confirming_ != mic.open && !watching_) {
        // The default went to the built-in microphone, so a Confirm comes first and ConfirmDone
        // decides about the watch. The stored number keeps repeated listings from asking again.
        confirming_ = mic.open;
        emit(Confirm{mic.open});
      }
    }
  }
  // A running trial is left to finish, since open would drop it.
  if (gone_ && !trial_) {
    if (auto target = retry_target()) open(*target, Why::Retry, false);
  }
}

void Keeper::on(const StreamLost& in) {
  // The lost stream may be the trial's own, which leaves the current microphone untouched.
  if (auto failed = take_trial_if(in.open)) {
    emit(Close{in.open});
    trial_failed(*failed);
    return;
  }
  if (!current_ || current_->open != in.open || loss_pending_) return;
  // current_ stays filled while the loss is pending, so loss_stands can later tell that a
  // microphone had been in use.
  loss_pending_ = true;
  unwatch();
  if (trial_ && trial_->user_pick) return;  // the pick decides
  if (auto fallback = fallback_for(current_->name)) {
    open(*fallback, Why::Fallback, false);
    return;
  }
  drop_trial();
  loss_stands();
}

void Keeper::on(const TrialOpened& in) {
  std::erase_if(pending_, [&](const PendingOpen& p) { return p.open == in.open; });
  if (!trial_ || trial_->id != in.open) {
    emit(Close{in.open});  // an open that outlived its trial
    return;
  }
  // Opening and first sound may be reported in either order, and the second of them promotes the
  // trial. Listen is sent only when the opening came first.
  trial_->opened = true;
  if (trial_->heard) {
    promote();
  } else {
    emit(Listen{in.open});
  }
}

void Keeper::on(const OpenFailed& in) {
  // The name must be looked up before the entry is erased.
  const auto name = pending_name(in.open);
  std::erase_if(pending_, [&](const PendingOpen& p) { return p.open == in.open; });
  if (in.stuck && name && !is_stuck(*name)) stuck_.push_back(*name);
  if (auto failed = take_trial_if(in.open)) trial_failed(*failed);  // nothing opened: no Close
}

void Keeper::on(const Unstuck& in) {
  std::erase(stuck_, in.name);
  // A name gets one retry from here, so a device that keeps hanging and coming free does not start
  // a trial each time.
  if (!gone_ || trial_ || contains(retried_, in.name)) return;
  retried_.push_back(in.name);
  std::optional<std::string> target;
  // The wanted microphone goes first, then the one just freed, then whatever retry_target finds.
  if (wanted_ && is_listed(*wanted_) && !is_stuck(*wanted_)) {
    target = wanted_;
  } else if (is_listed(in.name) && !is_stuck(in.name)) {
    target = in.name;
  } else {
    target = retry_target();
  }
  if (target) open(*target, Why::Retry, false);
}

void Keeper::on(const SoundSeen& in) {
  if (!trial_ || trial_->id != in.open) return;
  trial_->heard = true;
  if (trial_->opened) promote();
}

void Keeper::on(const TrialExpired& in) {
  if (auto failed = take_trial_if(in.open)) {
    // Unlike after OpenFailed, the device may be open, so it is closed before a fallback is tried.
    emit(Close{in.open});
    trial_failed(*failed);
  }
}

void Keeper::on(const WatchDone& in) {
  if (watching_ != in.open || !current_ || current_->open != in.open || loss_pending_ || gone_) {
    watching_.reset();
    return;
  }
  if (in.quiet) {
    watching_.reset();
    emit(Silent{in.open});
  } else {
    // Sound was heard, so another window is ordered; watching_ stays set and the watch goes on.
    emit(Watch{in.open});
  }
}

void Keeper::on(const ConfirmDone& in) {
  if (confirming_ != in.open) return;
  // The default may have moved since Confirm was sent, so it is compared again before the answer
  // counts.
  const bool still_on_built_in = default_input_ && built_in_ && *default_input_ == *built_in_;
  if (!current_ || current_->open != in.open || loss_pending_ || gone_ || !still_on_built_in) {
    confirming_.reset();
    return;
  }
  if (in.new_device) {
    watch(in.open);
  } else {
    confirming_.reset();
    emit(StayedOnBuiltIn{in.open});
  }
}

void Keeper::on(const End&) {
  // From here on step answers only TrialOpened, with a Close. No order is given for the current
  // microphone.
  ended_ = true;
  drop_trial();
  unwatch();
}

}  // namespace brindor::recordings::mic_keeper
