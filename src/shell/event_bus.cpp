/*
 * Keeps listeners in a map under mu_ and calls them with that lock released. dispatch() copies the
 * matching slots, then brackets each handler call with enter() and leave(), which record the
 * running thread in the slot. unlisten() and clear() take entries out of the map first, then
 * retire() each slot.
 */
#include "shell/event_bus.h"

#include <algorithm>

#include "util/log.h"

namespace brindor::shell {

namespace {
constexpr std::string_view kTarget = "brindor::shell::event_bus";
}  // namespace

ListenerId EventBus::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mu_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), std::make_shared<Slot>(std::move(handler))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    slot = std::move(it->second.slot);
    listeners_.erase(it);
  }
  // Runs with mu_ released: a handler being waited for may itself need mu_ to finish.
  retire(*slot);
}

void EventBus::clear() {
  std::map<ListenerId, Listener> removed;
  {
    std::lock_guard lock(mu_);
    removed.swap(listeners_);
  }
  for (auto& [id, listener] : removed) retire(*listener.slot);
}

bool EventBus::enter(Slot& slot) {
  std::lock_guard lock(slot.mu);
  if (slot.removed) return false;
  slot.running.push_back(std::this_thread::get_id());
  return true;
}

void EventBus::leave(Slot& slot) {
  {
    std::lock_guard lock(slot.mu);
    auto it = std::find(slot.running.begin(), slot.running.end(), std::this_thread::get_id());
    // Erases a single entry: a thread nested two deep is listed twice, and its outer call is still
    // running.
    if (it != slot.running.end()) slot.running.erase(it);
  }
  slot.idle.notify_all();
}

// No new call starts; waits for the calls on other threads to end.
void EventBus::retire(Slot& slot) {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(slot.mu);
  // Set under the mutex enter() takes, so a racing call is either already in running or turned
  // away.
  slot.removed = true;
  // With running = {me, other} this waits for other to leave; {me, me} or an empty list passes at
  // once.
  slot.idle.wait(lock, [&] {
    return std::all_of(slot.running.begin(), slot.running.end(), [&](std::thread::id t) { return t == me; });
  });
}

void EventBus::call(const Slot& slot, const Event& event) {
  // One failing listener must not cost the emitter or the other listeners.
  try {
    slot.handler(event);
  } catch (const std::exception& e) {
    util::log::error(kTarget, "shell: a listener of {} failed: {}", event.name, e.what());
  } catch (...) {
    util::log::error(kTarget, "shell: a listener of {} failed", event.name);
  }
}

void EventBus::dispatch(const Event& event) const {
  // Shared ownership keeps a slot alive here even if its listener is removed meanwhile.
  std::vector<std::shared_ptr<Slot>> matching;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event.name) matching.push_back(listener.slot);
    }
  }
  for (const auto& slot : matching) {
    if (!enter(*slot)) continue;  // removed since it was looked up
    call(*slot, event);
    leave(*slot);
  }
}

}  // namespace brindor::shell
