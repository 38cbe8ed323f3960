/*
 * Routes finished dictations into the history file and holds the pieces of a long recording in a
 * segments file until they become one row. append stores a cut segment; a final piece goes through
 * read_segments_split, is folded with its stored siblings, and rewrite_segments then takes those
 * out. settle_segments and discard_segments end a recording that gets no final piece. Beside the
 * rows, a tally mirrored to disk sums words and time, so that a long recording reaches the
 * statistics as one dictation. In folding, the history row is written before the segments go, and
 * both the folded keys and the launch repair rely on that order.
 */
#include "history/history.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/secrets.h"
#include "history/recording_key.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/utf8.h"

namespace brindor::history {

namespace {

constexpr std::string_view kTarget = "brindor::history";
constexpr std::string_view kSegmentsExtension = "segments.jsonl";
constexpr std::string_view kTallyExtension = "tally.json";
constexpr std::string_view kStatsFile = "stats.json";
constexpr std::string_view kArchiveFolder = "archive";

// These templates are passed through fmt::runtime, so placeholders are matched with arguments at
// run time, not by the compiler; change a template together with its log call.
constexpr std::string_view kCancelledRow = "history: session={} belongs to a cancelled recording; no row written";
constexpr std::string_view kFinalFolded = "history: session={} {} segments written as one row";
constexpr std::string_view kHeldFolded = "history: session={} {} held segments written as one row";
constexpr std::string_view kInterruptedFolded = "history: session={} interrupted recording: {} segments written as one row";
constexpr std::string_view kCountedAtLaunch = "history: session={} counted at launch";
constexpr std::string_view kSkipMalformed = "history: skip malformed line: {}";
constexpr std::string_view kDamagedLinesLeftOut = "history: damaged lines left out of the list: {} in {}";
constexpr std::string_view kTallyWriteFailed = "history: tally write failed: {}";
constexpr std::string_view kRewriteFailed = "history: rewrite of \"{}\" failed: {}";
constexpr std::string_view kReadFailed = "history: read of \"{}\" failed: {}";

std::mutex live_mu;
std::optional<History> live_history;

std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  return path.replace_extension(extension);
}

// The text a row holding `id` as a JSON string must contain; a cheap test
// before a line is parsed.
std::string quoted(const std::string& id) {
  // The dump includes the quotation marks, so id 12 does not match inside "123". The replace
  // handler keeps an id with invalid UTF-8 from throwing.
  return util::Json(id).dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

// Each damaged line at debug level as it is met, and their count with the file
// once the listing is done, so that a damaged file is seen without debug logs.
class DamagedLines {
 public:
  explicit DamagedLines(const std::filesystem::path& path) : path_(path) {}
  // The destructor logs the total, so a copy would warn a second time; for the same reason list
  // passes this object on by std::ref.
  DamagedLines(const DamagedLines&) = delete;
  DamagedLines& operator=(const DamagedLines&) = delete;
  ~DamagedLines() {
    if (count_ > 0) util::log::warn(kTarget, fmt::runtime(kDamagedLinesLeftOut), count_, path_.string());
  }
  void operator()(std::string_view error) {
    ++count_;
    util::log::debug(kTarget, fmt::runtime(kSkipMalformed), error);
  }

 private:
  const std::filesystem::path& path_;
  size_t count_ = 0;
};

}  // namespace

// State shared by the copies of a handle. The tally starts empty here: the launch repair reads the
// old tally file into a local and never into this table, so the file must be used up before
// persist_tally first replaces it.
struct History::Tables {
  std::shared_mutex file_lock;
  std::mutex cancelled_mu;
  std::set<std::string> cancelled;
  std::mutex tally_mu;
  Tally tally;
  std::mutex folded_mu;
  std::set<FoldedKey> folded;
  const util::Clock* clock = nullptr;  // the trash's clock; the system clock when null
  FileReader reader;                   // guarded by file_lock
};

// segments_path_ is derived from the member path_, not from the moved-from parameter, so path_
// must stay declared first. The repair runs for every handle built from a path and finishes before
// the handle can be published, so live() does not hand out one still under repair.
History::History(std::filesystem::path path, LaunchHooks hooks)
    : path_(std::move(path)),
      segments_path_(with_extension(path_, kSegmentsExtension)),
      tables_(std::make_shared<Tables>()) {
  tables_->clock = hooks.clock;
  (void)history::store_files::make_private_dirs(path_.parent_path());
  repair_at_launch(hooks);
  std::lock_guard lock(live_mu);
  if (!live_history) live_history = *this;
}

std::filesystem::path History::tally_path() const { return with_extension(path_, kTallyExtension); }

std::unique_lock<std::shared_mutex> History::lock_files() const {
  return std::unique_lock<std::shared_mutex>(tables_->file_lock);
}

const FileReader& History::file_reader() const { return tables_->reader; }

void History::set_file_reader(FileReader read) const {
  auto lock = lock_files();
  tables_->reader = std::move(read);
}

uint64_t History::now_ms() const {
  const util::Clock& clock = tables_->clock ? *tables_->clock : util::system_clock();
  // A clock set before 1970 gives a negative value, which the unsigned cast would turn into a huge
  // time; it becomes 0 instead.
  const int64_t ms = util::unix_millis(clock.now());
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// ------------------------------------------------------------------ rows

std::expected<void, util::IoError> History::append(const HistoryEntry& entry) const {
  auto lock = lock_files();
  if (auto recording = cut_segment_of(entry)) {
    // Checked under the file lock, which discard_segments also holds while it marks the recording,
    // so a late segment cannot be stored after its siblings were removed. Dropping the row counts
    // as success.
    if (is_cancelled(*recording)) {
      util::log::info(kTarget, fmt::runtime(kCancelledRow), entry.session_id.value_or(""));
      return {};
    }
    return append_line(segments_path_, entry);
  }
  if (entry.recording_id && entry.segment_count && entry.session_id && *entry.session_id == *entry.recording_id) {
    return append_final_piece(*entry.recording_id, entry);
  }
  return append_line(path_, entry);
}

// The caller holds the file lock from the read to the rewrite. If the history row cannot be
// written, the error returns before anything else changes and the stored segments stay.
std::expected<void, util::IoError> History::append_final_piece(const std::string& recording,
                                                               const HistoryEntry& entry) const {
  auto split = read_segments_split(recording);
  // Keys and count are taken now because the fold below moves the rows away.
  const auto keys = folded_keys(split.mine);
  const size_t stored = split.mine.size();
  const auto folded = fold_recording(recording, std::move(split.mine), entry, std::nullopt);
  if (auto written = append_line(path_, folded); !written) return written;
  {
    std::lock_guard lock(tables_->folded_mu);
    // Remembered only once the row is in the history. If the rewrite below fails, the leftover
    // segments match these keys and are not folded a second time in this run.
    tables_->folded.insert(keys.begin(), keys.end());
  }
  if (stored > 0 || split.dirty) {
    rewrite_segments(split.rest);
    // The final piece was never in the segments file, hence the extra one: three stored segments
    // are logged as 4.
    util::log::info(kTarget, fmt::runtime(kFinalFolded), recording, stored + 1);
  }
  return {};
}

std::vector<HistoryEntry> History::list(std::optional<size_t> limit) const {
  DamagedLines damaged(path_);
  if (limit) return newest_rows(path_, *limit, std::ref(damaged));
  std::vector<HistoryEntry> rows;
  for_each_line(path_, [&](std::string_view line) {
    auto row = util::is_valid_utf8(line) ? parse_history_entry(line)
                                         : std::expected<HistoryEntry, std::string>(std::unexpected("not UTF-8"));
    if (row) {
      rows.push_back(std::move(*row));
    } else {
      damaged(row.error());
    }
    return true;
  });
  // Rows are appended in the file, so reversing them puts the newest line first.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

std::set<std::string> History::sessions_present(const std::vector<std::string>& session_ids) const {
  std::set<std::string> wanted(session_ids.begin(), session_ids.end());
  std::vector<std::string> needles;
  for (const auto& id : wanted) needles.push_back(quoted(id));
  std::set<std::string> found;
  if (wanted.empty()) return found;
  for (const auto* file : {&path_, &segments_path_}) {
    for_each_line(*file, [&](std::string_view line) {
      // The needle may also match another field of the row, so a hit only earns the line a parse;
      // the parsed session id decides.
      const bool may_hold = std::any_of(needles.begin(), needles.end(),
                                        [&](const std::string& n) { return line.find(n) != std::string_view::npos; });
      if (!may_hold || !util::is_valid_utf8(line)) return true;
      auto row = parse_history_entry(line);
      if (row && row->session_id && wanted.count(*row->session_id)) found.insert(*row->session_id);
      return true;
    });
  }
  return found;
}

// ------------------------------------------------------------------ segments

History::SegmentsSplit History::read_segments_split(const std::string& recording) const {
  SegmentsSplit split;
  // Held during the whole read, so a caller must not already hold folded_mu: the mutex is not
  // recursive.
  std::lock_guard lock(tables_->folded_mu);
  auto records = read_line_records(segments_path_);
  if (!records) {
    // Nothing is known of the file: nothing is rewritten from it.
    util::log::warn(kTarget, fmt::runtime(kReadFailed), segments_path_.string(), records.error().message);
    // With no rows and dirty unset, the callers see nothing to fold or remove and leave the file
    // alone.
    return split;
  }
  for (auto& record : *records) {
    // A row that is no cut segment yields an empty optional, which equals no recording, so it goes
    // to rest with the unreadable lines.
    if (record.entry && cut_segment_of(*record.entry) == recording) {
      FoldedKey key(record.entry->session_id.value_or(std::string()), record.entry->ts);
      if (tables_->folded.count(key)) {
        // The row goes into neither list, so the next rewrite removes it; dirty tells the caller
        // that a rewrite is due even when mine is empty.
        split.dirty = true;
      } else {
        split.mine.push_back(std::move(*record.entry));
      }
      continue;
    }
    split.rest.push_back(std::move(record.raw));
  }
  return split;
}

void History::rewrite_segments(const std::vector<std::string>& lines) const {
  // With no lines left the file is removed rather than left empty. The callers hold the file lock,
  // since lines read earlier would otherwise overwrite a newer append.
  if (!lines.empty()) {
    (void)replace_lines_atomic(segments_path_, lines);
    return;
  }
  if (auto removed = history::store_files::remove_file(segments_path_); !removed) {
    util::log::warn(kTarget, fmt::runtime(kRewriteFailed), segments_path_.string(), removed.error().message);
  }
}

size_t History::settle_segments(const std::string& recording, bool write, std::optional<uint32_t> count) const {
  auto lock = lock_files();
  if (is_cancelled(recording)) return 0;
  auto split = read_segments_split(recording);
  if (split.mine.empty()) {
    // What remained of this recording was already folded; it is cleaned out but not counted as
    // settled.
    if (split.dirty) rewrite_segments(split.rest);
    return 0;
  }
  const size_t settled = split.mine.size();
  if (write) {
    const auto keys = folded_keys(split.mine);
    const auto folded = fold_recording(recording, std::move(split.mine), std::nullopt, count);
    // A failed append answers 0 and leaves the segments in place, so they can still be settled
    // later or folded at the next launch.
    if (!append_line(path_, folded)) return 0;
    {
      std::lock_guard table(tables_->folded_mu);
      tables_->folded.insert(keys.begin(), keys.end());
    }
    util::log::info(kTarget, fmt::runtime(kHeldFolded), recording, settled);
  }
  // Reached with write unset too: the rows then vanish without a history row.
  rewrite_segments(split.rest);
  return settled;
}

size_t History::discard_segments(const std::string& recording) const {
  auto lock = lock_files();
  {
    std::lock_guard table(tables_->cancelled_mu);
    // Marked before the tally entry is erased, so that a clip counted afterwards is turned away
    // and does not start the entry anew.
    tables_->cancelled.insert(recording);
  }
  {
    std::lock_guard table(tables_->tally_mu);
    if (tables_->tally.erase(recording) > 0) persist_tally(tables_->tally);
  }
  auto split = read_segments_split(recording);
  if (!split.mine.empty() || split.dirty) rewrite_segments(split.rest);
  sweep_temporaries();
  return split.mine.size();
}

void History::sweep_temporaries() const {
  const std::string names[] = {path_.filename().string(), segments_path_.filename().string(),
                               tally_path().filename().string()};
  // The views point into names, which must therefore outlive the sweep; views of the temporary
  // strings would dangle.
  const std::string_view targets[] = {names[0], names[1], names[2]};
  (void)util::sweep_stale_temporaries(path_.parent_path(), targets);
}

bool History::is_cancelled(const std::string& recording) const {
  std::lock_guard table(tables_->cancelled_mu);
  return tables_->cancelled.count(recording) > 0;
}

// ------------------------------------------------------------------ tally

std::optional<TallyCount> History::take_tally(const std::string& recording) const {
  if (is_cancelled(recording)) return std::nullopt;
  std::lock_guard table(tables_->tally_mu);
  auto it = tables_->tally.find(recording);
  if (it == tables_->tally.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator.
  const TallyCount count = it->second;
  tables_->tally.erase(it);
  persist_tally(tables_->tally);
  return count;
}

// Without a recording id the clip counts at once. Otherwise it is added to the recording's entry
// and nothing is returned until the last one, which takes the sum and removes the entry: clips of
// 40 words in 15000 ms and 60 in 20000 ms, then a last one of 10 in 5000 ms, return 110 words and
// 40000 ms.
std::optional<TallyCount> History::count_for_stats(const std::optional<std::string>& recording_id, bool last,
                                                   uint32_t words, uint64_t ms) const {
  if (!recording_id) return TallyCount{words, ms};
  if (is_cancelled(*recording_id)) return std::nullopt;
  std::lock_guard table(tables_->tally_mu);
  auto& tally = tables_->tally;
  if (last) {
    TallyCount now{words, ms};
    if (auto it = tally.find(*recording_id); it != tally.end()) {
      now.words += it->second.words;
      now.ms += it->second.ms;
      tally.erase(it);
    }
    persist_tally(tally);
    return now;
  }
  auto& entry = tally[*recording_id];
  entry.words += words;
  entry.ms += ms;
  persist_tally(tally);
  return std::nullopt;
}

std::optional<ClipCount> History::count_clip(const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& recording_id, bool last,
                                             uint32_t words, uint64_t ms) const {
  auto counted = count_for_stats(recording_id, last, words, ms);
  if (!counted) return std::nullopt;
  ClipCount out{counted->ms, counted->words, true};
  // Clips with a recording id skip this test: they get here only as the last clip, whose sum
  // stands for one whole dictation.
  if (session_id && !recording_id) {
    // A piece of a recording, or a recording already closed by its folded
    // row, adds words and time but is not one more dictation.
    if (history::pending::recording_key(*session_id) != *session_id || has_closing_row(*session_id)) out.new_dictation = false;
  }
  return out;
}

bool History::has_closing_row(const std::string& recording) const {
  const std::string needle = quoted(recording);
  bool found = false;
  for_each_line(path_, [&](std::string_view line) {
    if (line.find(needle) == std::string_view::npos || !util::is_valid_utf8(line)) return true;
    auto row = parse_history_entry(line);
    // A closing row names the recording, has no segment index and carries a segment count. A match
    // ends the scan.
    found = row && row->recording_id == recording && !row->segment_index && row->segment_count;
    return !found;
  });
  return found;
}

// The caller holds tally_mu, so file writes follow the order of the table changes. An empty table
// removes the file; a failed write is logged and the table in memory stays valid.
void History::persist_tally(const Tally& tally) const {
  const auto path = tally_path();
  std::expected<void, util::IoError> written;
  if (tally.empty()) {
    written = history::store_files::remove_file(path);
  } else {
    written = util::atomic_write(path, tally_text(tally), {.mode = history::store_files::kPrivateFileMode});
  }
  if (!written) util::log::warn(kTarget, fmt::runtime(kTallyWriteFailed), written.error().message);
}

// ------------------------------------------------------------------ launch repair

void History::repair_at_launch(const LaunchHooks& hooks) {
  const util::Clock& clock = hooks.clock ? *hooks.clock : util::system_clock();
  const bool keep = hooks.keep_history ? hooks.keep_history() : keep_history_now();
  std::vector<std::string> folded;
  {
    // The lock covers just the segment repair and is released before the statistics and archive
    // hooks run.
    auto lock = lock_files();
    folded = repair_segments(keep);
  }
  // What the last run counted for recordings it did not finish is counted
  // now, once: the file goes whether or not the statistics took it.
  Tally left;
  const auto tally_file = tally_path();
  if (auto text = history::store_files::read_file(tally_file)) {
    // A tally that does not parse leaves the map empty, and the file is still removed below.
    if (auto parsed = parse_tally(*text)) left = std::move(*parsed);
    count_left_tally(hooks, left, static_cast<int64_t>(util::unix_seconds(clock.now())));
    (void)history::store_files::remove_file(tally_file);
  }
  fold_archive_clips(hooks, folded, left);
}

std::vector<std::string> History::repair_segments(bool keep_history) {
  auto read = read_line_records(segments_path_);
  if (!read) {
    util::log::warn(kTarget, fmt::runtime(kReadFailed), segments_path_.string(), read.error().message);
    return {};
  }
  const auto& records = *read;
  // Without one readable row there is nothing to fold, and the file stays untouched.
  if (std::none_of(records.begin(), records.end(), [](const LineRecord& r) { return r.entry.has_value(); })) return {};

  // Recordings already closed by a folded row, with the newest such row's ts.
  std::map<std::string, int64_t> closed;
  for (const auto& row : read_lines(path_)) {
    if (!row.recording_id || row.segment_index) continue;
    auto [it, inserted] = closed.emplace(*row.recording_id, row.ts);
    if (!inserted) it->second = std::max(it->second, row.ts);
  }

  std::vector<std::string> kept;  // unreadable lines are copied through
  std::map<std::string, std::vector<const LineRecord*>> groups;
  for (const auto& record : records) {
    if (!record.entry) {
      kept.push_back(record.raw);
      continue;
    }
    auto recording = cut_segment_of(*record.entry);
    if (!recording) continue;
    auto it = closed.find(*recording);
    // With a closing row at ts 500, segments at 400 and 500 are dropped as already folded, while
    // one at 620 is grouped and gets a new row. This is what prevents duplicates after a crash
    // between the history append and the segments rewrite.
    if (it != closed.end() && it->second >= record.entry->ts) continue;  // folded before the stop
    groups[*recording].push_back(&record);
  }

  std::vector<std::string> folded;
  bool failed = false;
  for (const auto& [recording, rows] : groups) {
    // With history switched off the rows are neither folded nor kept, so the rewrite below deletes
    // them.
    if (!keep_history) continue;
    if (!failed) {
      std::vector<HistoryEntry> entries;
      for (const auto* r : rows) entries.push_back(*r->entry);
      if (append_line(path_, fold_recording(recording, std::move(entries), std::nullopt, std::nullopt))) {
        util::log::info(kTarget, fmt::runtime(kInterruptedFolded), recording, rows.size());
        folded.push_back(recording);
        continue;
      }
      // After one failed append no other is tried in this launch; this recording and the ones
      // after it keep their raw lines for the next launch.
      failed = true;
    }
    for (const auto* r : rows) kept.push_back(r->raw);
  }
  rewrite_segments(kept);
  return folded;
}

void History::count_left_tally(const LaunchHooks& hooks, const Tally& left, int64_t now) const {
  if (!hooks.record_once_at) return;
  const auto stats = path_.parent_path() / kStatsFile;
  for (const auto& [recording, count] : left) {
    // The sum of an unfinished recording is passed on as a single dictation, stamped with the
    // launch time in seconds.
    if (hooks.record_once_at(stats, count.words, count.ms, now)) {
      util::log::info(kTarget, fmt::runtime(kCountedAtLaunch), recording);
    }
  }
}

void History::fold_archive_clips(const LaunchHooks& hooks, const std::vector<std::string>& folded,
                                 const Tally& tally) const {
  if (!hooks.fold_recording_clips_in) return;
  const auto archive = path_.parent_path() / kArchiveFolder;
  // A set, because a recording can come from several sources: folded just now, left in the tally,
  // or closed in the history with segment clips still in the archive. Each is folded once.
  std::set<std::string> ids(folded.begin(), folded.end());
  for (const auto& [recording, count] : tally) ids.insert(recording);
  if (hooks.recordings_with_segment_clips_in) {
    const auto with_clips = hooks.recordings_with_segment_clips_in(archive);
    if (!with_clips.empty()) {
      std::set<std::string> closed;
      for (const auto& row : read_lines(path_)) {
        if (row.recording_id && !row.segment_index) closed.insert(*row.recording_id);
      }
      for (const auto& id : with_clips) {
        // Clips of a recording without a closing row are not picked up from this source.
        if (closed.count(id)) ids.insert(id);
      }
    }
  }
  for (const auto& id : ids) hooks.fold_recording_clips_in(archive, id);
}

// ------------------------------------------------------------------ process-wide

std::optional<History> live() {
  // The copy is made under the lock and shares its tables with the published handle.
  std::lock_guard lock(live_mu);
  return live_history;
}

bool keep_history_now() { return core::secrets::load().privacy.keep_history; }

}  // namespace brindor::history
