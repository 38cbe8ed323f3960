// History's Recently deleted operations (declared in history.h, formats in trash.h).
#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "history/archive.h"
#include "history/history.h"
#include "history/retention_floor.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::history {

namespace {

using trash::Deleted;
using trash::Leftover;
using util::IoError;

constexpr std::string_view kTarget = "brindor::history";
constexpr std::string_view kArchiveFolder = "archive";
constexpr std::string_view kNotMoved = "history trash: kept audio not moved ({})";
constexpr std::string_view kDeleteRecordsStay = "history trash: a failed delete's records stay ({})";
constexpr std::string_view kRestoreStaysMarked = "history trash: a failed restore stays marked ({})";
constexpr std::string_view kNotRemoved = "history trash: could not remove kept audio ({})";
constexpr std::string_view kJournalUnread = "history trash: journal not read ({})";
constexpr std::string_view kHistoryUnread = "history trash: history not read, sweep skipped ({})";
constexpr std::string_view kMoveStays = "history trash: an unfinished move stays ({})";
constexpr std::string_view kDeleteStays = "history trash: an unfinished delete stays ({})";
constexpr std::string_view kRestoreStays = "history trash: an unfinished restore stays ({})";
constexpr std::string_view kSweepNotSaved = "history trash: sweep not saved ({})";
constexpr std::string_view kAgedOut = "history trash: {} rows past 30 days removed";
// Stands in for an unreadable ts and is the smallest value, so such a line sorts before the dated
// ones.
constexpr int64_t kNoTs = std::numeric_limits<int64_t>::min();
// A shorter stay in the trash would come to 0 whole seconds, so restore_leftover leaves the
// sidecar unwritten.
constexpr uint64_t kMinElapsedMs = 1'000;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int64_t saturating_add(int64_t v, uint64_t secs) {
  const auto max = std::numeric_limits<int64_t>::max();
  // The first test keeps the cast in range, the second compares without adding, so neither side
  // can overflow. With v at max - 5 and 10 seconds the answer is max.
  if (secs > static_cast<uint64_t>(max) || v > max - static_cast<int64_t>(secs)) return max;
  return v + static_cast<int64_t>(secs);
}

// now_s - r for now_s >= 0, floored at the smallest value.
int64_t seconds_before(int64_t now_s, uint64_t r) {
  // With now_s 100, r 30 gives 70 and r 130 gives -30. The subtraction is done on the unsigned
  // side, so a huge r never goes through a signed cast before it has been checked.
  if (r <= static_cast<uint64_t>(now_s)) return now_s - static_cast<int64_t>(r);
  const uint64_t below = r - static_cast<uint64_t>(now_s);
  return below > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? kNoTs : -static_cast<int64_t>(below);
}

bool is_blank(const std::string& line) { return util::trim_ascii(line).empty(); }

// The stem an audio file of the trash belongs to; empty for any other name.
std::string clip_stem(const std::string& name) {
  // The longest ending has to come first: tested against ".json" first, "s1.comparison.json" would
  // give "s1.comparison", and the sweep would remove the file as belonging to no record.
  for (std::string_view ending : {".comparison.json", ".wav", ".json"}) {
    if (name.size() > ending.size() && name.ends_with(ending)) return name.substr(0, name.size() - ending.size());
  }
  return {};
}

std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error_code form does not throw; a missing folder gives an empty list. The paths are
  // collected before the caller deletes anything, so the walk does not run over a changing folder.
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) out.push_back(it->path());
  return out;
}

// Inserts `line` before the first line whose ts is greater than its own;
// lines without a readable ts are passed over.
std::vector<std::string> with_line_in_ts_order(std::vector<std::string> lines, const std::string& line) {
  // Among lines of ts 10, 20 and 30, a restored line of ts 20 lands after the existing 20 and
  // before the 30. One without a readable ts goes before the first line that has one, unless that
  // line holds the smallest value.
  const int64_t t = trash::ts_of(line).value_or(kNoTs);
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    auto lt = trash::ts_of(l);
    return lt && *lt > t;
  });
  lines.insert(at, line);
  return lines;
}

struct TakenLine {
  int64_t ts;
  std::string line;
};

