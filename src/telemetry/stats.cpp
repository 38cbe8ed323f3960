/*
 * Keeps running totals and per-day buckets of dictated words in memory, writes them to a JSON file
 * after each change and derives streaks and speaking rates from them on request. Stats::load_at
 * turns the file into a StatsFile; record, record_count and backfill_from_history change it under
 * mu_ and call persist_locked before letting go. snapshot reads the same content under the same
 * lock and works out what depends on today. The backfilled flag orders the feeding: history may be
 * replayed only while it is false, and recording sets it. A separate mutex guards the slot behind
 * live().
 */
#include "telemetry/stats.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <set>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/paths.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace brindor::telemetry::stats {

namespace {

constexpr std::string_view kTarget = "brindor::telemetry::stats";
// Serves both as the divisor and as the least speaking time for which words_per_minute gives a
// rate.
constexpr uint64_t kMinuteMs = 60'000;
// Today is one of the seven, so the window opens six days before it.
constexpr int kWindowDays = 7;

using util::Json;

// Stops at the maximum instead of wrapping. The test subtracts because a + b could already have
// wrapped: with a one below the maximum, a b of 2 exceeds the remaining 1 and yields the maximum.
uint64_t add_sat(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint32_t add_sat32(uint32_t a, uint32_t b) {
  return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max() : a + b;
}

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Field readers in the parser's words; `fallback` serves a missing key.
std::expected<uint64_t, std::string> read_unsigned(const Json& obj, const char* key, uint64_t max,
                                                   std::optional<uint64_t> fallback, std::string_view where) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (fallback) return *fallback;
    return std::unexpected(fmt::format("missing field `{}`{}", key, where));
  }
  // Negative numbers and fractions stop here, and so does 5.0, which the parser holds as a float.
  if (!it->is_number_unsigned()) {
    return std::unexpected(fmt::format("invalid type: {}, expected an unsigned integer for `{}`{}", it->dump(), key, where));
  }
  const uint64_t v = it->get<uint64_t>();
  // Callers that narrow to 32 bits pass kU32Max as the limit; this check is what keeps their casts
  // from cutting off high bits.
  if (v > max) return std::unexpected(fmt::format("invalid value: {} is too large for `{}`{}", v, key, where));
  return v;
}

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// A missing timed_words reads as 0, while the other three fields must be present. The first bad
// field fails the whole file, since StatsFile::parse hands the error on; the key in `where` tells
// which day it was.
std::expected<DayBucket, std::string> parse_bucket(const Json& obj, const std::string& key) {
  const std::string where = fmt::format(" in day {}", key);
  if (!obj.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected a day object{}", obj.dump(), where));
  DayBucket b;
  auto words = read_unsigned(obj, "words", kU64Max, std::nullopt, where);
  if (!words) return std::unexpected(words.error());
  auto dictations = read_unsigned(obj, "dictations", kU32Max, std::nullopt, where);
  if (!dictations) return std::unexpected(dictations.error());
  auto speaking = read_unsigned(obj, "speaking_ms", kU64Max, std::nullopt, where);
  if (!speaking) return std::unexpected(speaking.error());
  auto timed = read_unsigned(obj, "timed_words", kU64Max, 0, where);
  if (!timed) return std::unexpected(timed.error());
  b.words = *words;
  b.dictations = static_cast<uint32_t>(*dictations);
  b.speaking_ms = *speaking;
  b.timed_words = *timed;
  return b;
}

// Every maximal run of consecutive dates, as its length, over an ordered set.
uint32_t longest_run(const std::set<Date>& dates) {
  uint32_t best = 0;
  uint32_t run = 0;
  std::optional<std::chrono::sys_days> previous;
  for (const Date& d : dates) {
    const std::chrono::sys_days day{d};
    // The set iterates in ascending order, so a gap of exactly one day extends the run and a wider
    // one restarts it at 1. Days 1, 2, 3 and 5 of a month give runs of 1, 2, 3 and 1, so best is
    // 3. Counting in sys_days keeps this right across month and year ends.
    run = (previous && day - *previous == std::chrono::days{1}) ? run + 1 : 1;
    best = std::max(best, run);
    previous = day;
  }
  return best;
}

// A bucket can hold words without a dictation, because record_count may add to a day without
// counting one; such a day does not keep a streak alive. Keys that are not dates are passed over.
std::set<Date> active_dates(const StatsFile& file) {
  std::set<Date> dates;
  for (const auto& [key, bucket] : file.days) {
    if (bucket.dictations == 0) continue;
    if (auto d = parse_day_key(key)) dates.insert(*d);
  }
  return dates;
}

// Consecutive dates in the set ending with `last`.
uint32_t run_ending(const std::set<Date>& dates, std::chrono::sys_days last) {
  // Walks backwards from `last` until a day is missing, so the result is 0 when `last` itself is
  // not in the set.
  uint32_t n = 0;
  for (auto day = last; dates.contains(Date{day}); day -= std::chrono::days{1}) ++n;
  return n;
}

std::optional<double> words_per_minute(uint64_t words, uint64_t ms) {
  // Besides hiding rates from too little speech, this keeps the division away from zero. 150 words
  // in 90,000 ms are 1.5 minutes and give 100.
  if (ms < kMinuteMs) return std::nullopt;
  return static_cast<double>(words) / (static_cast<double>(ms) / static_cast<double>(kMinuteMs));
}

int64_t unix_seconds_signed(util::SystemTime t) {
  // Rounds down rather than towards zero, so half a second before the epoch is -1 and not 0.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Held for every access to live_slot(). Both are function-local statics, created on first use, so
// callers do not depend on the initialisation order of other globals.
std::mutex& live_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Stats>& live_slot() {
  static std::shared_ptr<Stats> slot;
  return slot;
}

}  // namespace

// The keys must stay those StatsFile::parse asks for: with a required one renamed, the next load
// would refuse the file and start empty.
util::OrderedJson StatsFile::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["lifetime_words"] = lifetime_words;
  out["lifetime_dictations"] = lifetime_dictations;
  out["lifetime_speaking_ms"] = lifetime_speaking_ms;
  out["lifetime_timed_words"] = lifetime_timed_words;
  out["longest_streak_days"] = longest_streak_days;
  util::OrderedJson day_map = util::OrderedJson::object();
  for (const auto& [key, b] : days) {
    util::OrderedJson day = util::OrderedJson::object();
    day["words"] = b.words;
    day["dictations"] = b.dictations;
    day["speaking_ms"] = b.speaking_ms;
    day["timed_words"] = b.timed_words;
    day_map[key] = std::move(day);
  }
  out["days"] = std::move(day_map);
  out["backfilled"] = backfilled;
  out["version"] = version;
  return out;
}

