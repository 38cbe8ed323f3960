#pragma once
// The bookmarks file bookmarks.json: every bookmark of a recording with its
// optional voice note. A bookmark or a note holding a key of no meaning makes
// the whole file unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "util/json.h"

namespace brindor::recordings::model {

struct BookmarkNote {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string audio;  // "notes/" + the bookmark id + ".m4a"
  std::string raw;
  bool operator==(const BookmarkNote&) const = default;
};

struct Bookmark {
  std::string id;
  BookmarkMade made = BookmarkMade::Live;
  uint64_t at_ms = 0;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  SpanBy span_by = SpanBy::Default;
  uint64_t auto_start_ms = 0;
  uint64_t auto_end_ms = 0;
  std::string text;
  uint32_t text_revision = 0;
  std::optional<BookmarkNote> note;
  std::optional<std::string> headline;
  std::optional<std::string> line;
  std::optional<std::string> written_by;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Bookmark&) const = default;
};

struct BookmarkFile {
  uint32_t schema = 1;
  std::string recording_id;
  std::vector<Bookmark> bookmarks;
  bool operator==(const BookmarkFile&) const = default;
};

// "bm_" and 6 to 40 of 0-9 a-z.
bool valid_bookmark_id(std::string_view text);

// Whether a value holds, at any depth, a key containing "segment" or
// "word_index", or a text beginning "seg_".
bool holds_segment_reference(const util::Json& value);

// The bytes become a generic value first (a repeated key keeps its last
// value), which is searched for segment references before any other check;
// then the record is read strictly and its rules run: shape,
// segment_reference, schema, bad_id, bookmark_span, bookmark_note.
std::expected<BookmarkFile, Invalid> parse_bookmarks(std::string_view bytes);

util::OrderedJson to_ordered_json(const BookmarkFile& f);
util::Json to_value(const BookmarkFile& f);
util::OrderedJson to_ordered_json(const Bookmark& b);
util::Json to_value(const Bookmark& b);

}  // namespace brindor::recordings::model
