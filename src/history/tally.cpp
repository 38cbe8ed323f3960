/*
 * Writes a tally as one compact JSON object and reads it back. Both directions rely on the same
 * slot order, words first and milliseconds second, and the reader checks each slot as it goes.
 */
#include "history/tally.h"

#include <fmt/format.h>

#include "history/record_json.h"

namespace brindor::history {

std::string tally_text(const Tally& tally) {
  util::OrderedJson j = util::OrderedJson::object();
  for (const auto& [id, count] : tally) j[id] = util::OrderedJson::array({count.words, count.ms});
  // Invalid UTF-8 in an id becomes the replacement character here; the default handler would throw
  // instead.
  return j.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace);
}

std::expected<Tally, std::string> parse_tally(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  if (!parsed->is_object()) return std::unexpected(std::string("the tally is not an object"));
  Tally out;
  for (const auto& [id, value] : parsed->items()) {
    // The first bad member ends the parse, and the entries gathered so far are dropped with it.
    if (!value.is_array() || value.size() != 2) {
      return std::unexpected(fmt::format("invalid tally entry for {}: {}", id, history::record_json::describe(value)));
    }
    auto words = history::record_json::as_u32(value[0]);
    if (!words) return std::unexpected(words.error());
    auto ms = history::record_json::as_u64(value[1]);
    if (!ms) return std::unexpected(ms.error());
    out[id] = {*words, *ms};
  }
  return out;
}

}  // namespace brindor::history
