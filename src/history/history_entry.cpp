/*
 * Turns a history row into its stored line and back, and counts the words that were spoken for it.
 * history_line rejects what could not be read back and dumps to_json; parse_history_entry reads
 * field by field and stops at the first bad one. The text measures step through decode_at, so word
 * counts, UTF-16 lengths and offset conversion agree on where a character ends, even in damaged
 * UTF-8. spoken_word_count builds on them: it maps correction offsets to bytes, puts the spoken
 * words in place of the expansions and counts the result.
 */
#include "history/history_entry.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "history/record_json.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::history {

namespace {

using history::record_json::Json;

constexpr std::string_view kSnippetKind = "snippet";

struct CodePoint {
  uint32_t value;
  size_t bytes;
};

// Lenient decoding: a byte that starts no complete sequence reads as U+FFFD, one byte long.
CodePoint decode_at(std::string_view s, size_t i) {
  // The fallback still advances by one byte, so the loops over text get past damaged input; two
  // stray bytes count as two characters.
  if (const auto cp = util::decode_code_point(s, i)) return {static_cast<uint32_t>(cp->value), cp->length};
  return {0xFFFD, 1};
}

// UTF-16 needs a surrogate pair from U+10000 upward: U+1F600 is two units, U+00E9 is one.
uint64_t units_of(const CodePoint& cp) { return cp.value >= 0x10000 ? 2 : 1; }

// A half-open range in bytes, not UTF-16 units. The replacement is a view into a correction's own
// string, so the corrections must outlive the spans.
struct Span {
  size_t start;
  size_t end;
  std::string_view replacement;
};

std::expected<std::vector<inference::transport::Correction>, std::string> read_corrections(const Json& obj) {
  std::vector<inference::transport::Correction> out;
  auto it = obj.find("corrections");
  if (it == obj.end()) return out;
  // An absent key reads as an empty list, but a present null is not an array and makes the row
  // malformed.
  if (!it->is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", history::record_json::describe(*it)));
  out.reserve(it->size());
  for (const Json& el : *it) {
    auto c = inference::transport::Correction::from_stored(el);
    // One bad correction rejects the whole row; no partial list is returned.
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// Returns from the enclosing function with the field's error, or moves the value into the target.
// The do/while(0) makes it a single statement, so it needs a semicolon and works under an if.
#define TRY_FIELD(target, expr)                           \
  do {                                                    \
    auto got_ = (expr);                                   \
    if (!got_) return std::unexpected(std::move(got_.error())); \
    target = std::move(*got_);                            \
  } while (0)

}  // namespace

// OrderedJson keeps the order of insertion, so the order of these assignments is the key order of
// the stored line.
util::OrderedJson HistoryEntry::to_json() const {
  util::OrderedJson j;
  j["ts"] = ts;
  j["text"] = text;
  j["latency_ms"] = latency_ms;
  j["backend"] = backend;
  if (duration_ms) j["duration_ms"] = *duration_ms;
  if (word_count) j["word_count"] = *word_count;
  if (session_id) j["session_id"] = *session_id;
  if (!corrections.empty()) {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& c : corrections) list.push_back(c.to_json());
    j["corrections"] = std::move(list);
  }
  if (target_app_bundle_id) j["target_app_bundle_id"] = *target_app_bundle_id;
  if (target_app_name) j["target_app_name"] = *target_app_name;
  if (recording_id) j["recording_id"] = *recording_id;
  if (segment_index) j["segment_index"] = *segment_index;
  if (segment_count) j["segment_count"] = *segment_count;
  return j;
}

std::expected<HistoryEntry, std::string> parse_history_entry(std::string_view line) {
  auto parsed = history::record_json::parse_object(line, kEntryRecordName);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& o = *parsed;
  HistoryEntry e;
  TRY_FIELD(e.ts, history::record_json::req_i64(o, "ts"));
  TRY_FIELD(e.text, history::record_json::req_string(o, "text"));
  TRY_FIELD(e.latency_ms, history::record_json::req_f64(o, "latency_ms"));
  TRY_FIELD(e.backend, history::record_json::req_string(o, "backend"));
  TRY_FIELD(e.duration_ms, history::record_json::opt_u64(o, "duration_ms"));
  TRY_FIELD(e.word_count, history::record_json::opt_u32(o, "word_count"));
  TRY_FIELD(e.session_id, history::record_json::opt_string(o, "session_id"));
  TRY_FIELD(e.corrections, read_corrections(o));
  TRY_FIELD(e.target_app_bundle_id, history::record_json::opt_string(o, "target_app_bundle_id"));
  TRY_FIELD(e.target_app_name, history::record_json::opt_string(o, "target_app_name"));
  TRY_FIELD(e.recording_id, history::record_json::opt_string(o, "recording_id"));
  TRY_FIELD(e.segment_index, history::record_json::opt_u32(o, "segment_index"));
  TRY_FIELD(e.segment_count, history::record_json::opt_u32(o, "segment_count"));
  return e;
}

std::expected<std::string, std::string> history_line(const HistoryEntry& entry) {
  // The dump would not fail here: it writes a non-finite double as null, and the required number
  // would be lost.
  if (!std::isfinite(entry.latency_ms)) return std::unexpected(std::string("latency_ms is not a finite number"));
  try {
    // Indent -1 gives a single line, and a line feed inside the text is written as an escape, so a
    // row cannot split in two. The strict handler throws on invalid UTF-8, which the catch turns
    // into an error.
    return entry.to_json().dump(-1, ' ', false, util::OrderedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

uint32_t count_words(std::string_view text) {
  uint32_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const auto cp = decode_at(text, i);
    const bool white = util::is_white_space(cp.value);
    // Counts the step from white space into a word, so "  two  words" gives 2 and leading or
    // repeated spaces add nothing.
    if (!white && !in_word) ++words;
    in_word = !white;
    i += cp.bytes;
  }
  return words;
}

uint64_t utf16_length(std::string_view text) {
  uint64_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const auto cp = decode_at(text, i);
    units += units_of(cp);
    i += cp.bytes;
  }
  return units;
}

std::optional<size_t> utf16_to_byte(std::string_view text, uint64_t units) {
  uint64_t seen = 0;
  size_t i = 0;
  while (seen < units && i < text.size()) {
    const auto cp = decode_at(text, i);
    seen += units_of(cp);
    i += cp.bytes;
  }
  // For "a", U+1F600, "b" the offset 3 stops with seen at 3 and answers byte 5. Offset 2 jumps
  // from 1 to 3 and fails here.
  if (seen != units) return std::nullopt;  // inside a pair, or past the end
  return i;
}

uint32_t spoken_word_count(std::string_view text, const std::vector<inference::transport::Correction>& corrections) {
  std::vector<Span> spans;
  for (const auto& c : corrections) {
    // Other kinds of correction, missing offsets and reversed ranges are left as they stand in the
    // text.
    if (c.kind != kSnippetKind || !c.start || !c.end || *c.end < *c.start) continue;
    auto start = utf16_to_byte(text, *c.start);
    auto end = utf16_to_byte(text, *c.end);
    if (!start || !end) continue;
    spans.push_back({*start, *end, c.from ? std::string_view(*c.from) : std::string_view(c.term)});
  }
  if (spans.empty()) return count_words(text);
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::string spoken;
  size_t cursor = 0;
  for (const auto& s : spans) {
    // Overlaps go to the span that sorts first: after 0-5, a span 3-8 is skipped because 3 is
    // below the cursor, while 5-8 is still used.
    if (s.start < cursor) continue;
    spoken.append(text.substr(cursor, s.start - cursor));
    spoken.append(s.replacement);
    cursor = s.end;
  }
  // In "ok see you tomorrow then" a snippet over 3-19 spoken as "bye" gives "ok bye then": 3 words
  // instead of 5.
  spoken.append(text.substr(cursor));
  return count_words(spoken);
}

}  // namespace brindor::history
