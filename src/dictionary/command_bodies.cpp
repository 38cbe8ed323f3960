/*
 * Answers the dictionary's commands as JSON, with the route deciding whether a live database or a
 * read-only body serves them. Without a database the changing commands are refused with one shared
 * message, while the lists are still answered. With one, each change runs on the dictionary and
 * answer() turns its result into JSON or the error's message. Listing commands have no error to
 * return: a failed read is logged, then words and snippets come from the dictionary's snapshot and
 * the trash comes back empty.
 */
#include "dictionary/command_bodies.h"

#include <fmt/format.h>

#include "dictionary/lists.h"
#include "dictionary/snippets.h"
#include "dictionary/trash.h"
#include "dictionary/words.h"
#include "util/log.h"

namespace brindor::dictionary::bodies {

namespace {

constexpr std::string_view kRowsTarget = "brindor::dictionary::rows";
// These texts go through fmt::runtime, which skips the compile-time format check, so the single
// placeholder in each must be kept in step with the one argument by hand.
constexpr std::string_view kListFailed = "dictionary: list read failed, answering the snapshot read-only: {}";
constexpr std::string_view kSnippetListFailed =
    "dictionary: snippet list read failed, answering the snapshot read-only: {}";
constexpr std::string_view kTrashFailed = "dictionary: trash list read failed: {}";

std::unexpected<std::string> read_only() { return std::unexpected(std::string(route::kReadOnly)); }

// The overload pair lets answer() serialise a row by its type alone; a list of another row type
// needs its own overload here.
util::OrderedJson json_of(const words::WordRow& row) { return words::to_json(row); }
util::OrderedJson json_of(const snippets::SnippetRow& row) { return snippets::to_json(row); }

// The branch is chosen at compile time from the result's type: a count, then anything with front()
// as an array of rows, then whatever words::to_json accepts, and snippets::to_json for the rest.
// front() is only tested for, not called, so an empty list is fine and gives []; a count of 3
// gives the number 3.
template <class T>
Answer answer(const std::expected<T, Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  if constexpr (std::is_same_v<T, uint64_t>) {
    return util::OrderedJson(*result);
  } else if constexpr (requires { result->front(); }) {
    util::OrderedJson rows = util::OrderedJson::array();
    for (const auto& row : *result) rows.push_back(json_of(row));
    return rows;
  } else if constexpr (requires { words::to_json(*result); }) {
    return words::to_json(*result);
  } else {
    return snippets::to_json(*result);
  }
}

// Success without a value needs its own overload, since the template has nothing to serialise. It
// answers JSON null, which stays distinct from the error case.
Answer answer(const std::expected<void, Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  return util::OrderedJson(nullptr);
}

}  // namespace

util::OrderedJson dict_list(const route::Route& route) {
  Dictionary* dict = route.database();
  // The read-only body belongs to the route, whereas the fallback after a failed read below uses
  // the dictionary's own snapshot. Both pass through the same parser, so the caller gets one shape
  // from all three sources.
  if (!dict) return lists::to_json(lists::list_from_body(route.read_only_body()));
  auto listed = dict->dict_list();
  if (listed) return lists::to_json(*listed);
  util::log::error(kRowsTarget, fmt::runtime(kListFailed), listed.error().message);
  return lists::to_json(lists::list_from_body(dict->snapshot_body()));
}

Answer dict_add_word(const route::Route& route, std::string_view text) {
  Dictionary* dict = route.database();
  // The pointer may be used only after this check, which each changing command repeats before it
  // touches the dictionary.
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

util::OrderedJson dict_snippet_list(const route::Route& route) {
  Dictionary* dict = route.database();
  if (!dict) return snippets::to_json(snippets::list_from_body(route.read_only_body()));
  auto listed = dict->snippet_rows();
  if (listed) return snippets::to_json(*listed);
  // The caller gets an ordinary list either way, so this log entry is the only sign that the rows
  // are from the snapshot.
  util::log::error(kRowsTarget, fmt::runtime(kSnippetListFailed), listed.error().message);
  return snippets::to_json(snippets::list_from_body(dict->snapshot_body()));
}

Answer dict_add_snippet(const route::Route& route, const snippets::SnippetInput& input) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->add_snippet(input));
}

Answer dict_save_snippet(const route::Route& route, std::string_view id, const snippets::SnippetInput& input) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->save_snippet(id, input));
}

// The ids go to the dictionary in one call, here and in the other batch commands, so the caller
// gets one result for the whole batch and not one per id.
Answer dict_remove_words(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->remove_words(ids));
}

Answer dict_unremove_words(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->unremove_words(ids));
}

Answer dict_purge_words(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->purge_words(ids));
}

Answer dict_remove_snippets(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->remove_snippets(ids));
}

Answer dict_unremove_snippets(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->unremove_snippets(ids));
}

Answer dict_purge_snippets(const route::Route& route, const std::vector<std::string>& ids) {
  Dictionary* dict = route.database();
  if (!dict) return read_only();
  return answer(dict->purge_snippets(ids));
}

util::OrderedJson dict_trash_list(const route::Route& route) {
  Dictionary* dict = route.database();
  // No body is consulted for the trash, so read-only mode shows it as empty whatever it holds.
  if (!dict) return trash::to_json({});
  auto listed = dict->trash_list();
  if (listed) return trash::to_json(*listed);
  util::log::error(kRowsTarget, fmt::runtime(kTrashFailed), listed.error().message);
  return trash::to_json({});
}

}  // namespace brindor::dictionary::bodies
