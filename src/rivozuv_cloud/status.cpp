/*
 * Answers status questions from the state file and the history, and writes consent and profile.
 * engine_status loads the state, reads rows only with consent, and passes both through status_for
 * to status_json; a missing route or an exception ends in local_status. set_cloud_consent and
 * set_profile hold state_write_lock() across load, change and write_state_at. They cannot use the
 * merging saves, which would put the stored consent and profile back and lock the same mutex
 * again.
 */
#include "rivozuv_cloud/status.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "history/history_entry.h"
#include "history/history_file.h"
#include "rivozuv_cloud/replacement.h"
#include "util/text.h"
#include "util/time.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud {

namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr std::string_view kRunning = "running";
constexpr std::string_view kError = "error";
// The length of "%Y-%m-%d", the front part of an RFC 3339 stamp.
constexpr size_t kDayChars = 10;

bool running_too_long(const CloudState& state, int64_t now) {
  // A missing or unreadable start counts as too long, so a "running" mark without a usable time
  // does not hide a failure.
  if (!state.last_run_at) return true;
  const auto started = util::parse_rfc3339(*state.last_run_at);
  if (!started) return true;
  // now is in seconds and the parsed start in milliseconds, hence the factors. The limit itself
  // still passes: a start at 1000000 ms is not too old at second 1240, but is at 1241.
  return now * 1000 - started->unix_millis > kRunningCountsAsFailedSeconds * 1000;
}

bool failed_today(const CloudState& state, bool ran_today, int64_t now) {
  // An error left over from an earlier day does not count as today's failure.
  if (!ran_today) return false;
  if (state.last_outcome == kError) return true;
  return state.last_outcome == kRunning && running_too_long(state, now);
}

uint32_t run_now_left(const CloudState& state, std::string_view month) {
  // A count from another month no longer applies, so the full allowance is back without a write to
  // the state. The comparison below also protects the unsigned subtraction: with an allowance of
  // 10, a count of 12 gives 0 and does not wrap.
  if (state.run_now_month != month) return kRunNowPerMonth;
  return state.run_now_count >= kRunNowPerMonth ? 0 : kRunNowPerMonth - state.run_now_count;
}

// The leading "ts" of a line our writer made ({"ts":N,...}); none for any other shape.
std::optional<int64_t> leading_ts(std::string_view line) {
  constexpr std::string_view kHead = R"({"ts":)";
  if (!line.starts_with(kHead)) return std::nullopt;
  const char* first = line.data() + kHead.size();
  const char* last = line.data() + line.size();
  int64_t ts = 0;
  const auto [end, ec] = std::from_chars(first, last, ts);
  // The number must end at a comma or a brace, so {"ts":1.5} gives none and is left to the full
  // parser. The test for last comes before the dereference because the view may end right after
  // the digits.
  if (ec != std::errc() || end == last || (*end != ',' && *end != '}')) return std::nullopt;
  return ts;
}

// The first n scalar values, then trailing white space removed.
std::string clamp_chars(std::string_view text, size_t n) {
  // Cutting code points and not bytes keeps a multi-byte character whole. The trim follows the cut
  // because the cut can expose a space: "ab cd" at 3 becomes "ab " and then "ab".
  auto points = vocab_text::code_points_of(text);
  if (points.size() > n) points.resize(n);
  while (!points.empty() && util::is_white_space(points.back())) points.pop_back();
  return vocab_text::utf8_of(points);
}

}  // namespace

Json status_json(const Status& status) {
  Json out = Json::object();
  out["engine"] = "cloud";
  out["cloud_consent"] = status.cloud_consent;
  out["last_run_at"] = status.last_run_at ? Json(*status.last_run_at) : Json(nullptr);
  out["ran_today"] = status.ran_today;
  out["failed_today"] = status.failed_today;
  out["nothing_new"] = status.nothing_new;
  out["over_cap"] = status.over_cap;
  out["run_now_left"] = status.run_now_left;
  return out;
}

Json local_status() {
  // Starting from a default Status gives the pages the same keys as the cloud answer, with only
  // the engine replaced.
  Json out = status_json(Status{});
  out["engine"] = "local";
  return out;
}

Status status_for(const CloudState& state, bool consent, const std::vector<Row>& rows, int64_t now,
                  std::string_view today, std::string_view month, uint64_t monthly_cap) {
  Status s;
  s.cloud_consent = consent;
  s.last_run_at = state.last_run_at;
  s.ran_today = state.last_call_day == today;
  // Uses the ran_today set just above, so the two lines must stay in this order.
  s.failed_today = failed_today(state, s.ran_today, now);
  s.nothing_new = select_rows(rows, state.last_sent_ts, now).empty();
  // Spending counts only in the month it was recorded for, and reaching the cap exactly is already
  // over it.
  s.over_cap = state.month == month && state.spent_micro_usd >= monthly_cap;
  s.run_now_left = run_now_left(state, month);
  return s;
}

