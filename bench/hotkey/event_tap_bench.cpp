// A burst of 10,000 key events through the sim keyboard tap into the event
// tap's callback: how long the callback takes (p50, p99, worst, in ns). The
// goal is a worst under 1 ms; the callback sits in the system's key path.
// The CPU-time figures leave out time the tap thread spent descheduled.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "hotkey/event_tap.h"
#include "platform/key_synth.h"
#include "platform/sim/sim_accessibility.h"
#include "platform/sim/sim_keyboard_tap.h"
#include "smoke.h"

namespace brindor::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::TapEventType;

class QuietHost final : public event_tap::EmitHost {
 public:
  void toggle(const std::optional<sm::TapTimings>&) override {}
  void cancel() override {}
  void paste(std::optional<uint64_t>) override {}
  bool recorder_idle() override { return true; }
};

// Option taps (every second pair a double tap), letters, Esc and the armed
// paste chord, in turn.
std::vector<platform::TapEvent> burst(size_t n) {
  std::vector<platform::TapEvent> events;
  events.reserve(n);
  const platform::TapEvent cycle[] = {
      {TapEventType::FlagsChanged, 58, platform::kFlagOption},
      {TapEventType::FlagsChanged, 58, 0},
      {TapEventType::KeyDown, 0, 0},
      {TapEventType::KeyDown, 53, 0},
      {TapEventType::KeyDown, 9, platform::kFlagControl | platform::kFlagCommand},
  };
  for (size_t i = 0; i < n; ++i) events.push_back(cycle[i % std::size(cycle)]);
  return events;
}

void BM_TapCallbackBurst(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<int64_t> times;
  std::vector<int64_t> cpu;
  for (auto _ : state) {
    platform::sim::SimKeyboardTap keys;
    platform::sim::SimAccessibility ax(nullptr);
    QuietHost host;
    record_hold::Holds holds;
    tap_guard::TapGuard guard(keys, ax, tap_guard::GuardConfig{"io.brindor"});
    event_tap::EventTap tap(event_tap::Deps{guard, keys, ax, host, holds});
    tap.set_recording_binding(binding::parse("OptionDouble").value());
    tap.set_paste_binding(binding::parse("Control+Cmd+KeyV").value());
    tap.paste_armed = true;
    if (!tap.install()) state.SkipWithError("install failed");
    while (keys.enabled_taps() == 0) std::this_thread::sleep_for(1ms);
    for (const auto& e : burst(n)) keys.feed(e);
    if (!keys.wait_answered(60s)) state.SkipWithError("burst not answered");
    for (const auto& a : keys.answers()) {
      times.push_back(a.callback_time.count());
      cpu.push_back(a.callback_cpu_time.count());
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  auto at = [](const std::vector<int64_t>& v, double q) {
    return static_cast<double>(v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]);
  };
  state.counters["p50_ns"] = at(times, 0.50);
  state.counters["p99_ns"] = at(times, 0.99);
  state.counters["worst_ns"] = static_cast<double>(times.back());
  // The same without time the thread spent descheduled (a loaded machine).
  state.counters["cpu_p99_ns"] = at(cpu, 0.99);
  state.counters["cpu_worst_ns"] = static_cast<double>(cpu.back());
  state.counters["events"] = static_cast<double>(times.size());
}

BENCHMARK(BM_TapCallbackBurst)->Arg(10000)->Iterations(brindor::bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brindor::hotkey

BENCHMARK_MAIN();
