/*
 * Applies the user's accept and decline decisions to the queued suggestions and keeps the files
 * that remember them. A partial review reads the queue under its lock, splits it into chosen and
 * remaining candidates, stores the decisions through review_candidates, then updates the counts
 * and the added-rules list and rewrites the queue last. The dictionary is written before the
 * declined list, so a refused dictionary write leaves both the declined list and the queue as they
 * were. Later, check_removed_rules compares the added-rules list with the dictionary to count
 * corrections that were taken out again.
 */
#include "rivozuv_cloud/review.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "dictionary/route.h"
#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/gate.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/read_file.h"
#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::review {

using util::Json;

namespace {

constexpr std::string_view kTarget = "rivozuv_cloud";

// With the replace handler, invalid UTF-8 in a string is written as replacement characters; the
// default handler would throw from dump.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> parsed_file(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  return util::parse_lenient(*bytes);
}

// A candidate without a "row_kind" text is not a term, so the conflict checks and the counts below
// treat it as a correction.
bool is_term_row(const Json& candidate) {
  if (!candidate.is_object()) return false;
  auto it = candidate.find("row_kind");
  return it != candidate.end() && it->is_string() && it->get_ref<const std::string&>() == "term";
}

// Null stands for both a missing member and one of another type. The pointer leads into object and
// is good only while object lives unchanged.
const Json* string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

std::string lower(std::string_view text) { return vocab_text::to_lower(text); }

// A declined-list rewrite keeps every earlier string entry, whatever else the array holds.
std::vector<std::string> dismissed_terms_kept(const std::optional<Json>& doc) {
  std::vector<std::string> terms;
  if (!doc || !doc->is_object()) return terms;
  auto it = doc->find("dismissed");
  if (it == doc->end() || !it->is_array()) return terms;
  for (const Json& value : *it) {
    if (value.is_string()) terms.push_back(value.get<std::string>());
  }
  return terms;
}

// The array is kept whole, including entries that are not readable pairs, whereas the term list
// keeps only its strings.
Json dismissed_pairs_kept(const std::optional<Json>& doc) {
  if (!doc || !doc->is_object()) return Json::array();
  auto it = doc->find("dismissed_pairs");
  return it != doc->end() && it->is_array() ? *it : Json::array();
}

std::expected<void, std::string> write_declined(const std::filesystem::path& data_dir, const Json& declined) {
  if (auto made = util::make_private_dirs(data_dir); !made) return std::unexpected(made.error().message);
  auto written = util::atomic_write(data_dir / kDismissedFile, compact(declined));
  if (!written) return std::unexpected(written.error().message);
  return {};
}

// Adds this review's declines to what the file already holds. The key sets are filled from the
// file first, so declining the same pair again adds nothing. Pairs and terms are tracked apart:
// after "foo" to "Bar", declining "baz" to "Bar" adds a second pair but no second term.
Json declined_document(const std::filesystem::path& data_dir, const std::vector<Json>& declined) {
  const auto doc = parsed_file(data_dir / kDismissedFile);
  std::vector<std::string> terms = dismissed_terms_kept(doc);
  std::set<std::string> term_keys;
  for (const auto& term : terms) term_keys.insert(lower(term));
  Json pairs = dismissed_pairs_kept(doc);
  std::set<std::string> pair_keys;
  for (const Json& pair : pairs) {
    // An existing pair that yields no key stays in the list but cannot hold back a later
    // duplicate.
    if (auto key = suggestion_value_pair_key(pair)) pair_keys.insert(*key);
  }
  for (const Json& candidate : declined) {
    auto pair = suggestion_heard_meant(candidate);
    if (!pair) continue;
    if (pair_keys.insert(suggestion_pair_key(pair->first, pair->second)).second) {
      pairs.push_back(Json{{"heard", pair->first}, {"meant", pair->second}});
    }
    std::string meant(util::trim(pair->second));
    // Terms are compared in lower case, so a declined "redis" is not added beside "Redis"; the
    // spelling already there stays.
    if (!meant.empty() && term_keys.insert(lower(meant)).second) terms.push_back(meant);
  }
  return Json{{"dismissed", terms}, {"dismissed_pairs", std::move(pairs)}};
}

