#pragma once
// The transcript history: one row per finished dictation in history.jsonl in
// the data folder, with the segments file of unfinished long dictations
// (history.segments.jsonl) and the tally of their words and time
// (history.tally.json) beside it.
//
// A History is a handle: copies share one file lock and three in-memory tables
// (cancelled recordings, the tally, the keys of rows already folded), which
// start empty at every launch. Constructing the first handle of a process
// publishes a copy as the live history (live()).
//
// Locks: every writer of history.jsonl, the segments file or the trash journal
// holds file_lock, always taken first; the table locks are then taken one at a
// time. Readers (list, read_lines, sessions_present) take no lock and may see a
// last line still being written, which reads as malformed and is skipped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "history/history_entry.h"
#include "history/history_file.h"
#include "history/segments.h"
#include "history/tally.h"
#include "history/trash.h"
#include "util/error.h"
#include "util/time.h"

namespace brindor::history {

// What the launch repair needs of the statistics and the archive, which live
// in other parts; start-up passes the real ones. Each may be empty: then the
// step does nothing.
struct LaunchHooks {
  // Counts one finished dictation in stats.json when that file exists and has
  // been backfilled; answers whether it counted.
  std::function<bool(const std::filesystem::path& stats_path, uint32_t words, uint64_t ms, int64_t now)> record_once_at;
  // Recordings that still have numbered segment clips in the archive folder.
  std::function<std::vector<std::string>(const std::filesystem::path& archive_dir)> recordings_with_segment_clips_in;
  // Folds one recording's segment clips in the archive folder.
  std::function<void(const std::filesystem::path& archive_dir, const std::string& recording)> fold_recording_clips_in;
  // The keep_history setting; read from the settings file when empty.
  std::function<bool()> keep_history;
  const util::Clock* clock = nullptr;  // the system clock when null
};

// What History::count_clip hands to the statistics.
struct ClipCount {
  uint64_t ms = 0;
  uint32_t words = 0;
  bool new_dictation = true;  // one more dictation, or only more words and time
  bool operator==(const ClipCount&) const = default;
};

class History {
 public:
  // Builds the handle on history.jsonl and runs the launch repair: folds the
  // segments of recordings a crash or quit left unfinished, counts the tally
  // they left, and folds their archive clips.
  explicit History(std::filesystem::path path, LaunchHooks hooks = {});

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& segments_path() const { return segments_path_; }
  std::filesystem::path tally_path() const;

  // One finished dictation: a cut segment goes to the segments file (nothing
  // for a cancelled recording), the final piece of a live long recording is
  // folded with its stored segments, anything else is appended as it is.
  std::expected<void, util::IoError> append(const HistoryEntry& entry) const;

  // Newest line first, at most `limit` rows (every row when none). Malformed
  // lines are logged at debug level and passed over, and one warning per
  // listing gives their count and the file. Never fails.
  std::vector<HistoryEntry> list(std::optional<size_t> limit) const;

  // The recording's stored rows not yet folded, every other line of the
  // segments file (as it stands, unreadable ones included), and whether some of
  // the recording's rows were left out as already folded.
  struct SegmentsSplit {
    std::vector<HistoryEntry> mine;
    std::vector<std::string> rest;
    bool dirty = false;
  };
  SegmentsSplit read_segments_split(const std::string& recording) const;
  // Replaces the segments file by these lines; none removes it. Failures are logged.
  void rewrite_segments(const std::vector<std::string>& lines) const;

  // Ends a recording's stored segments: folded into one history row when
  // `write` is set, dropped otherwise. Answers how many rows were settled.
  size_t settle_segments(const std::string& recording, bool write, std::optional<uint32_t> count) const;
  // Cancels a recording for the rest of the run and removes its stored rows.
  size_t discard_segments(const std::string& recording) const;
  bool is_cancelled(const std::string& recording) const;
  // Removes what killed rewrites of history.jsonl, the segments file and the
  // tally left beside them; the clear and delete paths call it.
  void sweep_temporaries() const;
  std::optional<TallyCount> take_tally(const std::string& recording) const;

  // The statistics step of one delivered clip; none when nothing counts now.
  std::optional<ClipCount> count_clip(const std::optional<std::string>& session_id,
                                      const std::optional<std::string>& recording_id, bool last, uint32_t words,
                                      uint64_t ms) const;

  // Which of the ids appear as a row's session id in history.jsonl or the segments file.
  std::set<std::string> sessions_present(const std::vector<std::string>& session_ids) const;

  // The lock every writer of history.jsonl, the segments file and the trash journal holds.
  std::unique_lock<std::shared_mutex> lock_files() const;

