#include "util/log_bounds.h"

#include <utility>

#include "util/log.h"

namespace brindor::util::log {

bool OnceSet::first(std::string_view key) {
  const uint64_t installs_now = installs();
  std::lock_guard lock(mu_);
  const auto it = said_at_.find(key);
  if (it == said_at_.end()) {
    said_at_.emplace(std::string(key), installs_now);
    return true;
  }
  if (it->second == installs_now) return false;
  it->second = installs_now;
  return true;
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
  return left_out_++ == 0 ? Verdict::LeaveOutFirst : Verdict::LeaveOut;
}

uint64_t LineBudget::take_left_out() {
  std::lock_guard lock(mu_);
  return std::exchange(left_out_, 0);
}

}  // namespace brindor::util::log
