// The time scale every test's waits stretch by: read and written in the C
// locale, and never below what the machine's load asks for as the program
// starts, whatever the run's setup picked earlier.
#include "support/time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/scoped_env.h"

namespace brindor::testing {
namespace {

TEST(TimeScale, ReadsOnlyAPlainNumberOfAtLeastOne) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {{"3.5", 3.5}, {"1", 1.0},   {"12", 12.0}, {"250", kMaxTimeScale}, {"0.5", 0.0},
                        {"3,5", 0.0}, {"3.5x", 0.0}, {" 3", 0.0},  {"", 0.0},              {"nan", 0.0}};
  for (const auto& c : cases) EXPECT_EQ(parse_time_scale(c.text), c.value) << '"' << c.text << '"';
}

TEST(TimeScale, WritesTheShortestTextThatReadsBackTheSame) {
  for (double value : {1.0, 2.5, 3.3, 17.9, 100.0}) {
    const std::string text = format_time_scale(value);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    EXPECT_EQ(parse_time_scale(text), value) << text;
  }
  EXPECT_EQ(format_time_scale(3.3), "3.3");
}

TEST(TimeScale, EachThreadReadyToRunPerCoreAddsOne) {
  EXPECT_EQ(time_scale_for_load(0, 15), 1.0);
  EXPECT_EQ(time_scale_for_load(15, 15), 2.0);
  EXPECT_EQ(time_scale_for_load(47, 15), 4.1);
  EXPECT_EQ(time_scale_for_load(-3, 15), 1.0);
  EXPECT_EQ(time_scale_for_load(5000, 8), kMaxTimeScale);
}

// The programs this one starts get the scale it found, and it is at least the run's.
TEST(TimeScale, TheProgramExportsTheScaleItWaitsBy) {
  const char* exported = std::getenv(kTimeScaleVariable);
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(parse_time_scale(exported), time_scale()) << exported;
  EXPECT_GE(time_scale(), run_time_scale());
}

// A run picked 1 on a quiet machine; then the machine got busy: a program
// starting now stretches by the load it finds.
TEST(TimeScale, ALoadThatGrewAfterTheRunStartedStretchesTheWaitsOfAProgramStartingNow) {
  ScopedEnv run_scale(kTimeScaleVariable, "1");
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (long i = 0; i < 3 * cores; ++i) {
    busy.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  const double resolved = resolve_time_scale();
  stop = true;
  for (auto& t : busy) t.join();
  EXPECT_EQ(run_time_scale(), 1.0);
  // Three busy threads a core: about 4; the busy threads start late on a loaded machine.
  EXPECT_GE(resolved, 2.0) << "with " << 3 * cores << " busy threads on " << cores << " cores";
}

}  // namespace
}  // namespace brindor::testing
