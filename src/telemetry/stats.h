#pragma once
// The home-screen statistics: words, dictations and speaking time in total and
// per local calendar day, in stats.json in the application data folder,
// rewritten whole after every change. Local only; nothing here is sent.
//
// A Stats is shared through std::shared_ptr: every holder sees one content
// under one lock, which each change holds from its first update to the end of
// its file write, so the file always matches a complete change. Nothing here
// fails: an unreadable or unwritable file is logged and the figures in memory
// carry on.
//
// Feeding it: the clip pipeline calls record_count after each delivered
// transcript (with the history's tally count); the stores of a long
// dictation reach it through telemetry::stats::live(); the history's launch repair
// counts missed dictations with telemetry::stats::record_once_at; start-up calls
// backfill_from_history right after load(), which rebuilds a fresh file from
// the history once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_entry.h"
#include "telemetry/local_date.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::telemetry::stats {

inline constexpr uint32_t kFileVersion = 2;
inline constexpr std::string_view kFileName = "stats.json";

// One local day; a day with a dictation is an active day.
struct DayBucket {
  uint64_t words = 0;
  uint32_t dictations = 0;
  uint64_t speaking_ms = 0;
  uint64_t timed_words = 0;  // words of dictations whose speaking time is known
  bool operator==(const DayBucket&) const = default;
};

// The content of stats.json.
struct StatsFile {
  uint64_t lifetime_words = 0;
  uint64_t lifetime_dictations = 0;
  uint64_t lifetime_speaking_ms = 0;
  uint64_t lifetime_timed_words = 0;
  uint32_t longest_streak_days = 0;  // the highest streak reached; never falls
  std::map<std::string, DayBucket> days;  // by day key "%Y-%m-%d"
  bool backfilled = false;  // the rebuild from history is done or no longer allowed
  uint32_t version = kFileVersion;

  util::OrderedJson to_json() const;
  // The parser's message when the text is not a valid file; unknown keys are ignored.
  static std::expected<StatsFile, std::string> parse(std::string_view text);
  bool operator==(const StatsFile&) const = default;
};

// One delivered clip as the history's tally counts it.
struct StatsCount {
  uint64_t speaking_ms = 0;
  uint32_t words = 0;
  bool counts_dictation = true;  // false for a clip that adds to a dictation already counted
};

struct DayStat {
  std::string date;
  uint64_t words = 0;
  uint32_t dictations = 0;
  uint64_t speaking_ms = 0;
};

// The reply of get_home_stats.
struct StatsSnapshot {
  uint64_t lifetime_words = 0;
  uint64_t lifetime_dictations = 0;
  uint64_t lifetime_speaking_ms = 0;
  uint64_t today_words = 0;
  uint32_t current_streak_days = 0;
  uint32_t longest_streak_days = 0;
  std::optional<double> wpm_lifetime;  // null below one minute of timed speech
  std::optional<double> wpm_7d;
  std::vector<DayStat> per_day;  // every bucket, ascending by key

  util::OrderedJson to_json() const;
};

// Where "today" and the day of a moment come from; the system's when unset.
struct StatsOptions {
  const util::Clock* clock = nullptr;  // must outlive the store
  std::shared_ptr<const TimeZone> zone;
};

class Stats {
 public:
  Stats(std::filesystem::path path, StatsFile file, StatsOptions options);
  Stats(const Stats&) = delete;
  Stats& operator=(const Stats&) = delete;

  // load_at on stats.json in the application data folder; the first call also
  // publishes the store as telemetry::stats::live(). Called once at start-up.
  static std::shared_ptr<Stats> load();
  // Never fails: a missing or unreadable file starts empty (to be rebuilt from
  // history), an invalid one starts empty without the rebuild, an outdated one
  // starts empty for the rebuild.
  static std::shared_ptr<Stats> load_at(std::filesystem::path path, StatsOptions options = {});

  const std::filesystem::path& path() const { return path_; }
  bool backfilled() const;

  // One dictation at `at` (Unix seconds).
  void record(uint32_t words, uint64_t speaking_ms, int64_t at);
  void record_count(const StatsCount& count, int64_t at);
  // The one-time rebuild; nothing once the file is backfilled.
  void backfill_from_history(const std::vector<history::HistoryEntry>& rows);
  StatsSnapshot snapshot() const;

 private:
  Date date_of(int64_t unix_seconds) const;
  DayBucket& bucket_at(int64_t unix_seconds);
  void persist_locked() const;

  std::filesystem::path path_;
  StatsOptions options_;
  mutable std::mutex mu_;
  StatsFile file_;
};

// The store the first load() made, for code without the application context;
// null before that.
std::shared_ptr<Stats> live();

// For a dictation the previous run did not count: counts it into the file at
// `path` when that file exists and is backfilled, and answers whether it did.
// Without a file nothing is created.
bool record_once_at(const std::filesystem::path& path, uint32_t words, uint64_t speaking_ms, int64_t at);

// Raises longest_streak_days to the longest run of consecutive active days.
void raise_longest_streak_mark(StatsFile& file);

// Maximal runs of characters that are not Unicode White_Space.
uint64_t count_words(std::string_view text);

}  // namespace brindor::telemetry::stats