// Merges lines sorted by ts into the file's lines: each goes before the first
// line of a greater ts; lines without a readable ts stay where they stand.
std::vector<std::string> merge_in_ts_order(const std::vector<std::string>& lines, const std::vector<TakenLine>& taken) {
  std::vector<std::string> out;
  out.reserve(lines.size() + taken.size());
  size_t next = 0;
  for (const auto& line : lines) {
    if (auto t = trash::ts_of(line)) {
      while (next < taken.size() && taken[next].ts < *t) out.push_back(taken[next++].line);
    }
    out.push_back(line);
  }
  while (next < taken.size()) out.push_back(taken[next++].line);
  return out;
}

// The leftover's retention field moved on by `elapsed_secs`; none when the
// sidecar is not an object or has no usable field.
std::optional<std::string> sidecar_moved_on(const std::string& text, const Leftover& leftover, uint64_t elapsed_secs) {
  auto parsed = util::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::string field(trash::retention_field(leftover.store));
  // The value may come from the fallback field, but the sum is written to the main one. A value of
  // 1000 after 3600 seconds in the trash becomes 4600, so the stay does not count towards the
  // leftover's age.
  auto v = util::get_int(*parsed, field);
  if (!v) v = util::get_int(*parsed, trash::retention_fallback(leftover.store));
  if (!v) return std::nullopt;
  (*parsed)[field] = saturating_add(*v, elapsed_secs);
  // The replace handler substitutes invalid UTF-8 instead of throwing, so odd text in another
  // field does not stop the restore.
  return parsed->dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

}  // namespace

// ------------------------------------------------------------------ paths

std::filesystem::path History::trash_dir() const { return path_.parent_path() / trash::kTrashFolder; }
std::filesystem::path History::trash_rows_path() const { return trash_dir() / trash::kRowsFile; }
std::filesystem::path History::trash_audio_dir() const { return trash_dir() / trash::kAudioFolder; }
// A folder per store keeps two leftovers with the same id but different stores apart.
std::filesystem::path History::leftover_dir(trash::Store store) const {
  return trash_dir() / trash::kLeftoversFolder / trash::store_word(store);
}
std::filesystem::path History::archive_folder() const { return path_.parent_path() / kArchiveFolder; }
std::filesystem::path History::store_folder(trash::Store store) const {
  return path_.parent_path() / trash::store_home(store);
}

// ------------------------------------------------------------------ journal

std::expected<std::vector<Deleted>, IoError> History::read_deleted() const {
  auto lines = trash::raw_lines(trash_rows_path(), file_reader());
  // A failed read is passed on and not taken for an empty journal: the callers write the whole
  // list back and would wipe the existing records.
  if (!lines) return std::unexpected(lines.error());
  std::vector<Deleted> records;
  records.reserve(lines->size());
  for (const auto& line : *lines) {
    if (auto record = trash::parse_deleted(line)) records.push_back(std::move(*record));
  }
  return records;
}

// Replaces the whole journal, so a caller passes the complete list and not just its changes. The
// folder is made first because the first delete finds none.
std::expected<void, IoError> History::write_deleted(const std::vector<Deleted>& records) const {
  if (auto made = history::store_files::make_private_dirs(trash_dir()); !made) return made;
  std::vector<std::string> lines;
  lines.reserve(records.size());
  for (const auto& record : records) lines.push_back(trash::deleted_line(record));
  return replace_lines_atomic(trash_rows_path(), lines);
}

// ------------------------------------------------------------------ leftovers

std::expected<void, IoError> History::move_leftover(const Leftover& leftover, Direction direction) const {
  // An unsafe id counts as done without touching a file, so such a record cannot block a sweep or
  // a restore.
  if (!trash::is_safe_name(leftover.id)) return {};
  auto from = store_folder(leftover.store);
  auto to = leftover_dir(leftover.store);
  if (direction == Direction::BackToStore) std::swap(from, to);
  if (auto made = history::store_files::make_private_dirs(to); !made) return made;
  const std::string audio = fmt::format("{}.{}", leftover.id, trash::audio_extension(leftover.store));
  const std::string meta = leftover.id + ".json";
  // Audio goes first, then the sidecar, and the first failure returns at once, so a pair can end
  // up split between the two folders. The sweep repeats the move into the trash, and
  // roll_back_restore runs it the other way.
  for (const auto& name : {audio, meta}) {
    if (auto moved = trash::move_file_no_replace(from / name, to / name); !moved) return moved;
  }
  return {};
}

