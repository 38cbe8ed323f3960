// InferenceProcess: the exit monitor, the supervision reads and the one
// recovery procedure every path uses (declared in inference_process.h).
//
// Each exit gets at most one recovery: the first path that marks its record
// claimed owns it. The budget allows one automatic respawn attempt per 600 s,
// counted from the start of the attempt; an attempt that stood down because a
// newer lifecycle action (a spawn or a shutdown) happened is refunded.
#include <algorithm>
#include <thread>

#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::inference {

namespace {

using namespace std::chrono_literals;

// The log target that every line of this file is filed under.
constexpr std::string_view kTarget = "brindor::inference";
constexpr auto kMonitorTick = 100ms;
constexpr auto kBudgetWindow = std::chrono::seconds(600);
constexpr auto kAttributionWindow = 5s;
constexpr auto kClockPollStep = 20ms;

// Sleeps until `clock` reaches `deadline`; a stepped test clock is polled.
void wait_on_clock(const util::Clock& clock, util::Instant deadline) {
  // With the deadline 50 ms away on a normally running clock this sleeps 20, 20 and 10 ms. The
  // clock is read again after each sleep, so one stepped past the deadline ends the wait at the
  // next reading.
  for (;;) {
    const auto now = clock.monotonic();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kClockPollStep));
  }
}

// Counts whole seconds: an attempt started at 100 s still blocks at 699.9 s (599 < 600) and no
// longer does at 700 s.
bool within_budget_window(util::Instant since, util::Instant now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) < kBudgetWindow;
}

std::string kind_text(const ExitRecord& exit) { return exit.kind.value_or(ExitKind::exited(exit.code)).debug(); }

}  // namespace

Reporter InferenceProcess::reporter() const {
  std::lock_guard lock(reporter_mu_);
  return reporter_;
}

// Turns the remembered pointer into an owning one, so the handle stays alive while a caller uses
// it; null before install_exit_monitor() or once the last owner has gone.
std::shared_ptr<InferenceProcess> InferenceProcess::monitor_self() const {
  std::lock_guard lock(monitor_self_mu_);
  return monitor_self_.lock();
}

// Ticks need both the self pointer and the reporter, so both are stored before the first tick is
// asked for. A child already held gets its monitor here; later ones get theirs from
// spawn_locked().
void InferenceProcess::install_exit_monitor(const std::shared_ptr<InferenceProcess>& self, Reporter reporter) {
  {
    std::lock_guard lock(self->monitor_self_mu_);
    self->monitor_self_ = self;
  }
  {
    std::lock_guard lock(self->reporter_mu_);
    self->reporter_ = std::move(reporter);
  }
  if (self->child_held()) self->start_exit_monitor(self->generation());
}

void InferenceProcess::start_exit_monitor(uint64_t generation) {
  if (!monitor_self() || !reporter()) return;
  schedule_monitor_tick(generation);
}

// Schedules a single tick; the monitor lives on only as long as each tick schedules its successor.
// The captured pointer keeps the handle alive until the tick has run.
void InferenceProcess::schedule_monitor_tick(uint64_t generation) {
  auto self = monitor_self();
  auto rt = runtime();
  if (!self || !rt) return;
  rt->run_after(kMonitorTick, [self, generation] { self->monitor_tick(generation); });
}

void InferenceProcess::monitor_tick(uint64_t generation) {
  // Spawn and shutdown both raise the counter, so a tick for generation 3 that reads 4 ends its
  // chain here without touching the newer child.
  if (generation_.load() != generation) return;  // a newer child or a shutdown owns the slot
  if (respawning_) {
    schedule_monitor_tick(generation);  // the respawn in flight decides
    return;
  }
  auto reaped = reap_if_exited();
  if (reaped.kind == ReapResult::Kind::StillRunning) {
    schedule_monitor_tick(generation);
    return;
  }
  if (reaped.kind == ReapResult::Kind::NoChild) return;

  ExitRecord exit;
  {
    std::lock_guard lock(last_exit_mu_);
    // The test and the mark share one lock, so two paths that saw the same exit cannot both go on
    // to recover it.
    if (!last_exit_.kind || last_exit_.claimed) return;
    last_exit_.claimed = true;
    exit = last_exit_;
  }
  if (respawning_) {
    util::log::warn(kTarget, "inference: sidecar exited ({}) while a respawn was in flight; leaving recovery to it",
                    kind_text(exit));
    return;
  }
  util::log::warn(kTarget, "inference: sidecar exited ({}) between requests; noticed by the exit monitor", kind_text(exit));
  auto self = monitor_self();
  auto rt = runtime();
  if (!self || !rt) return;
  // Recovery sleeps through the backoff and then waits for readiness, so it runs as a blocking
  // task and not inside the timer callback.
  rt->spawn_blocking([self, exit] { self->recover_reaped_exit(exit); });
}

void InferenceProcess::stand_down(const ExitRecord& exit, std::optional<util::Instant> remembered) {
  respawning_ = false;
  {
    std::lock_guard lock(last_auto_respawn_mu_);
    // With an earlier attempt at 0 s and this one begun at 700 s, the memory returns to 0 s, and
    // an exit at 710 s may still be respawned.
    last_auto_respawn_ = remembered;
  }
  util::log::info(kTarget, "inference: auto-respawn after {} stood down: {}", kind_text(exit),
                  "a newer lifecycle action owns the slot");
}