// Two accepted corrections conflict when their heard sides have the same key and their meant sides
// do not. The same correction accepted twice passes, and term rows are ignored because they
// replace nothing.
std::optional<std::string> conflict_in(const std::vector<Json>& accepted) {
  std::map<std::string, std::string> meant_of;
  for (const Json& candidate : accepted) {
    if (is_term_row(candidate)) continue;
    auto pair = suggestion_heard_meant(candidate);
    if (!pair) continue;
    auto heard_key = vocab_text::norm_vocab_part(pair->first);
    auto meant_key = vocab_text::norm_vocab_part(pair->second);
    auto [it, inserted] = meant_of.emplace(std::move(heard_key), meant_key);
    if (!inserted && it->second != meant_key) {
      return fmt::format("conflicting corrections for '{}' in the same review", pair->first);
    }
  }
  return std::nullopt;
}

// The accepted keys without empty ones; a set, since each candidate looks them up.
std::unordered_set<std::string> keys_of(const std::vector<AcceptedVocabSuggestion>& accepted) {
  std::unordered_set<std::string> keys;
  keys.reserve(accepted.size());
  for (const auto& item : accepted) {
    std::string key = accepted_key(item);
    // An AcceptedKey of white space alone trims to an empty key, which names no candidate.
    if (!key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

Json candidates_of(const Json& doc) {
  if (!doc.is_object()) return Json::array();
  auto it = doc.find("candidates");
  return it != doc.end() && it->is_array() ? *it : Json::array();
}

// A null value means the field is absent; otherwise its type is named. For {"heard": 5} the text
// is "invalid type: number, expected a string for `heard` of SuggestionRef".
std::string field_error(std::string_view record, std::string_view key, const Json* value) {
  if (!value) return fmt::format("missing field `{}` of {}", key, record);
  return fmt::format("invalid type: {}, expected a string for `{}` of {}", value->type_name(), key, record);
}

std::expected<SuggestionRef, std::string> ref_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected struct SuggestionRef",
                                                             value.type_name()));
  const Json* heard = string_member(value, "heard");
  const Json* meant = string_member(value, "meant");
  if (!heard) {
    // string_member gave null for both cases, so the member is looked up again to tell a missing
    // field from one of the wrong type.
    auto it = value.find("heard");
    return std::unexpected(field_error("SuggestionRef", "heard", it == value.end() ? nullptr : &*it));
  }
  if (!meant) {
    auto it = value.find("meant");
    return std::unexpected(field_error("SuggestionRef", "meant", it == value.end() ? nullptr : &*it));
  }
  return SuggestionRef{heard->get<std::string>(), meant->get<std::string>()};
}

double confidence(const Json& candidate) {
  auto it = candidate.find("confidence");
  // A candidate without a numeric confidence counts as 0.0 and so loses to a rival with a positive
  // one.
  return it != candidate.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The competing corrections among the chosen candidates: the most confident
// of each heard form wins, the earlier among equals.
std::vector<SuggestionRef> competing(const Json& chosen) {
  struct Noted {
    std::string heard_key, meant_key;
    double confidence;
    HeardMeant pair;
  };
  std::vector<Noted> noted;
  for (const Json& candidate : chosen) {
    if (is_term_row(candidate)) continue;
    auto pair = suggestion_heard_meant(candidate);
    if (!pair) continue;
    auto heard_key = vocab_text::norm_vocab_part(pair->first);
    auto meant_key = vocab_text::norm_vocab_part(pair->second);
    // When both sides have the same key the correction changes only what norm_vocab_part ignores,
    // and it does not take part in the competition.
    if (heard_key == meant_key) continue;
    noted.push_back({std::move(heard_key), std::move(meant_key), confidence(candidate), std::move(*pair)});
  }
  std::vector<SuggestionRef> skipped;
  // Each entry looks for the best one with its heard key, itself included. With confidences 0.9,
  // 0.7 and 0.9 for one heard form, the third entry meets the first as an equal with a lower
  // index, so the first wins for all three.
  for (size_t i = 0; i < noted.size(); ++i) {
    size_t best = i;
    for (size_t j = 0; j < noted.size(); ++j) {
      if (noted[j].heard_key != noted[i].heard_key) continue;
      if (noted[j].confidence > noted[best].confidence || (noted[j].confidence == noted[best].confidence && j < best)) {
        best = j;
      }
    }
    // A loser that means the same as the winner is no rival and is not skipped.
    if (best != i && noted[i].meant_key != noted[best].meant_key) {
      skipped.push_back({noted[i].pair.first, noted[i].pair.second});
    }
  }
  return skipped;
}

void count_review(ReviewStats& stats, const Json& chosen, bool accept) {
  const std::string prefix = accept ? "accepted_" : "dismissed_";
  std::map<std::string, uint64_t> counts;
  for (const Json& candidate : chosen) {
    // A candidate adds to its kind and, when it has a trigger text, to that trigger as well. Two
    // accepted corrections with trigger "x" give accepted_rule 2 and accepted_x 2, so the counts
    // do not sum to the number of cards.
    ++counts[prefix + (is_term_row(candidate) ? "term" : "rule")];
    if (!candidate.is_object()) continue;
    if (const Json* trigger = string_member(candidate, "trigger")) ++counts[prefix + trigger->get<std::string>()];
  }
  if (counts.empty()) return;
  std::vector<Count> ordered(counts.begin(), counts.end());
  record_counts(stats, ordered, std::nullopt);
}

std::vector<std::string> added_heard(const Json& chosen) {
  std::vector<std::string> heard;
  for (const Json& candidate : chosen) {
    if (is_term_row(candidate)) continue;
    auto pair = suggestion_heard_meant(candidate);
    // The sides are compared as written, so a correction that changes only the case of a word is
    // still noted.
    if (pair && pair->first != pair->second) heard.push_back(pair->first);
  }
  return heard;
}

bool remove_queue(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(data_dir / kSuggestionsFile, ec);
  // Removing a file that does not exist sets no error, so an absent queue counts as success.
  return !ec;
}

}  // namespace

