// History::clear: the whole history into Recently deleted (declared in history.h).
//
// The order is a delete's: the journal is written before anything moves, and
// history.jsonl is emptied only after the clips moved, so a crash at any point
// leaves records that the next trash sweep finishes.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "history/history.h"
#include "history/pending.h"
#include "history/store_files.h"
#include "util/atomic_write.h"
#include "util/log.h"

namespace brindor::history {

namespace {

using trash::Deleted;
using trash::Leftover;
using util::IoError;

constexpr std::string_view kTarget = "brindor::history";
// The formats go through fmt::runtime, so the compiler does not match their {} against the
// arguments. kRecreateFailed takes two, the other formats one; a change here has to be mirrored at
// the log call.
constexpr std::string_view kNotMoved = "history trash: kept audio not moved ({})";
constexpr std::string_view kDeleteRecordsStay = "history trash: a failed delete's records stay ({})";
constexpr std::string_view kRowsNotMoved = "history: clear could not move rows to Recently deleted: {}";
constexpr std::string_view kLeftoversNotJournaled = "history: clear could not move canceled or failed rows: {}";
constexpr std::string_view kLeftoverNotMoved = "history trash: a canceled or failed recording not moved ({})";
constexpr std::string_view kRecreateFailed = "history: clear \"{}\" failed: {}";

// The clip a cleared row takes along: its session's WAV in the archive.
std::optional<std::string> clip_of(const std::string& line, const std::filesystem::path& archive) {
  // A row that does not parse, names no session or has no WAV in the archive yields no clip;
  // clear_rows then journals it without audio.
  auto entry = parse_history_entry(line);
  if (!entry || !entry->session_id) return std::nullopt;
  const std::string& session = *entry->session_id;
  // The session is text read from the row and becomes a file name on the next line, so the name
  // check has to come before the path is built.
  if (!trash::is_safe_name(session)) return std::nullopt;
  if (!history::store_files::is_regular_file(archive / (session + ".wav"))) return std::nullopt;
  return session;
}

}  // namespace

// Holds the file lock from the first read to the last write; clear_rows and clear_leftovers take
// none themselves and rely on it. If the rows step fails, nothing after it runs. If the leftovers
// step fails, the rows are already in the trash, while the segments and the tally still stand.
std::expected<void, IoError> History::clear(trash::TakeStores& takes) const {
  auto lock = lock_files();
  if (auto rows = clear_rows(now_ms()); !rows) {
    util::log::warn(kTarget, fmt::runtime(kRowsNotMoved), rows.error().message);
    return rows;
  }
  if (auto leftovers = clear_leftovers(takes, now_ms()); !leftovers) {
    util::log::warn(kTarget, fmt::runtime(kLeftoversNotJournaled), leftovers.error().message);
    return leftovers;
  }
  // Reached only after both steps succeeded. The result of removing the tally is dropped, so a
  // failure there does not turn a finished clear into an error.
  rewrite_segments({});
  (void)history::store_files::remove_file(tally_path());
  // clear_rows writes nothing when the history file does not exist, so this call is what leaves an
  // empty file with the private mode behind in that case too.
  auto created = util::atomic_write(path_, "", {.mode = history::store_files::kPrivateFileMode});
  if (!created) {
    util::log::warn(kTarget, fmt::runtime(kRecreateFailed), path_.string(), created.error().message);
    return created;
  }
  sweep_temporaries();
  return {};
}

std::expected<void, IoError> History::clear_rows(uint64_t now) const {
  auto lines = trash::raw_lines(path_, file_reader());
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::string> rows;
  for (auto& line : *lines) {
    // The ts test also guards the dereference of ts_of further down, where the record id is made
    // from it. Lines without a readable ts get no record.
    if (trash::ts_of(line)) rows.push_back(std::move(line));
  }
  if (rows.empty()) {
    // Blank or malformed lines only: they go with the emptied file.
    if (!history::store_files::exists(path_)) return {};
    return replace_lines_atomic(path_, {});
  }

  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  std::vector<Deleted> fresh;
  std::set<std::string> sessions_taken;
  for (const auto& line : rows) {
    // A record marked restoring does not count as a match: that one is on its way back to the
    // history, so the row needs a record of its own for this delete.
    const bool journaled = std::any_of(journal->begin(), journal->end(),
                                       [&](const Deleted& d) { return !d.restoring && d.line == line; });
    if (journaled) continue;  // an earlier delete of it was interrupted
    auto audio = clip_of(line, archive_folder());
    // One clip has one owner among the fresh records. With two rows naming session s1, the first
    // insert succeeds and keeps s1, the second fails and its audio is reset. Otherwise purging one
    // row would delete the audio the other still names.
    if (audio && !sessions_taken.insert(*audio).second) audio.reset();  // the first row naming a clip takes it
    fresh.push_back(Deleted{trash::new_record_id(*trash::ts_of(line), now), now, line, std::move(audio), false, {}});
  }
  std::vector<Deleted> records = *journal;
  records.insert(records.end(), fresh.begin(), fresh.end());
  if (auto written = write_deleted(records); !written) return written;

  for (const auto& d : fresh) {
    if (!d.audio) continue;
    // A failed move is only logged, because the record already names the clip and the sweep tries
    // the move again.
    if (auto moved = trash::move_clip(archive_folder(), trash_audio_dir(), *d.audio); !moved) {
      util::log::warn(kTarget, fmt::runtime(kNotMoved), moved.error().message);
    }
  }
  auto emptied = replace_lines_atomic(path_, {});
  if (emptied) return {};
  // The undo puts the clips back before it withdraws the records. If the process stops in between,
  // the records are still there and the sweep completes the delete.
  for (const auto& d : fresh) {
    if (d.audio) (void)trash::move_clip(trash_audio_dir(), archive_folder(), *d.audio);
  }
  std::set<std::string> fresh_ids;
  for (const auto& d : fresh) fresh_ids.insert(d.id);
  // Withdraws by id what this call added; records from earlier deletes stay in the list.
  std::erase_if(records, [&](const Deleted& d) { return fresh_ids.count(d.id) > 0; });
  if (auto back = write_deleted(records); !back) util::log::warn(kTarget, fmt::runtime(kDeleteRecordsStay), back.error().message);
  return emptied;
}

std::vector<Leftover> History::leftovers_to_clear(trash::TakeStores& takes) const {
  std::vector<Leftover> out;
  for (const auto& clip : history::pending::list_all_in(store_folder(trash::Store::Pending))) {
    if (clip.in_flight()) continue;  // its transcription is still running
    out.push_back(Leftover{trash::Store::Pending, clip.session_id, clip.captured_at, clip.duration_ms});
  }
  const auto cancelled = store_folder(trash::Store::Cancelled);
  for (auto& l : takes.rescued_in(cancelled)) out.push_back(std::move(l));
  for (auto& l : takes.cancelled_in(cancelled)) out.push_back(std::move(l));
  // move_leftover answers success for an unsafe id without moving anything, so a record for one
  // would have no file in the trash.
  std::erase_if(out, [](const Leftover& l) { return !trash::is_safe_name(l.id); });
  return out;
}

std::expected<void, IoError> History::clear_leftovers(trash::TakeStores& takes, uint64_t now) const {
  const auto leftovers = leftovers_to_clear(takes);
  if (leftovers.empty()) return {};
  auto journal = read_deleted();
  if (!journal) return std::unexpected(journal.error());
  std::vector<Deleted> records = std::move(*journal);
  for (const auto& l : leftovers) {
    // A leftover's record has an empty line and no audio. The last field is what tells it from a
    // row's record in the restore, list and sweep code.
    records.push_back(Deleted{trash::new_record_id(l.ts, now), now, "", std::nullopt, false, l});
  }
  if (auto written = write_deleted(records); !written) return written;
  for (const auto& l : leftovers) {
    // A leftover left in its store keeps its record; the sweep moves it later.
    if (auto moved = move_leftover(l, Direction::IntoTrash); !moved) {
      util::log::warn(kTarget, fmt::runtime(kLeftoverNotMoved), moved.error().message);
    }
  }
  return {};
}

}  // namespace brindor::history
