#pragma once
// A successful call's answer merged into the review queue the run read at its
// start: the queue without its settled and repeated candidates, the new rows
// appended (or their evidence added to the queued row of the same pair),
// corrections before words and the higher confidence first. Gives the whole
// new suggestions document and the page's reply; the driver writes the
// document after settling it once more. Pure; any thread.
//
// merge_answer folds a grounded answer into the queue the run read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/ground.h"
#include "rivozuv_cloud/prompt.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/words.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

inline constexpr std::string_view kEngineKind = "cloud";
inline constexpr int kSuggestionsSchemaVersion = 3;
inline constexpr std::string_view kTriggerRunNow = "run_now";
inline constexpr std::string_view kTriggerStanding = "standing";

struct MergeInputs {
  const util::Json* queue = nullptr;  // the document read at the run's start; null: none
  const VocabContext& context;
  std::span<const std::string> dismissed_pair_keys;
  std::span<const std::string> replacement_pair_keys;
  const RequestRows& rows;  // as sent: the earlier rows went out as o-…, the new ones as t-…
  const words::Lexicon& lexicon;
  const candidates::Options& options;
  bool press = false;
  std::string_view now_stamp;  // the run's local RFC 3339 time
};

struct MergeCounts {
  uint32_t added = 0;     // candidates this call appended
  uint32_t old_only = 0;  // of those, cited only in earlier rows
  uint32_t gated = 0;     // pairs the replacement test stopped
  uint32_t promoted = 0;  // pairs it made terms
  uint32_t queue_depth = 0;
  bool operator==(const MergeCounts&) const = default;
};

struct Merged {
  util::Json document;
  util::OrderedJson reply;  // {"result": the document, "batches_run": 1, "exhausted": true, "engine_kind": "cloud"}
  MergeCounts counts;
};

Merged merge_answer(const ground::Grounded& grounded, const MergeInputs& inputs);

}  // namespace brindor::rivozuv_cloud
