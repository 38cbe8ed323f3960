/*
 * Converts between RFC 3339 text and ReleaseDate. Parsing reads fixed columns, then an optional
 * fraction and a required offset. Both directions apply the same range check, so a date such as
 * February 30 is neither read nor written.
 */
#include "shell/updater_facility.h"

#include <charconv>
#include <chrono>

#include <fmt/format.h>

namespace brindor::shell {

namespace {

// Reads exactly `count` decimal digits from `at`; a text too short, or a sign or space among them,
// gives none.
std::optional<int> digits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool valid_fields(const ReleaseDate& d) {
  using namespace std::chrono;
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (d.year < 0 || d.year > 9999 || d.hour > 23 || d.minute > 59 || d.second > 60) return false;
  if (d.nanosecond > 999'999'999 || d.offset_minutes <= -24 * 60 || d.offset_minutes >= 24 * 60) return false;
  // ok() knows month lengths and leap years: 2028-02-29 holds, 2026-02-29 does not.
  return year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)}, day{static_cast<unsigned>(d.day)}}.ok();
}

}  // namespace

std::optional<ReleaseDate> parse_rfc3339(std::string_view t) {
  ReleaseDate d;
  auto year = digits(t, 0, 4);
  auto month = digits(t, 5, 2);
  auto day = digits(t, 8, 2);
  auto hour = digits(t, 11, 2);
  auto minute = digits(t, 14, 2);
  auto second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Having read the seconds proves at least 19 characters, so these separators can be indexed
  // directly.
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  d.year = *year;
  d.month = *month;
  d.day = *day;
  d.hour = *hour;
  d.minute = *minute;
  d.second = *second;
  size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const size_t start = at;
    uint64_t fraction = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // Digits past the ninth are dropped, not rounded. Shorter fractions are scaled up below:
      // ".25" gives 25, then seven tenfold steps make 250000000.
      if (at - start < 9) fraction = fraction * 10 + static_cast<uint64_t>(t[at] - '0');
      ++at;
    }
    if (at == start) return std::nullopt;
    for (size_t n = at - start; n < 9; ++n) fraction *= 10;
    d.nanosecond = static_cast<uint32_t>(fraction);
  }
  if (at >= t.size()) return std::nullopt;
  if (t[at] == 'Z' || t[at] == 'z') {
    if (at + 1 != t.size()) return std::nullopt;
  } else {
    if (t[at] != '+' && t[at] != '-') return std::nullopt;
    auto oh = digits(t, at + 1, 2);
    auto om = digits(t, at + 4, 2);
    // `om` being set proves that t[at + 3] exists. Nothing may follow the offset; "-01:30" gives
    // -90.
    if (!oh || !om || t[at + 3] != ':' || at + 6 != t.size() || *oh > 23 || *om > 59) return std::nullopt;
    d.offset_minutes = (t[at] == '-' ? -1 : 1) * (*oh * 60 + *om);
  }
  if (!valid_fields(d)) return std::nullopt;
  return d;
}

std::optional<std::string> ReleaseDate::rfc3339() const {
  if (!valid_fields(*this)) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
  if (nanosecond) {
    // A nonzero value has a nonzero digit, which stops the trimming: 250000000 ends as "25".
    std::string fraction = fmt::format("{:09}", nanosecond);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (offset_minutes == 0) return out + "Z";
  // The sign is split off first, so that -90 prints as "-01:30" without negative parts.
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return out + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace brindor::shell
