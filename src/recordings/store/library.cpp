/*
 * Lists, renames, deletes, restores and purges whole recordings: live ones sit directly under the
 * root, deleted ones in the trash folder below it. A delete is one rename into the trash plus a
 * stamp file with the time; restore is the rename back, and the sweep removes folders whose stamp
 * is old enough. Whatever moves or removes a folder holds the lock of its live path, even while it
 * lies in the trash, so a delete, restore, purge and sweep of one id cannot overlap. These locks
 * are not re-entrant, so delete_locked, deleted_at and remove_held rely on a caller that already
 * holds one.
 */
#include "recordings/store/library.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <system_error>

#include "recordings/events/events.h"
#include "recordings/model/codec.h"
#include "recordings/store/store.h"
#include "util/io_kind.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/no_follow.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/time.h"
#include "util/utf8.h"

namespace brindor::recordings::store {
namespace fs = std::filesystem;
using model::ErrorCode;

namespace {

constexpr std::string_view kLog = "recordings";

RecError not_found() { return {ErrorCode::NotFound, "recording"}; }
RecError io_failed() { return RecError::failed("io"); }

// Component by component, a trailing separator not counting.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      // Iterating "a/b/" yields a last empty part; dropping it makes that path equal to "a/b". No
      // link or ".." is resolved here.
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

// Looks at the entry itself, so a dangling link still counts as something in the way. A status
// that cannot be read counts as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

bool is_real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

void write_stamp(const fs::path& file, uint64_t ms) { (void)write_atomic(file, fmt::format("{}", ms)); }

// Recordings with a readable time come before those without one; equal or missing times fall back
// to the greater id, which keeps the order the same from call to call.
bool newer_first(const model::RecordingSummary& a, const model::RecordingSummary& b) {
  const auto ta = util::parse_rfc3339_millis(a.created_at);
  const auto tb = util::parse_rfc3339_millis(b.created_at);
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  if (ta && *ta != *tb) return *ta > *tb;
  return a.id > b.id;
}

}  // namespace

std::expected<std::vector<std::string>, std::error_code> recording_names_in(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<std::string> names;
  // Only a failure to open the folder is an error; one while advancing ends the walk with the
  // names gathered so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name) || !check_id(name) || util::no_follow::is_link(it->path())) continue;
    names.push_back(std::move(name));
  }
  return names;
}

