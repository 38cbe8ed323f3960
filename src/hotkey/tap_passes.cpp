/*
 * Runs periodic passes over two event taps, hotkey and click, and decides for each whether it
 * stays on the event path. A pass drains the notices and timestamps left in each slot's atomics,
 * refreshes the Accessibility reading when that is due, then takes each registered tap through
 * handle. There decide moves the record's state machine and names at most one action, which handle
 * applies before it publishes the relaunch and Accessibility bars and writes the log lines. Both
 * taps share one trust reading, one probe result per pass and the poll timers, so the drain must
 * come before any decision.
 */
#include "hotkey/tap_passes.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::hotkey::tap_passes {

namespace {

using namespace std::chrono_literals;
using tap_guard::display_name;
using tap_guard::TapAction;

constexpr std::string_view kTarget = "brindor::hotkey::tap_guard";

// Three bounds on one running callback: past 250 ms the tap comes off the event path, from 1 s the
// stall counts as a strike, from 5 s the tap is parked whatever its history.
constexpr auto kHungAfter = 250ms;
constexpr auto kStrikeStall = 1s;
constexpr auto kParkStall = 5s;
constexpr auto kStrikeWindow = std::chrono::seconds(600);
constexpr auto kLateAfter = 4s;
constexpr int kLateLineSeconds = 5;
constexpr auto kShortHold = 1s;
constexpr auto kNoticeWindow = 4s;
constexpr auto kParkReread = 250ms;
// Idle probes start 2 s apart and double with each failure up to the cap; idle_probe_interval does
// the arithmetic.
constexpr auto kProbeBase = 2s;
constexpr auto kProbeCap = 60s;
constexpr auto kTrustedBackoffFor = std::chrono::seconds(180);
constexpr auto kTrustPollArmed = 500ms;
constexpr auto kTrustPollIdle = 2s;
constexpr auto kShortSummaryEvery = 60s;
constexpr auto kDiagnosticsEvery = 2s;
constexpr uint32_t kTimeoutType = 0xFFFFFFFE;
constexpr uint32_t kUserInputType = 0xFFFFFFFF;

// Indexed by the numeric value of TapState, as is kStateTexts below, so reordering or adding an
// enumerator means changing both arrays in step.
constexpr std::array<std::string_view, 9> kStateNames{"Pending", "Arming",  "Armed",  "NoTrust", "ProbeFailed",
                                                      "Stuck",   "Dropped", "Parked", "Removed"};
constexpr std::array<std::string_view, 9> kStateTexts{
    "kept off the event path until Accessibility reads granted and the probe passes",
    "enable posted to its run loop; armed once the port reads enabled on the guard thread",
    "armed: the enable ran on its run loop and the port reads enabled",
    "kept off the event path: Accessibility is off",
    "kept off the event path: AXIsProcessTrusted reads true but an active tap cannot be created, so WindowServer "
    "would refuse its events; probing again every 2 s, backing off to once a minute",
    "kept off the event path until its callback returns",
    "kept off the event path: its port read disabled although the guard had not taken it off (not a strike); "
    "re-armed once a probe passes, at most once every 2 s",
    "parked off the event path: taken off again inside the strike window (10 minutes after an earlier strike or a "
    "re-grant), or its switch-on refused twice; only a fresh Accessibility grant or a relaunch re-arms it",
    "torn down (disabled and invalidated): a disable did not take; only a relaunch brings it back",
};
// Indexed by the numeric value of HoldReason, in the same order as kReasonTexts and the
// short_counts of each tap.
constexpr std::array<std::string_view, kHoldReasons> kReasonNames{"accessibility", "starting", "callback",
                                                                  "probe",         "parked",   "removed"};
constexpr std::array<std::string_view, kHoldReasons> kReasonTexts{
    "Accessibility reads off (trust gate)",
    "its posted enable has not run on its run loop yet, or its first pass has not come (starting)",
    "its callback, or the enable posted to its run loop, is still running (watchdog gate)",
    "the live probe failed, or its port read disabled although the guard had not taken it off; re-probing (probe "
    "gate, not a strike)",
    "parked: struck inside the strike window, or its switch-on refused twice (relaunch bar)",
    "torn down (relaunch bar)",
};

constexpr std::string_view kCallTimeSuffix = " (CGEventTapEnable calls took {} ms)";
constexpr std::string_view kBarSuffix = " (the relaunch or Accessibility bar already shows it)";
constexpr std::string_view kAlreadyOff =
    " (the tap was already off the event path: the notice for a disable, the guard's own included; no call made)";

int64_t whole_ms(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }
int64_t whole_s(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// These caps bound the width of the park line's fields: a larger value prints as the cap itself,
// so a post that took 12000 ms shows as 9999.
constexpr uint32_t kCountCap = 99;
constexpr int64_t kPostMsCap = 9999;
constexpr int64_t kSecondsCap = 9999999;
#if defined(__aarch64__)
constexpr std::string_view kArch = "arm64";
#elif defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Stops at the maximum instead of wrapping, since a wrap to 0 would read as no events at all.
uint32_t saturating_inc(uint32_t n) { return n == UINT32_MAX ? n : n + 1; }

// Bit 0 is a timeout and bit 1 a user-input disable; both can be set when two notices arrive
// between passes.
std::string_view notice_text(uint32_t bits) {
  switch (bits & 3) {
    case 1: return "timeout";
    case 2: return "user";
    case 3: return "both";
    default: return "none";
  }
}

// States in which a timeout notice is unexpected because the tap should get no events. Stuck is
// left out: its callback may still be running, so decide lets it go on to the stall handling.
bool off_path_state(TapState s) {
  return s == TapState::Pending || s == TapState::NoTrust || s == TapState::ProbeFailed || s == TapState::Dropped ||
         s == TapState::Parked;
}

// Answers why a tap is held, or nothing when it is armed. Parked, Removed and Stuck are settled
// first, so lost trust doesn't hide the more specific reason.
std::optional<HoldReason> hold_reason(const TapRecord& r, bool trusted) {
  switch (r.state) {
    case TapState::Parked: return HoldReason::Parked;
    case TapState::Removed: return HoldReason::Removed;
    case TapState::Stuck: return HoldReason::Callback;
    default: break;
  }
  // A timeout notice makes decide return before its trust check, so a tap can still be Pending
  // here while Accessibility reads off; it is then reported as held for Accessibility rather than
  // as starting.
  if (!trusted && r.state != TapState::Armed) return HoldReason::Accessibility;
  switch (r.state) {
    case TapState::Pending:
    case TapState::Arming: return HoldReason::Starting;
    case TapState::NoTrust: return HoldReason::Accessibility;
    case TapState::ProbeFailed:
    case TapState::Dropped: return HoldReason::Probe;
    default: return std::nullopt;
  }
}

// Gives the least time between probes of an idle tap. A tap whose probe failed while trust read
// true keeps the 2 s pace for its first 180 s, then backs off like the others.
std::chrono::nanoseconds idle_probe_interval(const TapRecord& r, Instant now) {
  if (r.failed_while_trusted && r.probe_failed_since && now - *r.probe_failed_since < kTrustedBackoffFor) {
    return kProbeBase;
  }
  // One failure gives shift 0 and 2 s, two give 4 s, five give 32 s; six or more give 64 s, which
  // the cap cuts to 60 s. The limit of 5 also keeps the shift from overflowing after a long run of
  // failures.
  const uint32_t shift = std::min<uint32_t>(r.probe_failures > 0 ? r.probe_failures - 1 : 0, 5);
  return std::min<std::chrono::nanoseconds>(kProbeBase * (1 << shift), kProbeCap);
}

// The guard's own reads through its facilities.
class GuardReads final : public PassReads {
 public:
  explicit GuardReads(tap_guard::TapGuard& guard) : guard_(guard) {}
  bool trusted() override { return guard_.accessibility().is_trusted(); }
  bool port_enabled(size_t index) override { return guard_.port_reads_enabled(index); }
  bool secure_input() override { return guard_.accessibility().secure_input_enabled(); }
  // X11 hands input events to any client; there is no permission to ask.
  bool listen_access() override { return true; }

 private:
  tap_guard::TapGuard& guard_;
};

}  // namespace

std::string_view name(TapState s) { return kStateNames[static_cast<size_t>(s)]; }
std::string_view description(TapState s) { return kStateTexts[static_cast<size_t>(s)]; }
std::string debug_string(const std::optional<TapState>& s) { return s ? std::string(name(*s)) : std::string("none"); }
std::string_view short_name(HoldReason r) { return kReasonNames[static_cast<size_t>(r)]; }
std::string_view description(HoldReason r) { return kReasonTexts[static_cast<size_t>(r)]; }

// The trust poll is due at once, so the first pass reads Accessibility before it decides anything,
// while the first periodic probe waits a full interval.
LivePass::LivePass(const util::Clock& clock, std::chrono::milliseconds probe_interval, bool developer)
    : clock_(clock),
      probe_interval_(probe_interval),
      next_trust_poll_(clock.monotonic()),
      next_probe_(clock.monotonic() + probe_interval),
      developer_(developer),
      next_diagnostics_(clock.monotonic()) {}

void LivePass::run(tap_guard::TapGuard& guard, tap_guard::GuardIo& io) {
  const auto epoch = guard.stamp_epoch();
  // Callback stamps are offsets from the guard's epoch; when it has none yet, the current time is
  // used instead.
  PassSlots slots{{&guard.slot(tap_guard::kHotkeyTap), &guard.slot(tap_guard::kClickTap)},
                  epoch.value_or(clock_.monotonic()), &guard.state_changed, &guard.hotkey_key_downs,
                  &guard.hotkey_flags_changed};
  GuardReads reads(guard);
  pass(slots, reads, io);
}

void LivePass::pass(const PassSlots& slots, PassReads& reads, tap_guard::GuardIo& io) {
  const Instant now = clock_.monotonic();
  // Cleared for each pass, so the call times in the log lines cover this pass only.
  call_time_ = {};
  std::array<Seen, 2> seen;
  for (size_t i = 0; i < 2; ++i) {
    auto& slot = *slots.slots[i];
    auto& s = seen[i];
    s.registered = slot.port.load(std::memory_order_acquire) != nullptr;
    if (!s.registered) {
      // An unregistered tap drops its hold, so the time it spends unregistered is not later
      // reported as a hold.
      taps_[i].hold = {};
      continue;
    }
    // The exchange takes the bits and clears them in one step: a notice set afterwards waits for
    // the next pass instead of being lost. When both bits are set, timeout wins below, as it is
    // the one that counts as a strike.
    const uint32_t bits = slot.os_disabled.exchange(0);
    s.bits = bits;
    s.notice = (bits & 1) ? Notice::Timeout : (bits & 2) ? Notice::User : Notice::None;
    // Zero means that no callback is running, so stamps are stored one higher than the offset: an
    // entry of 1 means a callback that began exactly at the epoch.
    if (const uint64_t entry = slot.callback_entry.load(); entry != 0) {
      const auto stamped = slots.stamp_epoch + std::chrono::nanoseconds(entry - 1);
      // now was taken before this load, so a callback that has just started can carry a later
      // stamp; the clamp makes that 0 rather than a negative duration.
      s.running = now > stamped ? now - stamped : std::chrono::nanoseconds(0);
    }
    // The value is a mark plus the generation of the enable that ran. One from an older generation
    // is consumed but not counted, so it can't confirm the enable that is being waited for now.
    const uint64_t served = slot.enable_served.exchange(0);
    s.served = served >= tap_guard::kEnableServedMark &&
               static_cast<uint32_t>(served - tap_guard::kEnableServedMark) == slot.generation.load();
    // This hold is recorded as already reported, so holds does not write it a second time but
    // still logs its end once the tap arms.
    if (slot.held_for_trust.exchange(false)) taps_[i].hold.reported = HoldReason::Accessibility;
    s.hung = s.running && *s.running > kHungAfter;
  }
  bool urgent = false;
  bool live = false;
  for (size_t i = 0; i < 2; ++i) {
    if (!seen[i].registered) continue;
    urgent = urgent || seen[i].notice != Notice::None || seen[i].hung;
    const auto st = taps_[i].record.state;
    live = live || st == TapState::Arming || st == TapState::Armed;
  }
  // The periodic probe is meant for taps on or on their way to the event path; idle taps are paced
  // by idle_probe_interval instead.
  const bool probe_due = live && now >= next_probe_;
  // A notice, a hung callback or a due probe forces a fresh trust reading, because lost
  // Accessibility changes what decide must do with each of them.
  const bool polled = urgent || probe_due || now >= next_trust_poll_;
  if (polled) {
    const bool was = trusted_;
    trusted_ = reads.trusted();
    // Only the change from off to on is stamped; write_park_line later gives the time from here to
    // a park.
    if (!was && trusted_) regrant_at_ = now;
  }
  Probe probe;
  // If only the click tap hangs it goes first, so that it comes off the event path without waiting
  // for the hotkey tap's calls and probe.
  const bool click_first = seen[1].registered && seen[1].hung && !(seen[0].registered && seen[0].hung);
  for (size_t i : click_first ? std::array<size_t, 2>{1, 0} : std::array<size_t, 2>{0, 1}) {
    if (seen[i].registered) handle(i, slots, seen[i], reads, io, probe, probe_due, now);
  }

  // Computed again because handle may have changed the states since live was set.
  bool any_live = false;
  for (size_t i = 0; i < 2; ++i) {
    const auto st = taps_[i].record.state;
    any_live = any_live || (seen[i].registered && (st == TapState::Arming || st == TapState::Armed));
  }
  if (any_live) {
    // Without a poll in this pass the deadline can only move closer: a tap that has just started
    // arming pulls an idle wait of up to 2 s down to 500 ms, while a nearer deadline stays.
    next_trust_poll_ = polled ? now + kTrustPollArmed : std::min(next_trust_poll_, now + kTrustPollArmed);
  } else if (polled) {
    next_trust_poll_ = now + kTrustPollIdle;
  }
  // A probe made for either tap, even an idle one, postpones the periodic probe for both.
  if (probe.result || probe_due) next_probe_ = now + probe_interval_;
  summarise_short_holds(now);
  if (developer_) developer_diagnostics(slots, reads, now);
  if (const auto took = clock_.monotonic() - now; took >= 1s) {
    util::log::warn(kTarget,
                    "tap guard: a pass took {} ms (hotkey tap calls {} ms, click tap calls {} ms); the trust poll "
                    "waited behind it",
                    whole_ms(took), whole_ms(call_time_[tap_guard::kHotkeyTap]), whole_ms(call_time_[tap_guard::kClickTap]));
  }
}

void LivePass::developer_diagnostics(const PassSlots& slots, PassReads& reads, Instant now) {
  if (now < next_diagnostics_) return;
  next_diagnostics_ = now + kDiagnosticsEvery;
  auto port = [&](size_t i) -> std::string_view {
    if (slots.slots[i]->port.load() == nullptr) return "not registered";
    return reads.port_enabled(i) ? "enabled" : "disabled";
  };
  const std::string values =
      fmt::format("{}|{}|{}", port(tap_guard::kHotkeyTap), port(tap_guard::kClickTap), reads.secure_input());
  const uint64_t downs = slots.key_downs ? slots.key_downs->exchange(0) : 0;
  const uint64_t flags = slots.flags_changed ? slots.flags_changed->exchange(0) : 0;
  // Leaving early loses no counts: both counters were just drained, but this return is taken only
  // when they held zero.
  if (values == last_diagnostics_ && downs == 0 && flags == 0) return;
  last_diagnostics_ = values;
  util::log::info(kTarget,
                  "tap guard: dev diagnostics: hotkey port {}, click port {}, secure input {}; the hotkey callback saw "
                  "{} key-downs and {} modifier events since the last line",
                  port(tap_guard::kHotkeyTap), port(tap_guard::kClickTap), reads.secure_input() ? "on" : "off", downs,
                  flags);
}

// Tells whether this pass needs the port's state. When it answers no, seen.port stays empty and
// decide must treat it as unknown. Live taps with a timeout or a hang are not read, because they
// leave the event path whatever the port says.
bool LivePass::read_port(const TapRecord& r, const Seen& seen, bool probe_due, Instant now) const {
  const bool timeout = seen.notice == Notice::Timeout;
  switch (r.state) {
    case TapState::Arming: return seen.served && !timeout && !seen.hung;
    case TapState::Armed: return !timeout && !seen.hung && ((probe_due && trusted_) || seen.notice == Notice::User);
    // A parked tap is read again once park_until has passed, to check that its disable has held.
    case TapState::Parked: return timeout || (r.park_until && now >= *r.park_until);
    case TapState::Stuck:
    case TapState::Removed: return false;
    default: return timeout;
  }
}

// The live probe runs at most once per pass and both taps use its result, but each keeps its own
// failure count and probe time, so their backoffs differ.
bool LivePass::probe_once(TapRecord& r, tap_guard::GuardIo& io, Probe& probe, Instant now) {
  if (!probe.result) probe.result = io.probe();
  r.probed_at = now;
  r.probe_failures = *probe.result ? 0 : (r.probe_failures == UINT32_MAX ? r.probe_failures : r.probe_failures + 1);
  return *probe.result;
}

// Starts a fresh attempt. struck_at and refused_switch_ons are left alone on purpose of the rules
// in decide: a later strike is measured against the earlier one, and a second refusal parks the
// tap.
void LivePass::arm(TapRecord& r, Instant now) {
  r.state = TapState::Arming;
  r.posted_at = now;
  r.late = false;
  r.failed_while_trusted = false;
  r.struck = false;
  r.probe_failed_since.reset();
}

void LivePass::enter_probe_failed(TapRecord& r, bool while_trusted, Instant now) {
  // Stamped on entry only, so repeated failures don't keep extending the 180 s of fast probing.
  if (r.state != TapState::ProbeFailed) r.probe_failed_since = now;
  r.state = TapState::ProbeFailed;
  r.failed_while_trusted = while_trusted;
}

// A strike: inside the window it parks the tap; outside it opens a new one.
LivePass::Action LivePass::strike(TapRecord& r, Instant now) {
  // Whole seconds are compared, so a gap of 599.9 s counts as 599 and is inside, while exactly 600
  // s is outside. The stamp below moves on every strike, so the window runs from the latest one.
  const bool inside = r.struck_at && whole_s(now - *r.struck_at) < kStrikeWindow.count();
  r.struck_at = now;
  if (!inside) return Action::Nothing;
  r.state = TapState::Parked;
  return Action::SwitchOff;
}

// Handles a tap whose callback stalled or whose live tap got a timeout. entering is true on the
// pass that takes it off the event path, and only then is a disable asked for; later passes just
// watch the callback.
LivePass::Action LivePass::stuck(Tap& tap, const Seen& seen, bool entering, tap_guard::GuardIo& io, Probe& probe,
                                 Instant now) {
  auto& r = tap.record;
  const Action off = entering ? Action::SwitchOff : Action::Nothing;
  r.state = TapState::Stuck;
  // Once the callback has returned, a passing probe re-arms the tap in the same pass. After a
  // timeout this can happen on entry, going straight to an enable with no disable first.
  if (!seen.running) {
    if (probe_once(r, io, probe, now)) {
      arm(r, now);
      return Action::SwitchOn;
    }
    enter_probe_failed(r, true, now);
    return off;
  }
  if (*seen.running >= kParkStall) {
    r.state = TapState::Parked;
    return off;
  }
  // struck limits one stall to one strike. Without it the next pass would find struck_at only
  // moments old and park the tap for the same stall. The strike's answer can be dropped, since off
  // already tells whether a disable is needed.
  if (*seen.running >= kStrikeStall && !r.struck) {
    r.struck = true;
    (void)strike(r, now);
  }
  return off;
}

// Moves the state and returns the one action that goes with it. The order of the checks matters: a
// timeout on an idle tap comes before trust, and lost trust comes before strikes, so revoked
// Accessibility isn't held against the callback.
LivePass::Action LivePass::decide(Tap& tap, const Seen& seen, bool probe_due, tap_guard::GuardIo& io, Probe& probe,
                                  Instant now) {
  auto& r = tap.record;
  const bool timeout = seen.notice == Notice::Timeout;
  if (r.state == TapState::Removed) return Action::Nothing;
  if (timeout && off_path_state(r.state)) {
    // A timeout less than 1 s after the guard's own disable is taken as its echo. From 1 s on it
    // means that the tap was still receiving events, so it is torn down. A Pending tap that was
    // never disabled is spared this.
    const bool long_off = r.disabled_at ? now - *r.disabled_at >= 1s : r.state != TapState::Pending;
    if (long_off) {
      r.state = TapState::Removed;
      return Action::Remove;
    }
    return seen.port.value_or(false) ? Action::SwitchOff : Action::Nothing;
  }
  // Lost trust overrides even Parked and Stuck, which is how a fresh grant gets a parked tap going
  // again: it passes through NoTrust and must then pass a probe. The disable is sent on entry
  // only.
  if (!trusted_) {
    const bool already = r.state == TapState::NoTrust;
    r.probe_failures = 0;
    r.failed_while_trusted = r.struck = r.refused = false;
    r.probe_failed_since.reset();
    r.park_until.reset();
    r.state = TapState::NoTrust;
    return already ? Action::Nothing : Action::SwitchOff;
  }
  const bool live = r.state == TapState::Arming || r.state == TapState::Armed;
  if (live && timeout) {
    // Set before the call to stuck, so a callback that is still running after 1 s isn't struck
    // again for this same timeout.
    r.struck = true;
    if (strike(r, now) == Action::SwitchOff) return Action::SwitchOff;
    return stuck(tap, seen, true, io, probe, now);
  }
  if (live && seen.hung) {
    // A hang alone is not yet a strike; clearing the flag lets stuck count one if the callback
    // reaches 1 s.
    r.struck = false;
    return stuck(tap, seen, true, io, probe, now);
  }
  switch (r.state) {
    case TapState::Stuck: return stuck(tap, seen, false, io, probe, now);
    case TapState::Pending:
    case TapState::NoTrust:
    case TapState::ProbeFailed: {
      // Passes can come far more often than probes should, so an idle tap waits out its interval.
      // The first probe has no earlier time and runs at once.
      if (r.probed_at && now - *r.probed_at < idle_probe_interval(r, now)) return Action::Nothing;
      const auto from = r.state;
      if (probe_once(r, io, probe, now)) {
        // Re-arming after a re-grant or a failed probe opens the strike window as if a strike had
        // happened, so one real strike in the next 10 minutes parks the tap. A first start from
        // Pending gets no such mark.
        if (from != TapState::Pending) r.struck_at = now;
        arm(r, now);
        return Action::SwitchOn;
      }
      // A repeated failure in ProbeFailed changes only the count and time kept by probe_once, so
      // failed_while_trusted keeps the value it had on entry. Coming from NoTrust it is false,
      // which gives the normal backoff and no Accessibility bar.
      if (from == TapState::Pending) enter_probe_failed(r, true, now);
      if (from == TapState::NoTrust) enter_probe_failed(r, false, now);
      return Action::Nothing;
    }
    case TapState::Arming:
      if (!seen.served) {
        if (r.posted_at && now - *r.posted_at > kLateAfter) r.late = true;
        return Action::Nothing;
      }
      // The enable has run by now and read_port had the port read in this pass, so a false value
      // here means that the switch-on was refused.
      if (seen.port.value_or(false)) {
        r.state = TapState::Armed;
        r.late = false;
        return Action::Nothing;
      }
      if (r.refused_switch_ons < UINT32_MAX) ++r.refused_switch_ons;
      // The first refusal goes to Dropped for another try; the next one parks the tap and sets a
      // port check 250 ms later.
      if (r.refused_switch_ons > 1) {
        r.refused = true;
        r.park_until = now + kParkReread;
        r.state = TapState::Parked;
      } else {
        r.state = TapState::Dropped;
      }
      return Action::SwitchOff;
    case TapState::Armed:
      // A user-input notice with the port still enabled changes nothing; only a port that really
      // reads disabled drops the tap.
      if (seen.notice == Notice::User && seen.port && !*seen.port) {
        r.state = TapState::Dropped;
        return Action::SwitchOff;
      }
      if (!probe_due) return Action::Nothing;
      // The probe comes before the port check, so a tap that can no longer be created is put down
      // as ProbeFailed rather than as Dropped.
      if (!probe_once(r, io, probe, now)) {
        enter_probe_failed(r, true, now);
        return Action::SwitchOff;
      }
      if (seen.port && !*seen.port) {
        r.state = TapState::Dropped;
        return Action::SwitchOff;
      }
      return Action::Nothing;
    case TapState::Dropped:
      // Whole seconds again: 1.9 s counts as 1 and waits, 2.0 s goes on, so re-arming happens at
      // most once every 2 s.
      if (r.posted_at && whole_s(now - *r.posted_at) <= 1) return Action::Nothing;
      if (probe_once(r, io, probe, now)) {
        arm(r, now);
        return Action::SwitchOn;
      }
      enter_probe_failed(r, true, now);
      return Action::Nothing;
    case TapState::Parked:
      if (r.park_until && now >= *r.park_until && seen.port) {
        // The check after parking is made once; if the port reads enabled after all, the disable
        // is sent again.
        r.park_until.reset();
        if (*seen.port) return Action::SwitchOff;
      }
      return Action::Nothing;
    default: return Action::Nothing;
  }
}

// Takes one tap through its pass: read the port if needed, decide, act, publish the bars, then
// report. The calls come before the logging, so that a tap that must come off is not kept waiting
// for it.
void LivePass::handle(size_t i, const PassSlots& slots, Seen& seen, PassReads& reads, tap_guard::GuardIo& io,
                      Probe& probe, bool probe_due, Instant now) {
  auto& tap = taps_[i];
  auto& r = tap.record;
  const auto tap_name = display_name(i);
  // Copied before decide changes the record; every log line below that fires on a change compares
  // against it.
  const TapRecord before = r;
  if (read_port(r, seen, probe_due, now)) seen.port = timed(i, [&] { return reads.port_enabled(i); });
  const Action action = decide(tap, seen, probe_due, io, probe, now);

  bool disable_failed = false;
  auto act = [&](TapAction a) { return timed(i, [&] { return io.apply(i, a); }); };
  switch (action) {
    // The result is not used, since the enable is only posted here. Whether it worked shows in a
    // later pass, through enable_served and a port read.
    case Action::SwitchOn: (void)act(TapAction::Enable); break;
    case Action::SwitchOff:
      r.disabled_at = now;
      // A disable that did not take leaves the tap on the event path, so it is torn down at once
      // and stays Removed.
      if (!act(TapAction::Disable)) {
        disable_failed = true;
        r.state = TapState::Removed;
        (void)act(TapAction::Remove);
      }
      break;
    case Action::Remove: (void)act(TapAction::Remove); break;
    case Action::Nothing: break;
  }

  // A single failed probe doesn't raise the bar; it takes a second failure in a row. ax is a
  // narrower case of the same condition, so whenever it is set relaunch is too.
  const bool relaunch = r.state == TapState::Parked || r.state == TapState::Removed ||
                        (r.state == TapState::ProbeFailed && r.probe_failures > 1) ||
                        (r.state == TapState::Arming && r.late);
  const bool ax = r.state == TapState::ProbeFailed && r.probe_failures > 1 && r.failed_while_trusted;
  const bool refused_bar = r.state == TapState::Parked && r.refused;
  const auto hold_line = holds(i, tap, now, relaunch, ax);

  auto& slot = *slots.slots[i];
  const bool relaunch_before = slot.relaunch_bar.exchange(relaunch);
  const bool ax_before = slot.accessibility_bar.exchange(ax);
  slot.refused.store(refused_bar);
  // Raised after the bar and refused values are stored, so whoever reacts to it finds the new
  // ones.
  if (slots.state_changed && (r.state != before.state || relaunch != relaunch_before || ax != ax_before)) {
    slots.state_changed->store(true);
  }

  // The report.
  close_windows(i, tap, now);
  bool notice_line = false;
  if (seen.notice != Notice::None) {
    // The first notice opens a 4 s window and gets its own line; later ones are only counted, and
    // close_windows, which ran just before, sums them up.
    if (!tap.notices.start) {
      tap.notices.start = now;
      notice_line = true;
    } else if (seen.notice == Notice::Timeout) {
      ++tap.notices.timeouts;
    } else {
      ++tap.notices.users;
    }
  }
  const std::string suffix =
      action == Action::Nothing ? std::string() : fmt::format(kCallTimeSuffix, whole_ms(call_time_[i]));
  if (disable_failed) {
    util::log::error(kTarget, "tap guard: {} still reads enabled after its disable, twice; {}{}", tap_name,
                     description(TapState::Removed), suffix);
  }
  const bool was_live = before.state == TapState::Arming || before.state == TapState::Armed;
  const bool hung_line = seen.notice == Notice::None && was_live && seen.hung;
  if (hung_line) {
    util::log::warn(kTarget,
                    "tap guard: {} callback (or its posted enable) still running after {} ms (bound {} ms); tap "
                    "taken off the event path{}",
                    tap_name, whole_ms(*seen.running), whole_ms(kHungAfter), suffix);
    // A callback that is first seen hung after a long gap may be parked in this same pass, which
    // the line above doesn't say.
    if (r.state != TapState::Stuck) util::log::warn(kTarget, "tap guard: {} {}", tap_name, description(r.state));
  }
  if (notice_line) {
    const uint32_t raw = seen.notice == Notice::Timeout ? kTimeoutType : kUserInputType;
    const std::string port = seen.port ? (*seen.port ? "; its port reads enabled" : "; its port reads disabled") : "";
    const bool already_off = action == Action::Nothing && before.state != TapState::Armed;
    util::log::warn(kTarget, "tap guard: {} disabled by OS (raw_type={:#x}){}; {}{}{}", tap_name, raw, port,
                    description(r.state), already_off ? kAlreadyOff : std::string_view(), suffix);
  }
  if (r.state != before.state) {
    const bool to_armed = before.state == TapState::Arming && r.state == TapState::Armed;
    const bool to_dropped = before.state == TapState::Arming && r.state == TapState::Dropped;
    const bool to_refused = before.state == TapState::Arming && r.state == TapState::Parked && r.refused;
    // The notice or hang line has already told the new state, so the change is not logged twice.
    // The three results of an enable are exempt because those lines don't describe them.
    const bool quiet = (notice_line || hung_line) && !(to_armed || to_dropped || to_refused);
    if (!quiet) {
      if (to_armed) {
        util::log::info(kTarget,
                        "tap guard: {} armed: the enable ran on its run loop and the port reads enabled ({} ms after "
                        "the post; secure input {})",
                        tap_name, before.posted_at ? whole_ms(now - *before.posted_at) : 0,
                        reads.secure_input() ? "on" : "off");
      } else if (to_dropped) {
        if (!tap.enables.start) {
          tap.enables.start = now;
          util::log::warn(kTarget, "tap guard: {}: the enable ran but the port reads disabled (not a strike; try {})",
                          tap_name, r.refused_switch_ons);
        } else {
          // For this window the timeouts field counts further enables that left the port disabled.
          ++tap.enables.timeouts;
        }
      } else if (to_refused) {
        util::log::warn(kTarget,
                        "tap guard: {}: the enable ran but the port reads disabled (not a strike; try {}); parked: "
                        "no more tries until a relaunch or a fresh Accessibility grant",
                        tap_name, r.refused_switch_ons);
      } else if (before.state == TapState::Armed && r.state == TapState::ProbeFailed) {
        util::log::error(kTarget,
                         "tap guard: live probe failed while AXIsProcessTrusted reads true (Brindor removed from the "
                         "Accessibility list?); {} taken off the event path, {}{}",
                         tap_name, description(r.state), suffix);
      } else if (before.state == TapState::Armed && r.state == TapState::Dropped) {
        util::log::warn(kTarget, "tap guard: {}: its port reads disabled though the guard did not take it off ({}); re-arming",
                        tap_name, seen.notice != Notice::None ? "notice" : "no notice");
      } else if (r.state == TapState::Arming) {
        util::log::info(kTarget, "tap guard: {} enable posted to its run loop{}", tap_name, suffix);
      } else if (r.state == TapState::NoTrust) {
        util::log::warn(kTarget, "tap guard: Accessibility reads off; {} off the event path until it is granted again{}",
                        tap_name, suffix);
      } else {
        util::log::error(kTarget, "tap guard: {} {}{}", tap_name, description(r.state), suffix);
      }
    }
  }
  if (r.late && !before.late) {
    util::log::error(kTarget, "tap guard: {}: its run loop has not run the posted enable for {} s; relaunch needed",
                     tap_name, kLateLineSeconds);
  }
  // The Accessibility line wins when both bars rise together, since adding the app back to the
  // list is enough and a relaunch isn't needed.
  if (ax && !ax_before) {
    util::log::error(kTarget,
                     "tap guard: {}: the live probe keeps failing with AXIsProcessTrusted reading true; reporting "
                     "Accessibility as lost until a probe passes (adding Brindor back to the list re-arms it, no "
                     "relaunch needed)",
                     tap_name);
  } else if (relaunch && !relaunch_before) {
    util::log::error(kTarget, "tap guard: {} stays off the event path until {} (state {})", tap_name,
                     r.state == TapState::Removed ? "a relaunch" : "a relaunch or a fresh Accessibility grant",
                     name(r.state));
  }
  if (hold_line) util::log::warn(kTarget, "{}", *hold_line);
  gather_park_evidence(i, slots, tap, before, seen, action == Action::SwitchOn, reads, now);
}

// Collects the facts for the one line written after a tap is parked for refused switch-ons. It
// must run after decide, as it works from the change between before and the current record.
void LivePass::gather_park_evidence(size_t i, const PassSlots& slots, Tap& tap, const TapRecord& before,
                                    const Seen& seen, bool switched_on, PassReads& reads, Instant now) {
  auto& e = tap.evidence;
  const auto& r = tap.record;
  if (seen.bits & 1) e.timeouts = saturating_inc(e.timeouts);
  if (seen.bits & 2) e.users = saturating_inc(e.users);
  if (before.state == TapState::Armed && r.state == TapState::Dropped && seen.notice == Notice::None) {
    e.silent_drops = saturating_inc(e.silent_drops);
  }
  // A snapshot stays open for exactly one pass after the refusal, to catch an OS notice that
  // arrives late. Doing this before a new snapshot is taken keeps the refusing pass's own bits out
  // of it.
  if (e.open && e.newer) {
    e.newer->notice_bits = seen.bits & 3;
    e.open = false;
  }
  if (before.state == TapState::Arming && r.state == TapState::Armed) e.last_armed = now;
  if (switched_on && r.state == TapState::Arming) {
    // When one pass takes a tap from Arming through a timeout and back to Arming, the record
    // before and after looks the same, so Stuck is noted as the state it re-armed from.
    e.arming_from = before.state == TapState::Arming ? TapState::Stuck : before.state;
  }
  const bool refused_now = before.state == TapState::Arming &&
                           (r.state == TapState::Dropped || (r.state == TapState::Parked && r.refused));
  if (refused_now) {
    // Only the last two refusals are kept. newer is filled again below, so its moved-from value is
    // not read.
    e.older = std::move(e.newer);
    Snapshot snap;
    if (before.posted_at) snap.post_ms = whole_ms(now - *before.posted_at);
    snap.port = slots.slots[i]->port.load() != nullptr;
    snap.ax = reads.trusted();
    snap.listen = reads.listen_access();
    snap.secure = reads.secure_input();
    snap.from = e.arming_from;
    e.newer = snap;
    e.open = true;
    if (r.state == TapState::Parked) {
      e.park = ParkRecord{now, regrant_at_, e.last_armed, r.refused_switch_ons, std::nullopt, false};
      return;  // the port is read again once the park has settled
    }
  }
  if (!e.park || e.park->written) return;
  if (r.state == TapState::Parked && !e.park->reread && seen.port) e.park->reread = *seen.port;
  // Waits for the port to be read again, normally about 250 ms after the park, but for no more
  // than 1 s; without a reading the line says na. written then keeps it to one line per park.
  if (e.park->reread || now - e.park->at >= 1s) {
    write_park_line(i, slots, e);
    e.park->written = true;
  }
}

// Fields that hold a pair list the older refusal first, then the newer. A missing snapshot prints
// the defaults, so with one refusal on record post_ms could read none,120.
void LivePass::write_park_line(size_t i, const PassSlots& slots, const Evidence& e) const {
  const ParkRecord& park = *e.park;
  const Snapshot none;
  const Snapshot& older = e.older ? *e.older : none;
  const Snapshot& newer = e.newer ? *e.newer : none;
  auto pair = [&](auto&& field) { return fmt::format("{},{}", field(older), field(newer)); };
  auto bit = [](bool b) { return b ? "1" : "0"; };
  auto seconds_to_park = [&](const std::optional<Instant>& from) -> std::string {
    if (!from) return "none";
    return fmt::format("{}", std::min<int64_t>(whole_s(park.at - *from), kSecondsCap));
  };
  const auto* facts = tap_guard::process_facts();
  // Without process facts the time since the stamp epoch serves as the uptime.
  const auto uptime = facts && facts->uptime ? facts->uptime() : park.at - slots.stamp_epoch;
  util::log::error(
      kTarget,
      "tap guard: {} parked after {} refused switch-ons: from={} post_ms={} port={} late={} reread={} ax={} "
      "listen={} secure={} regrant_s={} armed_s={} offs={} up_s={} os={} arch={}",
      display_name(i), std::min<uint32_t>(park.refused, kCountCap),
      pair([](const Snapshot& s) { return debug_string(s.from); }),
      pair([](const Snapshot& s) {
        return s.post_ms ? fmt::format("{}", std::min<int64_t>(*s.post_ms, kPostMsCap)) : std::string("none");
      }),
      pair([&](const Snapshot& s) { return bit(s.port); }),
      pair([](const Snapshot& s) { return notice_text(s.notice_bits.value_or(0)); }),
      park.reread ? (*park.reread ? "on" : "off") : "na", pair([&](const Snapshot& s) { return bit(s.ax); }),
      pair([&](const Snapshot& s) { return bit(s.listen); }),
      pair([](const Snapshot& s) { return s.secure ? "on" : "off"; }), seconds_to_park(park.regrant),
      seconds_to_park(park.armed),
      fmt::format("{},{},{}", std::min(e.timeouts, kCountCap), std::min(e.users, kCountCap),
                  std::min(e.silent_drops, kCountCap)),
      std::min<int64_t>(whole_s(uptime), kSecondsCap), facts ? std::string_view(facts->os) : "unknown", kArch);
}

// Step the tap's hold; answers a hold line to write, if any.
std::optional<std::string> LivePass::holds(size_t i, Tap& tap, Instant now, bool relaunch, bool ax) {
  auto& h = tap.hold;
  const auto tap_name = display_name(i);
  const auto reason = hold_reason(tap.record, trusted_);
  std::optional<std::string> line;
  auto count_short = [&](HoldReason r) {
    ++tap.short_counts[static_cast<size_t>(r)];
    if (!short_window_) short_window_ = now;
  };
  if (!reason) {
    // A hold of 1 s or less gets no line of its own; it is counted under its reason for the
    // periodic summary.
    if (h.reason && h.since && now - *h.since <= kShortHold) count_short(*h.reason);
    h.reason.reset();
    h.since.reset();
    h.bar_shown = false;
    if (h.reported) {
      util::log::info(kTarget, "tap guard: {} hold over: the tap is armed", tap_name);
      h.reported.reset();
    }
    return std::nullopt;
  }
  // A new reason restarts the clock, so each must last more than 1 s by itself. Holds of 0.8 s for
  // starting and then 0.8 s for probe give two short counts and no hold line.
  if (!h.reason || *h.reason != *reason) {
    if (h.reason && h.since && now - *h.since <= kShortHold) count_short(*h.reason);
    h.reason = reason;
    h.since = now;
  }
  const bool bar = relaunch || ax;
  if (bar && !h.bar_shown) {
    h.bar_shown = true;
    // If the hold was already reported, a short note that the bar now shows it takes the place of
    // a new hold line in this pass.
    if (h.reported) {
      util::log::info(kTarget, "tap guard: {} still held ({}); the relaunch or Accessibility bar now shows it",
                      tap_name, short_name(*h.reported));
      return std::nullopt;
    }
  }
  if (!bar) h.bar_shown = false;
  // Each reason is reported once as long as it lasts; reported is cleared when the tap arms.
  if (now - *h.since > kShortHold && h.reported != reason) {
    h.reported = reason;
    line = fmt::format("tap guard: {} held off the event path for {} ms: {}{}", tap_name, whole_ms(now - *h.since),
                       description(*reason), bar ? kBarSuffix : std::string_view());
  }
  return line;
}

void LivePass::close_windows(size_t i, Tap& tap, Instant now) {
  const auto tap_name = display_name(i);
  // Checked on a pass rather than by a timer, so the summary comes with the first pass after the 4
  // s and gives the time that really went by. A window with no repeats closes silently.
  if (tap.notices.start && now - *tap.notices.start > kNoticeWindow) {
    const uint32_t total = tap.notices.timeouts + tap.notices.users;
    if (total > 0) {
      util::log::warn(kTarget,
                      "tap guard: {}: {} more OS tap-disabled notices in the last {} s ({} by timeout, {} by user "
                      "input) were counted, not logged one by one",
                      tap_name, total, whole_s(now - *tap.notices.start), tap.notices.timeouts, tap.notices.users);
    }
    tap.notices = {};
  }
  if (tap.enables.start && now - *tap.enables.start > kNoticeWindow) {
    if (tap.enables.timeouts > 0) {
      util::log::warn(kTarget,
                      "tap guard: {}: {} more enables ran with the port reading disabled in the last {} s; counted, "
                      "not logged one by one",
                      tap_name, tap.enables.timeouts, whole_s(now - *tap.enables.start));
    }
    tap.enables = {};
  }
}

void LivePass::summarise_short_holds(Instant now) {
  // The 60 s run from the first short hold counted since the last summary, so with no short holds
  // nothing is written.
  if (!short_window_ || now - *short_window_ < kShortSummaryEvery) return;
  std::vector<std::string> per_tap;
  for (size_t i = 0; i < 2; ++i) {
    std::vector<std::string> counts;
    for (size_t r = 0; r < kHoldReasons; ++r) {
      if (taps_[i].short_counts[r] > 0) counts.push_back(fmt::format("{} {}", kReasonNames[r], taps_[i].short_counts[r]));
    }
    if (!counts.empty()) per_tap.push_back(fmt::format("{} {}", display_name(i), fmt::join(counts, ", ")));
    // Cleared for both taps together with the shared window, so the next summary starts from zero.
    taps_[i].short_counts = {};
  }
  if (!per_tap.empty()) {
    util::log::info(kTarget, "tap guard: holds under {} ms in the last {} s, counted, not reported: {}",
                    whole_ms(kShortHold), whole_s(now - *short_window_), fmt::join(per_tap, "; "));
  }
  short_window_.reset();
}

}  // namespace brindor::hotkey::tap_passes
