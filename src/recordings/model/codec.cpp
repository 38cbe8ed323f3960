#include "recordings/model/codec.h"

namespace brindor::recordings::model {

namespace {

template <class J>
std::expected<std::string, RecError> dump(const J& v, int indent) {
  try {
    return v.dump(indent, ' ', /*ensure_ascii=*/false, J::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::unexpected(RecError::failed("encode"));
  }
}

}  // namespace

std::expected<std::string, RecError> dump_file_form(const util::OrderedJson& v) {
  auto text = dump(v, 2);
  if (text) text->push_back('\n');
  return text;
}

std::expected<std::string, RecError> dump_reply_form(const util::OrderedJson& v) { return dump(v, -1); }

std::expected<std::string, RecError> dump_value_form(const util::Json& v) { return dump(v, -1); }

std::optional<util::OrderedJson> read_one_value(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the JSON library would skip it
  auto v = util::parse_strict_ordered(bytes);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace brindor::recordings::model