// Brings the three accepted forms to one kind of string, so that keys_of can hold them in one set.
// An AcceptedKey is only trimmed, not normalised, and must already have the form of a candidate's
// key.
std::string accepted_key(const AcceptedVocabSuggestion& item) {
  if (const auto* pair = std::get_if<AcceptedPair>(&item)) return suggestion_pair_key(pair->heard, pair->meant);
  if (const auto* key = std::get_if<AcceptedKey>(&item)) return std::string(util::trim(key->key));
  return std::string(kLegacyTermPrefix) + vocab_text::norm_vocab_part(std::get<AcceptedTerm>(item).term);
}

std::expected<AcceptedVocabSuggestion, std::string> accepted_from_json(const Json& value) {
  if (value.is_string()) return AcceptedTerm{value.get<std::string>()};
  if (!value.is_object()) return std::unexpected(std::string(kNoVariant));
  const Json* heard = string_member(value, "heard");
  const Json* meant = string_member(value, "meant");
  // A complete pair wins over a "key" in the same object. With only one side present the key is
  // used: {"heard": "a", "key": "k"} gives AcceptedKey "k".
  if (heard && meant) return AcceptedPair{heard->get<std::string>(), meant->get<std::string>()};
  if (const Json* key = string_member(value, "key")) return AcceptedKey{key->get<std::string>()};
  return std::unexpected(std::string(kNoVariant));
}

std::expected<std::vector<AcceptedVocabSuggestion>, std::string> accepted_list_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
  // The size is checked before any item is converted, so an oversized list is refused whole, not
  // cut short.
  if (value.size() > kMaxAcceptedItems) {
    return std::unexpected(fmt::format(fmt::runtime(kTooManyAccepted), value.size(), kMaxAcceptedItems));
  }
  std::vector<AcceptedVocabSuggestion> out;
  for (const Json& item : value) {
    auto parsed = accepted_from_json(item);
    if (!parsed) return std::unexpected(parsed.error());
    out.push_back(std::move(*parsed));
  }
  return out;
}

std::expected<std::vector<AcceptedVocabSuggestion>, std::string> accepted_list_from_text(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  return accepted_list_from_json(*parsed);
}

std::expected<std::vector<SuggestionRef>, std::string> refs_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
  std::vector<SuggestionRef> out;
  // One bad item fails the whole list, so a caller does not act on a part of what was sent.
  for (const Json& item : value) {
    auto ref = ref_from_json(item);
    if (!ref) return std::unexpected(ref.error());
    out.push_back(std::move(*ref));
  }
  return out;
}

std::expected<std::vector<SuggestionRef>, std::string> refs_from_text(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  return refs_from_json(*parsed);
}

Json refs_json(const std::vector<SuggestionRef>& refs) {
  Json out = Json::array();
  for (const auto& ref : refs) out.push_back(Json{{"heard", ref.heard}, {"meant", ref.meant}});
  return out;
}

void TelemetryStats::record_rivozuv_counts(std::vector<Count> counts, std::optional<std::string> optin_age) {
  telemetry::record_rivozuv_counts(std::move(counts), std::move(optin_age));
}

