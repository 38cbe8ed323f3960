#pragma once
// The cloud vocabulary run's state file, rivozuv-cloud.json in the data
// folder: consent, the month's spending, the schedule's day marks, the
// watermarks of what was already read, the last run's outcome and the
// user's profile.
//
// Reading is tolerant (every key optional, an array of the values in key
// order accepted, unknown keys dropped) but all or nothing: one value of the
// wrong type gives the fresh state. Writes replace the whole file through
// util::atomic_write (0600, file and folder synced), so a power cut leaves
// the old or the new state, never an empty one.
//
// Every writer holds state_write_lock() from its read of the stored state to
// the end of its write; readers take no lock.
//
// A tolerant, all-or-nothing reader and a writer in field order (util::atomic_write, 0600, file and folder
// synced). Every writer holds state_write_lock() from its read to its write; the profile and the consent each
// have one writer (their commands), and every other save keeps what is stored.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::rivozuv_cloud {

inline constexpr std::string_view kStateFile = "rivozuv-cloud.json";

// The user's description of themselves; written only by the profile command.
struct Profile {
  std::string i_am;
  std::string i_dictate;
  bool operator==(const Profile&) const = default;
};

// Fields in the file's key order. The default is the fresh state.
struct CloudState {
  std::optional<std::string> consented_at;  // RFC 3339, local offset; none: no consent
  std::string month;                        // "%Y-%m" that spent_micro_usd counts
  uint64_t spent_micro_usd = 0;
  std::string last_call_day;                // "%Y-%m-%d"
  int64_t last_sent_ts = 0;                 // newest dictation already sent (Unix seconds)
  std::optional<std::string> last_run_at;   // RFC 3339 start of the last run that sent
  std::string last_outcome;
  uint32_t last_risk_mentions = 0;
  uint32_t last_old_window_risk_mentions = 0;
  std::string optin_day;                    // "%Y-%m-%d" of the first consent, kept through withdrawals
  uint64_t words_sent_total = 0;
  std::string last_scheduled_day;
  std::string last_scheduled_try_day;
  int64_t scheduled_not_before_ts = 0;
  std::string run_now_month;
  uint32_t run_now_count = 0;
  std::optional<int64_t> read_floor_ts;     // dictations at or before it are never read again
  Profile profile;

  bool operator==(const CloudState&) const = default;
};

// The file's text: two-space pretty JSON in field order, no final newline,
// null for an unset consented_at or last_run_at, read_floor_ts left out when
// unset. None when a text is not valid UTF-8.
std::optional<std::string> state_text(const CloudState& state);
// The state a file's text holds; none when the text is not a readable state.
std::optional<CloudState> parse_state(std::string_view text);

// rivozuv-cloud.json in the application data folder.
std::filesystem::path state_path();

// The stored state; the fresh state when the file is missing, unreadable or
// malformed. No lock, no log line.
CloudState load_state();
CloudState load_state_at(const std::filesystem::path& path);

enum class StateError { WriteFailed };

// Writes the whole state; the caller holds state_write_lock(). A failed write
// logs "rivozuv_cloud: state write failed" and leaves the stored file as it was.
std::expected<void, StateError> write_state_at(const std::filesystem::path& path, const CloudState& state);

// The plain save: the given state with the stored profile and consent.
std::expected<void, StateError> save_state(const CloudState& state);
std::expected<void, StateError> save_state_at(const std::filesystem::path& path, const CloudState& state);

// The save at the end of a run, whose copy of the state is minutes old: the
// stored profile and consent win; when the history changed meanwhile, the
// larger read floor and watermark win too.
std::expected<void, StateError> save_run_state_at(const std::filesystem::path& path, const CloudState& state,
                                                        bool history_changed);

// The process-wide lock of every writer of the state file.
std::mutex& state_write_lock();

}  // namespace brindor::rivozuv_cloud
