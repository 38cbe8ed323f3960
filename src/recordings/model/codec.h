#pragma once
// The three written forms of every meeting record and the strict reading.
//
// Each record type has to_ordered_json (fields in declaration order) and
// to_value (keys sorted). File form: two-space pretty with one final newline;
// reply form: compact. Text is written as UTF-8 with only '"', '\' and
// U+0000-U+001F escaped; text that is not UTF-8 fails with failed "encode".
//
// recordings/ (meetings, developer builds) holds the meeting records: this one codec for their file, reply
// and value forms, with strict readers and validators.
#include <expected>
#include <string>
#include <string_view>

#include "recordings/model/errors.h"
#include "util/json.h"

namespace brindor::recordings::model {

std::expected<std::string, RecError> dump_file_form(const util::OrderedJson& v);
std::expected<std::string, RecError> dump_reply_form(const util::OrderedJson& v);
std::expected<std::string, RecError> dump_value_form(const util::Json& v);

template <class T>
std::expected<std::string, RecError> file_form(const T& record) {
  return dump_file_form(to_ordered_json(record));
}

template <class T>
std::expected<std::string, RecError> reply_form(const T& record) {
  return dump_reply_form(to_ordered_json(record));
}

// The generic value an event or an export carries.
template <class T>
util::Json value_form(const T& record) {
  return to_value(record);
}

// The value form as compact text.
template <class T>
std::expected<std::string, RecError> value_form_text(const T& record) {
  return dump_value_form(to_value(record));
}

// Deeper nesting than this is refused before parsing: no record nests near
// it, and copying or writing such a value would recurse that deep.
inline constexpr size_t kMaxNesting = 256;

// A generic value where the last of a repeated key wins; nullopt is "shape".
std::optional<util::Json> read_generic_value(std::string_view bytes);

}  // namespace brindor::recordings::model