void History::remove_leftover(const Leftover& leftover) const {
  if (!trash::is_safe_name(leftover.id)) return;
  const auto dir = leftover_dir(leftover.store);
  for (const auto& name : {fmt::format("{}.{}", leftover.id, trash::audio_extension(leftover.store)),
                           leftover.id + ".json"}) {
    // Both files are tried even if the first cannot be removed. A failure is only logged: the
    // record is already gone from the journal, and the sweep removes files that no record names.
    if (auto removed = history::store_files::remove_file(dir / name); !removed) {
      util::log::warn(kTarget, fmt::runtime(kNotRemoved), removed.error().message);
    }
  }
}

bool History::leftover_here(const Leftover& leftover) const {
  // Only the audio decides; a missing sidecar does not hide the leftover.
  return trash::is_safe_name(leftover.id) &&
         history::store_files::is_regular_file(leftover_dir(leftover.store) /
                                      fmt::format("{}.{}", leftover.id, trash::audio_extension(leftover.store)));
}

std::expected<void, IoError> History::restore_leftover(uint64_t deleted_at_ms, const Leftover& leftover,
                                                       uint64_t now) const {
  // If the clock was set back since the delete, the stay counts as 0 instead of wrapping to a huge
  // number.
  const uint64_t elapsed = now > deleted_at_ms ? now - deleted_at_ms : 0;
  if (trash::is_safe_name(leftover.id) && elapsed >= kMinElapsedMs) {
    const auto sidecar = leftover_dir(leftover.store) / (leftover.id + ".json");
    if (auto text = history::store_files::read_file(sidecar)) {
      // A stay of 90,500 ms moves the sidecar on by 90 seconds. This happens while the file is
      // still in the trash, so the store gets it with the new value. A sidecar that cannot be read
      // or has no usable field is restored as it is; only a failed write stops the restore.
      if (auto moved_on = sidecar_moved_on(*text, leftover, elapsed / 1000)) {
        auto written = util::atomic_write(sidecar, *moved_on, {.mode = history::store_files::kPrivateFileMode});
        if (!written) return written;
      }
    }
  }
  return move_leftover(leftover, Direction::BackToStore);
}

// ------------------------------------------------------------------ restore steps

std::expected<void, IoError> History::finish_restore(const Deleted& record) const {
  // Runs from trash_restore and again from the sweep for a record still marked restoring, so the
  // row steps have to bear repetition. A leftover has no line to put back and ends here.
  if (record.leftover) return restore_leftover(record.deleted_at_ms, *record.leftover, now_ms());
  if (record.audio) {
    // The clip goes back before the line, so a failed move leaves the history file untouched.
    if (auto moved = trash::move_clip(trash_audio_dir(), archive_folder(), *record.audio); !moved) return moved;
  }
  if (is_blank(record.line)) return {};
  auto lines = trash::raw_lines(path_, file_reader());
  if (!lines) return std::unexpected(lines.error());
  // An earlier attempt may have written the line and stopped before the record was dropped;
  // inserting it again would double the row.
  if (contains(*lines, record.line)) return {};
  return replace_lines_atomic(path_, with_line_in_ts_order(std::move(*lines), record.line));
}

void History::roll_back_restore(const Deleted& record) const {
  // Move results are dropped: once the record is saved as not restoring, the sweep tries the same
  // moves into the trash. The history line needs no undo, because its rewrite is the last step and
  // a failed one keeps the old file.
  if (record.audio) (void)trash::move_clip(archive_folder(), trash_audio_dir(), *record.audio);
  if (record.leftover) (void)move_leftover(*record.leftover, Direction::IntoTrash);
}

void History::remove_record_files(const Deleted& record) const {
  // Call this only after the journal was saved without the record; otherwise a failed save would
  // leave a listed row whose files are gone.
  if (record.audio) trash::remove_clip(trash_audio_dir(), *record.audio);
  if (record.leftover) remove_leftover(*record.leftover);
}

