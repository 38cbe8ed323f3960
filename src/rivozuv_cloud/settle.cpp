/*
 * Decides which queued candidates are finished with and filters the queue document in place. A
 * candidate goes through SettledTest, which is built once per pass from normalised terms and the
 * heads of two pair-key lists; queue_pending counts those that are not settled and prune_resolved
 * removes those that are. settle_for_write chains the steps for a run: the epoch comparison, then
 * prune_resolved, then drop_missing_sources. Removal goes through keep_candidates, which serves
 * both the candidate list and the evidence array inside a candidate.
 */
#include "rivozuv_cloud/settle.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "history/history.h"
#include "rivozuv_cloud/suggestions.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;

// A key without the separator is its own head, because find gives npos and substr then takes
// everything. The result is a view into the key and must not outlive it.
std::string_view head_of(std::string_view key) { return key.substr(0, key.find(kPairKeySeparator)); }

// The candidate's term for the settled test: "term", else "meant"; not text reads as empty.
std::string term_key_of(const Json& candidate) {
  const Json* value = nullptr;
  if (auto it = candidate.find("term"); it != candidate.end()) {
    value = &*it;
  } else if (auto m = candidate.find("meant"); m != candidate.end()) {
    value = &*m;
  }
  // A "term" that is present but not text still hides "meant": {"term": 5, "meant": "x"} reads as
  // empty.
  if (!value || !value->is_string()) return {};
  return vocab_text::norm_vocab_part(value->get_ref<const std::string&>());
}

Json* candidates_of(Json& document) {
  if (!document.is_object()) return nullptr;
  auto it = document.find("candidates");
  return it != document.end() && it->is_array() ? &*it : nullptr;
}

// Moves the survivors into a new array in their old order and returns how many were left out. keep
// receives a mutable reference and may edit the candidate before it is moved; drop_sources relies
// on this to trim evidence.
template <class Keep>
size_t keep_candidates(Json& candidates, Keep keep) {
  Json kept = Json::array();
  size_t dropped = 0;
  for (Json& candidate : candidates) {
    if (keep(candidate)) {
      kept.push_back(std::move(candidate));
    } else {
      ++dropped;
    }
  }
  candidates = std::move(kept);
  return dropped;
}

