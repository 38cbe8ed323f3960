#pragma once
// Small operations the cloud run and the Rivozuv commands share: the opt-in
// day, the "not before" time of a relay's not-due refusal, the transcript ids
// of a request, and the hand-off of counters to the statistics.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rivozuv_cloud/state.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

// Sets optin_day once consent exists and no opt-in day does: the consent's
// own calendar date in its own offset, or today (local "%Y-%m-%d") when the
// consent is not RFC 3339. Answers whether it changed the state.
bool ensure_optin_day(CloudState& state, std::string_view today);

// A day written "%Y-%m-%d" (four-digit year, two-digit month and day) that
// names a real calendar day; none for anything else.
std::optional<std::chrono::sys_days> parse_day(std::string_view day);

// The Unix time before which the relay will not take a scheduled run, from the
// "error" object of its not-due refusal: "due_at" when above 0, else now +
// "retry_after_s" (saturating) when that is at least 1. Only integers that fit
// 64 bits count.
std::optional<int64_t> not_due_at(const util::Json& reply, int64_t now);

// "t-0001" for the first new transcript of a request, "o-0001" for the first
// earlier one; four digits at least, never cut ("t-10000").
std::string new_id(size_t i);
std::string old_id(size_t i);

using Count = std::pair<std::string, uint64_t>;

// The statistics' side of review and run counters; the application wires it
// to telemetry, which keeps the counter names it knows.
class CountsSink {
 public:
  virtual ~CountsSink() = default;
  virtual void record_rivozuv_counts(std::vector<Count> counts, std::optional<std::string> optin_age) = 0;
};

// Passes the counters and the opt-in age bucket on, in order; never fails.
void record_counts(CountsSink& sink, std::span<const Count> counts, std::optional<std::string_view> optin_age);

}  // namespace brindor::rivozuv_cloud
