/*
 * Derives one degraded kind, or none, from the Accessibility trust, the two tap slots and the
 * microphone, and publishes it when it changes. A one-second timer drives Watcher::tick, which
 * decides whether to recompute; compute_step then computes, stores the kind and tells the
 * publisher, in that order. The override and the published kind have a mutex each and the re-check
 * flag is atomic, so other threads may call in between ticks. A new override therefore takes
 * effect at a later tick and not inside set_override.
 */
#include "app/degraded.h"

#include "telemetry/worker.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "hotkey/tap_guard.h"
#include "platform/accessibility.h"
#include "util/log.h"

namespace brindor::app::degraded {

namespace {

constexpr std::string_view kTarget = "brindor::app::degraded";
constexpr std::string_view kUnknownKind = "unknown degraded kind: {}";
constexpr std::string_view kChangedLine = "degraded state -> {}";
constexpr std::string_view kHealthyWord = "healthy";
constexpr std::array<std::string_view, 4> kKinds = {kMicrophone, kAccessibility, kHotkeyRefused,
                                                    kAccessibilityRestart};

bool blocks_accessibility(const TapView& tap) { return tap.has_port && tap.accessibility_bar; }

}  // namespace

Kind parse_kind(std::string_view text) {
  for (auto kind : kKinds) {
    // Returns the constant and not `text`: a Kind is only a view, and the constants outlive the
    // caller's string that set_override parses.
    if (kind == text) return kind;
  }
  return std::nullopt;
}

bool ProcessReads::accessibility_trusted() { return accessibility_.is_trusted(); }

TapView ProcessReads::tap(size_t index) {
  // The default view has no port and no bar, so without a guard compute_from sees neither a
  // refusal nor a relaunch, while hotkey_tap_ok answers false.
  if (!guard_) return {};
  auto& slot = guard_->slot(index);
  return TapView{.has_port = slot.port.load() != nullptr,
                 .has_run_loop = slot.has_run_loop.load(),
                 .accessibility_bar = slot.accessibility_bar.load(),
                 .refused = slot.refused.load(),
                 .relaunch_bar = slot.relaunch_bar.load(),
                 .install_ended = slot.install_ended.load()};
}

// The exchange reads and clears in one step, so a change raised between a separate read and clear
// cannot be lost.
bool ProcessReads::take_tap_state_changed() { return guard_ && guard_->state_changed.exchange(false); }

bool hotkey_tap_ok(const TapView& tap) {
  // A held port also settles the run loop's part: known or not, it goes with a port.
  return tap.has_port && !tap.install_ended && !tap.relaunch_bar && !tap.refused;
}

Kind compute_from(Reads& reads) {
  const bool trusted = reads.accessibility_trusted();
  const TapView hotkey = reads.tap(kHotkeyTap);
  const TapView click = reads.tap(kClickTap);
  // The click tap counts only here, through its accessibility bar; its refusal and relaunch bar do
  // not affect the kind.
  const bool accessibility_ok = trusted && !blocks_accessibility(hotkey) && !blocks_accessibility(click);
  const bool refused = hotkey.has_port && hotkey.refused;
  // A run loop without a port means relaunch, but a slot with neither does not.
  const bool relaunch = hotkey.install_ended || hotkey.relaunch_bar || (hotkey.has_run_loop && !hotkey.has_port);
  // The order of these returns is the priority: with trust missing and the hotkey refused, the
  // answer is kAccessibility, and the refusal shows only once trust is back.
  if (!accessibility_ok) return kAccessibility;
  if (refused) return kHotkeyRefused;
  if (relaunch) return kAccessibilityRestart;
  const auto mic = reads.microphone();
  // NotDetermined is not a fault: it falls through to healthy.
  if (mic == MicAuthorization::Denied || mic == MicAuthorization::Restricted) return kMicrophone;
  return std::nullopt;
}

Kind DegradedState::compute() const {
  {
    // The inner scope releases the lock before compute_from, so the platform reads never run under
    // override_mu_.
    std::lock_guard lock(override_mu_);
    if (override_) return override_;
  }
  return compute_from(*reads_);
}

std::expected<void, std::string> DegradedState::set_override(const std::optional<std::string>& kind) {
  Kind parsed;
  if (kind) {
    parsed = parse_kind(*kind);
    if (!parsed) return std::unexpected(fmt::format(fmt::runtime(kUnknownKind), *kind));
  }
  {
    std::lock_guard lock(override_mu_);
    override_ = parsed;
  }
  // Raised after the override is stored, so the tick that takes the flag already computes with the
  // new value.
  raise_recheck();
  return {};
}

std::optional<std::string> DegradedState::override_word() const {
  std::lock_guard lock(override_mu_);
  if (!override_) return std::nullopt;
  return std::string(*override_);
}

Kind DegradedState::current() const {
  std::lock_guard lock(current_mu_);
  return current_;
}

bool DegradedState::publish(Kind kind) {
  std::lock_guard lock(current_mu_);
  // Compare and store share one lock, so of two callers publishing the same new kind only one gets
  // true.
  if (current_ == kind) return false;
  current_ = kind;
  return true;
}

telemetry::PermissionStates permission_states(Reads& reads) {
  telemetry::PermissionStates states;
  const MicAuthorization mic = reads.microphone();
  if (mic != MicAuthorization::NotDetermined) states.microphone = mic == MicAuthorization::Authorized;
  states.accessibility = reads.accessibility_trusted();
  states.event_tap_ok = hotkey_tap_ok(reads.tap(kHotkeyTap));
  return states;
}

void Watcher::tick() {
  if (!started_) {
    started_ = true;
    compute_step();
    return;
  }
  // Both flags are taken on every tick, so one raise makes one recompute.
  const bool recheck = state_.take_recheck();
  const bool tap_changed = state_.reads().take_tap_state_changed();
  // After a healthy result the counter is 1 and the limit 30: 29 quiet ticks raise it to 30 and
  // the 30th recomputes. While degraded, three quiet ticks pass and the fourth recomputes.
  if (recheck || tap_changed || counter_ >= limit_) {
    compute_step();
    return;
  }
  ++counter_;
}

void Watcher::compute_step() {
  const Kind kind = state_.compute();
  // The kind is stored before changed() runs, so a listener that asks current() sees the new one.
  // The stored kind starts as none, so a healthy first result announces nothing.
  if (state_.publish(kind)) {
    util::log::info(kTarget, fmt::runtime(kChangedLine), kind.value_or(kHealthyWord));
    publisher_.changed(kind);
  }
  publisher_.evaluated(state_.reads());
  limit_ = kind ? kDegradedTicks : kHealthyTicks;
  // The counter counts the ticks after this one, so the limit-th next tick recomputes.
  counter_ = 1;
}

std::shared_ptr<RunningWatcher> spawn_degraded_watcher(util::Runtime& runtime, std::shared_ptr<DegradedState> state,
                                                       std::unique_ptr<Publisher> publisher) {
  auto running = std::make_shared<RunningWatcher>();
  running->state = std::move(state);
  running->publisher = std::move(publisher);
  // The watcher keeps references to both objects, so they must already be in place in `running`.
  running->watcher = std::make_unique<Watcher>(*running->state, *running->publisher);
  // The ticks hold a weak pointer: a shared one would let the timer keep the RunningWatcher alive,
  // and its destructor is what cancels that timer.
  std::weak_ptr<RunningWatcher> weak = running;
  auto tick = [weak] {
    if (auto live = weak.lock()) {
      std::lock_guard lock(live->tick_mu);
      live->watcher->tick();
    }
  };
  // Gives the first tick, and with it the unconditional first compute, without waiting a second
  // for the timer.
  runtime.spawn(tick);
  running->timer = runtime.run_every(std::chrono::seconds(1), tick);
  return running;
}

}  // namespace brindor::app::degraded