// ------------------------------------------------------------------ operations

std::expected<size_t, IoError> History::trash_by_ts(int64_t ts,
                                                    const std::optional<std::string>& archive_session) const {
  const uint64_t now = now_ms();
  auto lock = lock_files();
  auto lines = trash::raw_lines(path_, file_reader());
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::string> taken;
  std::vector<std::string> kept;
  // An empty optional does not equal ts, so lines without a readable ts are kept. Several rows can
  // share one ts, and they are taken together.
  for (auto& line : *lines) (trash::ts_of(line) == ts ? taken : kept).push_back(std::move(line));
  if (taken.empty()) return 0;

  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  std::optional<std::string> audio;
  if (archive_session && trash::is_safe_name(*archive_session)) audio = archive_session;
  std::vector<Deleted> fresh;
  for (const auto& line : taken) {
    const bool journaled = std::any_of(journal->begin(), journal->end(),
                                       [&](const Deleted& d) { return !d.restoring && d.line == line; });
    if (journaled) continue;  // an earlier delete of it was interrupted
    // std::exchange hands the clip to the first fresh record and leaves none for the next, so two
    // rows of the same ts do not both own the file.
    fresh.push_back(Deleted{trash::new_record_id(ts, now), now, line, std::exchange(audio, std::nullopt), false, {}});
  }
  std::vector<Deleted> records = *journal;
  records.insert(records.end(), fresh.begin(), fresh.end());
  // The journal is saved before the clip or the line moves. If the process stops after this, the
  // sweep finds the line in both files and takes it out of the history; in the opposite order the
  // row could vanish without a record.
  if (auto written = write_deleted(records); !written) return std::unexpected(written.error());

  for (const auto& d : fresh) {
    if (!d.audio) continue;
    if (auto moved = trash::move_clip(archive_folder(), trash_audio_dir(), *d.audio); !moved) {
      util::log::warn(kTarget, fmt::runtime(kNotMoved), moved.error().message);
    }
  }
  auto replaced = replace_lines_atomic(path_, kept);
  if (!replaced) {
    for (const auto& d : fresh) {
      if (d.audio) (void)trash::move_clip(trash_audio_dir(), archive_folder(), *d.audio);
    }
    // `journal` still holds the list as it was read, so writing it withdraws the fresh records. If
    // that fails too, they stay, and the sweep carries the delete through.
    if (auto back = write_deleted(*journal); !back) {
      util::log::warn(kTarget, fmt::runtime(kDeleteRecordsStay), back.error().message);
    }
    return std::unexpected(replaced.error());
  }
  // Counts the lines removed from the history, including those an interrupted delete had journaled
  // before.
  return taken.size();
}

std::vector<trash::DeletedRow> History::trash_list() const {
  auto lock = lock_files();
  auto journal = read_deleted();
  if (!journal) {
    util::log::warn(kTarget, fmt::runtime(kJournalUnread), journal.error().message);
    return {};
  }
  std::vector<trash::DeletedRow> rows;
  for (const auto& d : *journal) {
    // A record under restore is neither offered again nor shown as deleted.
    if (d.restoring) continue;
    if (d.leftover) {
      // A leftover whose audio has not reached the trash yet is left out until the sweep has moved
      // it.
      if (leftover_here(*d.leftover)) {
        rows.push_back({d.id, d.deleted_at_ms, d.leftover->ts, "", d.leftover->duration_ms, true});
      }
      continue;
    }
    // A line that cannot be shown is just left out of the answer; its record stays in the journal.
    if (!util::is_valid_utf8(d.line)) continue;
    auto entry = parse_history_entry(d.line);
    if (!entry) continue;
    // Looks at the disk and not only at the record, since the clip's move may have failed when the
    // row was deleted.
    const bool has_audio = d.audio && trash::is_safe_name(*d.audio) &&
                           history::store_files::is_regular_file(trash_audio_dir() / (*d.audio + ".wav"));
    rows.push_back({d.id, d.deleted_at_ms, entry->ts, entry->text, entry->duration_ms, has_audio});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const trash::DeletedRow& a, const trash::DeletedRow& b) {
    // Latest delete first. Rows deleted together share a time and are ordered by their own ts,
    // newest first.
    if (a.deleted_at_ms != b.deleted_at_ms) return a.deleted_at_ms > b.deleted_at_ms;
    return a.ts > b.ts;
  });
  return rows;
}

