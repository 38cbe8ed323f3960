/*
 * Gates incoming text with a trial parse, keeps the text itself, parses it anew at each value()
 * call, and writes values as compact JSON.
 */
#include "shell/payload.h"

namespace brindor::shell {

std::expected<Payload, std::string> Payload::from_text(std::string_view text) {
  auto parsed = util::parse_lenient(text);
  if (!parsed) return std::unexpected(std::string("payload is not JSON"));
  Payload out;
  // The given text is stored, not a re-serialised parse, so its key order stays.
  out.text_ = std::string(text);
  return out;
}

util::Json Payload::value() const { return util::parse_lenient(text_).value_or(util::Json()); }

std::string Payload::dump(const util::Json& value) {
  return value.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

std::string Payload::dump(const util::OrderedJson& value) {
  return value.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace);
}

}  // namespace brindor::shell
