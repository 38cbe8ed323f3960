#pragma once
// Rows that no one typed into the Dictionary page: words and corrections
// accepted from vocabulary suggestions, the user's own name, the starter
// snippets, and the whole-list writers with which the launch folds a
// hand-edited vocab.json in. Removed rows of the same key are revived, so
// they keep their ids, origins and links to takes. The Dictionary methods
// accept_rivozuv, seed_identity and seed_snippet_rows live in learned.cpp.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/rows.h"
#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "vocab_text/vocab_text.h"
#include "util/json.h"

namespace brindor::dictionary::learned {

using Conn = sqlite::Connection;
using vocab_text::CorrectionPair;
using vocab_text::UserSnippet;

// Each runs inside the caller's open transaction on the writer connection.

// The cleaned terms as bias words, appended: a live bias word of the key is
// left alone, a correction-only target becomes a bias word, a removed word is
// revived. Answers how many words were written.
std::expected<uint64_t, Error> add_terms_appended(Conn& conn, std::vector<std::string> terms,
                                                  rows::OriginSource source, int64_t now);
// The word a correction to text points at: the live word of its key, else a
// revived or new correction-only target.
std::expected<std::string, Error> ensure_target_word(Conn& conn, std::string_view text, int64_t now);
// Makes the live typed corrections exactly this list, ranked in its order.
// A target word is retired only when this call took its last typed
// correction away; targets it never touched stay live.
std::expected<void, Error> apply_set_replacements(Conn& conn, const std::vector<CorrectionPair>& pairs, int64_t now);
// Makes the live snippets exactly this list, ranked in its order; a pure
// reorder moves the engine generation itself, since ranks fire no trigger.
std::expected<void, Error> apply_set_snippets(Conn& conn, const std::vector<UserSnippet>& snippets, int64_t now);
// Adds the starters whose trigger has no live snippet, each stamped with its
// seed key unless some row already carries that key.
std::expected<void, Error> apply_seed_snippets(Conn& conn, const std::vector<UserSnippet>& snippets, int64_t now);

// How the starter-snippet seeding reads and writes snippets.
class SnippetSeedStore {
 public:
  virtual ~SnippetSeedStore() = default;
  // {"snippets": [...]} with the live snippets; never fails.
  virtual util::Json read_body() = 0;
  virtual std::expected<void, Error> write_body(util::Json body, std::string_view label) = 0;
};

class SeedStore final : public SnippetSeedStore {
 public:
  explicit SeedStore(Dictionary& dictionary) : dictionary_(dictionary) {}
  util::Json read_body() override;
  std::expected<void, Error> write_body(util::Json body, std::string_view label) override;

 private:
  Dictionary& dictionary_;
};

// The two starter snippets, as a vocab.json body ("snippets" only, no labels).
inline constexpr std::string_view kStarterSnippetsBody = R"json({"snippets":[{"trigger":"explain like I'm in kindergarten","expansion":"Explain this as if I were in kindergarten. Use everyday words and short sentences. Start with one comparison from daily life, then build on it one idea at a time. No jargon. If a technical word cannot be avoided, say what it means in plain words the first time you use it. Keep it under 200 words, and end with the one thing I should remember."},{"trigger":"reply politely declining","expansion":"Thank you for thinking of me. I am not able to take this on right now, but I appreciate the invitation and hope it goes well."}]})json";

// "snippets seed ({})"
std::string seed_label(size_t count);

}  // namespace brindor::dictionary::learned
