/*
 * Turns a moment into a calendar day and a day into a text key and back. local_date asks the zone
 * for its offset at that very moment, adds it to the UTC seconds and floors the sum to whole days.
 * Moments outside the supported years end in a fixed fallback date instead of an error, while
 * parse_day_key answers nothing for bad text.
 */
#include "telemetry/local_date.h"

#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace brindor::telemetry::stats {

namespace {

using namespace std::chrono;

constexpr int64_t kSecondsPerDay = 86'400;
// A zone offset beyond a day is nonsense; such a zone counts as UTC.
constexpr int64_t kMaxOffset = kSecondsPerDay;
constexpr Date kFallbackDate{year{1970}, month{1}, day{1}};
constexpr Date kFirstDate{year{1}, month{1}, day{1}};
constexpr Date kLastDate{year{9999}, month{12}, day{31}};

int64_t first_second() { return sys_days(kFirstDate).time_since_epoch().count() * kSecondsPerDay; }
// The last second is 23:59:59 of the final day: the start of the day after it, minus one.
int64_t last_second() { return (sys_days(kLastDate).time_since_epoch().count() + 1) * kSecondsPerDay - 1; }

// Plain division rounds toward zero, which would put moments before 1970 on the wrong day: -1 /
// 86400 gives 0, while this gives -1, that is 1969-12-31.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class IcuZone final : public TimeZone {
 public:
  explicit IcuZone(std::unique_ptr<icu::TimeZone> zone) : zone_(std::move(zone)) {}
  int64_t utc_offset_at(int64_t unix_seconds) const override {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // A zone is shared through pointers to const, so calls may come from several threads; the
    // mutex admits one at a time to the ICU object.
    std::lock_guard lock(mu_);
    // ICU counts in milliseconds, and false means the moment is UTC, not local wall time. The
    // offset is the raw part plus daylight saving; a failure counts as UTC.
    zone_->getOffset(static_cast<UDate>(unix_seconds) * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (static_cast<int64_t>(raw) + dst) / 1000;
  }

 private:
  mutable std::mutex mu_;
  std::unique_ptr<icu::TimeZone> zone_;
};

bool in_range(int64_t unix_seconds) { return unix_seconds >= first_second() && unix_seconds <= last_second(); }

}  // namespace

std::shared_ptr<const TimeZone> named_time_zone(std::string_view iana_name) {
  const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(iana_name.data(), static_cast<int32_t>(iana_name.size())));
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  // For an unknown name ICU returns its "unknown" zone, which behaves like GMT, so a null check
  // alone would accept misspelt names.
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return std::make_shared<const IcuZone>(std::move(zone));
}

Date local_date(int64_t unix_seconds, const TimeZone& zone) {
  if (!in_range(unix_seconds)) return kFallbackDate;
  int64_t offset = zone.utc_offset_at(unix_seconds);
  if (offset > kMaxOffset || offset < -kMaxOffset) offset = 0;
  const int64_t local = unix_seconds + offset;
  // Checked again because the offset can push a moment near either end over the limit.
  if (!in_range(local)) return kFallbackDate;
  return Date{sys_days{days{floor_div(local, kSecondsPerDay)}}};
}

std::string day_key(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::optional<Date> parse_day_key(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  auto number = [&](size_t from, size_t len) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      v = v * 10 + (key[i] - '0');
    }
    return v;
  };
  auto y = number(0, 4);
  auto m = number(5, 2);
  auto d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  Date date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
  // ok() rejects days such as 2023-02-29 but accepts year 0000, which the comparison with the
  // first date excludes.
  if (!date.ok() || date < kFirstDate) return std::nullopt;
  return date;
}

}  // namespace brindor::telemetry::stats
