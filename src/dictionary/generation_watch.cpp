/*
 * Hands the newest number from one sender to its receivers through a shared, mutex-guarded state.
 * Every send raises a version, and a receiver has news when that version differs from the one it
 * last marked as seen.
 */
#include "dictionary/generation_watch.h"

namespace brindor::dictionary {

bool GenerationReceiver::wait_changed() {
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->version != seen_ || !state_->sender_alive; });
  // Compared again after waking, so a value sent just before the sender went away still answers
  // true. The seen mark stays put: until borrow_and_update runs, the next wait returns at once.
  return state_->version != seen_;
}

std::optional<bool> GenerationReceiver::wait_changed_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  const bool woke =
      state_->changed.wait_for(lock, timeout, [&] { return state_->version != seen_ || !state_->sender_alive; });
  if (!woke) return std::nullopt;
  return state_->version != seen_;
}

bool GenerationReceiver::has_changed() const {
  std::lock_guard lock(state_->mu);
  return state_->version != seen_;
}

int64_t GenerationReceiver::borrow_and_update() {
  std::lock_guard lock(state_->mu);
  seen_ = state_->version;
  return state_->value;
}

int64_t GenerationReceiver::borrow() const {
  std::lock_guard lock(state_->mu);
  return state_->value;
}

GenerationSender::GenerationSender(int64_t initial) : state_(std::make_shared<detail::WatchState>()) {
  state_->value = initial;
}

GenerationSender::~GenerationSender() {
  {
    // Changed under the mutex so that a receiver about to sleep cannot miss it.
    std::lock_guard lock(state_->mu);
    state_->sender_alive = false;
  }
  state_->changed.notify_all();
}

void GenerationSender::send(int64_t value) {
  {
    std::lock_guard lock(state_->mu);
    state_->value = value;
    // Sending an equal value still counts as a change.
    ++state_->version;
  }
  state_->changed.notify_all();
}

int64_t GenerationSender::current() const {
  std::lock_guard lock(state_->mu);
  return state_->value;
}

GenerationReceiver GenerationSender::subscribe() const {
  std::lock_guard lock(state_->mu);
  return GenerationReceiver(state_, state_->version);
}

}  // namespace brindor::dictionary