Json* evidence_of(Json& candidate) {
  if (!candidate.is_object()) return nullptr;
  auto it = candidate.find("evidence_ts");
  return it != candidate.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

SettledTest::SettledTest(std::unordered_set<std::string> terms, std::span<const std::string> pair_keys_a,
                         std::span<const std::string> pair_keys_b)
    : terms_(std::move(terms)) {
  // A hit in either list settles a candidate in the same way, so one set holds both. The heads are
  // copied into owned strings, so the lists need not outlive the constructor.
  for (const auto& key : pair_keys_a) heads_.emplace(head_of(key));
  for (const auto& key : pair_keys_b) heads_.emplace(head_of(key));
}

bool SettledTest::operator()(const Json& candidate) const {
  if (!candidate.is_object()) return true;
  // A value that is no object or yields no pair key counts as settled, so it is never pending and
  // prune_resolved removes it.
  auto pair_key = suggestion_value_pair_key(candidate);
  if (!pair_key) return true;
  if (terms_.count(term_key_of(candidate))) return true;
  // Only the part before the separator is compared: a listed key settles every candidate with the
  // same head, whatever follows it.
  return heads_.count(std::string(head_of(*pair_key))) > 0;
}

std::atomic<uint64_t>& history_epoch() {
  static std::atomic<uint64_t> epoch{0};
  return epoch;
}

std::optional<int64_t> evidence_time_stamp(const Json& value) {
  // The unsigned case must come first, since is_number_integer also holds for unsigned values and
  // 9223372036854775808 would otherwise turn into a negative time stamp.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

bool settled(const Json& candidate, std::span<const std::string> terms, std::span<const std::string> pair_keys_a,
             std::span<const std::string> pair_keys_b) {
  // Both sets are built for this one call; a loop over many candidates should hold a SettledTest
  // instead.
  return SettledTest({terms.begin(), terms.end()}, pair_keys_a, pair_keys_b)(candidate);
}

size_t queue_pending(const PendingInputs& inputs) {
  if (!inputs.queue || !inputs.queue->is_object()) return 0;
  auto it = inputs.queue->find("candidates");
  if (it == inputs.queue->end() || !it->is_array()) return 0;
  std::unordered_set<std::string> terms;
  // SettledTest compares against norm_vocab_part output, so a raw term with a different normal
  // form would never match.
  for (const auto& term : inputs.dictionary_terms) terms.insert(vocab_text::norm_vocab_part(term));
  for (const auto& term : inputs.rejected_terms) terms.insert(vocab_text::norm_vocab_part(term));
  const SettledTest is_settled(std::move(terms), inputs.dismissed_pair_keys, inputs.replacement_pair_keys);
  return static_cast<size_t>(std::count_if(it->begin(), it->end(), [&](const Json& c) { return !is_settled(c); }));
}

void prune_resolved(Json& document, std::span<const std::string> existing_terms,
                    std::span<const std::string> dismissed_pair_keys,
                    std::span<const std::string> replacement_pair_keys) {
  Json* candidates = candidates_of(document);
  if (!candidates) return;
  std::unordered_set<std::string> terms;
  for (const auto& term : existing_terms) terms.insert(vocab_text::norm_vocab_part(term));
  const SettledTest is_settled(std::move(terms), dismissed_pair_keys, replacement_pair_keys);
  keep_candidates(*candidates, [&](const Json& c) { return !is_settled(c); });
}

std::function<bool(Json&)> drop_sources(std::set<int64_t> deleted_ts) {
  return [deleted = std::move(deleted_ts)](Json& candidate) {
    Json* evidence = evidence_of(candidate);
    // This test comes before the filtering so that a candidate that never had evidence stays,
    // while one emptied below goes. With 10 deleted, [10, 20] becomes [20] and stays; [10] becomes
    // empty and is dropped. Values that are no time stamp are kept and count as evidence left.
    if (!evidence || evidence->empty()) return true;
    keep_candidates(*evidence, [&](const Json& value) {
      auto ts = evidence_time_stamp(value);
      return !ts || !deleted.count(*ts);
    });
    return !evidence->empty();
  };
}

size_t drop_missing_sources(Json& document, const std::set<int64_t>& present_ts) {
  Json* candidates = candidates_of(document);
  if (!candidates) return 0;
  // The first pass only collects the cited stamps that are absent, so drop_sources can do the
  // removal. With only 20 present, [10, 20] is trimmed to [20] and [10] loses its candidate.
  std::set<int64_t> missing;
  for (Json& candidate : *candidates) {
    Json* evidence = evidence_of(candidate);
    if (!evidence) continue;
    for (const Json& value : *evidence) {
      auto ts = evidence_time_stamp(value);
      if (ts && !present_ts.count(*ts)) missing.insert(*ts);
    }
  }
  if (missing.empty()) return 0;
  return keep_candidates(*candidates, drop_sources(std::move(missing)));
}

std::optional<Json> settle_for_write(Json document, uint64_t epoch_at_start, uint64_t epoch_now,
                                     const history::History& history, std::span<const std::string> existing_terms,
                                     std::span<const std::string> dismissed_pair_keys,
                                     std::span<const std::string> replacement_pair_keys) {
  // Both epochs are passed in, so the caller decides when the second is read. A difference ends
  // the call before the history is listed.
  if (epoch_now != epoch_at_start) return std::nullopt;
  prune_resolved(document, existing_terms, dismissed_pair_keys, replacement_pair_keys);
  std::set<int64_t> present;
  for (const auto& row : history.list(std::nullopt)) present.insert(row.ts);
  drop_missing_sources(document, present);
  return document;
}

}  // namespace brindor::rivozuv_cloud
