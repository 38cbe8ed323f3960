#include "shell/event_bus.h"

#include <vector>

#include "util/log.h"

namespace brindor::shell {

namespace {
constexpr std::string_view kTarget = "brindor::shell::event_bus";
}  // namespace

ListenerId EventBus::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(mu_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void EventBus::dispatch(const Event& event) const {
  std::vector<std::shared_ptr<EventHandler>> matching;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event.name) matching.push_back(listener.handler);
    }
  }
  for (const auto& handler : matching) {
    // One failing listener must not cost the emitter or the other listeners.
    try {
      (*handler)(event);
    } catch (const std::exception& e) {
      util::log::error(kTarget, "shell: a listener of {} failed: {}", event.name, e.what());
    } catch (...) {
      util::log::error(kTarget, "shell: a listener of {} failed", event.name);
    }
  }
}

void EventBus::clear() {
  std::lock_guard lock(mu_);
  listeners_.clear();
}

}  // namespace brindor::shell
