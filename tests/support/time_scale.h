#pragma once
// One scale for every deadline a test relies on. A loaded machine is slow in
// every wait at once, so the waits stretch together instead of one at a time:
//
//   ASSERT_TRUE(eventually(done));                 // eventually() scales itself
//   child->wait_for(scaled(30s));                  // any other deadline
//
// The run's scale is BRINDOR_TEST_TIME_SCALE (1 to 100) when set, else what
// the run's setup chose from the machine's cores and load (the file
// "time-scale" in BRINDOR_TEST_RUN_DIR), else 1. The load can grow after the
// run started, so a program also measures the machine as it starts and takes
// the larger of the two. The value found is put in the environment, so the
// programs a test starts (the recogniser's decode deadlines, the rigs in
// Python and shell) stretch by the same factor.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace brindor::testing {

inline constexpr const char* kTimeScaleVariable = "BRINDOR_TEST_TIME_SCALE";
inline constexpr double kMaxTimeScale = 100.0;

// The factor in `text` (C locale), or 0 when it is not a number of at least 1.
inline double parse_time_scale(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || !(value >= 1.0)) return 0.0;
  return std::min(value, kMaxTimeScale);
}

// The factor as text in the C locale, whatever the program's locale.
inline std::string format_time_scale(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc{} ? std::string(text, end) : std::string("1");
}

// The scale a load of `running` threads ready to run on `cores` asks for: 1 on
// an idle machine, and one more for each thread per core beyond that, as the
// run's setup counts it.
inline double time_scale_for_load(double running, long cores) {
  const double value = 1.0 + std::max(running, 0.0) / static_cast<double>(std::max(cores, 1L));
  return std::min(std::round(value * 10.0) / 10.0, kMaxTimeScale);
}

namespace detail {

// The threads ready to run now (/proc/stat's procs_running), this one left out.
inline double running_now() {
  std::ifstream in("/proc/stat");
  std::string word;
  while (in >> word) {
    if (word != "procs_running") continue;
    double running = 0;
    if (in >> running) return std::max(running - 1.0, 0.0);
    break;
  }
  return 0.0;
}

inline double one_minute_load() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  double load = 0;
  std::from_chars(first.data(), first.data() + first.size(), load);
  return load;
}

}  // namespace detail

// The machine's load as this program starts: the run queue sampled over about
// 100 ms (the one-minute average lags behind a load that just grew), or the
// one-minute average when it is the higher.
inline double measured_time_scale() {
  constexpr int kSamples = 5;
  double running = 0;
  for (int i = 0; i < kSamples; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    running += detail::running_now();
  }
  return time_scale_for_load(std::max(running / kSamples, detail::one_minute_load()), ::sysconf(_SC_NPROCESSORS_ONLN));
}

// The scale the run gave this program: set by hand or by the program that
// started it, else the run's setup's, else 1.
inline double run_time_scale() {
  if (const char* set = std::getenv(kTimeScaleVariable)) {
    if (const double value = parse_time_scale(set); value > 0) return value;
  }
  if (const char* run = std::getenv("BRINDOR_TEST_RUN_DIR")) {
    std::ifstream in(std::string(run) + "/time-scale");
    std::string text;
    if (in >> text) {
      if (const double value = parse_time_scale(text); value > 0) return value;
    }
  }
  return 1.0;
}

inline double resolve_time_scale() { return std::max(run_time_scale(), measured_time_scale()); }

inline double time_scale() {
  static const double scale = [] {
    const double value = resolve_time_scale();
    ::setenv(kTimeScaleVariable, format_time_scale(value).c_str(), 1);
    return value;
  }();
  return scale;
}

// Resolved before main, so that the first program a test starts already gets it.
inline const double kTimeScaleAtStart = time_scale();

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> limit) {
  const auto ms = std::chrono::duration<double, std::milli>(limit).count() * time_scale();
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace brindor::testing
