/*
 * Turns one grounded answer of the cloud run into the next suggestion queue, its reply and its
 * counts. The current queue is loaded first, less what is settled; candidates built from the sent
 * rows are then merged into it by pair key, and the result is sorted, stamped and wrapped. Nothing
 * is written to disk here: the caller receives the document. Carried rows and new ones pass the
 * same settled test, so a pair decided earlier does not return by either way.
 */
#include "rivozuv_cloud/merge.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rivozuv_cloud/replacement.h"
#include "rivozuv_cloud/replies.h"
#include "rivozuv_cloud/run_helpers.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/suggestions.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;

// Clamps to the largest 32-bit value, where a plain cast would wrap round.
uint32_t count32(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max())); }

SettledTest settled_test(const MergeInputs& in) {
  // Known and rejected terms share one set, since either kind settles a candidate; normalising
  // both makes spellings comparable.
  std::unordered_set<std::string> terms;
  for (const auto& term : in.context.terms) terms.insert(vocab_text::norm_vocab_part(term));
  for (const auto& term : in.context.rejected_terms) terms.insert(vocab_text::norm_vocab_part(term));
  return SettledTest(std::move(terms), in.dismissed_pair_keys, in.replacement_pair_keys);
}

// The queue as candidates with one row per pair key, in queue order.
class Queue {
 public:
  // Keeps a reference, so the test must outlive the queue.
  explicit Queue(const SettledTest& is_settled) : is_settled_(is_settled) {}

  void keep_current(const Json* document) {
    if (!document || !document->is_object()) return;
    auto it = document->find("candidates");
    if (it == document->end() || !it->is_array()) return;
    for (const Json& candidate : *it) {
      auto key = suggestion_value_pair_key(candidate);
      // Settled rows leave the queue here, and the first of several rows with one key wins.
      if (!key || is_settled_(candidate) || at_.count(*key)) continue;
      append(*key, candidate);
    }
  }

  // nullptr when the key is not queued.
  Json* find(const std::string& key) {
    auto it = at_.find(key);
    // The pointer goes into the vector and may dangle after the next append, so use it at once.
    return it == at_.end() ? nullptr : &rows_[it->second];
  }

  void append(const std::string& key, Json row) {
    // The key must not be queued yet: emplace would keep the old index while the new row was still
    // pushed. Both callers check first.
    at_.emplace(key, rows_.size());
    rows_.push_back(std::move(row));
  }

  bool settled(const Json& row) const { return is_settled_(row); }
  std::vector<Json>& rows() { return rows_; }

 private:
  const SettledTest& is_settled_;
  std::vector<Json> rows_;
  std::unordered_map<std::string, size_t> at_;
};

struct Sent {
  std::vector<Row> rows;  // earlier rows, then new ones
  candidates::IdMap ids;
  std::set<int64_t> old_times;
};

Sent sent_rows(const RequestRows& request) {
  Sent out;
  out.rows.reserve(request.earlier.size() + request.fresh.size());
  for (size_t i = 0; i < request.earlier.size(); ++i) {
    // The index is the size before the push. With two earlier and three fresh rows, the old ids
    // map to 0 and 1 and the new ids to 2, 3 and 4.
    out.ids.emplace(old_id(i), out.rows.size());
    out.old_times.insert(request.earlier[i].ts);
    out.rows.push_back(request.earlier[i]);
  }
  for (size_t i = 0; i < request.fresh.size(); ++i) {
    out.ids.emplace(new_id(i), out.rows.size());
    out.rows.push_back(request.fresh[i]);
  }
  return out;
}

std::vector<std::string> skip_keys(const MergeInputs& in) {
  std::vector<std::string> keys(in.dismissed_pair_keys.begin(), in.dismissed_pair_keys.end());
  keys.insert(keys.end(), in.replacement_pair_keys.begin(), in.replacement_pair_keys.end());
  return keys;
}

void stamp_triggers(std::vector<Json>& rows, bool press) {
  const std::string_view trigger = press ? kTriggerRunNow : kTriggerStanding;
  for (Json& row : rows) {
    // A row that already names its trigger keeps it, so carried suggestions still show how they
    // were first found.
    if (row.is_object() && !row.contains("trigger")) row["trigger"] = trigger;
  }
}

Json document_of(std::vector<Json> rows, std::string_view now_stamp) {
  Json doc = Json::object();
  doc["candidates"] = Json(std::move(rows));
  doc["summary"] = "";
  doc["model"] = prompt::kModel;
  doc["generated_at"] = now_stamp;
  doc["schema_version"] = kSuggestionsSchemaVersion;
  doc["engine_kind"] = kEngineKind;
  return doc;
}

util::OrderedJson reply_of(const Json& document) {
  util::OrderedJson reply = util::OrderedJson::object();
  reply["result"] = util::OrderedJson(document);
  reply["batches_run"] = 1;
  reply["exhausted"] = true;
  reply["engine_kind"] = kEngineKind;
  return reply;
}

}  // namespace

// Rows are matched by pair key, so a repeat adds evidence to the queued row, whether that row was
// carried over or added moments before.
Merged merge_answer(const ground::Grounded& grounded, const MergeInputs& in) {
  const SettledTest is_settled = settled_test(in);
  Queue queue(is_settled);
  queue.keep_current(in.queue);

  const replacement::Dictionary dictionary(in.context.terms, in.context.rules);
  const Sent sent = sent_rows(in.rows);
  auto made = candidates::candidates_from(grounded, sent.rows, sent.ids, skip_keys(in), in.lexicon, in.options,
                                          dictionary);
  const std::unordered_set<std::string> promoted(made.promoted_keys.begin(), made.promoted_keys.end());

  MergeCounts counts{.gated = made.gated, .promoted = made.promoted};
  std::unordered_set<std::string> added;
  for (Json& row : made.rows) {
    auto key = suggestion_value_pair_key(row);
    if (!key || queue.settled(row)) continue;
    if (Json* queued = queue.find(*key)) {
      merge_suggestion_evidence(*queued, row);
      // Pairs in the promoted set add their evidence but leave the queued row's kind alone.
      if (!promoted.count(*key)) upgrade_kind(*queued, row);
      continue;
    }
    // Tested before the row is moved away; it counts new suggestions whose evidence lies wholly in
    // the earlier rows.
    if (candidates::evidence_only_in(row, sent.old_times)) ++counts.old_only;
    added.insert(*key);
    queue.append(*key, std::move(row));
  }

  auto& rows = queue.rows();
  // Stable, so rows that rank equal keep their queue order. Sorting makes the key index stale, so
  // the queue must not be searched after this.
  std::stable_sort(rows.begin(), rows.end(), review_before);
  stamp_triggers(rows, in.press);
  counts.added = count32(static_cast<size_t>(std::count_if(rows.begin(), rows.end(), [&](const Json& row) {
    auto key = suggestion_value_pair_key(row);
    return key && added.count(*key);
  })));
  // Both counts are taken before the rows are moved into the document.
  counts.queue_depth = count32(rows.size());

  Merged out;
  out.document = document_of(std::move(rows), in.now_stamp);
  out.reply = reply_of(out.document);
  out.counts = counts;
  return out;
}

}  // namespace brindor::rivozuv_cloud
