#pragma once
// Native listeners of named events. A listener is called on the emitting
// thread, outside every lock of the bus, so it may emit, listen or unlisten
// (itself too); one that throws is logged and skipped.
//
// unlisten() and clear() return only once no call of the removed listeners is
// running on another thread, and none starts after; a call on the caller's own
// thread (a listener removing itself) is not waited for. So a listener must not
// remove another one that may at the same time be removing it, nor wait for
// whoever is removing it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/payload.h"

namespace brindor::shell {

struct Event {
  std::string name;
  Payload payload;
};

using EventHandler = std::function<void(const Event& event)>;
using ListenerId = std::uint64_t;

class EventBus {
 public:
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);
  void dispatch(const Event& event) const;
  void clear();

 private:
  // One listener and the threads inside it now (a listener that emits may be
  // entered again on the same thread).
  struct Slot {
    explicit Slot(EventHandler h) : handler(std::move(h)) {}
    EventHandler handler;
    std::mutex mu;
    std::condition_variable idle;
    bool removed = false;
    std::vector<std::thread::id> running;
  };
  struct Listener {
    std::string event;
    std::shared_ptr<Slot> slot;
  };
  static bool enter(Slot& slot);
  static void leave(Slot& slot);
  static void retire(Slot& slot);
  static void call(const Slot& slot, const Event& event);

  mutable std::mutex mu_;
  ListenerId next_id_ = 1;
  std::map<ListenerId, Listener> listeners_;  // in order of registration
};

}  // namespace brindor::shell