std::expected<bool, IoError> History::trash_purge(const std::string& id) const {
  auto lock = lock_files();
  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  auto it = std::find_if(journal->begin(), journal->end(), [&](const Deleted& d) { return d.id == id; });
  if (it == journal->end()) return false;
  // Copied before the erase, which invalidates the iterator; the file names are still needed after
  // the journal is saved.
  const Deleted purged = *it;
  journal->erase(it);
  // Saved before the files go: a stop in between leaves files without a record, which the sweep
  // clears away.
  if (auto written = write_deleted(*journal); !written) return std::unexpected(written.error());
  remove_record_files(purged);
  return true;
}

std::expected<size_t, IoError> History::trash_purge_many(const std::vector<std::string>& ids) const {
  auto lock = lock_files();
  const std::set<std::string> wanted(ids.begin(), ids.end());
  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  std::vector<Deleted> purged;
  std::vector<Deleted> others;
  // Unknown ids match nothing and repeated ones collapse in the set, so the answer counts purged
  // records, not the ids passed in.
  for (auto& d : *journal) (wanted.count(d.id) ? purged : others).push_back(std::move(d));
  if (purged.empty()) return 0;
  if (auto written = write_deleted(others); !written) return std::unexpected(written.error());
  for (const auto& d : purged) remove_record_files(d);
  return purged.size();
}

std::expected<bool, IoError> History::trash_restore(const std::string& id) const {
  auto lock = lock_files();
  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  auto it = std::find_if(journal->begin(), journal->end(), [&](const Deleted& d) { return d.id == id; });
  if (it == journal->end()) return false;
  const size_t at = static_cast<size_t>(it - journal->begin());
  (*journal)[at].restoring = true;
  // Saves the mark before any file moves. If the process stops during the restore, the sweep sees
  // the mark and finishes it rather than treating the row as deleted.
  if (auto written = write_deleted(*journal); !written) return std::unexpected(written.error());
  auto done = finish_restore((*journal)[at]);
  if (!done) {
    // The files go back while the record is still marked, and the unmarked journal is saved last.
    // If that save fails, the mark stays on disk and the sweep completes the restore.
    roll_back_restore((*journal)[at]);
    (*journal)[at].restoring = false;
    if (auto back = write_deleted(*journal); !back) {
      util::log::warn(kTarget, fmt::runtime(kRestoreStaysMarked), back.error().message);
    }
    return std::unexpected(done.error());
  }
  journal->erase(journal->begin() + static_cast<std::ptrdiff_t>(at));
  // A failure here comes after the row is back: the caller gets an error, but the record is still
  // marked on disk and the sweep drops it once finish_restore succeeds again.
  if (auto written = write_deleted(*journal); !written) return std::unexpected(written.error());
  return true;
}

