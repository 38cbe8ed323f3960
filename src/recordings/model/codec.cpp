/*
 * Writes JSON values as text in the three forms and guards the way in for text to be parsed. The
 * writers share dump and differ in indent and final newline; both readers apply kMaxNesting, the
 * generic one by a scan before parsing, the strict one inside its parser.
 */
#include "recordings/model/codec.h"

#include "recordings/model/codec_detail.h"

namespace brindor::recordings::model {

namespace {

template <class J>
std::expected<std::string, RecError> dump(const J& v, int indent) {
  try {
    // The strict handler makes the library throw on text that is not UTF-8; the catch turns that
    // into a returned error.
    return v.dump(indent, ' ', /*ensure_ascii=*/false, J::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::unexpected(RecError::failed("encode"));
  }
}

// Bracket depth outside strings; a broken text is left to the parser.
bool nesting_within(std::string_view bytes, size_t max) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      // Skips the escaped byte, so \" does not end the string and brackets after it stay
      // uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Depth 256 passes, the 257th open bracket fails.
      if (++depth > max) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Without depth > 0 a stray closing bracket would wrap the unsigned depth.
      --depth;
    }
  }
  return true;
}

bool parsable(std::string_view bytes) {
  return !bytes.starts_with("\xEF\xBB\xBF") && nesting_within(bytes, kMaxNesting);  // the library would skip a BOM
}

}  // namespace

std::expected<std::string, RecError> dump_file_form(const util::OrderedJson& v) {
  auto text = dump(v, 2);
  if (text) text->push_back('\n');
  return text;
}

std::expected<std::string, RecError> dump_reply_form(const util::OrderedJson& v) { return dump(v, -1); }

std::expected<std::string, RecError> dump_value_form(const util::Json& v) { return dump(v, -1); }

namespace detail {

std::optional<Node> read_one_value(std::string_view bytes) { return parse_strict_tree(bytes, kMaxNesting); }

}  // namespace detail

std::optional<util::Json> read_generic_value(std::string_view bytes) {
  if (!parsable(bytes)) return std::nullopt;
  return util::parse_lenient(bytes);
}

}  // namespace brindor::recordings::model
