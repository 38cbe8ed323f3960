// The local time stamp of the meeting records, read back by Python's
// datetime.fromisoformat under UTC and under zones west of it.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "python_run.h"
#include "util/time.h"

namespace brindor::util {
namespace {

// Prints three numbers for each stamp: its epoch seconds, the offset written in it, and the offset
// the child's own zone gives for that instant. The last two agree only if the stamp carries the
// zone's true offset.
constexpr const char* kRead = R"PY(
import datetime, os, sys, time
time.tzset()
for stamp in sys.argv[1:]:
    d = datetime.datetime.fromisoformat(stamp)
    local = datetime.datetime.fromtimestamp(d.timestamp()).astimezone()
    print(int(d.timestamp()), int(d.utcoffset().total_seconds()), int(local.utcoffset().total_seconds()))
)PY";

class FixedZone final : public TimeZone {
 public:
  explicit FixedZone(int64_t offset) : offset_(offset) {}
  int64_t utc_offset_at(int64_t) const override { return offset_; }

 private:
  int64_t offset_;
};

// This is 09:05:07.999 UTC; the expected stamps end in :07, so the fraction is dropped, not
// rounded up.
const SystemTime kAt = SystemTime(std::chrono::seconds(1'772'355'907)) + std::chrono::milliseconds(999);

TEST(Rfc3339Local, InjectedZonesGiveWholeSecondsAndNumericOffsets) {
  EXPECT_EQ(rfc3339_local(kAt, FixedZone(0)), "2026-03-01T09:05:07+00:00");
  EXPECT_EQ(rfc3339_local(kAt, FixedZone(3600)), "2026-03-01T10:05:07+01:00");
  EXPECT_EQ(rfc3339_local(kAt, FixedZone(-(3 * 3600 + 1800))), "2026-03-01T05:35:07-03:30");
  // Ten hours back from 09:05 crosses midnight, so the date and the month change too.
  EXPECT_EQ(rfc3339_local(kAt, FixedZone(-10 * 3600)), "2026-02-28T23:05:07-10:00");
  // Before 1970 the form still holds.
  EXPECT_EQ(rfc3339_local(SystemTime(std::chrono::seconds(-1)), FixedZone(0)), "1969-12-31T23:59:59+00:00");
}

struct ZoneCase {
  const char* tz;
  const char* offset_seconds;
};

TEST(Rfc3339Local, PythonReadsTheSystemZoneStamps) {
  // POSIX zone strings count hours west as positive, so XST5 means UTC-5, which is -18000 seconds.
  const ZoneCase cases[] = {{"UTC", "0"}, {"XST5", "-18000"}, {"<-0330>3:30", "-12600"}};
  const char* before = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    const auto stamp = rfc3339_local(kAt, *system_time_zone());
    // The variable is put back before any check runs, so a failure cannot leave the test process
    // in another zone.
    if (saved) {
      ::setenv("TZ", saved->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    if (std::string(c.tz) == "UTC") {
      EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    }
    const auto got = recordings::testing::run_python(kRead, {stamp}, {{"TZ", c.tz}});
    EXPECT_EQ(got, std::string("1772355907 ") + c.offset_seconds + " " + c.offset_seconds + "\n") << c.tz << " " << stamp;
  }
}

}  // namespace
}  // namespace brindor::util
