/*
 * Holds the ground the other store operations stand on: ids, whole-file writes, the table of
 * folder locks, the readers and the creation of a recording. An id passes check_id before a path
 * is built from it, then the readers refuse linked folders, read the bytes, parse them and compare
 * the id inside with the one asked for. Readers take no lock because write_atomic replaces a file
 * whole. Changes to a folder go through the shared lock table, whose entries live as long as
 * somebody holds the mutex.
 */
#include "recordings/store/store.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "recordings/events/events.h"
#include "recordings/model/codec.h"
#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/log_bounds.h"
#include "util/private_dirs.h"
#include "util/no_follow.h"
#include "util/uuid.h"

namespace brindor::recordings::store {
namespace fs = std::filesystem;
using model::ErrorCode;

namespace {

// Digits come before letters, as in ASCII, so numbers of equal width sort as text in the order of
// their values.
constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// The low `width` base-36 digits, most significant first, zero-padded.
template <class N>
void append_base36(std::string& out, N value, size_t width) {
  std::string digits(width, '0');
  // Fills from the right and stops once the value is used up, leaving the zeros in front: 37 at
  // width 4 gives "0011". Digits beyond the width are dropped.
  for (size_t i = width; i-- > 0 && value != 0;) {
    digits[i] = kAlphabet[static_cast<size_t>(value % 36)];
    value /= 36;
  }
  out += digits;
}

RecError io_failed() { return RecError::failed("io"); }
RecError not_found() { return {ErrorCode::NotFound, "recording"}; }
RecError bad_id() { return RecError::invalid("bad_id"); }

// ENOTDIR means that a part of the path is a file, so nothing can exist below it; that counts as
// missing too.
bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

// A record file of a readable recording: the bytes, none when missing.
std::expected<std::optional<std::string>, RecError> read_optional(const fs::path& path) {
  // Keeps apart three outcomes: the bytes, an empty optional for a missing file, and an error for
  // a file that is there but cannot be read.
  auto bytes = util::no_follow::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (is_missing(bytes.error())) return std::optional<std::string>();
  return std::unexpected(io_failed());
}

bool is_plain_file(const fs::path& path) { return util::no_follow::is_file(path); }

// A record file that does not read answers "invalid" at every look: said once a run for each file.
RecError damaged(const fs::path& file, std::string_view id, const RecError& error) {
  static util::log::OnceSet said;
  // Keyed by the full path, so the same file name in another recording still gets its own warning.
  if (said.first(file.string())) {
    util::log::warn("recordings", "recordings: {} of {} is damaged ({}); it is answered as invalid",
                    file.filename().string(), id, error.detail);
  }
  return error;
}

bool anything_at(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;  // a link, dangling or not, is something
}

}  // namespace

// The time comes first at a fixed width, so ids sort by creation millisecond. For 1000 and 37 the
// result is "rec_00000000rs00000000000011", 28 characters in all.
std::string id_from(uint64_t unix_ms, unsigned __int128 uuid) {
  std::string id = "rec_";
  id.reserve(28);
  append_base36(id, unix_ms, 10);
  append_base36(id, uuid, 14);
  return id;
}

std::string new_id() { return id_from(now_ms(), util::uuid_number(util::uuid_v4())); }

uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A negative count cast to unsigned would become a date far in the future.
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::expected<std::string, RecError> to_json(const model::Manifest& m) { return model::file_form(m); }
std::expected<std::string, RecError> to_json(const model::BookmarkFile& f) { return model::file_form(f); }

std::expected<void, RecError> write_atomic(const fs::path& target, std::string_view bytes) {
  util::AtomicWriteOptions options;
  // The new name is an entry in the folder, so the folder is synced as well; otherwise a power
  // loss could undo the rename.
  options.sync_folder = true;
  options.mode = util::kPrivateFileMode;
  if (!util::atomic_write(target, bytes, options)) return std::unexpected(io_failed());
  return {};
}

FolderLock FolderLocks::lock_for(const fs::path& folder) {
  std::lock_guard hold(mu_);
  // The table keeps weak pointers, so it does not itself keep a mutex alive. A folder seen for the
  // first time gets an empty slot here.
  auto& slot = table_[folder];
  if (auto held = slot.lock()) return held;
  // The last holder's release takes the entry out again.
  FolderLock fresh(new std::mutex, [this, folder](std::mutex* m) {
    delete m;
    // drop takes mu_ itself, so the last reference to a lock must not be released while mu_ is
    // held.
    drop(folder);
  });
  slot = fresh;
  return fresh;
}

// Between the last release and this call another thread may have found the slot expired and stored
// a fresh mutex. Erasing that one would let a third caller make a second mutex for the same
// folder, and two writers could run at once.
void FolderLocks::drop(const fs::path& folder) {
  std::lock_guard hold(mu_);
  // A caller may have put a new mutex in the slot since the last release.
  if (auto it = table_.find(folder); it != table_.end() && it->second.expired()) table_.erase(it);
}

// A folder just released may still be counted until its drop has run.
size_t FolderLocks::size() const {
  std::lock_guard hold(mu_);
  return table_.size();
}

FolderLock lock_for(const fs::path& folder) {
  // Never destroyed: a lock released while the process exits still finds its table.
  static auto* shared = new FolderLocks;
  return shared->lock_for(folder);
}

std::expected<void, RecError> check_id(std::string_view id) {
  if (!model::valid_recording_id(id) || !util::is_safe_record_id(id)) return std::unexpected(bad_id());
  return {};
}

Store Store::open() { return Store{core::paths::recordings_dir()}; }

// The readers of transcript, bookmarks and chat start here, so a missing recording is an error
// while a missing file in an existing one is simply empty.
std::expected<fs::path, RecError> Store::recording_dir(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  fs::path folder = folder_of(id);
  // A linked folder or manifest may lead out of the data folder: no recording.
  if (!util::no_follow::is_dir(folder) || !is_plain_file(folder / kManifestFile)) return std::unexpected(not_found());
  return folder;
}

std::expected<model::Manifest, RecError> Store::read_manifest(std::string_view id) const {
  if (auto ok = check_id(id); !ok) return std::unexpected(ok.error());
  const fs::path folder = folder_of(id);
  if (!util::no_follow::is_dir(folder)) return std::unexpected(not_found());
  auto bytes = util::no_follow::read_file(folder / kManifestFile);
  // Only a missing file means that there is no recording; a permission or disk error is passed on
  // as "io".
  if (!bytes) return std::unexpected(is_missing(bytes.error()) ? not_found() : io_failed());
  auto manifest = model::parse_manifest(*bytes);
  if (!manifest) return std::unexpected(RecError(manifest.error()));
  // A folder copied under another name still holds the old id and is refused, so one recording
  // cannot answer for two.
  if (manifest->id != id) return std::unexpected(bad_id());
  return std::move(*manifest);
}

std::expected<std::optional<model::Transcript>, RecError> Store::read_transcript(std::string_view id) const {
  auto folder = recording_dir(id);
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_optional(*folder / kTranscriptFile);
  if (!bytes) return std::unexpected(bytes.error());
  // Success with nothing inside: the recording exists but has no transcript.
  if (!*bytes) return std::optional<model::Transcript>();
  const fs::path file = *folder / kTranscriptFile;
  auto transcript = model::parse_transcript(**bytes);
  if (!transcript) return std::unexpected(damaged(file, id, RecError(transcript.error())));
  if (transcript->recording_id != id) return std::unexpected(damaged(file, id, bad_id()));
  return std::optional<model::Transcript>(std::move(*transcript));
}

std::expected<model::BookmarkFile, RecError> Store::read_bookmarks(std::string_view id) const {
  auto folder = recording_dir(id);
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_optional(*folder / kBookmarksFile);
  if (!bytes) return std::unexpected(bytes.error());
  // The empty file already names the recording and its schema, so update_bookmarks can change it
  // and write it like any other.
  if (!*bytes) return model::BookmarkFile{1, std::string(id), {}};
  const fs::path path = *folder / kBookmarksFile;
  auto file = model::parse_bookmarks(**bytes);
  if (!file) return std::unexpected(damaged(path, id, RecError(file.error())));
  if (file->recording_id != id) return std::unexpected(damaged(path, id, bad_id()));
  return std::move(*file);
}

std::expected<std::vector<model::ChatLine>, RecError> Store::read_chat(std::string_view id) const {
  auto folder = recording_dir(id);
  if (!folder) return std::unexpected(folder.error());
  auto bytes = read_optional(*folder / kChatFile);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<model::ChatLine>();
  auto read = model::parse_chat_counted(**bytes);
  if (!read) return std::unexpected(RecError(read.error()));
  // The parser drops at most the one unfinished last line.
  if (read->dropped_torn_line) util::log::warn("recordings", "recordings: {} unfinished chat line dropped on read", 1);
  return std::move(read->lines);
}

std::expected<model::RecordingSummary, RecError> Store::create(const model::Manifest& m) const {
  if (auto ok = model::validate_manifest(m); !ok) return std::unexpected(RecError(ok.error()));
  if (auto ok = check_id(m.id); !ok) return std::unexpected(ok.error());
  const fs::path folder = folder_of(m.id);
  const FolderLock lock = lock_for(folder);
  std::lock_guard hold(*lock);
  // Looked up under the lock, so two calls for the same id cannot both find the place free.
  if (anything_at(folder)) return std::unexpected(RecError::invalid("exists"));
  if (!util::make_private_dirs(folder / kAudioDir)) return std::unexpected(io_failed());
  // A recordings folder made earlier by someone else's rules is tightened too.
  if (::chmod(root.c_str(), util::kPrivateDirMode) != 0) return std::unexpected(io_failed());
  auto bytes = to_json(m);
  if (!bytes) return std::unexpected(bytes.error());
  // Written last: until the manifest is there, readers answer not found and list leaves the folder
  // out.
  if (auto written = write_atomic(folder / kManifestFile, *bytes); !written) return std::unexpected(written.error());
  events::emit(events::ListChanged{});
  return m.summary();
}

}  // namespace brindor::recordings::store
