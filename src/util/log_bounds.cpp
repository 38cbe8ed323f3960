/*
 * Both limiters only decide, each under its own mutex, whether a line may be logged; the writing
 * is left to the caller.
 */
#include "util/log_bounds.h"

#include <utility>

namespace brindor::util::log {

bool OnceSet::first(std::string_view key) {
  std::lock_guard lock(mu_);
  return seen_.emplace(key).second;
}

LineBudget::LineBudget(size_t lines, std::chrono::nanoseconds window, const Clock& clock)
    : lines_(lines), window_(window), clock_(clock), window_start_(clock.monotonic()) {}

LineBudget::Verdict LineBudget::admit() {
  std::lock_guard lock(mu_);
  const Instant now = clock_.monotonic();
  if (now - window_start_ >= window_) {
    window_start_ = now;
    used_ = 0;
  }
  if (used_ < lines_) {
    ++used_;
    return Verdict::Write;
  }
  // With lines_ at 2, five calls in one window give Write, Write, LeaveOutFirst, LeaveOut,
  // LeaveOut. A new window resets used_ but not left_out_.
  return left_out_++ == 0 ? Verdict::LeaveOutFirst : Verdict::LeaveOut;
}

uint64_t LineBudget::take_left_out() {
  std::lock_guard lock(mu_);
  return std::exchange(left_out_, 0);
}

}  // namespace brindor::util::log
