/*
 * Turns consent stamps, day texts, relay refusals and row indexes into the small values a cloud
 * run needs. No call leaves anything behind for the next: ensure_optin_day changes just the
 * CloudState it is given, and record_counts passes its counters straight to the sink. Input that
 * cannot be read gives none, or today's date for the opt-in day, rather than an error.
 */
#include "rivozuv_cloud/run_helpers.h"

#include <limits>

#include <fmt/format.h>

#include "rivozuv_cloud/json_fields.h"
#include "util/time.h"

namespace brindor::rivozuv_cloud {

namespace {

std::string day_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// The member as a 64-bit integer; anything else (a fraction, a larger number, another kind) is none.
std::optional<int64_t> integer_member(const util::Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  int64_t value = 0;
  if (it == object.end() || !fields::read_i64(*it, value)) return std::nullopt;
  return value;
}

// Tests the room left before adding, because signed overflow is undefined in C++. With b = 10 and
// a five below the maximum, a > kMax - b holds and the maximum comes back.
int64_t saturating_add(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

}  // namespace

// An opt-in day already set is never replaced, so repeated calls are harmless and answer false.
bool ensure_optin_day(CloudState& state, std::string_view today) {
  if (!state.optin_day.empty() || !state.consented_at) return false;
  auto stamp = util::parse_rfc3339(*state.consented_at);
  state.optin_day = stamp ? day_text(stamp->date) : std::string(today);
  return true;
}

std::optional<std::chrono::sys_days> parse_day(std::string_view day) {
  // The length test comes first so that the fixed indexes below stay inside the text.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::pair<size_t, size_t> spans[3] = {{0, 4}, {5, 2}, {8, 2}};
  for (size_t p = 0; p < 3; ++p) {
    for (size_t i = spans[p].first; i < spans[p].first + spans[p].second; ++i) {
      if (day[i] < '0' || day[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (day[i] - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits alone do not make a day: "2023-02-29" gets this far and is turned down here.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

std::optional<int64_t> not_due_at(const util::Json& reply, int64_t now) {
  static const util::Json kNull;
  // Without an "error" member this refers to a null value, which integer_member answers with none
  // for both keys.
  const util::Json& error = reply.is_object() && reply.contains("error") ? reply["error"] : kNull;
  if (auto due = integer_member(error, "due_at"); due && *due > 0) return due;
  // Reached also when due_at is present but zero or negative. With now = 1000 and retry_after_s =
  // 60 the answer is 1060.
  if (auto wait = integer_member(error, "retry_after_s"); wait && *wait >= 1) return saturating_add(now, *wait);
  return std::nullopt;
}

std::string new_id(size_t i) { return fmt::format("t-{:04}", static_cast<uint64_t>(i) + 1); }
std::string old_id(size_t i) { return fmt::format("o-{:04}", static_cast<uint64_t>(i) + 1); }

// Copies the span and the view into owned values, so the sink may keep them after the caller's
// data is gone.
void record_counts(CountsSink& sink, std::span<const Count> counts, std::optional<std::string_view> optin_age) {
  std::optional<std::string> age;
  if (optin_age) age.emplace(*optin_age);
  sink.record_rivozuv_counts(std::vector<Count>(counts.begin(), counts.end()), std::move(age));
}

}  // namespace brindor::rivozuv_cloud
