#pragma once
// Bounds on lines that a cause met again and again would repeat: OnceSet
// for a line said once a run, LineBudget for a line a flood may repeat.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/time.h"

namespace brindor::util::log {

// The keys already said: for a line said once a run however often its cause
// is met again (a damaged file read at every listing). Thread-safe.
class OnceSet {
 public:
  // True the first time `key` is asked for.
  bool first(std::string_view key);

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> seen_;
};

// A bound on a line a flood may repeat (a page sending refused messages): at
// most `lines` of it in each `window`; the rest are counted, for one line
// that says how many were left out. Thread-safe.
class LineBudget {
 public:
  enum class Verdict { Write, LeaveOutFirst, LeaveOut };

  LineBudget(size_t lines, std::chrono::nanoseconds window, const Clock& clock = system_clock());

  // Write the line, or leave it out; LeaveOutFirst is the first left out
  // since the count was last taken.
  Verdict admit();
  // The count left out since the last call, and a new count.
  uint64_t take_left_out();
  std::chrono::nanoseconds window() const { return window_; }

 private:
  std::mutex mu_;
  size_t lines_;
  std::chrono::nanoseconds window_;
  const Clock& clock_;
  Instant window_start_{};
  size_t used_ = 0;
  uint64_t left_out_ = 0;
};

}  // namespace brindor::util::log
