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

#include "util/time.h"

namespace brindor::telemetry::stats {

using Date = std::chrono::year_month_day;

using util::TimeZone;
using util::system_time_zone;

// A zone by its IANA name ("Europe/Paris"); null for a name ICU does not know.
std::shared_ptr<const TimeZone> named_time_zone(std::string_view iana_name);

Date local_date(int64_t unix_seconds, const TimeZone& zone);
std::string day_key(Date date);
// Only "YYYY-MM-DD" naming a real calendar day parses.
std::optional<Date> parse_day_key(std::string_view key);

}  // namespace brindor::telemetry::stats