std::expected<StatsFile, std::string> StatsFile::parse(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& obj = *parsed;
  if (!obj.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected an object", obj.dump()));
  StatsFile f;
  auto words = read_unsigned(obj, "lifetime_words", kU64Max, std::nullopt, "");
  if (!words) return std::unexpected(words.error());
  auto dictations = read_unsigned(obj, "lifetime_dictations", kU64Max, std::nullopt, "");
  if (!dictations) return std::unexpected(dictations.error());
  auto speaking = read_unsigned(obj, "lifetime_speaking_ms", kU64Max, std::nullopt, "");
  if (!speaking) return std::unexpected(speaking.error());
  auto timed = read_unsigned(obj, "lifetime_timed_words", kU64Max, 0, "");
  if (!timed) return std::unexpected(timed.error());
  auto longest = read_unsigned(obj, "longest_streak_days", kU32Max, 0, "");
  if (!longest) return std::unexpected(longest.error());
  // A file without a version counts as version 1, which is below kFileVersion, so load_at discards
  // its figures and leaves the rebuild open.
  auto version = read_unsigned(obj, "version", kU32Max, 1, "");
  if (!version) return std::unexpected(version.error());
  f.lifetime_words = *words;
  f.lifetime_dictations = *dictations;
  f.lifetime_speaking_ms = *speaking;
  f.lifetime_timed_words = *timed;
  f.longest_streak_days = static_cast<uint32_t>(*longest);
  f.version = static_cast<uint32_t>(*version);
  // When the key is missing the flag keeps its default of false, and the rebuild from history may
  // still run.
  if (auto it = obj.find("backfilled"); it != obj.end()) {
    if (!it->is_boolean()) return std::unexpected(fmt::format("invalid type: {}, expected a boolean for `backfilled`", it->dump()));
    f.backfilled = it->get<bool>();
  }
  if (auto it = obj.find("days"); it != obj.end()) {
    if (!it->is_object()) return std::unexpected(fmt::format("invalid type: {}, expected an object for `days`", it->dump()));
    for (const auto& [key, value] : it->items()) {
      auto bucket = parse_bucket(value, key);
      if (!bucket) return std::unexpected(bucket.error());
      // The key is stored without checking that it is a date; active_dates and the window in
      // snapshot() skip those that do not parse.
      f.days.emplace(key, *bucket);
    }
  }
  return f;
}

util::OrderedJson StatsSnapshot::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["lifetime_words"] = lifetime_words;
  out["lifetime_dictations"] = lifetime_dictations;
  out["lifetime_speaking_ms"] = lifetime_speaking_ms;
  out["today_words"] = today_words;
  out["current_streak_days"] = current_streak_days;
  out["longest_streak_days"] = longest_streak_days;
  // An absent rate is written as an explicit null, so the key is present in every reply.
  out["wpm_lifetime"] = wpm_lifetime ? util::OrderedJson(*wpm_lifetime) : util::OrderedJson(nullptr);
  out["wpm_7d"] = wpm_7d ? util::OrderedJson(*wpm_7d) : util::OrderedJson(nullptr);
  auto list = util::OrderedJson::array();
  for (const auto& d : per_day) {
    util::OrderedJson day = util::OrderedJson::object();
    day["date"] = d.date;
    day["words"] = d.words;
    day["dictations"] = d.dictations;
    day["speaking_ms"] = d.speaking_ms;
    list.push_back(std::move(day));
  }
  out["per_day"] = std::move(list);
  return out;
}

