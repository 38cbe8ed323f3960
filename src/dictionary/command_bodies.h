#pragma once
// The bodies of the dictionary commands: the route gate, then the Dictionary
// operation. Off the database route every write answers the read-only text
// and touches nothing; the lists answer the snapshot, marked read-only.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/route.h"
#include "dictionary/snippets.h"
#include "dictionary/words.h"
#include "util/json.h"

namespace brindor::dictionary::bodies {

// A reply value, or the error text the page shows.
using Answer = std::expected<util::OrderedJson, std::string>;

// Never fails: a failed database read is logged and answered from the snapshot.
util::OrderedJson dict_list(const route::Route& route);
Answer dict_add_word(const route::Route& route, std::string_view text);
Answer dict_add_correction(const route::Route& route, std::string_view heard, std::string_view written);
Answer dict_save_word(const route::Route& route, std::string_view id, std::string_view text,
                      const std::vector<words::FormEdit>& forms);
Answer dict_set_off(const route::Route& route, std::string_view id, bool off);

// Never fails, like the word list.
util::OrderedJson dict_snippet_list(const route::Route& route);
Answer dict_add_snippet(const route::Route& route, const snippets::SnippetInput& input);
Answer dict_save_snippet(const route::Route& route, std::string_view id, const snippets::SnippetInput& input);

// Each takes its whole list in one transaction.
Answer dict_remove_words(const route::Route& route, const std::vector<std::string>& ids);
Answer dict_unremove_words(const route::Route& route, const std::vector<std::string>& ids);
Answer dict_purge_words(const route::Route& route, const std::vector<std::string>& ids);
Answer dict_remove_snippets(const route::Route& route, const std::vector<std::string>& ids);
Answer dict_unremove_snippets(const route::Route& route, const std::vector<std::string>& ids);
Answer dict_purge_snippets(const route::Route& route, const std::vector<std::string>& ids);
// Never fails: two empty lists off the database route or when the read fails.
util::OrderedJson dict_trash_list(const route::Route& route);

}  // namespace brindor::dictionary::bodies
