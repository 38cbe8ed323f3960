/*
 * Turns the queue and declined-list files into JSON and comparable keys, and writes the queue back
 * whole. Candidates, declined pairs and the user's corrections all go through suggestion_pair_key,
 * so a plain string comparison tells whether two of them name the same pair. Merging and sorting
 * change a document in memory only; the file changes when write_vocab_suggestions_doc is called.
 * None of these functions takes suggestions_lock() itself, so a caller that reads, changes and
 * rewrites the queue has to hold it from the read to the write, or a change made in between is
 * overwritten.
 */
#include "rivozuv_cloud/suggestions.h"

#include <algorithm>

#include "dictionary/lists.h"
#include "dictionary/rows.h"
#include "rivozuv_cloud/user_vocab.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/read_file.h"
#include "util/text.h"
#include "vocab_text/vocab_text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;

constexpr std::string_view kTarget = "brindor::vocab";
constexpr std::string_view kTempWriteFailed = "vocab: suggestions temp write failed: ";
constexpr std::string_view kRenameFailed = "vocab: suggestions rename failed: ";

// The value under `first`, or under `second` only when `first` is absent.
const Json* first_present(const Json& object, std::string_view first, std::string_view second) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

bool is_integer(const Json& v) { return v.is_number_integer(); }

// An unreadable file and unparsable text both come back as none, so callers cannot tell a missing
// queue from a damaged one.
std::optional<Json> parsed_file(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  return util::parse_lenient(*bytes);
}