Stats::Stats(std::filesystem::path path, StatsFile file, StatsOptions options)
    : path_(std::move(path)), options_(std::move(options)), file_(std::move(file)) {
  // Fills in the system's clock and zone, so the other methods can dereference both without a
  // check.
  if (!options_.clock) options_.clock = &util::system_clock();
  if (!options_.zone) options_.zone = system_time_zone();
}

std::shared_ptr<Stats> Stats::load() {
  auto stats = load_at(core::paths::app_data_dir() / kFileName);
  std::lock_guard lock(live_mutex());
  // Only the first store is published. A later call leaves it in place and returns a separate
  // store with its own lock and content.
  if (!live_slot()) live_slot() = stats;
  return stats;
}

std::shared_ptr<Stats> Stats::load_at(std::filesystem::path path, StatsOptions options) {
  StatsFile file;
  auto bytes = read_whole(path);
  if (bytes) {
    auto parsed = StatsFile::parse(*bytes);
    if (!parsed) {
      util::log::warn(kTarget, "stats: {} unparseable ({}); starting fresh", path.string(), parsed.error());
      // Setting the flag makes backfill_from_history return at once, so the lost figures are not
      // rebuilt from history.
      file.backfilled = true;
    } else if (parsed->version < kFileVersion) {
      // `file` keeps its defaults here, with backfilled false and the current version, which is
      // what lets the rebuild run.
      util::log::info(kTarget, "stats: {} is v{} (< v{}); resetting to re-backfill", path.string(), parsed->version,
                      kFileVersion);
    } else {
      file = std::move(*parsed);
    }
  }
  return std::make_shared<Stats>(std::move(path), std::move(file), std::move(options));
}

Date Stats::date_of(int64_t unix_seconds) const { return local_date(unix_seconds, *options_.zone); }

