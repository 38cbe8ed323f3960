#include "util/time.h"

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
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  int64_t offset = zone.utc_offset_at(secs);
  if (offset > kMaxOffsetSeconds || offset < -kMaxOffsetSeconds) offset = 0;
  offset -= offset % 60;  // the form has no seconds field
  std::time_t local = static_cast<std::time_t>(secs + offset);
  std::tm tm{};
  gmtime_r(&local, &tm);
  const char sign = offset < 0 ? '-' : '+';
  const int64_t mag = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, sign, mag / 3600, (mag % 3600) / 60);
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

void ManualClock::set(SystemTime t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

}  // namespace brindor::util