// A gap is only noted when white space is met and written when the next other character follows,
// so leading and trailing runs vanish: "  a \t b " becomes "a b".
std::optional<std::string> clean_title(std::string_view title) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < title.size();) {
    if (const size_t n = util::white_space_length_at(title, i); n > 0) {
      gap = true;
      i += n;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += title[i++];
  }
  // The limit counts code points, not bytes, so 200 two-byte letters still pass. A title with a
  // NUL byte is refused as well.
  if (out.empty() || util::code_point_count(out) > kMaxTitleChars || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

std::optional<uint64_t> parse_stamp(std::string_view text) {
  text = util::trim_ascii(text);
  // from_chars takes no leading plus, so it is cut off here: "+12" reads as 12, while "++12" fails
  // the digit check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value past 64 bits, such as 18446744073709551616, comes back as a range error and so as no
  // stamp.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

fs::path Store::trash_dir() const { return root / kTrashDir; }

std::expected<std::vector<model::RecordingSummary>, RecError> Store::list() const {
  auto names = recording_names_in(root);
  if (!names) {
    // Before the first recording the folder may not exist yet; that is an empty list, not a
    // failure.
    if (names.error() == std::errc::no_such_file_or_directory) return std::vector<model::RecordingSummary>{};
    return std::unexpected(io_failed());
  }
  std::vector<model::RecordingSummary> rows;
  size_t left_out = 0;
  for (const auto& name : *names) {
    if (auto m = read_manifest(name)) {
      rows.push_back(m->summary());
    } else {
      ++left_out;
    }
  }
  if (left_out > 0) {
    util::log::warn(kLog, "recordings: {} folder(s) left out of the list (manifest missing or invalid)", left_out);
  }
  std::stable_sort(rows.begin(), rows.end(), newer_first);
  return rows;
}

std::expected<model::RecordingSummary, RecError> Store::rename(std::string_view id, std::string_view title) const {
  auto clean = clean_title(title);
  if (!clean) return std::unexpected(RecError::invalid("title"));
  // An unchanged title writes nothing and raises no event, since update_manifest compares before
  // it writes. It also checks the id, so a bad title is reported before a bad id.
  auto changed = update_manifest(id, [&](model::Manifest& m) { m.title = *clean; });
  if (!changed) return std::unexpected(changed.error());
  return changed->summary();
}

std::expected<void, RecError> Store::delete_recording(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const fs::path folder = folder_of(id);
  // Declared before the guard so that it is destroyed after it: the mutex must still exist when
  // the guard unlocks.
  const FolderLock lock = lock_for(folder);
  std::lock_guard hold(*lock);
  return delete_locked(id, folder, false);
}

std::expected<void, RecError> Store::delete_locked(std::string_view id, const fs::path& folder,
                                                   bool running_may_go) const {
  if (!same_folder(folder.parent_path(), root)) return std::unexpected(not_found());
  auto manifest = read_manifest(id);
  if (!manifest) return std::unexpected(not_found());
  // A running recording still has its folder in use, so it is refused unless the caller passes
  // running_may_go, as discard_unstarted does.
  if (manifest->state == model::RecordingState::Recording && !running_may_go) {
    return std::unexpected(RecError{ErrorCode::Busy, "recording"});
  }
  const fs::path trashed = trash_dir() / id;
  // Checked up front because a rename may silently replace an empty folder of the same name.
  if (exists_no_follow(trashed)) return std::unexpected(RecError::failed("trash"));
  auto move_failed = [](int err) {
    util::log::warn(kLog, "recordings: a delete could not move its folder ({})", util::io_kind_name(err));
    return std::unexpected(RecError::failed("trash"));
  };
  if (auto made = util::make_private_dirs(trash_dir()); !made) return move_failed(made.error().code);
  std::error_code ec;
  fs::rename(folder, trashed, ec);
  if (ec) return move_failed(ec.value());
  // Stamped after the move, so a failed move leaves the live folder untouched. A missing stamp
  // does not undo the delete: deleted_at writes one at the next look and the 30 days count from
  // there.
  if (auto stamped = write_atomic(trashed / kDeletedAtFile, fmt::format("{}", now_ms())); !stamped) {
    util::log::warn(kLog, "recordings: a delete could not stamp its time ({})", stamped.error().detail);
  }
  events::emit(events::ListChanged{});
  return {};
}

uint64_t Store::deleted_at(std::string_view checked_id, uint64_t now) const {
  const fs::path stamp = trash_dir() / checked_id / kDeletedAtFile;
  if (const auto bytes = util::read_file(stamp)) {
    // A stamp later than now, as after the clock was set back, would keep the item too long and is
    // not accepted.
    if (const auto at = parse_stamp(*bytes); at && *at <= now) return *at;
  }
  // Missing or untrustworthy: the 30 days start again now.
  write_stamp(stamp, now);
  return now;
}

std::vector<std::string> Store::trashed_ids() const {
  auto names = recording_names_in(trash_dir());
  // A trash that cannot be opened, or does not exist yet, reads as empty, so the sweep and the
  // list have nothing to do.
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

std::optional<model::Manifest> Store::trashed_manifest(std::string_view checked_id) const {
  const auto bytes = util::no_follow::read_file(trash_dir() / checked_id / kManifestFile);
  if (!bytes) return std::nullopt;
  auto manifest = model::parse_manifest(*bytes);
  // The manifest must name the folder it lies in, the same rule read_manifest applies to live
  // recordings.
  if (!manifest || manifest->id != checked_id) return std::nullopt;
  return std::move(*manifest);
}

size_t Store::sweep_deleted_at(uint64_t now) const {
  size_t removed = 0;
  for (const auto& id : trashed_ids()) {
    const FolderLock lock = lock_for(folder_of(id));
    std::lock_guard hold(*lock);
    const uint64_t at = deleted_at(id, now);
    // Unsigned subtraction would wrap to a huge age for a later stamp, hence the 0. With a stamp
    // of 1000, the item goes at now = 2592001000 and stays one millisecond earlier.
    const uint64_t age = at > now ? 0 : now - at;
    // Needs no readable manifest, so a damaged item also ages out; a folder that could not be
    // removed is not counted.
    if (age >= kTrashAgeMs && remove_held(id)) ++removed;
  }
  return removed;
}

size_t sweep_trash_at_launch(const Store& store, uint64_t now) {
  const size_t removed = store.sweep_deleted_at(now);
  if (removed > 0) util::log::info(kLog, "recordings: {} recording(s) left the Trash after 30 days", removed);
  return removed;
}

std::vector<model::TrashedRecording> Store::trash_list() const {
  // One time serves both the sweep and the rows, so an item without a stamp is given this same
  // moment in both.
  const uint64_t now = now_ms();
  (void)sweep_deleted_at(now);
  std::vector<model::TrashedRecording> rows;
  for (const auto& id : trashed_ids()) {
    const FolderLock lock = lock_for(folder_of(id));
    std::lock_guard hold(*lock);
    const auto manifest = trashed_manifest(id);
    // An item whose manifest does not read is not shown, though the sweep still ages it.
    if (!manifest) continue;
    rows.push_back({manifest->summary(), deleted_at(id, now)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const model::TrashedRecording& a, const model::TrashedRecording& b) {
    if (a.deleted_at_ms != b.deleted_at_ms) return a.deleted_at_ms > b.deleted_at_ms;
    return a.row.id > b.row.id;
  });
  return rows;
}

std::expected<void, RecError> Store::restore(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const fs::path live = folder_of(id);
  const FolderLock lock = lock_for(live);
  std::lock_guard hold(*lock);
  if (!trashed_manifest(id)) return std::unexpected(not_found());
  // The live place must be free, or the rename could replace an empty folder there.
  if (exists_no_follow(live)) return std::unexpected(RecError::invalid("exists"));
  const fs::path trashed = trash_dir() / id;
  const fs::path stamp = trashed / kDeletedAtFile;
  // The stamp's bytes are kept so that a failed move can put them back and the item's age goes on
  // from the first deletion.
  const auto kept = util::read_file(stamp);
  std::error_code ec;
  // Taken out before the move so that the restored folder carries no deletion time. The rename
  // sets ec anew, so the result hangs on the move alone.
  fs::remove(stamp, ec);
  fs::rename(trashed, live, ec);
  if (!ec) {
    events::emit(events::ListChanged{});
    return {};
  }
  if (kept) (void)write_atomic(stamp, *kept);
  return std::unexpected(RecError::failed("restore"));
}

std::expected<void, RecError> Store::purge(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const FolderLock lock = lock_for(folder_of(id));
  std::lock_guard hold(*lock);
  // A live recording has no manifest in the trash and so ends here as not found.
  if (!trashed_manifest(id)) return std::unexpected(not_found());
  return remove_held(id);
}

std::expected<void, RecError> Store::remove_held(std::string_view checked_id) const {
  const fs::path trash = trash_dir();
  const fs::path item = trash / checked_id;
  // A link is never followed or removed: only real folders inside the real trash.
  if (!is_real_dir(trash) || !is_real_dir(item) || !same_folder(item.parent_path(), trash)) {
    return std::unexpected(not_found());
  }
  std::error_code ec;
  fs::remove_all(item, ec);  // links inside go as links
  if (ec) return std::unexpected(io_failed());
  return {};
}

std::expected<void, RecError> Store::discard_unstarted(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const fs::path folder = folder_of(id);
  const FolderLock lock = lock_for(folder);
  std::lock_guard hold(*lock);
  // One hold of the lock spans both steps, so no restore can come between them. If the removal
  // fails, the folder stays in the trash for the sweep.
  if (auto moved = delete_locked(id, folder, true); !moved) return std::unexpected(moved.error());
  return remove_held(id);
}

std::expected<void, RecError> Store::replace_sample(std::string_view id, const fs::path& prepared) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const fs::path target = folder_of(id);
  const FolderLock lock = lock_for(target);
  std::lock_guard hold(*lock);
  if (!same_folder(target.parent_path(), root)) return std::unexpected(not_found());
  const fs::path aside = root / fmt::format(".{}.replaced", id);
  std::error_code ec;
  // A leftover from an earlier swap would block the rename below, since a folder cannot be renamed
  // onto one with content.
  fs::remove_all(aside, ec);
  const bool had_target = fs::exists(target, ec);
  if (had_target) {
    fs::rename(target, aside, ec);
    if (ec) return std::unexpected(io_failed());
  }
  // A rename does not copy between file systems, so the prepared folder has to lie on the same one
  // as the root.
  fs::rename(prepared, target, ec);
  if (!ec) {
    // The swap is already done, so a failure to clear the old folder does not change the answer.
    fs::remove_all(aside, ec);
    return {};
  }
  if (had_target) fs::rename(aside, target, ec);
  return std::unexpected(io_failed());
}

}  // namespace brindor::recordings::store