// A missing or non-numeric confidence ranks as 0.0; the text "0.9" does too, since only JSON
// numbers count.
double confidence_of(const Json& candidate) {
  if (!candidate.is_object()) return 0.0;
  auto it = candidate.find("confidence");
  if (it == candidate.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// Only the exact text "term" makes a word row. A candidate with no row_kind, or one of another
// type, is therefore ordered among the corrections.
bool is_term_row(const Json& candidate) {
  if (!candidate.is_object()) return false;
  auto it = candidate.find("row_kind");
  return it != candidate.end() && it->is_string() && it->get_ref<const std::string&>() == "term";
}

}  // namespace

bool json_strict_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    // The library's own == converts between number types and would call 5 and 5.0 equal, so the
    // integer test comes first. Numbers are handled before the type comparison below because
    // signed and unsigned integers have different type() values, yet a 5 held as either must
    // match.
    if (is_integer(a) != is_integer(b)) return false;
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    // The form of std::equal with both ends also compares lengths, so [1] does not equal [1, 2].
    // Order matters: [1, 2] and [2, 1] differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Json& x, const Json& y) { return json_strict_equal(x, y); });
  }
  if (a.is_object()) {
    // With equal sizes and unique keys, finding each key of a in b proves that the key sets are
    // the same, so b needs no loop of its own.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_strict_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// One rule with the dictionary's accept, so both sides name the same pair.
std::optional<HeardMeant> suggestion_heard_meant(const Json& candidate) {
  return vocab_text::suggestion_heard_meant(candidate);
}

// Both halves are normalised before joining. The separator keeps the boundary between them:
// without it, "ab" with "c" and "a" with "bc" would give the same key.
std::string suggestion_pair_key(std::string_view heard, std::string_view meant) {
  std::string key = vocab_text::norm_vocab_part(heard);
  key += kPairKeySeparator;
  key += vocab_text::norm_vocab_part(meant);
  return key;
}

std::optional<std::string> suggestion_value_pair_key(const Json& candidate) {
  auto pair = suggestion_heard_meant(candidate);
  if (!pair) return std::nullopt;
  return suggestion_pair_key(pair->first, pair->second);
}

// Looks at "term" first, the reverse of the pair rule, which prefers "meant". A "term" that is
// present but not text ends the search: {"term": 5, "meant": "x"} has no legacy key.
std::optional<std::string> suggestion_legacy_term_key(const Json& candidate) {
  const Json* value = first_present(candidate, "term", "meant");
  if (!value || !value->is_string()) return std::nullopt;
  return vocab_text::norm_vocab_part(value->get_ref<const std::string&>());
}

namespace {

// The pair key first, then the legacy term key.
template <typename Has>
bool candidate_accepted(const Json& candidate, Has has) {
  // A pair key that exists but is not found does not settle the matter; the term key is still
  // tried. The prefix is added here because suggestion_legacy_term_key returns the bare text, so
  // keys stored without "term:" do not match on this second path.
  if (auto pair_key = suggestion_value_pair_key(candidate); pair_key && has(*pair_key)) return true;
  auto term_key = suggestion_legacy_term_key(candidate);
  return term_key && has(std::string(kLegacyTermPrefix) + *term_key);
}

}  // namespace

bool accepted_contains_candidate(const std::vector<std::string>& accepted_keys, const Json& candidate) {
  return candidate_accepted(candidate, [&](const std::string& key) {
    return std::find(accepted_keys.begin(), accepted_keys.end(), key) != accepted_keys.end();
  });
}

bool accepted_set_contains_candidate(const std::unordered_set<std::string>& accepted_keys, const Json& candidate) {
  return candidate_accepted(candidate, [&](const std::string& key) { return accepted_keys.contains(key); });
}

void merge_suggestion_evidence(Json& target, const Json& source) {
  if (!target.is_object()) return;
  Json merged = Json::array();
  // Works on a copy and starts from an empty array when the target has no usable list. The target
  // thus ends up with an evidence_ts array even if the source adds nothing, and a value of another
  // type there is replaced.
  if (auto it = target.find("evidence_ts"); it != target.end() && it->is_array()) merged = *it;
  if (source.is_object()) {
    if (auto it = source.find("evidence_ts"); it != source.end() && it->is_array()) {
      for (const Json& value : *it) {
        // Compares with the growing result, so repeats inside the source are dropped too, while
        // repeats already in the target stay. Target [1, 2] with source [2, 2.0, 3, 3] gives [1,
        // 2, 2.0, 3].
        const bool held = std::any_of(merged.begin(), merged.end(),
                                      [&](const Json& existing) { return json_strict_equal(existing, value); });
        if (!held) merged.push_back(value);
      }
    }
  }
  target["evidence_ts"] = std::move(merged);
}

bool review_before(const Json& a, const Json& b) {
  const bool a_term = is_term_row(a);
  const bool b_term = is_term_row(b);
  // When the kinds differ, a goes first exactly if b is the word row: a correction at 0.2 precedes
  // a word at 0.9. Confidence only decides within one kind.
  if (a_term != b_term) return b_term;
  // The comparison must stay strict. With >=, two equal rows would each precede the other, which
  // breaks the ordering std::stable_sort requires.
  return confidence_of(a) > confidence_of(b);
}

void sort_review_order(Json& candidates) {
  if (!candidates.is_array()) return;
  // The rows are moved out and the array is rebuilt from them afterwards, so iterators or
  // references into candidates do not survive this call. Rows that tie keep their queue order.
  std::vector<Json> rows(std::make_move_iterator(candidates.begin()), std::make_move_iterator(candidates.end()));
  std::stable_sort(rows.begin(), rows.end(), review_before);
  candidates = Json(std::move(rows));
}

std::optional<Json> read_vocab_suggestions(const std::filesystem::path& data_dir) {
  return parsed_file(data_dir / kSuggestionsFile);
}

std::optional<std::string> suggestions_text(const Json& doc) {
  try {
    // With ensure_ascii off, dump still checks the encoding and throws type_error on invalid
    // UTF-8, which becomes none below.
    return doc.dump(2, ' ', /*ensure_ascii=*/false);
  } catch (const Json::type_error&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

bool write_vocab_suggestions_doc(const Json& doc, const std::filesystem::path& data_dir) {
  auto text = suggestions_text(doc);
  // Text that cannot be serialised stops here, before the file is touched and without a log line.
  if (!text) return false;
  // Create falls under the default case below, so an error that leaves this variable unset is
  // logged as a failed temp write.
  util::AtomicWriteStep step = util::AtomicWriteStep::Create;
  auto written = util::atomic_write(data_dir / kSuggestionsFile, *text,
                                    {.sync_folder = true, .mode = util::kPrivateFileMode, .failed_step = &step});
  if (written) return true;
  switch (step) {
    case util::AtomicWriteStep::Rename:
      util::log::warn(kTarget, "{}{}", kRenameFailed, written.error().message);
      return false;
    case util::AtomicWriteStep::SyncFolder:
      return true;  // the new queue is in place; only its folder entry may not be on disk yet
    default:
      util::log::warn(kTarget, "{}{}", kTempWriteFailed, written.error().message);
      return false;
  }
}

std::vector<std::string> read_dismissed_terms(const std::filesystem::path& data_dir) {
  auto doc = parsed_file(data_dir / kDismissedFile);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("dismissed");
  if (it == doc->end() || !it->is_array()) return {};
  std::vector<std::string> terms;
  for (const Json& value : *it) {
    // Discards the words already collected as well, so a caller gets the complete list or an empty
    // one.
    if (!value.is_string()) return {};
    terms.push_back(value.get<std::string>());
  }
  return terms;
}

std::vector<std::string> read_dismissed_pair_keys(const std::filesystem::path& data_dir) {
  auto doc = parsed_file(data_dir / kDismissedFile);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("dismissed_pairs");
  if (it == doc->end() || !it->is_array()) return {};
  std::vector<std::string> keys;
  for (const Json& pair : *it) {
    auto heard = util::get_string(pair, "heard");
    auto meant = util::get_string(pair, "meant");
    // Unlike the declined words, a bad entry here costs only itself; the remaining pairs are still
    // returned.
    if (pair.is_object() && heard && meant) keys.push_back(suggestion_pair_key(*heard, *meant));
  }
  return keys;
}

std::vector<std::string> read_user_replacement_pair_keys(const dictionary::route::Route& route) {
  std::vector<std::string> keys;
  for (const auto& [heard, written] : get_user_replacements(route)) keys.push_back(suggestion_pair_key(heard, written));
  return keys;
}

Json vocab_suggestions_reply(const dictionary::route::Route& route, const std::filesystem::path& data_dir) {
  auto doc = read_vocab_suggestions(data_dir);
  if (!doc) return nullptr;
  const auto off = dictionary::lists::off_word_keys(route);
  // With no word turned off, or a document that is not an object, there is nothing to filter and
  // the document goes out as it was read.
  if (off.empty() || !doc->is_object()) return std::move(*doc);
  auto it = doc->find("candidates");
  if (it == doc->end() || !it->is_array()) return std::move(*doc);
  Json kept = Json::array();
  for (Json& candidate : *it) {
    auto pair = suggestion_heard_meant(candidate);
    // off holds dictionary keys, so the meant text goes through text_key here and not through the
    // pair-key normalisation. A candidate without a usable pair cannot be matched to a word and is
    // kept.
    if (pair && off.count(dictionary::rows::text_key(pair->second))) continue;
    kept.push_back(std::move(candidate));
  }
  *it = std::move(kept);
  return std::move(*doc);
}

// The function-local static gives the whole process one mutex, built on the first call; the
// language makes that construction thread-safe.
std::mutex& suggestions_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace brindor::rivozuv_cloud
