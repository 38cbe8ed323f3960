#include "dictionary/command_bodies.h"

#include <fmt/format.h>

#include "dictionary/lists.h"
#include "dictionary/words.h"
#include "util/log.h"

namespace brindor::dictionary::bodies {

namespace {

constexpr std::string_view kRowsTarget = "brindor::dictionary::rows";
constexpr std::string_view kListFailed = "dictionary: list read failed, answering the snapshot read-only: {}";

std::unexpected<std::string> read_only() { return std::unexpected(std::string(route::kReadOnly)); }

template <class T>
Answer answer(const std::expected<T, Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  return words::to_json(*result);
}

}  // namespace

util::OrderedJson dict_list(const route::Route& route) {
  Dictionary* dict = route.database();
  if (!dict) return lists::to_json(lists::list_from_body(route.read_only_body()));
  auto listed = dict->dict_list();
  if (listed) return lists::to_json(*listed);
  util::log::error(kRowsTarget, fmt::runtime(kListFailed), listed.error().message);
  return lists::to_json(lists::list_from_body(dict->snapshot_body()));
}

Answer dict_add_word(const route::Route& route, std::string_view text) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->add_word(text));
}

Answer dict_add_correction(const route::Route& route, std::string_view heard, std::string_view written) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->add_correction(heard, written));
}

Answer dict_save_word(const route::Route& route, std::string_view id, std::string_view text,
                      const std::vector<words::FormEdit>& forms) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->save_word(id, text, forms));
}

Answer dict_set_off(const route::Route& route, std::string_view id, bool off) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->set_off(id, off));
}

}  // namespace brindor::dictionary::bodies
