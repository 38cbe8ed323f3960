/*
 * Reads a chat file line by line and checks each record, and turns chat lines back into JSON.
 * parse_chat_counted cuts the bytes after the last line feed: the head holds complete lines, the
 * tail whatever follows. Lines that are not blank go through chat_line, which builds the strict
 * tree, fills the record and hands it to validate_chat_line. A fault in the head ends the read
 * with no lines returned; only the tail can be dropped.
 */
#include "recordings/model/chat.h"

#include <algorithm>

#include "recordings/model/codec.h"
#include "recordings/model/codec_detail.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::recordings::model {

// The record codecs live in this namespace so that the generic helpers find
// them by argument-dependent lookup.
using namespace detail;

template <class J>
J val(const Citation& c) {
  J o = J::object();
  o["recording_id"] = val<J>(c.recording_id);
  o["start_ms"] = val<J>(c.start_ms);
  o["end_ms"] = val<J>(c.end_ms);
  o["quote"] = val<J>(c.quote);
  o["stream"] = val<J>(c.stream);
  o["speaker_label"] = val<J>(c.speaker_label);
  o["check"] = val<J>(c.check);
  o["transcript_revision"] = val<J>(c.transcript_revision);
  return o;
}

template <class J>
J val(const ChatLine& l) {
  J o = J::object();
  o["schema"] = val<J>(l.schema);
  o["id"] = val<J>(l.id);
  o["chat_id"] = val<J>(l.chat_id);
  o["role"] = val<J>(l.role);
  o["at"] = val<J>(l.at);
  o["scope"] = val<J>(l.scope);
  o["text"] = val<J>(l.text);
  o["citations"] = val<J>(l.citations);
  o["model"] = val<J>(l.model);
  o["outcome"] = val<J>(l.outcome);
  return o;
}

using U = Fields::Unknown;

void read(const Node& v, Citation& out) {
  // Skip and no done(): unknown keys in a citation or a chat line are passed over, while a missing
  // required key still fails.
  Fields f(v, U::Skip);
  f.req("recording_id", out.recording_id);
  f.req("start_ms", out.start_ms);
  f.req("end_ms", out.end_ms);
  f.req("quote", out.quote);
  f.req("stream", out.stream);
  f.req("speaker_label", out.speaker_label);
  f.req("check", out.check);
  f.req("transcript_revision", out.transcript_revision);
}

void read(const Node& v, ChatLine& out) {
  Fields f(v, U::Skip);
  f.req("schema", out.schema);
  f.req("id", out.id);
  f.req("chat_id", out.chat_id);
  f.req("role", out.role);
  f.req("at", out.at);
  f.req("scope", out.scope);
  f.req("text", out.text);
  f.req("citations", out.citations);
  f.opt("model", out.model);
  f.opt("outcome", out.outcome);
}

namespace {

std::unexpected<Invalid> fail(std::string_view word) { return std::unexpected(Invalid{word}); }

// Looks at single bytes, so it can be asked of a tail whose UTF-8 was not checked. Empty text
// counts as blank.
bool ascii_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

}  // namespace

std::expected<void, Invalid> validate_chat_line(const ChatLine& line) {
  if (line.schema != 1) return fail("schema");
  if (!valid_prefixed_id(line.id, "msg_", 6, 40) || !valid_prefixed_id(line.chat_id, "chat_", 6, 40)) {
    return fail("bad_id");
  }
  // The test for empty is needed because all_of is true over no elements; a line without scope
  // fails as "bad_id".
  if (line.scope.empty() || !std::all_of(line.scope.begin(), line.scope.end(), [](const std::string& id) {
        return valid_recording_id(id);
      })) {
    return fail("bad_id");
  }
  if (line.role == ChatRole::Person && !line.citations.empty()) return fail("chat_role");
  for (const auto& c : line.citations) {
    if (!valid_recording_id(c.recording_id)) return fail("bad_id");
    if (c.end_ms < c.start_ms) return fail("citation_span");
    if (util::is_blank(c.quote)) return fail("citation_quote");
    // A well-formed recording id is not enough: with only A in the scope, a citation of B fails
    // here.
    if (std::find(line.scope.begin(), line.scope.end(), c.recording_id) == line.scope.end()) {
      return fail("citation_scope");
    }
  }
  return {};
}

std::expected<ChatLine, Invalid> chat_line(std::string_view text) {
  const auto v = read_one_value(text);
  if (!v) return fail("shape");
  auto line = read_record<ChatLine>(*v);
  if (!line) return fail("shape");
  if (auto ok = validate_chat_line(*line); !ok) return std::unexpected(ok.error());
  return std::move(*line);
}

std::expected<ChatRead, Invalid> parse_chat_counted(std::string_view bytes) {
  // For "a\nb\nc" the head is "a\nb\n" and the tail "c". Without a line feed everything is tail;
  // with one at the very end the tail is empty.
  const size_t last_lf = bytes.rfind('\n');
  const auto head = last_lf == std::string_view::npos ? std::string_view{} : bytes.substr(0, last_lf + 1);
  const auto tail = bytes.substr(head.size());
  // The tail is left out of this check, as a write cut off may end inside a character.
  if (!util::is_valid_utf8(head)) return fail("shape");
  ChatRead out;
  size_t from = 0;
  while (from < head.size()) {
    // Always finds one: the head is empty or ends in a line feed, so lf + 1 stays within its size.
    const size_t lf = head.find('\n', from);
    auto line = head.substr(from, lf - from);
    from = lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (util::is_blank(line)) continue;
    auto read = chat_line(line);
    if (!read) return std::unexpected(read.error());
    out.lines.push_back(std::move(*read));
  }
  if (ascii_blank(tail)) return out;
  // Being JSON at all decides between torn and wrong: {"schema":1,"id" is dropped, while {} is
  // complete JSON and fails below as "shape".
  if (!read_generic_value(tail)) {
    out.dropped_torn_line = true;
    return out;
  }
  // A last line that lacks only its line feed is kept like the others.
  auto read = chat_line(tail);
  if (!read) return std::unexpected(read.error());
  out.lines.push_back(std::move(*read));
  return out;
}

util::OrderedJson to_ordered_json(const ChatLine& l) { return val<util::OrderedJson>(l); }
util::Json to_value(const ChatLine& l) { return val<util::Json>(l); }

}  // namespace brindor::recordings::model
