#pragma once
// Local calendar days for the home statistics: the date of a moment under the
// UTC offset in force at that moment, and the day keys "%Y-%m-%d".
//
// Dates run from 0001-01-01 to 9999-12-31 so that every key has a four-digit
// year and keys sort as text in date order; a moment outside that range
// counts as 1970-01-01.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::telemetry::stats {

using Date = std::chrono::year_month_day;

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
// A zone by its IANA name ("Europe/Paris"); null for a name ICU does not know.
std::shared_ptr<const TimeZone> named_time_zone(std::string_view iana_name);

Date local_date(int64_t unix_seconds, const TimeZone& zone);
std::string day_key(Date date);
// Only "YYYY-MM-DD" naming a real calendar day parses.
std::optional<Date> parse_day_key(std::string_view key);

}  // namespace brindor::telemetry::stats