// Expects a record its caller has already claimed. Every return path lowers respawning_, which
// wait_until_ready() reads to tell a child on its way from a slot that will stay empty.
SupervisionOutcome InferenceProcess::recover_after_exit(ExitRecord exit) {
  const ExitKind kind = exit.kind.value_or(ExitKind::exited(exit.code));
  const util::Instant started = now();
  std::optional<util::Instant> remembered;
  {
    std::lock_guard lock(last_auto_respawn_mu_);
    if (last_auto_respawn_ && within_budget_window(*last_auto_respawn_, started)) {
      util::log::warn(kTarget,
                      "inference: auto-respawn suppressed (one already used within {}s); leaving the sidecar down for a "
                      "user-driven restart",
                      kBudgetWindow.count());
      respawning_ = false;
      return SupervisionOutcome::of(SupervisionOutcome::Kind::Suppressed, kind);
    }
    remembered = last_auto_respawn_;
    // Spent before the backoff and under the same lock as the check, so a second exit soon after
    // is suppressed. A failed spawn or a sidecar that does not get ready leaves the budget spent.
    last_auto_respawn_ = started;
  }
  respawning_ = true;
  util::log::info(kTarget, "inference: auto-respawning sidecar after {} (backoff {})", kind.debug(),
                  duration_text(backoff_));
  // Measured from the start of the attempt, so a clock stepped meanwhile counts.
  wait_on_clock(*clock_, started + backoff_);
  if (generation_.load() != exit.generation) {
    stand_down(exit, remembered);
    return SupervisionOutcome::of(SupervisionOutcome::Kind::StoodDown, kind);
  }

  reclaim_orphan_port();
  std::expected<void, InferenceError> spawned;
  {
    auto ops = lock_ops();
    // Spawns and shutdowns raise the counter with the operation lock held, so once this second
    // test passes, neither can slip in before spawn_locked(). The test above runs without the lock
    // and cannot promise that.
    if (generation_.load() != exit.generation) {
      ops.unlock();
      stand_down(exit, remembered);
      return SupervisionOutcome::of(SupervisionOutcome::Kind::StoodDown, kind);
    }
    spawned = spawn_locked(ops);
  }
  if (!spawned) {
    respawning_ = false;
    util::log::error(kTarget, "inference: auto-respawn spawn failed: {}", spawned.error().display());
    return SupervisionOutcome::attempted(kind, std::unexpected(spawned.error()));
  }
  // The operation lock is free again by now, so shutdown() can take the new child away while its
  // readiness is awaited.
  auto ready = wait_ready();
  respawning_ = false;
  return SupervisionOutcome::attempted(kind, std::move(ready));
}

void InferenceProcess::recover_reaped_exit(ExitRecord exit) {
  auto outcome = recover_after_exit(exit);
  if (auto report = reporter()) report(outcome);
}

// True means the child is gone, false that it still runs. A recovery started here goes on in the
// background and does not delay the answer.
bool InferenceProcess::child_state() {
  auto reaped = reap_if_exited();
  if (reaped.kind == ReapResult::Kind::StillRunning) return false;
  if (reaped.kind == ReapResult::Kind::NoChild) return true;

  auto self = monitor_self();
  // Without a monitor the record stays unclaimed, so claim_last_exit() can still take it.
  if (!self) {
    util::log::warn(kTarget,
                    "inference: sidecar exited ({}) at the supervision read; no monitor installed, left to the failure path",
                    reaped.exit->debug());
    return true;
  }
  ExitRecord exit;
  {
    std::lock_guard lock(last_exit_mu_);
    if (!last_exit_.kind || last_exit_.claimed) return true;
    last_exit_.claimed = true;
    exit = last_exit_;
  }
  util::log::warn(kTarget, "inference: sidecar exited ({}) as the transcription ceiling fired; recovering it",
                  kind_text(exit));
  // Raised before the hand-over, so a caller that goes on to wait_until_ready() finds a respawn
  // pending and does not give up on the empty slot.
  respawning_ = true;
  if (auto rt = runtime()) {
    rt->spawn_blocking([self, exit] { self->recover_reaped_exit(exit); });
    return true;
  }
  auto thread = util::spawn_named("sidecar-recovery", [self, exit] { self->recover_reaped_exit(exit); });
  if (thread) {
    thread->detach();
  } else {
    // No thread will run recover_after_exit() to lower the flag, so it is lowered here; left up,
    // it would keep waiters hoping for a respawn that never comes.
    respawning_ = false;
  }
  return true;
}

bool InferenceProcess::respawn_budget_spent() const {
  std::lock_guard lock(last_auto_respawn_mu_);
  return last_auto_respawn_ && within_budget_window(*last_auto_respawn_, now());
}

// Returns the last exit only if its generation lies from `first` to `last`, both included. One
// whose recovery is under way qualifies at any age; otherwise it must have been observed at most 5
// s ago, so one 6 s old yields nothing.
std::optional<ExitRecord> InferenceProcess::attributable_exit(uint64_t first, uint64_t last) const {
  ExitRecord exit = last_exit();
  if (!exit.kind || exit.generation < first || exit.generation > last) return std::nullopt;
  if (exit.claimed && respawning_) return exit;
  if (now() - exit.observed <= kAttributionWindow) return exit;
  return std::nullopt;
}

// The caller that gets a record here owns its recovery; later callers get nothing until
// reap_if_exited() stores a new exit.
std::optional<ExitRecord> InferenceProcess::claim_last_exit(uint64_t first, uint64_t last) {
  std::lock_guard lock(last_exit_mu_);
  if (!last_exit_.kind || last_exit_.claimed) return std::nullopt;
  if (last_exit_.generation < first || last_exit_.generation > last) return std::nullopt;
  last_exit_.claimed = true;
  return last_exit_;
}

}  // namespace brindor::inference
