#pragma once
// Where the machine's sound goes: headphones, the built-in speakers, or
// elsewhere; and a watch that reports each change of it.
//
// A watch reports only changes (never the route at its start, never the same
// route twice in a row), one at a time, from the backend's own thread. Its
// callback runs under the watch's callback lock, so after `stop` (or the
// watch's destruction) returns no callback runs or starts. The callback must
// not stop its own watch.
//
// A watch reports through RouteSlot (the callback under its lock, nothing after stop). The pulse route is the
// default sink's active port, re-read on the thread "recordings-route" after each server or sink event.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brindor::platform {

enum class RouteKind { Headphones, BuiltInSpeakers, Other };

using RouteCallback = std::function<void(RouteKind)>;

class RouteWatch {
 public:
  virtual ~RouteWatch() = default;  // stops
  virtual void stop() = 0;
};

class OutputRoute {
 public:
  virtual ~OutputRoute() = default;
  virtual RouteKind current() = 0;
  virtual std::unique_ptr<RouteWatch> watch(RouteCallback on_change) = 0;
};

// The callback slot every backend's watch reports through: the last route
// told, the callback under its lock, emptied by `stop`.
class RouteSlot {
 public:
  RouteSlot(RouteCallback callback, RouteKind start) : callback_(std::move(callback)), last_(start) {}
  // Calls back when `now` differs from the last route and the slot is not stopped.
  void report(RouteKind now);
  // Empties the slot; waits for a callback that is running.
  void stop();

 private:
  std::mutex mu_;
  std::optional<RouteCallback> callback_;
  RouteKind last_;
};

}  // namespace brindor::platform
