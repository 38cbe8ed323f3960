#pragma once
// Developer tools over the archive: a clip's true transcript (its label) and
// the listing of the archive comparison's result files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brindor::history::archive {

inline constexpr std::string_view kLabelsNeedHistory =
    "History is off, so labels are not stored. Turn history on to label clips.";

// A clip's true transcript may run long, never this long.
inline constexpr size_t kMaxLabelChars = 65'536;

// Stores `ground_truth` trimmed (an empty one still labels the clip) with
// `labeled_at` = now, under the clip's lock. History off, a label above
// 65,536 characters ("the label is longer than 65536 characters"), a clip
// whose record is not there or does not read (kClipNotFound) or a failed
// write is answered as its sentence.
std::expected<void, std::string> set_label_in(const std::filesystem::path& dir, const std::string& session_id,
                                              std::string_view ground_truth, bool keep_history, int64_t now);

// One member per "<session>.comparison.json" that reads as JSON, named by the
// session, holding the file's document; an unreadable folder gives {}.
util::Json list_comparisons_in(const std::filesystem::path& dir);

}  // namespace brindor::history::archive
