/*
 * Turns an error into its log line and its two JSON forms, and checks the ids that the records
 * carry.
 */
#include "recordings/model/errors.h"

#include <fmt/format.h>

namespace brindor::recordings::model {

std::string debug_form(const RecError& e) {
  return fmt::format("RecError {{ code: {}, detail: \"{}\" }}", debug_name(e.code), e.detail);
}

namespace {

// One body serves both JSON types, so the ordered and the plain form cannot differ in their keys.
template <class J>
J encode(const RecError& e) {
  J out = J::object();
  out["code"] = std::string(word(e.code));
  out["detail"] = e.detail;
  return out;
}

}  // namespace

util::OrderedJson to_ordered_json(const RecError& e) { return encode<util::OrderedJson>(e); }
util::Json to_value(const RecError& e) { return encode<util::Json>(e); }

bool valid_prefixed_id(std::string_view text, std::string_view prefix, size_t min, size_t max) {
  if (!text.starts_with(prefix)) return false;
  // The prefix test above keeps this substr in range; min and max then count only the characters
  // after the prefix.
  const auto rest = text.substr(prefix.size());
  if (rest.size() < min || rest.size() > max) return false;
  for (const char c : rest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

bool valid_recording_id(std::string_view text) { return valid_prefixed_id(text, "rec_", 20, 40); }

}  // namespace brindor::recordings::model