std::expected<std::vector<std::string>, IoError> History::trash_restore_many(const std::vector<std::string>& ids) const {
  auto lock = lock_files();
  const std::set<std::string> wanted(ids.begin(), ids.end());
  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  std::vector<size_t> selected;
  for (size_t i = 0; i < journal->size(); ++i) {
    // Positions are stored in ascending order and stay valid because the journal keeps its size
    // until the end of the call.
    if (!(*journal)[i].restoring && wanted.count((*journal)[i].id)) selected.push_back(i);
  }
  if (selected.empty()) return std::vector<std::string>{};
  for (size_t i : selected) (*journal)[i].restoring = true;
  if (auto written = write_deleted(*journal); !written) return std::unexpected(written.error());

  // The batch succeeds or fails as a whole, so one failed step takes every selected record back to
  // the trash, including those whose files had already moved.
  auto roll_back = [&](const IoError& error) -> std::unexpected<IoError> {
    for (size_t i : selected) {
      roll_back_restore((*journal)[i]);
      (*journal)[i].restoring = false;
    }
    if (auto back = write_deleted(*journal); !back) {
      util::log::warn(kTarget, fmt::runtime(kRestoreStaysMarked), back.error().message);
    }
    return std::unexpected(error);
  };

  const uint64_t now = now_ms();
  for (size_t i : selected) {
    const Deleted& d = (*journal)[i];
    // A default std::expected<void> holds success, so a row without audio passes the check below.
    std::expected<void, IoError> step;
    if (d.leftover) {
      step = restore_leftover(d.deleted_at_ms, *d.leftover, now);
    } else if (d.audio) {
      step = trash::move_clip(trash_audio_dir(), archive_folder(), *d.audio);
    }
    if (!step) return roll_back(step.error());
  }
  // The history is read once and rewritten once for the whole batch, after the files are back.
  // Calling finish_restore per row would rewrite it for each line.
  auto lines = trash::raw_lines(path_, file_reader());
  if (!lines) return roll_back(lines.error());
  std::vector<TakenLine> taken;
  for (size_t i : selected) {
    const Deleted& d = (*journal)[i];
    if (d.leftover || is_blank(d.line) || contains(*lines, d.line)) continue;
    // Two selected records with the same line put back one copy; both ids still count as restored.
    if (std::any_of(taken.begin(), taken.end(), [&](const TakenLine& t) { return t.line == d.line; })) continue;
    taken.push_back({trash::ts_of(d.line).value_or(kNoTs), d.line});
  }
  // merge_in_ts_order needs this order; the stable sort keeps lines of equal ts in journal order.
  std::stable_sort(taken.begin(), taken.end(), [](const TakenLine& a, const TakenLine& b) { return a.ts < b.ts; });
  if (!taken.empty()) {
    if (auto replaced = replace_lines_atomic(path_, merge_in_ts_order(*lines, taken)); !replaced) {
      return roll_back(replaced.error());
    }
  }

  std::vector<std::string> restored;
  std::vector<Deleted> rest;
  // Relies on `selected` being ascending: with positions 1 and 3 of four records, s moves on at 1
  // and 3, and records 0 and 2 go to `rest`.
  for (size_t i = 0, s = 0; i < journal->size(); ++i) {
    if (s < selected.size() && selected[s] == i) {
      restored.push_back((*journal)[i].id);
      ++s;
    } else {
      rest.push_back((*journal)[i]);
    }
  }
  if (auto written = write_deleted(rest); !written) return std::unexpected(written.error());
  return restored;
}

// ------------------------------------------------------------------ sweep