void TelemetryStats::vocabulary_counts(uint32_t accepted, uint32_t declined) {
  auto* t = telemetry::telemetry_if_built();
  if (telemetry::records_into(t)) t->try_enqueue(telemetry::VocabularyCounts{accepted, declined});
}

void TelemetryStats::run_event(const RunEvent& event) {
  telemetry::record_rivozuv_run_engine(kRunEngine, event.outcome, event.suggestions, "cloud", std::nullopt,
                                       event.duration_s, event.failure_kind);
}

void TelemetryStats::profile_present(bool present) {
  auto* t = telemetry::telemetry_if_built();
  if (telemetry::records_into(t)) t->try_enqueue(telemetry::RivozuvProfile{present});
}

// Sorts each candidate into accepted or declined: whatever is not named in accepted counts as
// declined, so the caller must pass only the candidates this review is about. The order matters,
// since admission and the conflict check come before the first write and can still refuse without
// leaving a trace in the dictionary or the declined list.
std::expected<void, std::string> review_candidates(const ReviewEnv& env, const Json& candidates,
                                                   const std::vector<AcceptedVocabSuggestion>& accepted) {
  if (auto admitted = env.admit(); !admitted) return std::unexpected(admitted.error());
  const auto keys = keys_of(accepted);
  std::vector<Json> to_accept;
  std::vector<Json> declined;
  for (const Json& candidate : candidates) {
    // A candidate without a readable pair is neither accepted nor declined, and it is not counted.
    if (!suggestion_heard_meant(candidate)) continue;
    (accepted_set_contains_candidate(keys, candidate) ? to_accept : declined).push_back(candidate);
  }
  if (auto conflict = conflict_in(to_accept)) return std::unexpected(*conflict);
  // The database is asked for only when something is accepted, so a review that only declines also
  // works on a route without one.
  if (!to_accept.empty()) {
    auto* dictionary = env.route.database();
    if (!dictionary) return std::unexpected(std::string(dictionary::route::kReadOnly));
    if (auto done = dictionary->accept_rivozuv(to_accept); !done) return std::unexpected(done.error().message);
  }
  // The accepted rows are in the dictionary by now: a declined list that
  // cannot be written only forgets this review's declines.
  if (auto written = write_declined(env.data_dir, declined_document(env.data_dir, declined)); !written) {
    util::log::warn(kTarget, "vocab: dismissed write failed: {}", written.error());
  }
  const auto accepted_count = static_cast<uint32_t>(to_accept.size());
  const auto declined_count = static_cast<uint32_t>(declined.size());
  if (accepted_count || declined_count) env.stats.vocabulary_counts(accepted_count, declined_count);
  return {};
}

// Decides the whole queue at once: candidates not in accepted are declined and the file is
// removed. On an error the function returns before the removal, so the suggestions can be reviewed
// again. An absent queue is treated as an empty one.
std::expected<void, std::string> resolve_vocab_suggestions(const ReviewEnv& env,
                                                           const std::vector<AcceptedVocabSuggestion>& accepted) {
  const auto doc = read_vocab_suggestions(env.data_dir);
  if (auto done = review_candidates(env, candidates_of(doc.value_or(Json::object())), accepted); !done) return done;
  remove_queue(env.data_dir);
  return {};
}

