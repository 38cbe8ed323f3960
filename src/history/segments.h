#pragma once
// The rows of a long dictation. While it runs, each cut segment is stored as
// its own row in the segments file beside history.jsonl; when the recording
// ends its rows become one row ("folding").
//
// Session ids: a live recording's cut segment is "<recording>-s<NN>" (the
// index with at least two digits) and carries no segment count; the piece
// after the last cut carries the recording id itself with the count. A
// recovered recording's id ends in "-r" and its pieces are "<recording><NN>".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_entry.h"

namespace brindor::history {

// (session id or empty text, ts): how a row already folded is recognised.
using FoldedKey = std::pair<std::string, int64_t>;

// The recording a row is a stored segment of, or none.
std::optional<std::string> cut_segment_of(const HistoryEntry& row);

// The two-digit (at least) index text: 3 -> "03", 123 -> "123".
std::string segment_index_text(uint32_t index);

std::vector<FoldedKey> folded_keys(const std::vector<HistoryEntry>& rows);

// One row for recording `recording` from its segment rows (sorted by index
// then ts, a row without index first), followed by `final_row` when given.
// Texts are trimmed and joined with single spaces; each correction's UTF-16
// offsets move with its piece, or are dropped when they do not fall inside
// the piece's trimmed text.
HistoryEntry fold_recording(const std::string& recording, std::vector<HistoryEntry> rows,
                            const std::optional<HistoryEntry>& final_row, std::optional<uint32_t> count);

}  // namespace brindor::history
