#pragma once
// Settling the suggestion queue: which waiting candidates no longer await
// review (the word is in the dictionary, the pair or another with the same
// heard form was declined or made a correction), how many are pending for the
// run's queue limit, and the cleaning of the document before the cloud run
// writes it: settled candidates go, and so do those whose cited dictations
// all left the history.
//
// history_epoch() counts the history events (rows deleted, text cleared); a
// run reads it when it starts and again, under suggestions_lock(), before it
// writes, and skips its write when the two differ.
//
// history_epoch() counts history events so a run whose history changed skips its write.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>

#include "util/json.h"

namespace brindor::history {
class History;
}

namespace brindor::rivozuv_cloud {

// The process's count of history events; only ever incremented (sequentially consistent).
std::atomic<uint64_t>& history_epoch();

// Only JSON integers that fit a signed 64-bit value cite a dictation.
std::optional<int64_t> evidence_time_stamp(const util::Json& value);

// Whether the candidate no longer awaits review; terms are normalised texts.
bool settled(const util::Json& candidate, std::span<const std::string> terms,
             std::span<const std::string> pair_keys_a, std::span<const std::string> pair_keys_b);

// The same test over lists fixed for many candidates, built once; the terms
// are normalised already.
class SettledTest {
 public:
  SettledTest(std::unordered_set<std::string> terms, std::span<const std::string> pair_keys_a,
              std::span<const std::string> pair_keys_b);
  bool operator()(const util::Json& candidate) const;

 private:
  std::unordered_set<std::string> terms_;
  std::unordered_set<std::string> heads_;
};

// What queue_pending reads of a run's inputs.
struct PendingInputs {
  const util::Json* queue = nullptr;  // the document the run read at its start; none: no queue
  std::span<const std::string> dictionary_terms;
  std::span<const std::string> rejected_terms;
  std::span<const std::string> dismissed_pair_keys;
  std::span<const std::string> replacement_pair_keys;
};
// The candidates of the queue that are not settled (the rejected terms count as settled words).
size_t queue_pending(const PendingInputs& inputs);

// Removes the settled candidates, in place; the existing terms are normalised here.
void prune_resolved(util::Json& document, std::span<const std::string> existing_terms,
                    std::span<const std::string> dismissed_pair_keys,
                    std::span<const std::string> replacement_pair_keys);

// A filter over one candidate: removes the deleted time stamps from its
// evidence_ts and answers whether it stays (no evidence, or some left).
std::function<bool(util::Json&)> drop_sources(std::set<int64_t> deleted_ts);

// Drops the candidates whose cited dictations are all missing from present_ts
// (the time stamps of the rows now in the history); answers how many went.
size_t drop_missing_sources(util::Json& document, const std::set<int64_t>& present_ts);

// The document the run writes, or none when the history changed during the
// run. The caller holds suggestions_lock(); the lists are read afresh by it.
std::optional<util::Json> settle_for_write(util::Json document, uint64_t epoch_at_start, uint64_t epoch_now,
                                           const history::History& history,
                                           std::span<const std::string> existing_terms,
                                           std::span<const std::string> dismissed_pair_keys,
                                           std::span<const std::string> replacement_pair_keys);

}  // namespace brindor::rivozuv_cloud