// Creates an empty bucket when the day has none. The caller must hold mu_ for as long as it uses
// the reference.
DayBucket& Stats::bucket_at(int64_t unix_seconds) { return file_.days[day_key(date_of(unix_seconds))]; }

bool Stats::backfilled() const {
  std::lock_guard lock(mu_);
  return file_.backfilled;
}

void Stats::record(uint32_t words, uint64_t speaking_ms, int64_t at) {
  std::lock_guard lock(mu_);
  // Closes the rebuild before anything is counted; otherwise a later backfill could add this same
  // dictation again from its history row.
  file_.backfilled = true;
  file_.lifetime_words = add_sat(file_.lifetime_words, words);
  file_.lifetime_dictations = add_sat(file_.lifetime_dictations, 1);
  file_.lifetime_speaking_ms = add_sat(file_.lifetime_speaking_ms, speaking_ms);
  file_.lifetime_timed_words = add_sat(file_.lifetime_timed_words, words);
  DayBucket& b = bucket_at(at);
  b.dictations = add_sat32(b.dictations, 1);
  b.words = add_sat(b.words, words);
  b.speaking_ms = add_sat(b.speaking_ms, speaking_ms);
  b.timed_words = add_sat(b.timed_words, words);
  // Must follow the bucket update, because today's first dictation may be what lengthens the run.
  raise_longest_streak_mark(file_);
  persist_locked();
}

void Stats::record_count(const StatsCount& count, int64_t at) {
  // Delegates before taking the lock: record() locks mu_ itself, and std::mutex cannot be locked
  // twice by one thread.
  if (count.counts_dictation) {
    record(count.words, count.speaking_ms, at);
    return;
  }
  std::lock_guard lock(mu_);
  file_.backfilled = true;
  file_.lifetime_words = add_sat(file_.lifetime_words, count.words);
  file_.lifetime_timed_words = add_sat(file_.lifetime_timed_words, count.words);
  file_.lifetime_speaking_ms = add_sat(file_.lifetime_speaking_ms, count.speaking_ms);
  // The dictation counts and the streak mark stay untouched. A clip that falls on a new day thus
  // creates a bucket with words but no dictation, and that day is not active.
  DayBucket& b = bucket_at(at);
  b.words = add_sat(b.words, count.words);
  b.timed_words = add_sat(b.timed_words, count.words);
  b.speaking_ms = add_sat(b.speaking_ms, count.speaking_ms);
  persist_locked();
}

void Stats::backfill_from_history(const std::vector<history::HistoryEntry>& rows) {
  std::lock_guard lock(mu_);
  // Tested under the lock, so of two callers only one replays the rows. The loop adds to the
  // totals, so a second pass would double them.
  if (file_.backfilled) return;
  for (const auto& row : rows) {
    const uint64_t words = row.word_count ? *row.word_count : count_words(row.text);
    const uint64_t ms = row.duration_ms.value_or(0);
    file_.lifetime_words = add_sat(file_.lifetime_words, words);
    file_.lifetime_dictations = add_sat(file_.lifetime_dictations, 1);
    file_.lifetime_speaking_ms = add_sat(file_.lifetime_speaking_ms, ms);
    DayBucket& b = bucket_at(row.ts);
    b.dictations = add_sat32(b.dictations, 1);
    b.words = add_sat(b.words, words);
    b.speaking_ms = add_sat(b.speaking_ms, ms);
    // A row without a duration added 0 ms above. Leaving its words out of the timed figures keeps
    // them from inflating the rate: 100 words in 60,000 ms plus 50 untimed words stay at 100 per
    // minute, not 150.
    if (row.duration_ms) {
      file_.lifetime_timed_words = add_sat(file_.lifetime_timed_words, words);
      b.timed_words = add_sat(b.timed_words, words);
    }
  }
  // Set even when there are no rows, so an empty history also uses up the rebuild. The file is
  // written once, after the loop, not per row.
  file_.backfilled = true;
  raise_longest_streak_mark(file_);
  persist_locked();
}

