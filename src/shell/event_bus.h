#pragma once
// Native listeners of named events. A listener is called on the emitting
// thread, outside every lock of the bus, so it may emit, listen or unlisten
// itself; one that throws is logged and skipped. An emit running on another thread while unlisten() returns may
// still finish its call of that listener.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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
  struct Listener {
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  mutable std::mutex mu_;
  ListenerId next_id_ = 1;
  std::map<ListenerId, Listener> listeners_;  // in order of registration
};

}  // namespace brindor::shell
