/*
 * Fills a new dictionary once with starter snippets and with words from the user's name. Both
 * paths look at the loaded settings first, then claim their flag through core::secrets, and touch
 * the dictionary only if this call won the claim. Snippets are cleaned before the claim, while the
 * name is split and the route tested after it, so a failure leaves the flag in a different state
 * on each path.
 */
#include "rivozuv_cloud/seeding.h"

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dictionary/learned.h"
#include "dictionary/route.h"
#include "dictionary/store.h"
#include "util/json.h"
#include "util/text.h"

namespace brindor::rivozuv_cloud::seeding {

namespace {

using vocab_text::UserSnippet;

std::string read_only() { return std::string(dictionary::route::kReadOnly); }

// Words between runs of Unicode white space.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t space = util::white_space_length_at(text, i); space > 0) {
      i += space;
      continue;
    }
    size_t end = i;
    while (end < text.size() && util::white_space_length_at(text, end) == 0) ++end;
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

}  // namespace

std::expected<bool, std::string> seed_snippets(const dictionary::route::Route& route, std::vector<UserSnippet> seeds) {
  auto* dictionary = route.database();
  if (!dictionary) return std::unexpected(read_only());
  dictionary::learned::SeedStore store(*dictionary);
  return seed_snippets_into(store, std::move(seeds));
}

std::expected<bool, std::string> seed_snippets_into(dictionary::learned::SnippetSeedStore& store,
                                                    std::vector<UserSnippet> seeds) {
  // A cheap early exit for the usual case. The claim below is what decides between two callers
  // that both get past it.
  if (core::secrets::load().vocab.snippets_seeded) return false;
  auto cleaned = vocab_text::clean_snippets(std::move(seeds));
  // Must stay ahead of the claim: a seed that does not clean then leaves the flag unset, and a
  // later call can still seed.
  if (!cleaned) return std::unexpected(cleaned.error().message);
  auto claimed = core::secrets::seed_snippets();
  if (!claimed) return std::unexpected(claimed.error().message);
  // Here true means that this call made the claim. seed_identity_vocab's claim below answers the
  // other way round.
  if (!*claimed) return false;
  util::Json body = store.read_body();
  if (!vocab_text::snippets_from_body(body).empty() || cleaned->empty()) return false;
  util::Json rows = util::Json::array();
  for (const auto& snippet : *cleaned) rows.push_back(util::Json::parse(vocab_text::snippet_to_json(snippet).dump()));
  // A body that is not an object becomes an empty one so that the member can be set; an object
  // keeps its other members.
  if (!body.is_object()) body = util::Json::object();
  body["snippets"] = std::move(rows);
  auto written = store.write_body(std::move(body), dictionary::learned::seed_label(cleaned->size()));
  if (!written) return std::unexpected(written.error().message);
  return true;
}

std::vector<std::string> identity_terms(std::string_view full_name) {
  const std::string_view name = util::trim(full_name);
  const auto words = words_of(name);
  std::vector<std::string> terms;
  // A single word is already covered by the whole name below, so it is not added twice. "A Li"
  // gives "A", "Li" and "A Li", and the length filter then drops "A".
  if (words.size() >= 2) {
    terms.push_back(words.front());
    terms.push_back(words.back());
  }
  if (!name.empty()) terms.emplace_back(name);
  std::erase_if(terms, [](const std::string& t) { return vocab_text::scalar_count(t) < kMinIdentityTermChars; });
  return terms;
}

std::expected<bool, std::string> seed_identity_vocab(const dictionary::route::Route& route,
                                                     const std::function<std::string()>& full_name) {
  if (core::secrets::load().vocab.identity_seeded) return false;
  const std::string name = full_name();
  auto already = core::secrets::seed_identity_vocab();
  if (!already) return std::unexpected(already.error().message);
  // True means the flag was set before this call, so another caller has had its turn and this one
  // stops.
  if (*already) return false;
  const auto terms = identity_terms(name);
  if (terms.empty()) return false;
  auto* dictionary = route.database();
  if (!dictionary) return std::unexpected(read_only());
  auto added = dictionary->seed_identity(terms);
  if (!added) return std::unexpected(added.error().message);
  return *added;
}

}  // namespace brindor::rivozuv_cloud::seeding
