#pragma once
// One row of the transcript history, its line form in history.jsonl and the
// word count the statistics use.
//
// A line is one compact JSON object, keys in field order, optional keys left
// out while absent and `corrections` left out while empty. Reading accepts the
// keys in any order and ignores unknown ones; a missing required key, a key
// given twice, a value of the wrong kind or range, or text after the object
// makes the line malformed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/transport.h"
#include "util/json.h"

namespace brindor::history {

struct HistoryEntry {
  int64_t ts = 0;  // Unix seconds when the row was made
  std::string text;
  double latency_ms = 0;
  std::string backend;
  std::optional<uint64_t> duration_ms;
  std::optional<uint32_t> word_count;
  std::optional<std::string> session_id;
  std::vector<inference::transport::Correction> corrections;  // offsets in UTF-16 code units of `text`
  std::optional<std::string> target_app_bundle_id;
  std::optional<std::string> target_app_name;
  std::optional<std::string> recording_id;
  std::optional<uint32_t> segment_index;
  std::optional<uint32_t> segment_count;

  util::OrderedJson to_json() const;
  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr std::string_view kEntryRecordName = "HistoryEntry";

std::expected<HistoryEntry, std::string> parse_history_entry(std::string_view line);
// The compact line without its "\n"; fails for text that is not UTF-8 or a
// latency that is not a finite number (it could not be read back).
std::expected<std::string, std::string> history_line(const HistoryEntry& entry);

// The words of `text` with each snippet expansion counted as the words that
// were spoken for it (its `from`, else its `term`).
uint32_t spoken_word_count(std::string_view text, const std::vector<inference::transport::Correction>& corrections);

// Runs of Unicode white space separate words.
uint32_t count_words(std::string_view text);
// Length in UTF-16 code units.
uint64_t utf16_length(std::string_view text);
// The byte position of a UTF-16 offset; none inside a character or past the end.
std::optional<size_t> utf16_to_byte(std::string_view text, uint64_t units);

}  // namespace brindor::history
