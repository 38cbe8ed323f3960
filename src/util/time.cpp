/*
 * Formats times as UTC or zoned text, parses RFC 3339 stamps into Unix milliseconds, and supplies
 * a real and a hand-driven clock. The UTC formatters share one split into calendar fields and
 * milliseconds; the zoned one asks a time zone for its offset and shifts the seconds by it.
 * Parsing checks the fixed positions first, then walks the fraction and the offset to the end of
 * the text. The manual clock guards both of its times with one mutex.
 */
#include "util/time.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

namespace brindor::util {

namespace {

struct Parts {
  std::tm tm{};
  int millis = 0;
};

Parts split_utc(SystemTime t) {
  using namespace std::chrono;
  auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto secs = ms_total / 1000;
  int ms = static_cast<int>(ms_total % 1000);
  // Division truncates toward zero, so times before the epoch leave a negative remainder: -1 ms
  // splits into 0 s and -1 ms, and is turned into -1 s and 999 ms.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  Parts p;
  gmtime_r(&tt, &p.tm);
  p.millis = ms;
  return p;
}

}  // namespace

std::string session_id_at(SystemTime t) {
  auto p = split_utc(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}Z", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis);
}

std::string log_time(SystemTime t) {
  auto p = split_utc(t);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis);
}

std::string file_stamp(SystemTime t) {
  auto p = split_utc(t);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

uint64_t unix_seconds(SystemTime t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A negative count would wrap to a huge unsigned value, so earlier times count as 0.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

int64_t unix_millis(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

namespace {

class SystemZone final : public TimeZone {
 public:
  int64_t utc_offset_at(int64_t unix_seconds) const override {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    ::tzset();  // picks up a changed TZ or /etc/localtime
    // Null means the year does not fit std::tm; the offset then counts as UTC.
    if (!::localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
  }
};

// An offset the +hh:mm form cannot hold counts as UTC.
constexpr int64_t kMaxOffsetSeconds = 24 * 3600 - 60;

}  // namespace

std::shared_ptr<const TimeZone> system_time_zone() {
  static const auto zone = std::make_shared<const SystemZone>();
  return zone;
}

std::string rfc3339_local(SystemTime t, const TimeZone& zone) {
  // Floor, not truncation: half a second before the epoch belongs to second -1, not 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  int64_t offset = zone.utc_offset_at(secs);
  if (offset > kMaxOffsetSeconds || offset < -kMaxOffsetSeconds) offset = 0;
  // The remainder has the sign of the offset, so this rounds toward zero: -17762 becomes -17760,
  // shown as -04:56.
  offset -= offset % 60;  // the form has no seconds field
  std::time_t local = static_cast<std::time_t>(secs + offset);
  std::tm tm{};
  // The offset is already added, so the UTC breakdown gives local wall time; localtime_r would
  // shift it a second time.
  gmtime_r(&local, &tm);
  const char sign = offset < 0 ? '-' : '+';
  const int64_t mag = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, sign, mag / 3600, (mag % 3600) / 60);
}

namespace {

// Two digits at text[at]; -1 when they are not digits.
int two_digits(std::string_view text, size_t at) {
  if (at + 2 > text.size()) return -1;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

std::optional<Rfc3339Stamp> parse_rfc3339(std::string_view s) {
  // The shortest form is 19 characters up to the seconds plus a "Z"; this size check also keeps
  // the fixed indexes below in range.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const int y1 = two_digits(s, 0), y2 = two_digits(s, 2);
  const int month = two_digits(s, 5), day = two_digits(s, 8);
  const int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
  if (y1 < 0 || y2 < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(y1 * 100 + y2), std::chrono::month(month),
                                         std::chrono::day(day)};
  // Refuses days the month lacks, such as 02-30, or 02-29 outside a leap year.
  if (!date.ok()) return std::nullopt;
  size_t at = 19;
  int64_t millis = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t start = at;
    int64_t scale = 100;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // The scale runs 100, 10, 1, 0: ".5" gives 500, and digits past the third are accepted but
      // add nothing.
      millis += (s[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int32_t offset_seconds = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    const int oh = two_digits(s, at + 1), om = two_digits(s, at + 4);
    // Text that ends early makes two_digits answer -1, so a cut-off offset is refused before its
    // colon is read.
    if (oh < 0 || oh > 23 || om < 0 || om > 59 || at + 3 >= s.size() || s[at + 3] != ':') return std::nullopt;
    offset_seconds = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  const int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // A leap second 60 counts as 59. The offset is subtracted to reach UTC:
  // 1970-01-02T01:00:00+02:00 gives 86400 + 3600 - 7200 = 82800.
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset_seconds;
  return Rfc3339Stamp{seconds * 1000 + millis, offset_seconds, date};
}

namespace {

class RealClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  Instant monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
  static const RealClock clock;
  return clock;
}

// Monotonic time starts at 1000 hours, not zero, so a test can subtract shorter spans without
// going negative.
ManualClock::ManualClock(SystemTime start) : wall_(start), mono_(Instant(std::chrono::hours(1000))) {}

SystemTime ManualClock::now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

Instant ManualClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<SystemTime::duration>(d);
  mono_ += d;
}

// Only wall time jumps, as when a system's clock is set; monotonic time moves through advance
// alone.
void ManualClock::set(SystemTime t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

std::optional<int64_t> parse_rfc3339_millis(std::string_view s) {
  auto stamp = parse_rfc3339(s);
  if (!stamp) return std::nullopt;
  return stamp->unix_millis;
}

}  // namespace brindor::util