std::expected<std::vector<SuggestionRef>, std::string> resolve_rivozuv_suggestions(
    const ReviewEnv& env, const std::vector<SuggestionRef>& items_in, bool accept) {
  // review_candidates asks for admission again, so admit is called twice on the way to a stored
  // review. Asking here as well refuses before the lock is taken and the queue is read.
  if (auto admitted = env.admit(); !admitted) return std::unexpected(admitted.error());
  // Held until the function returns, because the remainder written back at the end is computed
  // from the document read here; a suggestion queued in between would be lost.
  std::lock_guard lock(suggestions_lock());
  const auto doc = read_vocab_suggestions(env.data_dir);
  if (!doc) return std::vector<SuggestionRef>{};
  std::vector<std::string> keys;
  for (const auto& item : items_in) keys.push_back(suggestion_pair_key(item.heard, item.meant));
  auto split = candidates::split_candidates(*doc, keys);
  if (!split) return std::vector<SuggestionRef>{};

  std::vector<SuggestionRef> skipped;
  if (accept) {
    skipped = competing(candidates_of(split->first));
    if (!skipped.empty()) {
      std::set<std::string> skipped_keys;
      for (const auto& ref : skipped) skipped_keys.insert(suggestion_pair_key(ref.heard, ref.meant));
      // The losers' keys are taken out and the original document is split again, which puts the
      // losing candidates into the remainder. They stay queued instead of being accepted or
      // declined.
      std::erase_if(keys, [&](const std::string& key) { return skipped_keys.contains(key); });
      split = candidates::split_candidates(*doc, keys);
      if (!split) return std::unexpected(std::string(kUpdateFailed));
    }
  }
  // Left empty for a decline, which makes review_candidates put every readable chosen candidate on
  // the declined side.
  std::vector<AcceptedVocabSuggestion> accepted;
  if (accept) {
    for (const auto& item : items_in) {
      const bool was_skipped = std::any_of(skipped.begin(), skipped.end(), [&](const SuggestionRef& ref) {
        return suggestion_pair_key(ref.heard, ref.meant) == suggestion_pair_key(item.heard, item.meant);
      });
      if (!was_skipped) accepted.push_back(AcceptedPair{item.heard, item.meant});
    }
  }
  // Read only now, since the second split above may have replaced the first one.
  const Json chosen = candidates_of(split->first);
  if (auto done = review_candidates(env, chosen, accepted); !done) return std::unexpected(done.error());

  count_review(env.stats, chosen, accept);
  if (accept) {
    // Only corrections are watched for later removal; a review that accepts nothing but terms
    // leaves the added-rules file untouched.
    if (auto heard = added_heard(chosen); !heard.empty()) {
      auto rules = load_added_rules(env.data_dir);
      note_added_rules(rules, heard, env.today);
      save_added_rules(env.data_dir, rules);
    }
  }
  const Json rest = candidates_of(split->second);
  // When nothing is left the file is removed rather than written with an empty list.
  const bool kept = rest.empty() ? remove_queue(env.data_dir) : write_vocab_suggestions_doc(split->second, env.data_dir);
  // The decisions are already stored at this point, so the error speaks only of the queue file.
  if (!kept) {
    util::log::warn(kTarget, "rivozuv_cloud: could not write back the remaining suggestions");
    return std::unexpected(std::string(kUpdateFailed));
  }
  return skipped;
}

// Reads entries written as objects and also as two-element arrays of heard form and day. A single
// entry of any other shape discards the whole list, including the entries read before it: [["foo",
// "day"], 7] gives no rules. An absent or unreadable file gives an empty list too.
AddedRules load_added_rules(const std::filesystem::path& data_dir) {
  AddedRules rules;
  const auto doc = parsed_file(data_dir / kAddedRulesFile);
  if (!doc || !doc->is_object()) return rules;
  auto it = doc->find("rules");
  if (it == doc->end()) return rules;
  if (!it->is_array()) return {};
  for (const Json& rule : *it) {
    if (rule.is_object()) {
      const Json* heard = string_member(rule, "heard");
      const Json* day = string_member(rule, "add_day");
      if (!heard || !day) return {};
      rules.push_back({heard->get<std::string>(), day->get<std::string>()});
    } else if (rule.is_array() && rule.size() == 2 && rule[0].is_string() && rule[1].is_string()) {
      rules.push_back({rule[0].get<std::string>(), rule[1].get<std::string>()});
    } else {
      return {};
    }
  }
  return rules;
}

void note_added_rules(AddedRules& rules, const std::vector<std::string>& heard, std::string_view day) {
  for (const auto& text : heard) {
    auto key = vocab_text::norm_vocab_part(text);
    // The old entry goes before the new one is added, so a rule accepted again is listed once and
    // its watch starts anew from this day. The key is normalised here because check_removed_rules
    // compares it with normalised dictionary entries.
    std::erase_if(rules, [&](const AddedRule& rule) { return rule.heard == key; });
    rules.push_back({std::move(key), std::string(day)});
  }
}

void save_added_rules(const std::filesystem::path& data_dir, const AddedRules& rules) {
  Json list = Json::array();
  for (const auto& rule : rules) list.push_back(Json{{"heard", rule.heard}, {"add_day", rule.add_day}});
  if (!util::atomic_write(data_dir / kAddedRulesFile, compact(Json{{"rules", std::move(list)}}))) {
    util::log::warn(kTarget, "rivozuv_cloud: could not write the added-rules list");
  }
}

