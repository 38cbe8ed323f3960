/*
 * Turns libpulse's callback-driven calls into plain ones that wait and return. A request is made
 * with a LoopLock held: ready_context supplies a live connection, a libpulse call starts an
 * operation whose callback fills a struct on the caller's stack, and finish sleeps in wait_for
 * until the operation ends or the time limit passes. Sleeping gives up the lock so that the loop's
 * thread can run callbacks, and state read before a wait may be stale after it. Unasked news
 * arrives through on_context_state and on_event, which pass it to the listeners and hooks.
 */
#pragma once
// What the pulse host and the pulse input level share: one threaded main
// loop, its lock, and the connection to the server (connected on first use
// and again after the server went away). Only posix/ pulse parts include it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include "platform/posix/pulse_audio_host.h"

namespace brindor::platform::posix {

constexpr const char* kClientName = "Brindor";
constexpr const char* kStreamName = "Dictation";
constexpr const char* kLoopName = "merlow-pulse";
constexpr std::string_view kDefaultServer = "unix:{}/pulse/native";
// These templates are filled through fmt::runtime, so the compiler does not check them: a
// placeholder without an argument throws when the message is built.
constexpr std::string_view kServerFailed = "pulse server {}: {}";
constexpr std::string_view kNoAnswer = "pulse server {}: no answer within {} ms";
constexpr std::string_view kServerGone = "pulse server {} went away: {}";
constexpr std::string_view kNoSource = "no pulse source with index {}";
constexpr std::string_view kWrongFormat = "pulse sources deliver F32 here, not {}";

// Holds the loop's lock for a scope, which keeps the loop's thread from running callbacks
// meanwhile. The lock is recursive, but it must not be taken on the loop's thread itself, where
// callbacks already run with it held.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// The server as texts name it: PULSE_SERVER, else the usual socket (libpulse
// may still find another one through client.conf).
inline std::string server_label() {
  const char* env = std::getenv("PULSE_SERVER");
  if (env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR=/run/user/1000 this reads unix:/run/user/1000/pulse/native. It serves
  // messages only: ready_context passes no server name, so libpulse picks the server itself.
  return fmt::format(fmt::runtime(kDefaultServer), runtime && *runtime ? runtime : "$XDG_RUNTIME_DIR");
}

// The transport from what the server knows of the card behind a source.
inline std::optional<uint32_t> transport_of(const pa_source_info& info) {
  // The order decides: a source without the hardware flag is virtual whatever its properties say,
  // and a usb bus wins over an internal form factor. An unrecognised bus gives nothing unless the
  // form factor is internal.
  if (!(info.flags & PA_SOURCE_HARDWARE)) return kTransportVirtual;
  const char* bus = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS);
  const char* form = pa_proplist_gets(info.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  const std::string_view b = bus ? bus : "";
  if (b == "bluetooth") return kTransportBluetooth;
  if (b == "usb") return kTransportUsb;
  if (b == "pci" || b == "platform" || b == "isa" || std::string_view(form ? form : "") == "internal")
    return kTransportBuiltIn;
  return std::nullopt;
}

// Copies the strings, because `info` is only valid during the callback. The format is F32 whatever
// the source's own is, since the server converts for a stream that asks for floats.
inline PulseSource source_of(const pa_source_info& info) {
  PulseSource s;
  s.id = info.index;
  s.name = info.name ? info.name : "";
  s.description = info.description ? info.description : s.name;
  s.config = StreamConfig{info.sample_spec.rate, info.sample_spec.channels, SampleFormat::F32};
  s.transport = transport_of(info);
  s.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
  return s;
}


struct PulseAudioHost::Core {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  std::chrono::milliseconds wait;
  std::string server = server_label();
  // Under the loop's lock:
  pa_context* context = nullptr;
  bool announced_ready = false;
  std::map<uint64_t, DeviceChangeListener> listeners;
  // A source's settings (its volume among them) changed; the input level's watch.
  std::function<void(uint32_t index)> source_changed;
  // Every subscription event, for the meeting sources and the route watches.
  std::map<uint64_t, std::function<void(pa_subscription_event_type_t, uint32_t)>> event_hooks;
  uint64_t next_token = 1;

  std::atomic<uint64_t> blocks{0}, samples{0}, lost{0}, overflows{0};

  explicit Core(std::chrono::milliseconds w) : wait(w) {
    pa_threaded_mainloop_set_name(loop, kLoopName);
    pa_threaded_mainloop_start(loop);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() {
    {
      // The context goes first, under the lock, while the loop still exists. The lock is then
      // freed because stopping waits for the loop's thread, which needs it to finish.
      LoopLock lock(loop);
      drop_context();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  void notify(DeviceChange change) {
    for (auto& [token, listener] : listeners) listener(change);
  }

  void drop_context() {
    if (!context) return;
    // The callbacks are cleared first: the disconnect changes the state, and on_context_state
    // could otherwise report a deliberate drop as a server restart.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  std::string context_error() const { return pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN); }

  // Waits on the loop until done() holds or `wait` passed; answers done().
  // Needs the loop's lock.
  template <class Done>
  bool wait_for(Done done) {
    if (done()) return true;
    struct Timer {
      pa_threaded_mainloop* loop;
      bool fired = false;
    } timer{loop};
    // pa_threaded_mainloop_wait has no time limit of its own, so a timer event on the loop wakes
    // it; a `wait` of 3000 ms becomes 3000000 µs. Signals meant for other waiters wake this one
    // too, so the condition is tested after each wake.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, static_cast<pa_usec_t>(wait.count()) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &at,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          auto* t = static_cast<Timer*>(data);
          t->fired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop);
    // Freed before `timer` leaves the stack, since the event points to it.
    api->time_free(event);
    // Asked once more, so a result that came together with the time-out counts as success.
    return done();
  }

  static void on_context_state(pa_context* c, void* data) {
    auto* core = static_cast<Core*>(data);
    const auto state = pa_context_get_state(c);
    // Only a connection that had been ready counts; a failed attempt is returned by ready_context
    // and tells the listeners nothing.
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && core->announced_ready) {
      core->announced_ready = false;
      core->notify(DeviceChange::ServiceRestart);
    }
    pa_threaded_mainloop_signal(core->loop, 0);
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* data) {
    auto* core = static_cast<Core*>(data);
    for (auto& [token, hook] : core->event_hooks) hook(type, index);
    // The type packs two things: 0x21 splits into facility 1, a source, and kind 0x20, removed,
    // which becomes DeviceList. 0x11 is a change to a source and becomes Other, followed by
    // source_changed.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      core->notify(DeviceChange::DefaultInput);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      core->notify(kind == PA_SUBSCRIPTION_EVENT_CHANGE ? DeviceChange::Other : DeviceChange::DeviceList);
      if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && core->source_changed) core->source_changed(index);
    }
  }

  // A ready context, connecting anew when there is none or the last one
  // failed. Needs the loop's lock.
  std::expected<pa_context*, std::string> ready_context() {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return context;
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), kClientName);
    if (!context) return std::unexpected(fmt::format(fmt::runtime(kServerFailed), server, "out of memory"));
    pa_context_set_state_callback(context, on_context_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      // The text is made before drop_context, which clears the context that context_error reads.
      auto error = fmt::format(fmt::runtime(kServerFailed), server, context_error());
      drop_context();
      return std::unexpected(error);
    }
    const bool settled = wait_for([&] {
      const auto s = pa_context_get_state(context);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled || pa_context_get_state(context) != PA_CONTEXT_READY) {
      auto error = settled ? fmt::format(fmt::runtime(kServerFailed), server, context_error())
                           : fmt::format(fmt::runtime(kNoAnswer), server, wait.count());
      drop_context();
      return std::unexpected(error);
    }
    pa_context_set_subscribe_callback(context, on_event, this);
    pa_operation_unref(pa_context_subscribe(
        context,
        // Modules and their streams: the meeting output follows sinks that pass their sound on.
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_MODULE |
                                            PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        nullptr, nullptr));
    // After a loss the listeners hear ServiceRestart twice, at the loss and here once the server
    // is back. A first connect is silent as long as nobody listens yet.
    if (!listeners.empty() && !announced_ready) notify(DeviceChange::ServiceRestart);
    announced_ready = true;
    return context;
  }

  // Waits for an operation; an error when it did not finish in time.
  std::expected<void, std::string> finish(pa_operation* op) {
    if (!op) return std::unexpected(fmt::format(fmt::runtime(kServerFailed), server, context_error()));
    // Operations started without a callback of their own (a cork) must still
    // wake the waiter when they end, or it sleeps until the time limit.
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        loop);
    const bool done = wait_for([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Without the cancel a late answer would write into the caller's struct, which is gone once
    // the error has been returned.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!done) return std::unexpected(fmt::format(fmt::runtime(kNoAnswer), server, wait.count()));
    // Losing the connection ends running operations as well, so an ended operation alone does not
    // mean that the server answered.
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
      return std::unexpected(fmt::format(fmt::runtime(kServerGone), server, context_error()));
    return {};
  }

  std::expected<std::vector<PulseSource>, std::string> list_sources() {
    auto c = ready_context();
    if (!c) return std::unexpected(c.error());
    struct Listing {
      pa_threaded_mainloop* loop;
      std::vector<PulseSource> sources;
    } listing{loop, {}};
    auto* op = pa_context_get_source_info_list(
        *c,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
          auto* l = static_cast<Listing*>(data);
          // Called once per source with eol 0, then a last time with a non-zero eol and no source,
          // which also ends an empty list.
          if (eol == 0 && info) l->sources.push_back(source_of(*info));
          if (eol != 0) pa_threaded_mainloop_signal(l->loop, 0);
        },
        &listing);
    if (auto done = finish(op); !done) return std::unexpected(done.error());
    return listing.sources;
  }

  std::expected<std::string, std::string> default_source_name() {
    auto c = ready_context();
    if (!c) return std::unexpected(c.error());
    struct Answer {
      pa_threaded_mainloop* loop;
      std::string name;
    } answer{loop, {}};
    auto* op = pa_context_get_server_info(
        *c,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* a = static_cast<Answer*>(data);
          if (info && info->default_source_name) a->name = info->default_source_name;
          pa_threaded_mainloop_signal(a->loop, 0);
        },
        &answer);
    if (auto done = finish(op); !done) return std::unexpected(done.error());
    return answer.name;
  }

  // Asks for the whole list each time, so the answer is current; an index whose source has gone
  // gives kNoSource.
  std::expected<PulseSource, std::string> source(AudioDeviceId id) {
    auto all = list_sources();
    if (!all) return std::unexpected(all.error());
    for (auto& s : *all)
      if (s.id == id) return s;
    return std::unexpected(fmt::format(fmt::runtime(kNoSource), id));
  }
};

}  // namespace brindor::platform::posix
