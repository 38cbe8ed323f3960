#pragma once
// Readers of what a cloud vocabulary call brings back: the relay's refusals,
// the JSON object inside the model's answer, the kind upgrade of a queued
// suggestion, the statistics word of a failure, and the reply of a run that
// was refused before or at the call.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rivozuv_cloud/transport.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

struct RelayRefusal {
  enum class Kind { SpendCap, DailyCeiling, UpstreamTimeout, UpstreamFailed, NotDue };
  Kind kind;
  int64_t due_at = 0;  // NotDue only: Unix seconds
  bool operator==(const RelayRefusal&) const = default;
};

// A refusal is a status and the body's error "type" together: 429 with
// "spend_cap", "daily_ceiling" or "not_due" (only with a due time), 502 with
// "upstream_failed", 504 with "upstream_timeout". Anything else is none.
std::optional<RelayRefusal> relay_refusal(const CallReply& reply, int64_t now);

// {"batches_run": 0, "engine_kind": "cloud", "exhausted": true, "refused": reason, "result": null}
util::OrderedJson refusal_envelope(std::string_view reason);

// Nesting deeper than this makes the model's object unreadable.
inline constexpr size_t kReplyNestingLimit = 128;

// The object the model wrote: its text blocks joined, parsed from the first
// "{" only, whatever follows the object ignored.
std::optional<util::Json> reply_object(const util::Json& body);

// A queued "term" row becomes a "replacement" when it now cites two or more
// dictations or the incoming row is a "replacement"; nothing else changes.
void upgrade_kind(util::Json& queued, const util::Json& incoming);
void upgrade_kind(util::OrderedJson& queued, const util::OrderedJson& incoming);

// The statistics' failure kind of a run's failure word ("other" for a word it does not know).
std::string_view failure_kind(std::string_view word);

}  // namespace brindor::rivozuv_cloud
