#pragma once
// The keyboard for tests and scripted runs: events fed here reach every live,
// enabled tap on the thread that runs it, and each answer is recorded. An
// event no enabled tap sees passes on unanswered.
//
// Scripting:
//   keys.feed({TapEventType::FlagsChanged, 58, kFlagOption});   // queued, returns at once
//   auto answer = keys.feed_and_wait(event, 1s);                // waits until the taps answered
//   keys.refuse_taps(true);     // create_tap answers null
//   keys.set_can_swallow(false) // behave as a listen-only backend
//   keys.set_reports_fn(false)  // a keyboard whose Fn key never reaches the tap
// Observing: answers() lists every fed event with its verdict (nullopt: no
// tap saw it) and the time the callbacks took, on the wall clock and in CPU time.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/keyboard_tap.h"

namespace brindor::platform::sim {

class SimTapPort;

struct SimTapAnswer {
  TapEvent event;
  std::optional<TapVerdict> verdict;
  std::chrono::nanoseconds callback_time{0};      // wall time
  std::chrono::nanoseconds callback_cpu_time{0};  // the tap thread's CPU time: without time spent descheduled
};

class SimKeyboardTap final : public KeyboardTap {
 public:
  SimKeyboardTap();
  ~SimKeyboardTap() override;

  bool can_swallow() const override;
  std::unique_ptr<TapPort> create_tap(uint64_t mask, TapCallback callback, void* context) override;
  uint64_t key_down_counter() const override;
  bool reports_fn() const override;

  void feed(const TapEvent& event);
  std::optional<SimTapAnswer> feed_and_wait(const TapEvent& event, std::chrono::milliseconds limit);
  void refuse_taps(bool refuse);
  void set_can_swallow(bool can);
  void set_reports_fn(bool reports);  // true until set

  std::vector<SimTapAnswer> answers() const;
  // Live taps, switched on or not; how many are switched on and served.
  size_t live_taps() const;
  size_t enabled_taps() const;
  // Waits until every fed event was answered.
  bool wait_answered(std::chrono::milliseconds limit) const;

 private:
  friend class SimTapPort;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace brindor::platform::sim
