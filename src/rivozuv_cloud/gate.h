#pragma once
// The allowances of the cloud run, kept in the state file: one scheduled call
// per seven days and one scheduled attempt per day, only with 3,000 new words
// waiting and no more than 30 suggestions pending; ten presses of "Run now"
// per local month; and a monthly spend that an estimate is checked against
// before every call. Here are the gate, the marks a call leaves before it is
// sent, and what is given back when it fails. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/state.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

inline constexpr uint64_t kMonthlyCapMicroUsd = 5'000'000;
inline constexpr uint64_t kMinNewWords = 3'000;
inline constexpr size_t kMaxPending = 30;
inline constexpr uint32_t kRunNowPerMonth = 10;
inline constexpr int64_t kScheduledGapSeconds = 604'800;  // 7 days
// A not-due refusal keeps the day's try free only when the previous one is older than this.
inline constexpr int64_t kTryDayKeepSeconds = 86'399;

// Why a run sent nothing. The value is also the code of the run's outcome.
enum class Skip : uint8_t {
  NotEnoughWords = 0,
  Gap = 1,
  QueueFull = 2,
  Cap = 3,
  RunNowAllowance = 4,
  NothingNew = 5,
  NotDue = 6,
};
// The code of every outcome that is not a skip.
inline constexpr uint8_t kCalledCode = 7;

inline constexpr uint8_t skip_code(Skip skip) { return static_cast<uint8_t>(skip); }
// The reply's word of a skip; empty for NothingNew, which has its own reply.
std::string_view skip_word(Skip skip);
// The refusal envelope with the skip's word; NothingNew's reply is
// {"result": null, "batches_run": 0, "exhausted": true, "engine_kind": "cloud"}.
util::OrderedJson skip_reply(Skip skip);

struct GateAnswer {
  std::optional<Skip> skip;  // none: go
  bool press = false;
  bool goes() const { return !skip; }
  bool operator==(const GateAnswer&) const = default;
};

// new_rows: the rows the request would send; pending: the queue's unsettled candidates.
GateAnswer gate(const CloudState& state, const std::vector<Row>& new_rows, size_t pending, std::string_view today,
                std::string_view month, bool press);

// A press only: one press less (not below 0), and the prior scheduled day back.
void give_back_press(CloudState& state, bool press, const std::string& prior_scheduled_day);
// A scheduled run only: the prior scheduled day back; the try day stays.
void give_back_scheduled_day(CloudState& state, bool press, const std::string& prior_scheduled_day);

// The start of every run: a new month clears the spend, the opt-in day is
// filled in, and a missing read floor becomes the watermark.
void settle_state(CloudState& state, std::string_view today, std::string_view month);

// A scheduled run that the relay asked to wait.
bool not_due_yet(const CloudState& state, bool press, int64_t now);

// Whether the estimate would take the month's spend past the cap (exactly the cap passes).
bool over_cap(const CloudState& state, uint64_t estimate, uint64_t cap);

struct CallMarks {
  uint64_t estimate = 0;
  std::string_view today;
  std::string_view month;
  std::string_view now_stamp;
  bool press = false;
  bool press_marks_scheduled_day = true;
  uint32_t risk_mentions = 0;
  uint32_t old_window_risk_mentions = 0;
};

// What a failed call restores from.
struct Prior {
  CloudState state;
  std::string scheduled_day;
};

// Reserves the estimate, stamps the call day and counts the press or the
// scheduled try; last_outcome becomes "running". Answers the state before.
Prior mark_call(CloudState& state, const CallMarks& marks);

// The spend back to what it was before the reservation.
void return_reservation(CloudState& state, const Prior& prior);

// The relay said a scheduled run is not due before due_at: every mark undone,
// the not-before time set to the earlier of due_at and a week from now.
CloudState roll_back_not_due(const Prior& prior, int64_t due_at, int64_t now, std::string_view today);

}  // namespace brindor::rivozuv_cloud
