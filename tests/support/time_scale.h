#pragma once
// One scale for every deadline a test relies on. A loaded machine is slow in
// every wait at once, so the waits stretch together instead of one at a time:
//
//   ASSERT_TRUE(eventually(done));                 // eventually() scales itself
//   child->wait_for(scaled(30s));                  // any other deadline
//
// BRINDOR_TEST_TIME_SCALE (1 to 100) sets it by hand. Unset, a test of a CTest
// run takes what the run's setup chose from the machine's cores and load
// (the file "time-scale" in BRINDOR_TEST_RUN_DIR), else 1. The value found is
// put in the environment, so the programs a test starts (the recogniser's
// decode deadlines, the rigs in Python and shell) stretch by the same factor.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace brindor::testing {

inline constexpr const char* kTimeScaleVariable = "BRINDOR_TEST_TIME_SCALE";
inline constexpr double kMaxTimeScale = 100.0;

// The factor in `text`, or 0 when it is not a number of at least 1.
inline double parse_time_scale(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(value >= 1.0)) return 0.0;
  return std::min(value, kMaxTimeScale);
}

inline double resolve_time_scale() {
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

inline double time_scale() {
  static const double scale = [] {
    const double value = resolve_time_scale();
    ::setenv(kTimeScaleVariable, std::to_string(value).c_str(), 1);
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