uint64_t History::trash_sweep(std::optional<uint64_t> retention_secs) const {
  const uint64_t now = now_ms();
  auto lock = lock_files();
  if (!history::store_files::exists(trash_dir())) return 0;
  auto journal = read_deleted();
  if (!journal) {
    util::log::warn(kTarget, fmt::runtime(kJournalUnread), journal.error().message);
    return 0;
  }
  // Read before any file moves: a history that cannot be read stops the sweep.
  auto lines = trash::raw_lines(path_, file_reader());
  if (!lines) {
    util::log::warn(kTarget, fmt::runtime(kHistoryUnread), lines.error().message);
    return 0;
  }
  // An untouched copy of what is on disk, compared with the result further down to decide whether
  // the journal needs a write.
  const std::vector<Deleted> as_read = *journal;

  // Leftovers journaled by a clear whose files had not all moved.
  for (const auto& d : as_read) {
    if (!d.leftover || d.restoring) continue;
    // A failed move does not stop the sweep; the record stays and the next run tries again.
    if (auto moved = move_leftover(*d.leftover, Direction::IntoTrash); !moved) {
      util::log::warn(kTarget, fmt::runtime(kMoveStays), moved.error().message);
    }
  }

  // Deletes: a trashed row's clip still in the archive (an interrupted delete,
  // or one whose move failed) goes to the trash; journaled lines leave history.jsonl.
  const std::unordered_set<std::string> present(lines->begin(), lines->end());
  std::unordered_set<std::string> journaled;
  for (const auto& d : as_read) {
    if (d.restoring) continue;
    if (d.audio) (void)trash::move_clip(archive_folder(), trash_audio_dir(), *d.audio);
    // Only lines found in both files are collected, so a sweep with no unfinished delete does not
    // rewrite the history.
    if (present.count(d.line)) journaled.insert(d.line);
  }
  if (!journaled.empty()) {
    std::vector<std::string> kept;
    for (auto& line : *lines) {
      if (!journaled.count(line)) kept.push_back(std::move(line));
    }
    if (auto replaced = replace_lines_atomic(path_, kept); !replaced) {
      util::log::warn(kTarget, fmt::runtime(kDeleteStays), replaced.error().message);
    }
  }

  // Restores under way.
  std::vector<Deleted> records;
  for (const auto& d : as_read) {
    if (!d.restoring) {
      records.push_back(d);
      continue;
    }
    // Runs after the deletes, because finish_restore reads the history file anew and adds its line
    // to the version just written. A finished restore is not copied to `records` and so leaves the
    // journal; a failed one keeps its mark.
    if (auto done = finish_restore(d); !done) {
      util::log::warn(kTarget, fmt::runtime(kRestoreStays), done.error().message);
      records.push_back(d);
    }
  }

  std::vector<Deleted> kept;
  std::vector<Deleted> expired;
  for (auto& d : records) {
    // `now` was read before the lock was taken, so a delete made during the wait can be later than
    // it, as can one made before the clock was set back. The clamp keeps the subtraction below
    // from wrapping.
    d.deleted_at_ms = std::min(d.deleted_at_ms, now);
    (now - d.deleted_at_ms >= static_cast<uint64_t>(trash::kExpiryMs) ? expired : kept).push_back(std::move(d));
  }

  if (retention_secs && *retention_secs != history::archive::kRetentionForeverSecs) {
    const int64_t now_s = static_cast<int64_t>(now / 1000);
    const int64_t floor = seconds_before(now_s, *retention_secs);
    const int64_t start = history::pending::retention_floor_in(archive_folder(), now_s);
    std::set<std::string> aged;
    for (const auto& clip : history::archive::list_in(trash_audio_dir())) {
      // With now_s 1,000,000 and a retention of 86,400 the floor is 913,600. A clip captured at
      // 900,000 has aged out if start is 0, but not if start is 950,000. Ground truth clips are
      // exempt.
      if (!clip.ground_truth && std::max(clip.captured_at, start) < floor) aged.insert(clip.session_id);
    }
    for (auto& d : kept) {
      // The row stays restorable without its audio; the file itself goes in the pass over the
      // audio folder below.
      if (d.audio && aged.count(*d.audio)) d.audio.reset();
    }
  }

  if (kept != as_read) {
    if (auto written = write_deleted(kept); !written) {
      util::log::warn(kTarget, fmt::runtime(kSweepNotSaved), written.error().message);
      // Returns before any file is removed, as the journal on disk still names the expired
      // records.
      return 0;
    }
  }
  for (const auto& d : expired) remove_record_files(d);

  std::set<std::string> kept_audio;
  for (const auto& d : kept) {
    if (d.audio) kept_audio.insert(*d.audio);
  }
  // The records in `kept` are saved by now, so a file whose stem none of them claims is left over
  // from a purge, an expired row or an aged clip. Subfolders are not touched.
  for (const auto& entry : entries_of(trash_audio_dir())) {
    const std::string name = util::to_valid_utf8(entry.filename().native());
    if (!kept_audio.count(clip_stem(name)) && history::store_files::is_regular_file(entry)) {
      (void)history::store_files::remove_file(entry);
    }
  }
  for (trash::Store store : trash::kStores) {
    // The names are gathered per store, so an id kept for one store does not hold on to files of
    // the same name in another.
    std::set<std::string> names;
    for (const auto& d : kept) {
      if (!d.leftover || d.leftover->store != store) continue;
      names.insert(fmt::format("{}.{}", d.leftover->id, trash::audio_extension(store)));
      names.insert(d.leftover->id + ".json");
    }
    for (const auto& entry : entries_of(leftover_dir(store))) {
      if (!names.count(entry.filename().native()) && history::store_files::is_regular_file(entry)) {
        (void)history::store_files::remove_file(entry);
      }
    }
  }

  if (!expired.empty()) util::log::info(kTarget, fmt::runtime(kAgedOut), expired.size());
  // Counts expired rows and leftovers alike; finished deletes, restores and aged audio are not
  // included.
  return expired.size();
}

}  // namespace brindor::history
