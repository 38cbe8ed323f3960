#pragma once
// The two once-per-installation seedings of a new dictionary: the starter
// snippets the page sends, and the account's full name as bias words. Each
// claims its [vocab] flag by a test-and-set inside one settings update, so
// two windows opening at once seed once.
//
// The seed goes through SnippetSeedStore; the name comes from platform::AccountInfo.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vocab_text/vocab_text.h"

namespace brindor::dictionary::route {
class Route;
}
namespace brindor::dictionary::learned {
class SnippetSeedStore;
}

namespace brindor::rivozuv_cloud::seeding {

inline constexpr size_t kMinIdentityTermChars = 2;

// True when the seeds were written. The flag stays unset when the route is
// not the database or a seed does not clean; once claimed, a table that
// already has a snippet (or no seed left) answers false and keeps it set.
std::expected<bool, std::string> seed_snippets(const dictionary::route::Route& route,
                                               std::vector<vocab_text::UserSnippet> seeds);
// The same past the route test, over any snippet store.
std::expected<bool, std::string> seed_snippets_into(dictionary::learned::SnippetSeedStore& store,
                                                    std::vector<vocab_text::UserSnippet> seeds);

// First and last word (when there are two or more), then the whole name;
// every term under two characters dropped.
std::vector<std::string> identity_terms(std::string_view full_name);

// True when a word was added. The flag is claimed before the name is looked
// at or the route tested, so a read-only dictionary answers its error once.
std::expected<bool, std::string> seed_identity_vocab(const dictionary::route::Route& route,
                                                     const std::function<std::string()>& full_name);

}  // namespace brindor::rivozuv_cloud::seeding
