#pragma once
// Reviewing the suggestion queue: the accepted candidates go into the
// dictionary, every other candidate under review into the declined list, and
// the queue keeps exactly what was not reviewed. Also the added-rules watch
// (rivozuv-added-rules.json), the declined pairs the run sends, and the
// statistics a run and a review leave.
//
// The review works on the candidates in memory and touches the queue file
// only once, after the dictionary and the declined list are written: a kill at
// any moment leaves the whole queue or exactly its rest, and every candidate
// stays in the queue, the declined list or the dictionary. A declined list
// that cannot be written is logged and the review still succeeds: the
// accepted rows are already in the dictionary, and only this review's
// declines are forgotten.
//
// review_candidates settles the candidates under review in memory (conflict check, Dictionary::accept_rivozuv
// on the database route, the declined list through util::atomic_write); the queue file is touched once
// afterwards (removed, or replaced by the rest), so a kill leaves the whole queue or its rest.
// resolve_rivozuv_suggestions takes suggestions_lock() itself; the resolve_vocab_suggestions row takes it
// around the review. Both share one heard rule for a candidate (heard, then from, then misheard) with the
// dictionary's accept. Statistics go through review::ReviewStats (TelemetryStats over the process's handle:
// never blocks, drops when full).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rivozuv_cloud/run.h"
#include "rivozuv_cloud/run_helpers.h"
#include "rivozuv_cloud/suggestions.h"
#include "util/json.h"

namespace brindor::dictionary::route {
class Route;
}

namespace brindor::rivozuv_cloud::review {

inline constexpr std::string_view kFeature = "Rivozuv vocabulary review";
inline constexpr std::string_view kAddedRulesFile = "rivozuv-added-rules.json";
inline constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum AcceptedVocabSuggestion";
inline constexpr std::string_view kUpdateFailed = "Could not update your dictionary. Try again.";
inline constexpr int64_t kRuleWatchSeconds = 691'200;
inline constexpr std::string_view kRunEngine = "claude-sonnet-5-5";
// A review settles the queue the page shows, far fewer candidates than this;
// a longer list is refused before anything is read.
inline constexpr size_t kMaxAcceptedItems = 10'000;
inline constexpr std::string_view kTooManyAccepted = "{} items is more than one review takes (at most {})";

// The accepted item forms, tried in this order.
struct AcceptedPair {
  std::string heard;
  std::string meant;
};
struct AcceptedKey {
  std::string key;
};
struct AcceptedTerm {
  std::string term;
};
using AcceptedVocabSuggestion = std::variant<AcceptedPair, AcceptedKey, AcceptedTerm>;

// The key an item accepts: the pair key, the trimmed key text (may be empty),
// or "term:" and the normalised term.
std::string accepted_key(const AcceptedVocabSuggestion& item);

std::expected<AcceptedVocabSuggestion, std::string> accepted_from_json(const util::Json& value);
std::expected<std::vector<AcceptedVocabSuggestion>, std::string> accepted_list_from_json(const util::Json& value);
// From the page's text: a key given twice anywhere is refused.
std::expected<std::vector<AcceptedVocabSuggestion>, std::string> accepted_list_from_text(std::string_view text);

struct SuggestionRef {
  std::string heard;
  std::string meant;
  bool operator==(const SuggestionRef&) const = default;
};
std::expected<std::vector<SuggestionRef>, std::string> refs_from_json(const util::Json& value);
std::expected<std::vector<SuggestionRef>, std::string> refs_from_text(std::string_view text);
util::Json refs_json(const std::vector<SuggestionRef>& refs);

// Where the statistics go; the application wires it to telemetry. Every call
// only hands over: none blocks, none logs.
struct RunEvent {
  std::string outcome;
  uint32_t suggestions = 0;
  double duration_s = 0;
  std::optional<std::string> failure_kind;
};
class ReviewStats : public CountsSink {
 public:
  virtual void vocabulary_counts(uint32_t accepted, uint32_t declined) = 0;
  virtual void run_event(const RunEvent& event) = 0;
  virtual void profile_present(bool present) = 0;
};

// Over the process's telemetry handle: nothing during a synthetic run or
// before the handle exists; a full channel drops.
class TelemetryStats final : public ReviewStats {
 public:
  void record_rivozuv_counts(std::vector<Count> counts, std::optional<std::string> optin_age) override;
  void vocabulary_counts(uint32_t accepted, uint32_t declined) override;
  void run_event(const RunEvent& event) override;
  void profile_present(bool present) override;
};

struct ReviewEnv {
  std::filesystem::path data_dir;
  const dictionary::route::Route& route;
  ReviewStats& stats;
  // Whether the review is offered in this build; the refusal text otherwise.
  std::function<std::expected<void, std::string>()> admit;
  std::string today;  // local "%Y-%m-%d"
};

// The review of the given candidates in memory: conflict check, dictionary,
// declined list, statistics. Writes no queue. The caller holds suggestions_lock().
std::expected<void, std::string> review_candidates(const ReviewEnv& env, const util::Json& candidates,
                                                   const std::vector<AcceptedVocabSuggestion>& accepted);

// The whole queue; removes the queue file after a successful review. Takes no lock.
std::expected<void, std::string> resolve_vocab_suggestions(const ReviewEnv& env,
                                                           const std::vector<AcceptedVocabSuggestion>& accepted);

// The items under review, with the competing corrections answered as skipped.
// Takes suggestions_lock() for the whole review.
std::expected<std::vector<SuggestionRef>, std::string> resolve_rivozuv_suggestions(
    const ReviewEnv& env, const std::vector<SuggestionRef>& items, bool accept);

struct AddedRule {
  std::string heard;
  std::string add_day;
  bool operator==(const AddedRule&) const = default;
};
using AddedRules = std::vector<AddedRule>;

AddedRules load_added_rules(const std::filesystem::path& data_dir);
void note_added_rules(AddedRules& rules, const std::vector<std::string>& heard, std::string_view day);
void save_added_rules(const std::filesystem::path& data_dir, const AddedRules& rules);
// Counts the rules of the past week whose correction is gone, forgets them
// and the rules past their window.
void check_removed_rules(const std::filesystem::path& data_dir, const dictionary::route::Route& route,
                         ReviewStats& stats, std::string_view today);

std::vector<HeardMeant> dismissed_pairs(const std::filesystem::path& data_dir);

void record_run_telemetry(ReviewStats& stats, const std::optional<RunTelemetry>& telemetry, uint8_t code,
                          uint64_t elapsed_s, uint32_t elapsed_ns, std::optional<std::string_view> bucket,
                          bool profile_present);

}  // namespace brindor::rivozuv_cloud::review
