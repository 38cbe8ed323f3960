/*
 * Folds a parsed vocab.json body into the live rows in three passes, words, then corrections, then
 * snippets, which share one MergeCounts. Each pass indexes the live rows by key, skips unusable
 * entries and repeated keys of the body, and then edits the row with the same key or adds a new
 * one. Words are edited row by row, while corrections and snippets are gathered into a full list
 * that is handed over in one call. The first error ends the merge, and undoing the passes already
 * done is left to the caller's transaction.
 */
#include "dictionary/snapshot_merge.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dictionary/learned.h"
#include "dictionary/rows.h"
#include "vocab_text/vocab_text.h"
#include "util/text.h"

namespace brindor::dictionary::snapshot {

namespace {

namespace vt = vocab_text;

std::expected<void, Error> merge_words(sqlite::Connection& conn, const util::Json& body, int64_t now,
                                       MergeCounts& counts) {
  auto live = rows::live_words(conn);
  if (!live) return std::unexpected(live.error());
  // Bias words only: a term matching a correction-only target is added, which turns the target into a word.
  std::unordered_map<std::string_view, const rows::LiveWord*> bias;
  // The map's keys are views into the rows of `live` and its values point at them, so that vector
  // must stay unchanged while the map is in use. A word without a weight counts as a bias word;
  // one with weight 0 or less does not.
  for (const auto& word : *live) {
    if (!word.bias_weight || *word.bias_weight > 0) bias.emplace(word.text_key, &word);
  }
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (auto& term : vt::vocab_from_body(body)) {
    std::string key = rows::text_key(term);
    // A text the tables cannot hold (a NUL) is passed over, as an empty one is.
    if (key.empty() || vt::holds_nul(term) || !seen.insert(key).second) continue;
    auto indexed = bias.find(key);
    if (indexed == bias.end()) {
      kept.push_back(std::move(term));
      continue;
    }
    if (indexed->second->text == term) continue;
    // With "foo" stored and "Foo" in the file, both have the key "foo", so the row keeps its id
    // and takes the file's spelling, counted as one edit.
    if (auto set = rows::set_word_text(conn, indexed->second->id, term, now); !set) return set;
    ++counts.edits;
  }
  if (kept.empty()) return {};
  auto added = learned::add_terms_appended(conn, std::move(kept), rows::OriginSource::Typed, now);
  if (!added) return std::unexpected(added.error());
  counts.words += *added;
  return {};
}

std::expected<void, Error> merge_corrections(sqlite::Connection& conn, const util::Json& body, int64_t now,
                                             MergeCounts& counts) {
  auto forms = rows::live_forms(conn);
  if (!forms) return std::unexpected(forms.error());
  std::vector<learned::CorrectionPair> list;
  list.reserve(forms->size());
  // Each stored key is the heard text trimmed and lower-cased; the first entry of a key answers.
  std::unordered_map<std::string, size_t> first_of_key;
  for (const auto& form : *forms) {
    first_of_key.emplace(form.text_key, list.size());
    // The list starts with every live form because the call at the end takes the whole set, not
    // just the changes.
    list.emplace_back(form.text, form.written);
  }
  bool changed = false;
  std::unordered_set<std::string> seen;
  for (auto& [heard, written] : vt::replacements_from_body(body)) {
    std::string key = rows::text_key(heard);
    // The key is marked as seen last, so a refused entry does not use it up: after "foo" with an
    // empty replacement, a later "foo" with "bar" is still taken.
    if (key.empty() || util::trim(written).empty() || vt::holds_nul(heard) || vt::holds_nul(written) ||
        !seen.insert(key).second) {
      continue;
    }
    // The index holds positions, not pointers, as appending may move the list's storage. Appended
    // entries need no index of their own, since `seen` already stops a second entry with their
    // key.
    if (auto at = first_of_key.find(key); at != first_of_key.end()) {
      auto& entry = list[at->second];
      if (entry.first == heard && entry.second == written) continue;
      entry = {std::move(heard), std::move(written)};
      ++counts.edits;
    } else {
      list.emplace_back(std::move(heard), std::move(written));
      ++counts.corrections;
    }
    changed = true;
  }
  if (!changed) return {};
  return learned::apply_set_replacements(conn, list, now);
}

std::expected<void, Error> merge_snippets(sqlite::Connection& conn, const util::Json& body, int64_t now,
                                          MergeCounts& counts) {
  auto live = rows::live_snippets(conn);
  if (!live) return std::unexpected(live.error());
  std::vector<vt::UserSnippet> list;
  list.reserve(live->size());
  std::unordered_map<std::string, size_t> first_of_key;
  for (const auto& snippet : *live) {
    first_of_key.emplace(snippet.trigger_key, list.size());
    list.push_back({snippet.trigger, snippet.expansion, snippet.label});
  }
  bool changed = false;
  std::unordered_set<std::string> seen;
  for (auto& snippet : vt::snippets_from_body(body)) {
    if (snippet.trigger.empty() || snippet.expansion.empty()) continue;
    if (vt::holds_nul(snippet.trigger) || vt::holds_nul(snippet.expansion) || vt::holds_nul(snippet.label)) continue;
    std::string key = vt::norm_vocab_part(snippet.trigger);
    if (!seen.insert(key).second) continue;
    // An edited snippet keeps its place in the list; a new one goes to the end.
    if (auto at = first_of_key.find(key); at != first_of_key.end()) {
      auto& entry = list[at->second];
      if (entry == snippet) continue;
      entry = std::move(snippet);
      ++counts.edits;
    } else {
      list.push_back(std::move(snippet));
      ++counts.snippets;
    }
    changed = true;
  }
  if (!changed) return {};
  return learned::apply_set_snippets(conn, list, now);
}

}  // namespace

std::expected<MergeCounts, Error> merge_from_file(sqlite::Connection& conn, const util::Json& body, int64_t now) {
  MergeCounts counts;
  if (auto done = merge_words(conn, body, now, counts); !done) return std::unexpected(done.error());
  if (auto done = merge_corrections(conn, body, now, counts); !done) return std::unexpected(done.error());
  if (auto done = merge_snippets(conn, body, now, counts); !done) return std::unexpected(done.error());
  return counts;
}

}  // namespace brindor::dictionary::snapshot
