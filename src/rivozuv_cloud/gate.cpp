/*
 * Decides whether a run may call the model and keeps the counters this rests on. gate, not_due_yet
 * and over_cap only read the state; mark_call books a call and returns the earlier state as a
 * Prior, from which return_reservation and roll_back_not_due undo some or nearly all of it.
 * settle_state clears spending from another month, so it has to run before over_cap for the cap to
 * apply to the current month.
 */
#include "rivozuv_cloud/gate.h"

#include <algorithm>
#include <limits>

#include "rivozuv_cloud/candidates.h"
#include "rivozuv_cloud/replies.h"
#include "rivozuv_cloud/run_helpers.h"

namespace brindor::rivozuv_cloud {

namespace {

constexpr int64_t kDaySeconds = 86'400;

uint64_t add_saturating(uint64_t a, uint64_t b) {
  // Compares against the room left, since the sum itself would wrap around.
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

int64_t add_saturating(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  // An addition overflows only when both signs agree, so the sign of b tells which end was passed.
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sub_saturating(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // The reverse of addition: taking away a negative number overflows upwards.
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Whether the last scheduled call is less than seven days back (a date ahead of today counts as less).
bool inside_gap(std::string_view last_scheduled_day, std::string_view today) {
  if (last_scheduled_day.empty()) return false;
  const auto last = parse_day(last_scheduled_day);
  const auto now = parse_day(today);
  if (!last || !now) return false;
  const int64_t seconds = static_cast<int64_t>((*now - *last).count()) * kDaySeconds;
  // Six days back is 518,400 seconds and inside a seven-day gap; seven days is 604,800 and
  // outside. An unreadable day has already counted as no gap.
  return seconds < kScheduledGapSeconds;
}

GateAnswer skip(Skip why, bool press) { return GateAnswer{why, press}; }

}  // namespace

std::string_view skip_word(Skip skip) {
  switch (skip) {
    case Skip::NotEnoughWords:
      return "not_enough_words";
    case Skip::Gap:
      return "gap";
    case Skip::QueueFull:
      return "queue_full";
    case Skip::Cap:
      return "cap";
    case Skip::RunNowAllowance:
      return "run_now_allowance";
    case Skip::NothingNew:
      // No word is needed, because skip_reply answers this case with an ordinary empty, exhausted
      // result.
      return "";
    case Skip::NotDue:
      return "not_due";
  }
  return "";
}

util::OrderedJson skip_reply(Skip skip) {
  if (skip != Skip::NothingNew) return refusal_envelope(skip_word(skip));
  util::OrderedJson out = util::OrderedJson::object();
  out["result"] = nullptr;
  out["batches_run"] = 0;
  out["exhausted"] = true;
  out["engine_kind"] = "cloud";
  return out;
}

GateAnswer gate(const CloudState& state, const std::vector<Row>& new_rows, size_t pending, std::string_view today,
                std::string_view month, bool press) {
  // A press is held only to new rows and the monthly allowance; the queue, word count and gap
  // apply to scheduled runs.
  if (press) {
    if (new_rows.empty()) return skip(Skip::NothingNew, press);
    // A count from another month is ignored here and restarted by mark_call.
    if (state.run_now_month == month && state.run_now_count >= kRunNowPerMonth) {
      return skip(Skip::RunNowAllowance, press);
    }
    return GateAnswer{std::nullopt, press};
  }
  if (new_rows.empty()) return skip(Skip::NotEnoughWords, press);
  // A queue of exactly kMaxPending rows still passes.
  if (pending > kMaxPending) return skip(Skip::QueueFull, press);
  if (candidates::words_of(new_rows) < kMinNewWords) return skip(Skip::NotEnoughWords, press);
  // Checked apart from the gap because give_back_scheduled_day restores only last_scheduled_day;
  // the try day still stops a second attempt today.
  if (state.last_scheduled_try_day == today) return skip(Skip::Gap, press);
  if (inside_gap(state.last_scheduled_day, today)) return skip(Skip::Gap, press);
  return GateAnswer{std::nullopt, press};
}

void give_back_press(CloudState& state, bool press, const std::string& prior_scheduled_day) {
  if (!press) return;
  // The zero test keeps the unsigned count from wrapping.
  if (state.run_now_count > 0) --state.run_now_count;
  state.last_scheduled_day = prior_scheduled_day;
}

void give_back_scheduled_day(CloudState& state, bool press, const std::string& prior_scheduled_day) {
  if (press) return;
  state.last_scheduled_day = prior_scheduled_day;
}

void settle_state(CloudState& state, std::string_view today, std::string_view month) {
  if (state.month != month) {
    state.month = std::string(month);
    state.spent_micro_usd = 0;
  }
  ensure_optin_day(state, today);
  // An unset floor starts at the last sent timestamp; one already set is kept.
  if (!state.read_floor_ts) state.read_floor_ts = state.last_sent_ts;
}

bool not_due_yet(const CloudState& state, bool press, int64_t now) {
  return !press && now < state.scheduled_not_before_ts;
}

bool over_cap(const CloudState& state, uint64_t estimate, uint64_t cap) {
  // Reaching the cap exactly is allowed; a saturated sum cannot wrap to a small amount and slip
  // under it.
  return add_saturating(state.spent_micro_usd, estimate) > cap;
}

Prior mark_call(CloudState& state, const CallMarks& marks) {
  // Copied before the first change below, or there would be nothing to go back to.
  Prior prior{state, state.last_scheduled_day};
  state.spent_micro_usd = add_saturating(state.spent_micro_usd, marks.estimate);
  state.last_call_day = std::string(marks.today);
  if (marks.press) {
    if (state.run_now_month != marks.month) {
      state.run_now_month = std::string(marks.month);
      state.run_now_count = 1;
    } else if (state.run_now_count < std::numeric_limits<uint32_t>::max()) {
      ++state.run_now_count;
    }
    if (marks.press_marks_scheduled_day) state.last_scheduled_day = std::string(marks.today);
  } else {
    state.last_scheduled_day = std::string(marks.today);
    state.last_scheduled_try_day = std::string(marks.today);
  }
  state.last_run_at = std::string(marks.now_stamp);
  state.last_outcome = "running";
  state.last_risk_mentions = marks.risk_mentions;
  state.last_old_window_risk_mentions = marks.old_window_risk_mentions;
  return prior;
}

// Puts back the earlier total rather than subtracting the estimate, which would be wrong after a
// saturated addition. The other marks of the call stay.
void return_reservation(CloudState& state, const Prior& prior) { state.spent_micro_usd = prior.state.spent_micro_usd; }

CloudState roll_back_not_due(const Prior& prior, int64_t due_at, int64_t now, std::string_view today) {
  // The wait is never longer than one scheduled gap, however far off due_at is.
  const int64_t next = std::min(add_saturating(now, kScheduledGapSeconds), due_at);
  // The earlier try day survives only if next lies ahead and the previous not-before time is more
  // than kTryDayKeepSeconds past. Otherwise today is marked as tried, so gate refuses further
  // scheduled runs today even when next has already come.
  const bool keep_prior_try =
      next > now && sub_saturating(now, prior.state.scheduled_not_before_ts) > kTryDayKeepSeconds;
  CloudState state = prior.state;
  state.last_scheduled_try_day = keep_prior_try ? prior.state.last_scheduled_try_day : std::string(today);
  state.scheduled_not_before_ts = next;
  return state;
}

}  // namespace brindor::rivozuv_cloud
