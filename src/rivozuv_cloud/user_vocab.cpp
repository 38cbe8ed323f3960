/*
 * Reads the user's words, snippets and corrections from one of two sources and shapes them for the
 * command replies. The JSON functions go through the getters, so they follow the same choice of
 * source.
 */
#include "rivozuv_cloud/user_vocab.h"

#include "dictionary/route.h"

namespace brindor::rivozuv_cloud {

std::vector<std::string> get_user_vocab(const dictionary::route::Route& route) {
  // A null database pointer selects the snapshot body. The choice is made anew on each call, so a
  // route that gains its database later is picked up.
  if (auto* dict = route.database()) return dict->words();
  return vocab_text::vocab_from_body(route.read_only_body());
}

std::vector<vocab_text::UserSnippet> get_user_snippets(const dictionary::route::Route& route) {
  if (auto* dict = route.database()) return dict->snippets();
  return vocab_text::snippets_from_body(route.read_only_body());
}

std::vector<vocab_text::CorrectionPair> get_user_replacements(const dictionary::route::Route& route) {
  if (auto* dict = route.database()) return dict->replacements();
  return vocab_text::replacements_from_body(route.read_only_body());
}

util::Json user_vocab_json(const dictionary::route::Route& route) { return get_user_vocab(route); }

util::OrderedJson user_snippets_json(const dictionary::route::Route& route) {
  // Starting from an explicit array makes an empty result [] and not null.
  util::OrderedJson out = util::OrderedJson::array();
  for (const auto& snippet : get_user_snippets(route)) out.push_back(vocab_text::snippet_to_json(snippet));
  return out;
}

util::Json user_replacements_json(const dictionary::route::Route& route) {
  util::Json out = util::Json::array();
  // Pairs go out as two-element arrays, such as ["teh", "the"], which keeps their order and any
  // repeated heard text; an object keyed by the heard text would lose the repeats.
  for (const auto& [heard, written] : get_user_replacements(route)) out.push_back(util::Json::array({heard, written}));
  return out;
}

}  // namespace brindor::rivozuv_cloud