StatsSnapshot Stats::snapshot() const {
  std::lock_guard lock(mu_);
  const Date today = date_of(unix_seconds_signed(options_.clock->now()));
  const std::chrono::sys_days today_day{today};
  StatsSnapshot s;
  s.lifetime_words = file_.lifetime_words;
  s.lifetime_dictations = file_.lifetime_dictations;
  s.lifetime_speaking_ms = file_.lifetime_speaking_ms;
  if (auto it = file_.days.find(day_key(today)); it != file_.days.end()) s.today_words = it->second.words;

  const auto active = active_dates(file_);
  // A day without a dictation yet does not break the streak: when yesterday was active, the run
  // ending there still counts. With both days inactive it stays 0.
  if (active.contains(today)) {
    s.current_streak_days = run_ending(active, today_day);
  } else if (active.contains(Date{today_day - std::chrono::days{1}})) {
    s.current_streak_days = run_ending(active, today_day - std::chrono::days{1});
  }
  // The stored mark can exceed what the buckets show, and the buckets can exceed a mark that was
  // missing from the file and read as 0, so the larger one is reported.
  s.longest_streak_days = std::max(file_.longest_streak_days, longest_run(active));
  s.wpm_lifetime = words_per_minute(file_.lifetime_timed_words, file_.lifetime_speaking_ms);

  const std::chrono::sys_days window_start = today_day - std::chrono::days{kWindowDays - 1};
  uint64_t window_words = 0;
  uint64_t window_ms = 0;
  for (const auto& [key, b] : file_.days) {
    // Comes before the date check, so a bucket with an odd key is still listed although it cannot
    // enter the window.
    s.per_day.push_back({key, b.words, b.dictations, b.speaking_ms});
    auto d = parse_day_key(key);
    if (!d) continue;
    const std::chrono::sys_days day{*d};
    // With today the 10th, the 4th to the 10th count. Later days, possible after the clock was set
    // back, are left out.
    if (day < window_start || day > today_day) continue;
    window_words = add_sat(window_words, b.timed_words);
    window_ms = add_sat(window_ms, b.speaking_ms);
  }
  s.wpm_7d = words_per_minute(window_words, window_ms);
  return s;
}

// The caller holds mu_. A failure is only logged; since the whole content is written each time,
// the next successful write also carries the changes that missed the disk.
void Stats::persist_locked() const {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) {
    util::log::warn(kTarget, "stats: persist {} failed: {}", path_.string(), ec.message());
    return;
  }
  const std::string bytes = file_.to_json().dump(2);
  auto written = util::atomic_write(path_, bytes, {.sync_folder = true});
  if (!written) util::log::warn(kTarget, "stats: persist {} failed: {}", path_.string(), written.error().message);
}

std::shared_ptr<Stats> live() {
  std::lock_guard lock(live_mutex());
  return live_slot();
}

bool record_once_at(const std::filesystem::path& path, uint32_t words, uint64_t speaking_ms, int64_t at) {
  std::error_code ec;
  // An error while looking the file up also makes exists() answer false, and so counts as no file.
  if (!std::filesystem::exists(path, ec)) return false;
  auto store = Stats::load_at(path);
  // The rebuild is still to come for such a file, and recording here would set the flag and shut
  // it out.
  if (!store->backfilled()) return false;
  store->record(words, speaking_ms, at);
  return true;
}

void raise_longest_streak_mark(StatsFile& file) {
  // Taking the larger value means that buckets which disappear cannot lower the mark.
  file.longest_streak_days = std::max(file.longest_streak_days, longest_run(active_dates(file)));
}

uint64_t count_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Transcripts are far below 2 GiB, the most ICU's offsets reach.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Advances i past the whole sequence and makes c negative for malformed bytes.
    U8_NEXT(bytes, i, length, c);
    // The sign test keeps a negative c away from ICU; malformed bytes then count as part of a
    // word.
    const bool white = c >= 0 && u_isUWhiteSpace(c);
    // Counts a word at its first character only, so repeated, leading and trailing spaces add
    // nothing: two words with three spaces between them give 2.
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

}  // namespace brindor::telemetry::stats
