#pragma once
// The time scale of a test run: BRINDOR_TEST_TIME_SCALE, the factor (1 to 100)
// by which a test on a loaded machine stretches the waits and deadlines of the
// programs it starts. It counts only in a test run (BRINDOR_TEST_RUN_TAG or
// BRINDOR_TEST_RUN_DIR set beside it), never in a user's environment, and it is
// read in the C locale's form ("2.500000") whatever locale the program set: the
// test writes it before any locale is chosen.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::util {

inline constexpr std::string_view kTestTimeScaleVariable = "BRINDOR_TEST_TIME_SCALE";

// The factor in `text`; none when it is not a number of at least 1. Past 100 it is 100.
std::optional<double> parse_time_scale(std::string_view text);

using EnvRead = std::function<std::optional<std::string>(std::string_view name)>;

// The scale the environment `env` reads gives: 1 outside a test run, or when
// the variable is unset or no such number.
double test_time_scale(const EnvRead& env);

}  // namespace brindor::util
