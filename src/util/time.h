#pragma once
// UTC time texts, the local RFC 3339 stamp, the time zone seam and the injectable clocks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::util {

using SystemTime = std::chrono::system_clock::time_point;
using Instant = std::chrono::steady_clock::time_point;

// The session id of a take: "%Y%m%d-%H%M%S%.3fZ" in UTC, e.g. "20260301-140509.123Z".
std::string session_id_at(SystemTime t);
// Log-line time: "%Y-%m-%dT%H:%M:%S%.3fZ" in UTC.
std::string log_time(SystemTime t);
// Dated log file stamp: "%Y-%m-%d_%H-%M-%S" in UTC.
std::string file_stamp(SystemTime t);
// Whole seconds since 1970; 0 for a clock that reads before 1970.
uint64_t unix_seconds(SystemTime t);
int64_t unix_millis(SystemTime t);
// Milliseconds since the epoch of an RFC 3339 date and time (fraction digits
// past the millisecond dropped); nullopt when it does not parse.
std::optional<int64_t> parse_rfc3339_millis(std::string_view text);

// Thread-safe.
class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Seconds east of UTC in force at the moment (Unix seconds).
  virtual int64_t utc_offset_at(int64_t unix_seconds) const = 0;
};

// The machine's zone as the C library sees it, looked up again on every call
// so that a change of zone takes effect.
std::shared_ptr<const TimeZone> system_time_zone();

// An RFC 3339 date and time as written: the moment, and the calendar date and
// offset it was written in (not converted to UTC or to any zone).
struct Rfc3339Stamp {
  int64_t unix_millis = 0;
  int32_t offset_seconds = 0;  // east of UTC; 0 for "Z"
  std::chrono::year_month_day date;
};
// "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)" naming a real day;
// a leap second reads as :59. Nothing else parses.
std::optional<Rfc3339Stamp> parse_rfc3339(std::string_view text);

// Local time to the whole second with its numeric offset, never "Z":
// "2026-03-01T09:05:07+01:00", "2026-03-01T08:05:07+00:00".
std::string rfc3339_local(SystemTime t, const TimeZone& zone);

// Wall clock and monotonic clock, injectable for tests that step time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  virtual Instant monotonic() const = 0;
};

// The real clocks.
const Clock& system_clock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime(std::chrono::seconds(1'750'000'000)));
  SystemTime now() const override;
  Instant monotonic() const override;
  void advance(std::chrono::nanoseconds d);
  void set(SystemTime t);

 private:
  mutable std::mutex mu_;
  SystemTime wall_;
  Instant mono_;
};

}  // namespace brindor::util
