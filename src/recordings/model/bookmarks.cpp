/*
 * Writes bookmark records as JSON and reads them back under strict rules. One val template per
 * record serves both the ordered and the sorted JSON type, and a matching read fills the record
 * from a parsed tree or throws Shape. parse_bookmarks runs the whole way in: generic value, search
 * for segment references, strict tree, record, then check_bookmarks. A step runs only once the one
 * before it has passed, so the first fault decides the word the caller gets.
 */
#include "recordings/model/bookmarks.h"

#include <unordered_set>

#include "recordings/model/codec.h"
#include "recordings/model/codec_detail.h"

namespace brindor::recordings::model {

// The record codecs live in this namespace so that the generic helpers find
// them by argument-dependent lookup.
using namespace detail;

template <class J>
J val(const BookmarkNote& n) {
  J o = J::object();
  o["start_ms"] = val<J>(n.start_ms);
  o["end_ms"] = val<J>(n.end_ms);
  o["audio"] = val<J>(n.audio);
  o["raw"] = val<J>(n.raw);
  return o;
}

template <class J>
J val(const Bookmark& b) {
  J o = J::object();
  o["id"] = val<J>(b.id);
  o["made"] = val<J>(b.made);
  o["at_ms"] = val<J>(b.at_ms);
  o["start_ms"] = val<J>(b.start_ms);
  o["end_ms"] = val<J>(b.end_ms);
  o["span_by"] = val<J>(b.span_by);
  o["auto_start_ms"] = val<J>(b.auto_start_ms);
  o["auto_end_ms"] = val<J>(b.auto_end_ms);
  o["text"] = val<J>(b.text);
  o["text_revision"] = val<J>(b.text_revision);
  // An absent optional is written as null, not left out; opt() takes null as absent, so the record
  // comes back equal.
  o["note"] = val<J>(b.note);
  o["headline"] = val<J>(b.headline);
  o["line"] = val<J>(b.line);
  o["written_by"] = val<J>(b.written_by);
  o["created_at"] = val<J>(b.created_at);
  o["updated_at"] = val<J>(b.updated_at);
  return o;
}

template <class J>
J val(const BookmarkFile& f) {
  J o = J::object();
  o["schema"] = val<J>(f.schema);
  o["recording_id"] = val<J>(f.recording_id);
  o["bookmarks"] = val<J>(f.bookmarks);
  return o;
}

using U = Fields::Unknown;

void read(const Node& v, BookmarkNote& out) {
  Fields f(v, U::Refuse);
  f.req("start_ms", out.start_ms);
  f.req("end_ms", out.end_ms);
  f.req("audio", out.audio);
  f.req("raw", out.raw);
  // Compares the number of keys found with the size of the object: a note with these four and a
  // fifth gives 4 against 5 and fails. A field added to val must be asked for here too, or files
  // holding it become unreadable.
  f.done();
}

void read(const Node& v, Bookmark& out) {
  Fields f(v, U::Refuse);
  f.req("id", out.id);
  f.req("made", out.made);
  f.req("at_ms", out.at_ms);
  f.req("start_ms", out.start_ms);
  f.req("end_ms", out.end_ms);
  f.req("span_by", out.span_by);
  f.req("auto_start_ms", out.auto_start_ms);
  f.req("auto_end_ms", out.auto_end_ms);
  f.req("text", out.text);
  f.req("text_revision", out.text_revision);
  // A key holding null still counts as found, so done() accepts a null note as well as a missing
  // one.
  f.opt("note", out.note);
  f.opt("headline", out.headline);
  f.opt("line", out.line);
  f.opt("written_by", out.written_by);
  f.req("created_at", out.created_at);
  f.req("updated_at", out.updated_at);
  f.done();
}

void read(const Node& v, BookmarkFile& out) {
  // Unknown keys beside the list are tolerated but not kept: writing the record back leaves them
  // out.
  Fields f(v, U::Skip);
  f.req("schema", out.schema);
  f.req("recording_id", out.recording_id);
  f.req("bookmarks", out.bookmarks);
}

namespace {

std::unexpected<Invalid> fail(std::string_view word) { return std::unexpected(Invalid{word}); }

std::expected<void, Invalid> check_bookmarks(const BookmarkFile& file) {
  if (file.schema != 1) return fail("schema");
  if (!valid_recording_id(file.recording_id)) return fail("bad_id");
  std::unordered_set<std::string_view> ids;
  for (const auto& b : file.bookmarks) {
    // insert reports false for an id already in the set, so the second of two equal ids fails as
    // well.
    if (!valid_bookmark_id(b.id) || !ids.insert(b.id).second) return fail("bad_id");
    // Equal ends pass: 500 to 500 is a span of no length.
    if (b.end_ms < b.start_ms || b.auto_end_ms < b.auto_start_ms) return fail("bookmark_span");
    // The audio path is tied to the bookmark's own id: bm_abc123 allows only notes/bm_abc123.m4a.
    if (b.note && (b.note->end_ms < b.note->start_ms || b.note->audio != "notes/" + b.id + ".m4a")) {
      return fail("bookmark_note");
    }
  }
  return {};
}

}  // namespace

bool valid_bookmark_id(std::string_view text) { return valid_prefixed_id(text, "bm_", 6, 40); }

bool holds_segment_reference(const util::Json& value) {
  // An explicit stack: the value may nest as deep as its reader allowed.
  std::vector<const util::Json*> todo{&value};
  while (!todo.empty()) {
    const util::Json& v = *todo.back();
    todo.pop_back();
    if (v.is_object()) {
      for (const auto& [key, child] : v.items()) {
        if (key.find("segment") != std::string::npos || key.find("word_index") != std::string::npos) return true;
        todo.push_back(&child);
      }
    } else if (v.is_array()) {
      for (const auto& child : v) todo.push_back(&child);
    } else if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // The bare text "seg_" counts too, "seg" does not. The field is not looked at, so a
      // bookmark's own text beginning this way also counts.
      if (s.size() > 3 && s.starts_with("seg_")) return true;
    }
  }
  return false;
}

std::expected<BookmarkFile, Invalid> parse_bookmarks(std::string_view bytes) {
  const auto generic = read_generic_value(bytes);
  if (!generic) return fail("shape");
  if (generic->is_object()) {
    const auto list = generic->find("bookmarks");
    // Must come before the strict reading: there a bookmark key such as segment_id would be just
    // an unknown key and come out as "shape".
    if (list != generic->end() && holds_segment_reference(*list)) return fail("segment_reference");
  }
  // The generic value holds no repeated key now, so the strict step reads it whole.
  const auto strict = read_one_value(generic->dump());
  if (!strict) return fail("shape");
  auto file = read_record<BookmarkFile>(*strict);
  if (!file) return fail("shape");
  if (auto ok = check_bookmarks(*file); !ok) return std::unexpected(ok.error());
  return std::move(*file);
}

util::OrderedJson to_ordered_json(const BookmarkFile& f) { return val<util::OrderedJson>(f); }
util::Json to_value(const BookmarkFile& f) { return val<util::Json>(f); }
util::OrderedJson to_ordered_json(const Bookmark& b) { return val<util::OrderedJson>(b); }
util::Json to_value(const Bookmark& b) { return val<util::Json>(b); }

}  // namespace brindor::recordings::model
