/*
 * Times how long the hotkey stays down and tells the setup window when the hint appears and goes.
 * Any thread may queue signals through offer; the thread started by install runs the loop, which
 * alone changes HintState and calls the Shower. Signals offered before install are dropped.
 */
#include "hotkey/hold_hint.h"

#include "util/log.h"

namespace brindor::hotkey::hold_hint {

namespace {

constexpr std::string_view kTarget = "brindor::hotkey::hold_hint";

}  // namespace

void LiveShower::act(bool end) {
  if (!app_.window(kSetupWindow)) return;
  auto sent = app_.emit_to(kSetupWindow, end ? kHintEndEvent : kHintEvent);
  if (!sent) util::log::warn(kTarget, "hold hint: emit failed: {}", sent.error().message);
}

void run(util::Receiver<Signal>& rx, HintState& state, Shower& shower, const Clock& clock) {
  while (true) {
    if (state.pressed_at && !state.shown) {
      const auto deadline = *state.pressed_at + kHoldBeforeHint;
      // Counted from the press itself, so time spent in the channel is included: a press read 120
      // ms late waits 380 ms more. A deadline already past gives zero.
      const auto left = std::max(deadline - clock(), Instant::duration::zero());
      auto [signal, error] = rx.recv_for(left);
      if (signal) {
        if (const auto* p = std::get_if<Pressed>(&*signal)) {
          state.pressed_at = p->at;
        } else {
          state.pressed_at.reset();
          state.shown = false;
        }
        continue;
      }
      if (error == util::RecvError::Closed) return;
      // A wait that returns early goes round again for the remainder.
      if (clock() >= deadline) {
        state.shown = true;
        shower.act(false);
      }
      continue;
    }
    auto signal = rx.recv();
    if (!signal) return;
    if (const auto* p = std::get_if<Pressed>(&*signal)) {
      // While the hint shows, a new press only updates the time; the hint is not sent twice.
      state.pressed_at = p->at;
      continue;
    }
    state.pressed_at.reset();
    if (state.shown) {
      state.shown = false;
      shower.act(true);
    }
  }
}

HoldHint::~HoldHint() {
  // Closing the channel ends the loop; joining first would wait forever.
  tx_.reset();
  if (thread_.joinable()) thread_.join();
}

void HoldHint::install(std::unique_ptr<Shower> shower, Clock clock) {
  if (tx_) return;
  auto [tx, rx] = util::make_bounded<Signal>(kChannelCapacity);
  auto body = [rx = std::make_shared<util::Receiver<Signal>>(std::move(rx)), shower = std::shared_ptr<Shower>(std::move(shower)),
               clock = std::move(clock)] {
    HintState state;
    run(*rx, state, *shower, clock);
  };
  auto handle = util::spawn_named(std::string(kThreadName), std::move(body));
  if (!handle) {
    util::log::warn(kTarget, "hold hint: thread failed to spawn: {}", handle.error().message);
    return;
  }
  tx_ = std::move(tx);
  thread_ = std::move(*handle);
}

void HoldHint::offer(const Signal& signal) const {
  if (tx_) (void)tx_.try_send_no_wait(signal);
}

}  // namespace brindor::hotkey::hold_hint
