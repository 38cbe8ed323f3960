#pragma once
// The tests run every benchmark once, briefly (BRINDOR_BENCH_SMOKE set), so a
// benchmark that cannot run any more fails there; its figures mean nothing
// then. Fixed counts and times go through these.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace brindor::bench {

inline bool smoke_run() {
  const char* v = std::getenv("BRINDOR_BENCH_SMOKE");
  return v && *v && *v != '0';
}

// A fixed iteration count; one in a smoke run.
inline benchmark::IterationCount iterations(benchmark::IterationCount n) { return smoke_run() ? 1 : n; }
// A fixed repetition count; one in a smoke run.
inline int repetitions(int n) { return smoke_run() ? 1 : n; }
// A least measuring time in seconds; next to none in a smoke run.
inline double min_time(double seconds) { return smoke_run() ? 0.001 : seconds; }
// An amount of work (seconds of audio, samples); the small one in a smoke run.
template <class T>
T amount(T full, T smoke) {
  return smoke_run() ? smoke : full;
}

}  // namespace brindor::bench
