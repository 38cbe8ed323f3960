/*
 * Folds a recording's rows into one: fold_recording sorts them, puts the final row last and lets
 * add_piece join the texts and move the corrections, then fills in the totals and the recording
 * id. cut_segment_of tells from a row's ids whether it is a stored segment, and folded_keys gives
 * the keys of rows. No file is touched here.
 */
#include "history/segments.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/secrets_document.h"
#include "util/text.h"

namespace brindor::history {

namespace {

constexpr std::string_view kLiveSegmentMark = "-s";
constexpr std::string_view kRecoveredSuffix = "-r";

// Equal indexes, or none on both sides, fall back to ts.
bool sorts_before(const HistoryEntry& a, const HistoryEntry& b) {
  if (a.segment_index != b.segment_index) {
    if (!a.segment_index) return true;
    if (!b.segment_index) return false;
    return *a.segment_index < *b.segment_index;
  }
  return a.ts < b.ts;
}

// Appends one piece's trimmed text and its corrections to the folded row.
void add_piece(const HistoryEntry& piece, HistoryEntry& out) {
  const std::string_view trimmed = util::trim(piece.text);
  // A blank piece adds no space and no corrections, but fold_recording still counts its time,
  // latency and duration.
  if (trimmed.empty()) return;
  if (!out.text.empty()) out.text.push_back(' ');
  const uint64_t built = utf16_length(out.text);
  // The trimmed view points into piece.text, so the pointer difference is the byte length of the
  // leading white space.
  const uint64_t lead = utf16_length(std::string_view(piece.text).substr(0, trimmed.data() - piece.text.data()));
  const uint64_t length = utf16_length(trimmed);
  out.text.append(trimmed);
  for (auto c : piece.corrections) {
    // The first comparisons guard the unsigned end - lead, which would otherwise wrap. After
    // "Hello " built is 6; in "  foo bar" lead is 2, so a correction at 2 to 5 moves to 6 to 9.
    if (c.start && c.end && *c.start >= lead && *c.end >= *c.start && *c.end - lead <= length) {
      c.start = *c.start - lead + built;
      c.end = *c.end - lead + built;
    } else {
      c.start.reset();
      c.end.reset();
    }
    out.corrections.push_back(std::move(c));
  }
}

}  // namespace

std::string segment_index_text(uint32_t index) { return fmt::format("{:02}", index); }

std::optional<std::string> cut_segment_of(const HistoryEntry& row) {
  if (!row.recording_id || !row.segment_index || !row.session_id) return std::nullopt;
  const std::string& recording = *row.recording_id;
  const std::string index = segment_index_text(*row.segment_index);
  if (!row.segment_count && *row.session_id == recording + std::string(kLiveSegmentMark) + index) return recording;
  if (recording.size() >= 2 && recording.ends_with(kRecoveredSuffix) && *row.session_id == recording + index) {
    return recording;
  }
  return std::nullopt;
}

std::vector<FoldedKey> folded_keys(const std::vector<HistoryEntry>& rows) {
  std::vector<FoldedKey> keys;
  keys.reserve(rows.size());
  for (const auto& r : rows) keys.emplace_back(r.session_id.value_or(std::string()), r.ts);
  return keys;
}

HistoryEntry fold_recording(const std::string& recording, std::vector<HistoryEntry> rows,
                            const std::optional<HistoryEntry>& final_row, std::optional<uint32_t> count) {
  std::stable_sort(rows.begin(), rows.end(), sorts_before);
  std::vector<const HistoryEntry*> pieces;
  // These point into rows, which must not be sorted or resized from here on.
  for (const auto& r : rows) pieces.push_back(&r);
  if (final_row) pieces.push_back(&*final_row);

  HistoryEntry out;
  bool first = true;
  for (const HistoryEntry* p : pieces) {
    add_piece(*p, out);
    // The first piece sets ts outright, so a new row's default never takes part in the maximum.
    out.ts = first ? p->ts : std::max(out.ts, p->ts);
    out.latency_ms += p->latency_ms;
    if (p->duration_ms) out.duration_ms = out.duration_ms.value_or(0) + *p->duration_ms;
    first = false;
  }
  out.word_count = spoken_word_count(out.text, out.corrections);
  if (!pieces.empty()) {
    const HistoryEntry& last = *pieces.back();
    out.backend = last.backend;
    out.target_app_bundle_id = last.target_app_bundle_id;
    out.target_app_name = last.target_app_name;
  }
  out.session_id = recording;
  out.recording_id = recording;
  if (final_row && final_row->segment_count) {
    out.segment_count = final_row->segment_count;
  } else if (count) {
    out.segment_count = count;
  } else {
    // Rows with indexes 1, 2 and 3 and no counts give 3.
    for (const auto& r : rows) {
      auto n = r.segment_count ? r.segment_count : r.segment_index;
      if (n) out.segment_count = std::max(out.segment_count.value_or(0), *n);
    }
  }
  return out;
}

}  // namespace brindor::history