  // ---------------------------------------------------- Recently deleted
  // Each of these holds lock_files() from its first read to its last write.
  // Order: the journal first, then files, then history.jsonl; a restore marks
  // its records before anything moves back. Any read failure fails the
  // operation before it writes anything.

  // Moves the lines whose ts is `ts` into the trash, the archive clip
  // `archive_session` with the first. Answers how many lines left history.jsonl.
  std::expected<size_t, util::IoError> trash_by_ts(int64_t ts, const std::optional<std::string>& archive_session) const;
  // Newest deletion first; never fails.
  std::vector<trash::DeletedRow> trash_list() const;
  // Whether a record with the id was restored.
  std::expected<bool, util::IoError> trash_restore(const std::string& id) const;
  // The ids restored, in journal order; records already restoring are passed over.
  std::expected<std::vector<std::string>, util::IoError> trash_restore_many(const std::vector<std::string>& ids) const;
  std::expected<bool, util::IoError> trash_purge(const std::string& id) const;
  std::expected<size_t, util::IoError> trash_purge_many(const std::vector<std::string>& ids) const;
  // Finishes what a crash left half done, ages records out after 30 days,
  // drops trash audio past the archive's retention (none: forever) and
  // removes files no record names. Answers how many records aged out.
  uint64_t trash_sweep(std::optional<uint64_t> retention_secs) const;

  // Empties the history into the trash: every row (with its archive clip),
  // then the audio of failed clips (none still in flight) and of rescued and
  // cancelled takes as leftovers, then the history, segments and tally files.
  // Rows stay where they are when their step fails; the in-memory tables are
  // left alone.
  std::expected<void, util::IoError> clear(trash::TakeStores& takes) const;

  std::filesystem::path trash_dir() const;
  std::filesystem::path trash_rows_path() const;
  std::filesystem::path trash_audio_dir() const;
  std::filesystem::path leftover_dir(trash::Store store) const;
  std::filesystem::path archive_folder() const;
  std::filesystem::path store_folder(trash::Store store) const;

  // The supporting steps; the caller holds lock_files().
  enum class Direction { IntoTrash, BackToStore };
  std::expected<std::vector<trash::Deleted>, util::IoError> read_deleted() const;
  std::expected<void, util::IoError> write_deleted(const std::vector<trash::Deleted>& records) const;
  std::expected<void, util::IoError> move_leftover(const trash::Leftover& leftover, Direction direction) const;
  void remove_leftover(const trash::Leftover& leftover) const;
  bool leftover_here(const trash::Leftover& leftover) const;
  // Idempotent: run again after it completed, it changes nothing.
  std::expected<void, util::IoError> finish_restore(const trash::Deleted& record) const;
  // Moves the leftover's retention field on by its time in the trash, then moves it back.
  std::expected<void, util::IoError> restore_leftover(uint64_t deleted_at_ms, const trash::Leftover& leftover,
                                                      uint64_t now_ms) const;

  // How the trash reads history.jsonl and its journal; tests inject read failures here.
  void set_file_reader(FileReader read) const;

 private:
  struct Tables;

  void repair_at_launch(const LaunchHooks& hooks);
  std::vector<std::string> repair_segments(bool keep_history);
  void count_left_tally(const LaunchHooks& hooks, const Tally& left, int64_t now) const;
  void fold_archive_clips(const LaunchHooks& hooks, const std::vector<std::string>& folded,
                          const Tally& tally) const;
  std::expected<void, util::IoError> append_final_piece(const std::string& recording, const HistoryEntry& entry) const;
  std::optional<TallyCount> count_for_stats(const std::optional<std::string>& recording_id, bool last, uint32_t words,
                                            uint64_t ms) const;
  void persist_tally(const Tally& tally) const;
  bool has_closing_row(const std::string& recording) const;
  const FileReader& file_reader() const;
  uint64_t now_ms() const;
  void remove_record_files(const trash::Deleted& record) const;
  void roll_back_restore(const trash::Deleted& record) const;
  std::expected<void, util::IoError> clear_rows(uint64_t now) const;
  std::expected<void, util::IoError> clear_leftovers(trash::TakeStores& takes, uint64_t now) const;
  std::vector<trash::Leftover> leftovers_to_clear(trash::TakeStores& takes) const;


  std::filesystem::path path_;
  std::filesystem::path segments_path_;
  std::shared_ptr<Tables> tables_;
};

// The first History the process built, or none before it.
std::optional<History> live();

// keep_history of the settings file, read anew on every call (true by default).
bool keep_history_now();

}  // namespace brindor::history
