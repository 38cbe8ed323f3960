#pragma once
// Where a piece of a long stream ends: at most 30 s, and where possible in a
// quiet moment between 15 s and 30 s rather than in the middle of a word.
#include <cstdint>
#include <optional>
#include <span>

namespace brindor::recordings::chunker {

inline constexpr uint64_t kMinPiece = 240'000;  // 15 s at 16 kHz
inline constexpr uint64_t kMaxPiece = 480'000;  // 30 s

// The samples the piece takes, counted from the first sample read; nothing
// when no cut was chosen (the caller then takes everything it read).
// `samples` is 16 kHz mono; `more` says whether the stream goes on after them.
std::optional<uint64_t> next_cut(std::span<const int16_t> samples, bool more);

}  // namespace brindor::recordings::chunker
