#pragma once
// The trace test: a developer build started with MERLOW_TRACE_SPEC naming a
// JSON spec runs real takes without anyone at the hotkey, collects every
// dictation trace meanwhile and writes them to the case file's output file, then
// ends the application: 0 written, 2 not written, 3 the sidecar never ready.
//
//   trace_test::maybe_spawn_trace_test(is_dev, [&] { return host; }, timer);   // the launch, once
//
// The run lives on a Timer: it only pauses with timers, and hands the steps
// that may block (the unload request, a restart, the start and stop of a
// take) to the timer's blocking side. Tests give it a ManualTimer, a virtual
// clock that moves only when told to.
//
// Its run is a chain of steps on a trace_test::Timer (the runtime's in the application, a ManualTimer on a
// virtual clock in tests), driving the application through trace_test::Host, which app/trace_test_host
// implements; the launch starts it after the update pinger.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/runtime.h"

namespace brindor::models::trace_test {

inline constexpr std::string_view kSpecVariable = "MERLOW_TRACE_SPEC";

struct TraceCase {
  std::string name;
  uint32_t presses = 0;
  uint64_t duration_ms = 0;
  std::optional<std::string> pre;         // "unload_model", "restart_sidecar", anything else: nothing
  std::optional<uint64_t> settle_ms;      // none: 750
  bool operator==(const TraceCase&) const = default;
};

struct TraceSpec {
  std::string output;
  std::vector<TraceCase> cases;
  bool operator==(const TraceSpec&) const = default;
};

// The case file as an object or as a list of its members in order (a case too).
// Unknown members are ignored; a missing member ("missing field `name`"), a
// repeated one ("duplicate key ..."), a value of the wrong kind or a list of the
// wrong length is an error.
std::expected<TraceSpec, std::string> parse_spec(std::string_view text);

using Millis = std::chrono::milliseconds;

// Where the run waits. Thread-safe.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void after(Millis delay, std::function<void()> job) = 0;
  // Runs a job that may block a thread.
  virtual void blocking(std::function<void()> job) = 0;
};

// The shared runtime's timers and blocking pool, held weakly.
class RuntimeTimer final : public Timer {
 public:
  explicit RuntimeTimer(std::weak_ptr<util::Runtime> runtime) : runtime_(std::move(runtime)) {}
  void after(Millis delay, std::function<void()> job) override;
  void blocking(std::function<void()> job) override;

 private:
  std::weak_ptr<util::Runtime> runtime_;
};

// A virtual clock: `advance` runs every job due by the new time, in time
// order, on the calling thread; blocking jobs run at once on the caller's.
class ManualTimer final : public Timer {
 public:
  void after(Millis delay, std::function<void()> job) override;
  void blocking(std::function<void()> job) override { job(); }
  void advance(Millis by);
  Millis now() const;
  size_t pending() const;

 private:
  struct Job {
    Millis due;
    uint64_t order;
    std::function<void()> run;
  };
  mutable std::mutex mu_;
  Millis now_{0};
  uint64_t next_order_ = 0;
  std::vector<Job> jobs_;
};

// What the run drives of the application.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool sidecar_ready() = 0;
  virtual std::string sidecar_address() = 0;  // "host:port"
  // POST /test/unload: an error when no client could be built, else whether it answered 2xx.
  struct Unload {
    bool answered = false;
    std::string cause;  // the reply's status or the transport error when not answered
  };
  virtual std::expected<Unload, std::string> unload_model(std::string_view address) = 0;
  virtual std::expected<void, std::string> restart_sidecar() = 0;
  // A take as the hotkey starts it, and its stop for whichever session listens.
  virtual void begin_take() = 0;
  virtual void stop_take() = 0;
  virtual bool dictation_idle() = 0;
  virtual void exit(int status) = 0;
};

// The unload request through the sidecar client (token header, no time limit).
std::expected<Host::Unload, std::string> unload_through_sidecar(std::string_view address);

// Turns collection on and starts the run; returns at once.
void start(std::shared_ptr<Host> host, std::shared_ptr<Timer> timer, TraceSpec spec);

// The launch step: nothing without the variable (or when it is not UTF-8), a
// warning outside developer builds, an error line for a spec that cannot be
// read or parsed (the application runs on); else `start` with `make_host()`.
void maybe_spawn_trace_test(bool developer_build, const std::function<std::shared_ptr<Host>()>& make_host,
                            std::shared_ptr<Timer> timer);

}  // namespace brindor::models::trace_test
