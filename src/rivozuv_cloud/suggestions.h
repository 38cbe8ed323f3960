#pragma once
// The suggestion queue, vocab-suggestions.json in the data folder, and the
// declined list, vocab-dismissed.json: their readers and the queue's writer,
// the identity of a candidate (its keys), the evidence merge and the review
// order.
//
// Candidates stay generic JSON objects, so every field a producer wrote
// survives every rewrite; fields are read by name and may be missing. Readers
// degrade silently: a missing or malformed file reads as no document or as
// empty lists.
//
// A read-modify-write of the queue done for the cloud run, the pruning after
// deleted dictations and a partial review holds suggestions_lock(). It is not
// re-entrant, it is never held together with state_write_lock(), and nothing
// done under it waits for the main thread.
//
// Candidates stay generic JSON objects (every field a producer wrote survives); suggestion_pair_key joins
// heard and meant keys by U+001F; the evidence merge keeps integers and fractions apart (json_strict_equal);
// the one writer is key-sorted pretty JSON through util::atomic_write, 0600, file and folder synced.
// suggestions_lock() guards every read-modify-write of the queue done for the cloud run; it is never held
// with state_write_lock().
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_set>
#include <vector>

#include "util/json.h"

namespace brindor::dictionary::route {
class Route;
}

namespace brindor::rivozuv_cloud {

inline constexpr std::string_view kSuggestionsFile = "vocab-suggestions.json";
inline constexpr std::string_view kDismissedFile = "vocab-dismissed.json";
// Joins the heard and meant keys of a pair key.
inline constexpr char kPairKeySeparator = '\x1f';
inline constexpr std::string_view kLegacyTermPrefix = "term:";

// (heard, meant)
using HeardMeant = std::pair<std::string, std::string>;

// Equality that keeps integers and fractions apart (5 is not 5.0), all the
// way down arrays and objects.
bool json_strict_equal(const util::Json& a, const util::Json& b);

// Meant from "meant" ("term" only when "meant" is absent); heard from the
// first present of "heard", "from", "misheard", a blank or mistyped one being
// meant again. A present key of the wrong type never falls back to the next.
// None when there is no usable meant text.
std::optional<HeardMeant> suggestion_heard_meant(const util::Json& candidate);
std::string suggestion_pair_key(std::string_view heard, std::string_view meant);
std::optional<std::string> suggestion_value_pair_key(const util::Json& candidate);
// The normalised "term" ("meant" only when "term" is absent), without the prefix.
std::optional<std::string> suggestion_legacy_term_key(const util::Json& candidate);
// Whether the candidate's pair key, or "term:" and its legacy term key, is among the keys.
bool accepted_contains_candidate(const std::vector<std::string>& accepted_keys, const util::Json& candidate);
// The same over a set of keys: a review of many items looks each key up once.
bool accepted_set_contains_candidate(const std::unordered_set<std::string>& accepted_keys, const util::Json& candidate);
// Appends the source's evidence_ts values the target does not hold yet; nothing
// else of the target changes.
void merge_suggestion_evidence(util::Json& target, const util::Json& source);

// Correction rows before word rows, then the higher confidence; a stable sort.
bool review_before(const util::Json& a, const util::Json& b);
void sort_review_order(util::Json& candidates);

// The parsed queue document of any JSON type; none when the file is missing,
// unreadable or not JSON.
std::optional<util::Json> read_vocab_suggestions(const std::filesystem::path& data_dir);
// The queue's text: two-space pretty JSON, keys in byte order, non-ASCII as
// it is, no final newline; none when a text is not valid UTF-8.
std::optional<std::string> suggestions_text(const util::Json& doc);
// Replaces the queue through util::atomic_write (0600, file and folder
// synced). A failed write logs "vocab: suggestions temp write failed: ...",
// a failed rename "vocab: suggestions rename failed: ..."; answers whether
// the file was replaced.
bool write_vocab_suggestions_doc(const util::Json& doc, const std::filesystem::path& data_dir);

// The declined words, all or nothing: one element that is not text empties the list.
std::vector<std::string> read_dismissed_terms(const std::filesystem::path& data_dir);
// The pair keys of the declined pairs that have a text heard and meant.
std::vector<std::string> read_dismissed_pair_keys(const std::filesystem::path& data_dir);
// The pair keys of the user's corrections, in their order.
std::vector<std::string> read_user_replacement_pair_keys(const dictionary::route::Route& route);

// get_vocab_suggestions: the queue without the candidates whose meant text is
// a turned-off word; null when there is no readable document. Never writes.
util::Json vocab_suggestions_reply(const dictionary::route::Route& route, const std::filesystem::path& data_dir);

std::mutex& suggestions_lock();

}  // namespace brindor::rivozuv_cloud