// Each listed rule meets one of three ends: it is dropped when its watch is over or a day cannot
// be read, kept while the dictionary still has its heard form, or counted as removed and dropped.
// Since a removed rule leaves the list, the next check does not count it again.
void check_removed_rules(const std::filesystem::path& data_dir, const dictionary::route::Route& route,
                         ReviewStats& stats, std::string_view today) {
  const auto loaded = load_added_rules(data_dir);
  if (loaded.empty()) return;
  std::set<std::string> current;
  for (const auto& [heard, written] : get_user_replacements(route)) current.insert(vocab_text::norm_vocab_part(heard));
  const auto today_day = parse_day(today);
  AddedRules kept;
  uint64_t removed = 0;
  for (const auto& rule : loaded) {
    const auto added = parse_day(rule.add_day);
    // An unreadable today empties the list, because no age can be worked out for any rule.
    if (!today_day || !added) continue;
    const auto age_s = std::chrono::duration_cast<std::chrono::seconds>(*today_day - *added).count();
    // The limit itself is already outside the watch. A rule dated after today has a negative age
    // and stays under watch.
    if (age_s >= kRuleWatchSeconds) continue;
    if (current.contains(rule.heard)) {
      kept.push_back(rule);
    } else {
      ++removed;
    }
  }
  if (removed > 0) {
    const Count counts[] = {{"rules_removed_7d", removed}};
    record_counts(stats, counts, std::nullopt);
  }
  // The file is rewritten only when a rule was dropped, so a check that changes nothing costs no
  // write.
  if (kept != loaded) save_added_rules(data_dir, kept);
}

std::vector<HeardMeant> dismissed_pairs(const std::filesystem::path& data_dir) {
  std::vector<HeardMeant> out;
  const auto doc = parsed_file(data_dir / kDismissedFile);
  if (!doc || !doc->is_object()) return out;
  auto it = doc->find("dismissed_pairs");
  if (it == doc->end() || !it->is_array()) return out;
  for (const Json& pair : *it) {
    // A malformed entry is passed over by itself and the rest are still read, unlike in
    // load_added_rules.
    if (!pair.is_object()) continue;
    const Json* heard = string_member(pair, "heard");
    const Json* meant = string_member(pair, "meant");
    if (heard && meant) out.emplace_back(heard->get<std::string>(), meant->get<std::string>());
  }
  return out;
}

void record_run_telemetry(ReviewStats& stats, const std::optional<RunTelemetry>& telemetry, uint8_t code,
                          uint64_t elapsed_s, uint32_t elapsed_ns, std::optional<std::string_view> bucket,
                          bool profile_present) {
  if (telemetry) {
    const auto& t = *telemetry;
    stats.run_event({t.outcome, t.suggestions, static_cast<double>(elapsed_s) + elapsed_ns / 1'000'000'000.0,
                     t.failure_kind});
    // The seconds and nanoseconds are parts of one duration: 3 s and 250,000,000 ns went into the
    // event above as 3.25 seconds and are summed here as 3250 milliseconds. The nanosecond
    // division drops the part below a millisecond.
    std::vector<Count> counts = {
        {"outcome_" + t.outcome, 1},
        {"duration_ms_sum", elapsed_s * 1000 + elapsed_ns / 1'000'000},
        {"spend_micro_sum", t.spend},
        {"rows_sent", t.rows_sent},
        {"cards_proposed", t.cards_proposed},
        {"cards_grounded", t.cards_grounded},
        {"queue_depth_max", t.queue_depth},
        {"tripwire", t.tripwire},
        {"budget_cut", t.budget_cut ? 1 : 0},
        {"old_window_words", t.old_window_words},
        {"candidate_words", t.candidate_words},
        {"cards_old_only", t.cards_old_only},
    };
    if (!t.trigger.empty()) counts.emplace_back("runs_" + t.trigger, 1);
    for (const auto& [reason, count] : t.drop_counts) counts.emplace_back("dropped_" + reason, count);
    record_counts(stats, counts, bucket);
  } else {
    // A run with nothing new is not recorded, and a code above NotDue is turned away before the
    // cast to Skip below. Both return early, so the profile flag is not sent for them either.
    if (code == skip_code(Skip::NothingNew) || code > skip_code(Skip::NotDue)) return;
    const Count counts[] = {{fmt::format("skip_{}", skip_word(static_cast<Skip>(code))), 1}};
    record_counts(stats, counts, bucket);
  }
  stats.profile_present(profile_present);
}

}  // namespace brindor::rivozuv_cloud::review
