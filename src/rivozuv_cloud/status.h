#pragma once
// What the pages see of the cloud run and what they steer: the engine status
// (consent, the last run, today's outcome, whether anything new waits, the
// month's cap and run-now presses), the consent and the user's profile. The
// consent and the profile are written only here, each under
// state_write_lock() from its read of the state file to its write.
//
// status_for, local_status, engine_status; clamp_profile. With consent the status reads only the history
// lines a run could still select (rows_newer_than skips a line whose leading "ts" is too old without parsing
// it). The rows around the run are in app/commands/rivozuv_settings_rows (the vocabulary_learning topic).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rivozuv_cloud/gate.h"
#include "rivozuv_cloud/request.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/run.h"
#include "rivozuv_cloud/state.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud {

inline constexpr int64_t kRunningCountsAsFailedSeconds = 240;
inline constexpr size_t kProfileChars = 500;
inline constexpr std::string_view kCouldNotSave = "Could not save. Try again.";
inline constexpr std::string_view kProfileTooLong = "the profile is longer than {} characters";
inline constexpr std::string_view kProfileNul = "the profile cannot hold a NUL character";

struct Status {
  bool cloud_consent = false;
  std::optional<std::string> last_run_at;
  bool ran_today = false;
  bool failed_today = false;
  bool nothing_new = false;
  bool over_cap = false;
  uint32_t run_now_left = kRunNowPerMonth;
  bool operator==(const Status&) const = default;
};

// {"engine": "cloud", ...} with the keys in byte order.
util::Json status_json(const Status& status);
// The status of a build without a route: engine "local", nothing consented or run, 10 presses left.
util::Json local_status();

Status status_for(const CloudState& state, bool consent, const std::vector<Row>& rows, int64_t now,
                  std::string_view today, std::string_view month, uint64_t monthly_cap);

// The rows of history.jsonl a run started now could still read after
// `after_ts`: newer than it and inside the read window. Lines whose leading
// "ts" is older are passed over without being parsed, so a status poll does
// not pay for the whole history. Newest first, as rows_from_history.
std::vector<Row> rows_newer_than(const std::filesystem::path& history_file, int64_t after_ts, int64_t now);

// The whole status read: the local status without a route, else the state
// file, the history rows only with consent, and the status at `times`. Any
// failure on the way answers the local status.
util::Json engine_status(const Route& route, const std::filesystem::path& state_file,
                         const std::filesystem::path& history_file, const RunTimes& times);

// Consent on stamps the time (and the first opt-in day once) and resets both
// watermarks: to 0 with `read_existing`, else to now. Off removes the stamp
// only; with no state file it writes nothing. A failed write answers
// kCouldNotSave.
std::expected<void, std::string> set_cloud_consent(const std::filesystem::path& state_file, bool consent,
                                                   bool read_existing, const RunTimes& times);

// Each text's white-space runs collapsed; i_am cut to 500 characters, i_dictate
// to what is left; every cut drops its trailing white space.
Profile clamp_profile(std::string_view i_am, std::string_view i_dictate);
util::Json profile_json(const Profile& profile);
Profile stored_profile(const std::filesystem::path& state_file);
// The profile as saved, or kCouldNotSave. Both fields together above
// kProfileChars (after collapsing their spaces) are refused with
// kProfileTooLong, a NUL with kProfileNul; nothing is written then.
std::expected<Profile, std::string> set_profile(const std::filesystem::path& state_file, std::string_view i_am,
                                                std::string_view i_dictate);

}  // namespace brindor::rivozuv_cloud
