#pragma once
// The Range header's grammar as the audio element sends it: one byte range,
// an open end or a suffix; anything else is ignored (the whole clip is served).
#include <cstdint>
#include <string_view>
#include <variant>

namespace brindor::kept_audio {

struct RangeIgnored {
  bool operator==(const RangeIgnored&) const = default;
};
// Inclusive, already clamped to the clip.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};
struct RangeUnsatisfiable {
  bool operator==(const RangeUnsatisfiable&) const = default;
};
using RangeOutcome = std::variant<RangeIgnored, ByteRange, RangeUnsatisfiable>;

// "bytes=" (exact case), then the first range of a list: "a-b", "a-" or "-n".
// Numbers are unsigned 64-bit decimals with at most one leading '+'.
RangeOutcome parse_range(std::string_view value, uint64_t size);

}  // namespace brindor::kept_audio
