#pragma once
// The tally of unfinished long recordings: words and speaking time counted
// while a recording runs, kept in history.tally.json so that a run that ends
// early leaves them for the next launch to count. One compact object, each
// member a recording id with [words, milliseconds].
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace brindor::history {

struct TallyCount {
  uint32_t words = 0;
  uint64_t ms = 0;
  bool operator==(const TallyCount&) const = default;
};

using Tally = std::map<std::string, TallyCount>;

std::string tally_text(const Tally& tally);
// Any flaw (not an object, a value that is not [u32, u64]) refuses the whole file.
std::expected<Tally, std::string> parse_tally(std::string_view text);

}  // namespace brindor::history
