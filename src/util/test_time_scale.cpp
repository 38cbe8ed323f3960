/*
 * Turns a text into a clamped stretch factor, and reads it from the environment only once a
 * test-run marker is found there; in every other case the factor is 1.
 */
#include "util/test_time_scale.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace brindor::util {

namespace {

constexpr double kMaxScale = 100.0;
// Either marks a test run: the run's tag reaches every program a test starts.
constexpr std::array<std::string_view, 2> kTestRunVariables = {"BRINDOR_TEST_RUN_TAG", "BRINDOR_TEST_RUN_DIR"};

bool in_test_run(const EnvRead& env) {
  return std::any_of(kTestRunVariables.begin(), kTestRunVariables.end(), [&](std::string_view name) {
    const auto value = env(name);
    return value && !value->empty();
  });
}

}  // namespace

std::optional<double> parse_time_scale(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  // The number must reach the end of the text, so "2x" is refused. The negated test also refuses
  // NaN, which a plain value < 1.0 would let through.
  if (text.empty() || ec != std::errc{} || stop != end || !(value >= 1.0)) return std::nullopt;
  return std::min(value, kMaxScale);
}

double test_time_scale(const EnvRead& env) {
  if (!in_test_run(env)) return 1.0;
  const auto text = env(kTestTimeScaleVariable);
  return text ? parse_time_scale(*text).value_or(1.0) : 1.0;
}

}  // namespace brindor::util