std::vector<Row> rows_newer_than(const fs::path& history_file, int64_t after_ts, int64_t now) {
  // A row at or before either bound can never be selected.
  const int64_t window_start = now - kReadWindowSeconds;
  auto too_old = [&](int64_t ts) { return ts <= after_ts || ts < window_start; };
  std::vector<Row> rows;
  history::for_each_line(history_file, [&](std::string_view line) {
    // The cheap look at the front of the line spares old rows the parse. A line without a readable
    // leading stamp goes on to the parser and is tested again by its parsed ts; one that does not
    // parse is skipped.
    if (auto ts = leading_ts(line); ts && too_old(*ts)) return true;
    auto entry = history::parse_history_entry(line);
    if (!entry || too_old(entry->ts)) return true;
    rows.push_back({std::move(entry->text), std::move(entry->target_app_bundle_id), entry->ts});
    return true;
  });
  std::reverse(rows.begin(), rows.end());
  return rows;
}

Json engine_status(const Route& route, const fs::path& state_file, const fs::path& history_file,
                   const RunTimes& times) {
  if (route.kind() == Route::Kind::None) return local_status();
  try {
    const CloudState state = load_state_at(state_file);
    const bool consent = state.consented_at.has_value();
    std::vector<Row> rows;
    // Without consent the history file is not read at all.
    if (consent) rows = rows_newer_than(history_file, state.last_sent_ts, times.now);
    return status_json(status_for(state, consent, rows, times.now, times.today, times.month, kMonthlyCapMicroUsd));
  } catch (...) {
    return local_status();
  }
}

std::expected<void, std::string> set_cloud_consent(const fs::path& state_file, bool consent, bool read_existing,
                                                   const RunTimes& times) {
  std::error_code ec;
  // Withdrawing with no file present has nothing to remove and must not create one. symlink_status
  // looks at the link itself, so a link with a missing target still counts as a file here.
  if (!consent && !fs::exists(fs::symlink_status(state_file, ec))) return {};
  std::lock_guard lock(state_write_lock());
  CloudState state = load_state_at(state_file);
  if (!consent) {
    state.consented_at.reset();
  } else {
    // Only an empty day is filled, so a later consent keeps the first one.
    if (state.optin_day.empty()) state.optin_day = times.now_stamp.substr(0, kDayChars);
    state.consented_at = times.now_stamp;
    // With the mark at now, rows_newer_than passes over everything dictated up to this moment;
    // with 0, only the read window limits it.
    const int64_t mark = read_existing ? 0 : times.now;
    state.last_sent_ts = mark;
    state.read_floor_ts = mark;
  }
  // A withdrawal that did not land must not show as done.
  if (!write_state_at(state_file, state)) return std::unexpected(std::string(kCouldNotSave));
  return {};
}

Profile clamp_profile(std::string_view i_am, std::string_view i_dictate) {
  Profile p;
  p.i_am = clamp_chars(replacement::collapse(i_am), kProfileChars);
  const size_t used = vocab_text::scalar_count(p.i_am);
  // i_dictate gets what i_am left over: 480 characters used leave 20. The std::min keeps the
  // unsigned subtraction from wrapping.
  p.i_dictate = clamp_chars(replacement::collapse(i_dictate), kProfileChars - std::min(used, kProfileChars));
  return p;
}

Json profile_json(const Profile& profile) { return Json{{"i_am", profile.i_am}, {"i_dictate", profile.i_dictate}}; }

Profile stored_profile(const fs::path& state_file) { return load_state_at(state_file).profile; }

std::expected<Profile, std::string> set_profile(const fs::path& state_file, std::string_view i_am,
                                                std::string_view i_dictate) {
  // Both fields share one length: more is refused, not cut from the other.
  if (i_am.find('\0') != std::string_view::npos || i_dictate.find('\0') != std::string_view::npos)
    return std::unexpected(std::string(kProfileNul));
  // Lengths are compared after collapsing, so extra spaces do not count against the user: 300 and
  // 200 characters pass, 300 and 201 are refused.
  if (vocab_text::scalar_count(replacement::collapse(i_am)) + vocab_text::scalar_count(replacement::collapse(i_dictate)) >
      kProfileChars)
    return std::unexpected(fmt::format(fmt::runtime(kProfileTooLong), kProfileChars));
  std::lock_guard lock(state_write_lock());
  CloudState state = load_state_at(state_file);
  // After the check above the clamp has no excess to cut, but it still collapses spaces and strips
  // trailing ones. The caller gets this stored form back, not its raw input.
  state.profile = clamp_profile(i_am, i_dictate);
  if (!write_state_at(state_file, state)) return std::unexpected(std::string(kCouldNotSave));
  return state.profile;
}

}  // namespace brindor::rivozuv_cloud
