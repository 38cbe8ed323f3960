/*
 * Parses one Range header value against a clip's size. parse_range cuts out the first range of the
 * list, splits it at its first dash and hands it to suffix() when nothing stands before the dash,
 * else to from_start(). Text that does not parse is ignored, while a well-formed range that
 * selects no byte is unsatisfiable.
 */
#include "kept_audio/range.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace brindor::kept_audio {

namespace {

constexpr std::string_view kUnit = "bytes=";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // A number past 64 bits counts as unparsable instead of wrapping, so its range is ignored.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

RangeOutcome from_start(uint64_t start, std::string_view second, uint64_t size) {
  uint64_t end = std::numeric_limits<uint64_t>::max();
  if (!second.empty()) {
    auto parsed = parse_number(second);
    if (!parsed) return RangeIgnored{};
    end = *parsed;
    // Tested before the size: for a clip of 1000 bytes "2000-1500" is ignored, while "2000-" is
    // unsatisfiable.
    if (end < start) return RangeIgnored{};
  }
  if (start >= size) return RangeUnsatisfiable{};
  // start is below size here, so size - 1 cannot wrap; an open end still holds the 64-bit maximum
  // and becomes the last byte.
  return ByteRange{start, std::min(end, size - 1)};
}

RangeOutcome suffix(std::string_view second, uint64_t size) {
  if (second.empty()) return RangeIgnored{};
  auto n = parse_number(second);
  if (!n) return RangeIgnored{};
  if (size == 0 || *n == 0) return RangeUnsatisfiable{};
  // For a clip of 1000 bytes "-200" gives 800-999, and "-5000" is cut to the whole clip, 0-999.
  return ByteRange{size - std::min(*n, size), size - 1};
}

}  // namespace

RangeOutcome parse_range(std::string_view value, uint64_t size) {
  value = trim(value);
  if (!value.starts_with(kUnit)) return RangeIgnored{};
  std::string_view ranges = value.substr(kUnit.size());
  const std::string_view first_range = trim(ranges.substr(0, ranges.find(',')));
  const size_t dash = first_range.find('-');
  if (dash == std::string_view::npos) return RangeIgnored{};
  const std::string_view first = trim(first_range.substr(0, dash));
  const std::string_view second = trim(first_range.substr(dash + 1));
  if (first.empty()) return suffix(second, size);
  auto start = parse_number(first);
  if (!start) return RangeIgnored{};
  return from_start(*start, second, size);
}

}  // namespace brindor::kept_audio
