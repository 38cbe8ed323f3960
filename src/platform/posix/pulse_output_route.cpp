/*
 * Sorts the default sink into headphones, built-in speakers or other, and follows its changes. A
 * reading asks the server for the default sink's name, then for that sink's facts, and classifies
 * them. A watch splits the work over two threads: the subscription hook on the loop's thread sets
 * a flag, and the watch's own thread does the reading and reports it. Two locks are involved, the
 * loop's and the watch's mutex; the hook takes the mutex with the loop's lock held, so the mutex
 * must not be held while waiting for the loop's lock.
 */
#include "platform/posix/pulse_output_route.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "platform/posix/pulse_core.h"
#include "util/text.h"
#include "util/thread.h"

namespace brindor::platform::posix {

namespace {

using Core = PulseAudioHost::Core;

constexpr std::string_view kRouteThread = "recordings-route";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string prop(const pa_proplist* list, const char* key) {
  const char* v = pa_proplist_gets(list, key);
  return v ? v : "";
}

// The default sink's facts; nothing without a server or a default sink. Needs the loop's lock.
std::optional<SinkFacts> default_sink_facts(Core& core) {
  auto context = core.ready_context();
  if (!context) return std::nullopt;
  struct Answer {
    pa_threaded_mainloop* loop;
    std::string sink;
    std::optional<SinkFacts> facts;
  } answer{core.loop, {}, std::nullopt};
  auto* op = pa_context_get_server_info(
      *context,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        // The server's info lasts only for the callback, so the name is copied for the second
        // request.
        if (info && info->default_sink_name) a->sink = info->default_sink_name;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (!core.finish(op) || answer.sink.empty()) return std::nullopt;
  op = pa_context_get_sink_info_by_name(
      *context, answer.sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info) {
          SinkFacts f;
          f.bus = prop(info->proplist, PA_PROP_DEVICE_BUS);
          f.form_factor = prop(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
          // A sink without ports has no active one: the name stays empty and the type 0, and only
          // the bus can then still decide the route.
          if (info->active_port) {
            f.port_name = info->active_port->name ? info->active_port->name : "";
            f.port_type = info->active_port->type;
          }
          a->facts = std::move(f);
        }
        if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  if (!core.finish(op)) return std::nullopt;
  return answer.facts;
}

// Other also stands for no server or no default sink. This waits for answers the loop's thread
// delivers, so it must not be called on that thread.
RouteKind current_route(Core& core) {
  LoopLock lock(core.loop);
  auto facts = default_sink_facts(core);
  return facts ? route_of(*facts) : RouteKind::Other;
}

// A watch: the subscription hook wakes the thread, which reads the route
// and reports it through the slot.
class PulseRouteWatch final : public RouteWatch {
 public:
  PulseRouteWatch(std::shared_ptr<Core> core, RouteCallback on_change)
      : core_(std::move(core)), slot_(std::move(on_change), current_route(*core_)) {}

  ~PulseRouteWatch() override { stop(); }

  // The hook goes in before the thread starts: an event in between leaves pending_ set, and the
  // thread's first wait returns at once.
  bool begin() {
    {
      LoopLock lock(core_->loop);
      hook_ = core_->next_token++;
      core_->event_hooks.emplace(hook_, [this](pa_subscription_event_type_t type, uint32_t) { on_event(type); });
    }
    auto thread = util::spawn_named(std::string(kRouteThread), [this] { run(); });
    if (!thread) {
      remove_hook();
      return false;
    }
    thread_ = std::move(*thread);
    return true;
  }

  // A second call, such as the destructor's after an explicit stop, returns at the flag. The mutex
  // is released before remove_hook takes the loop's lock, and that lock before the join, since the
  // thread may need it to finish a reading.
  void stop() override {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_all();
    remove_hook();
    if (thread_.joinable()) thread_.join();
    slot_.stop();
  }

 private:
  void remove_hook() {
    LoopLock lock(core_->loop);
    core_->event_hooks.erase(hook_);
  }

  // On the loop's thread: only a flag and a wake-up.
  void on_event(pa_subscription_event_type_t type) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // Server events cover a new default sink, sink events a switched port; streams and modules do
    // not matter here.
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && facility != PA_SUBSCRIPTION_EVENT_SINK) return;
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    wake_.notify_all();
  }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      if (stopping_) return;
      // Cleared before the reading, so an event that arrives during it causes another one. Several
      // events before the wake-up merge into a single reading.
      pending_ = false;
      lock.unlock();
      slot_.report(current_route(*core_));
      lock.lock();
    }
  }

  // Declared before slot_, whose initial route is read through it in the constructor.
  std::shared_ptr<Core> core_;
  RouteSlot slot_;
  uint64_t hook_ = 0;
  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  util::JoinHandle thread_;
};

// A watch that could not start its thread reports nothing.
class IdleRouteWatch final : public RouteWatch {
 public:
  void stop() override {}
};

}  // namespace

// The order decides: bluetooth is headphones whatever its port. Names are matched beside types
// because a port's type may be unknown. "analog-output-speaker" on the pci bus is the built-in
// speakers, but on usb, without an internal form factor, it is other.
RouteKind route_of(const SinkFacts& sink) {
  if (sink.bus == "bluetooth") return RouteKind::Headphones;
  const std::string port = util::ascii_lowercase(sink.port_name);
  if (sink.port_type == PA_DEVICE_PORT_TYPE_HEADPHONES || sink.port_type == PA_DEVICE_PORT_TYPE_HEADSET ||
      contains(port, "headphone") || contains(port, "headset"))
    return RouteKind::Headphones;
  const bool speaker_port = sink.port_type == PA_DEVICE_PORT_TYPE_SPEAKER || contains(port, "speaker");
  const bool inside = sink.form_factor == "internal" || sink.bus == "pci" || sink.bus == "platform" ||
                      sink.bus == "isa";
  if (speaker_port && inside) return RouteKind::BuiltInSpeakers;
  return RouteKind::Other;
}

PulseOutputRoute::PulseOutputRoute(std::shared_ptr<Core> core) : core_(std::move(core)) {}

RouteKind PulseOutputRoute::current() { return current_route(*core_); }

std::unique_ptr<RouteWatch> PulseOutputRoute::watch(RouteCallback on_change) {
  auto watch = std::make_unique<PulseRouteWatch>(core_, std::move(on_change));
  // The failed watch is destroyed here; its stop erases the hook a second time, which does
  // nothing.
  if (!watch->begin()) return std::make_unique<IdleRouteWatch>();
  return watch;
}

std::unique_ptr<OutputRoute> PulseAudioHost::output_route() { return std::make_unique<PulseOutputRoute>(core_); }

}  // namespace brindor::platform::posix
