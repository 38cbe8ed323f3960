#pragma once
// The recordings folder: one folder per recording, named by its id, every
// record written whole through a temporary file and a rename, every change to
// one folder serialised by that folder's lock. Readers take no lock: a rename
// always leaves a whole old or a whole new file.
//
//   Store store = Store::open();             // on core::paths::recordings_dir()
//   auto m = store.read_manifest(id);
//
// Meeting audio, transcripts and notes are private: folders are made 0700,
// files 0600.
//
// Every record is replaced through write_atomic; there is one process-wide lock per folder path. Every change
// of a record is a read-change-write under the folder's lock (update.cpp: the manifest with its caller's
// change, the named changes in store/changes, the bookmark file, transcript merges and replacements, which
// keep the manifest's mirror fields in step); library.cpp lists, renames and moves whole recordings through
// the trash .deleted (stamps, the 30-day sweep at launch, purge never following a link, the developer
// samples' swap).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/model/bookmarks.h"
#include "recordings/model/chat.h"
#include "recordings/model/errors.h"
#include "recordings/model/manifest.h"
#include "recordings/model/transcript.h"

namespace brindor::recordings::store {

using model::RecError;

inline constexpr std::string_view kManifestFile = "recording.json";
inline constexpr std::string_view kTranscriptFile = "transcript.json";
inline constexpr std::string_view kBookmarksFile = "bookmarks.json";
inline constexpr std::string_view kChatFile = "chat.jsonl";
inline constexpr std::string_view kAudioDir = "audio";

// "rec_", 10 base-36 digits of the Unix millisecond, 14 of a random v4 UUID.
std::string new_id();
// The id for this millisecond and this UUID read as a big-endian number.
std::string id_from(uint64_t unix_ms, unsigned __int128 uuid);
// Unix time in milliseconds; 0 for a clock before 1970.
uint64_t now_ms();

// The file form: two-space pretty JSON, record key order, one final newline.
std::expected<std::string, RecError> to_json(const model::Manifest& m);
std::expected<std::string, RecError> to_json(const model::BookmarkFile& f);

// Replaces the file whole (0600, synced, folder synced); failed / "io" on any
// failure, with no temporary left behind and the previous file intact.
std::expected<void, RecError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// One plain, non-reentrant mutex per recording folder path (as built, not
// canonicalised), shared by every Store while anyone holds it. A folder
// nobody holds has no entry, so the table stays as small as the work in hand.
using FolderLock = std::shared_ptr<std::mutex>;

class FolderLocks {
 public:
  FolderLocks() = default;
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // The folder's mutex; the table must outlive every lock it hands out.
  FolderLock lock_for(const std::filesystem::path& folder);
  // Folders someone holds a lock of.
  size_t size() const;

 private:
  void drop(const std::filesystem::path& folder);

  mutable std::mutex mu_;
  std::map<std::filesystem::path, std::weak_ptr<std::mutex>> table_;
};

// The lock from the table every Store of this process shares.
FolderLock lock_for(const std::filesystem::path& folder);

// A caller's change of a record, run on a copy under the folder lock. A
// bookmark change may refuse; nothing is written then.
using ManifestChange = std::function<void(model::Manifest&)>;
using BookmarkChange = std::function<std::expected<void, RecError>(model::BookmarkFile&)>;

// Whether a preview part replaces the segment: same stream and a true overlap
// with the part's range (touching at one end is not).
bool replaced_by(const model::Segment& segment, const model::TranscriptPart& part);

// invalid / "bad_id" unless the id passes the recording id rule and the
// stores' safe-id rule; checked before any path is built from it.
std::expected<void, RecError> check_id(std::string_view id);

struct Store {
  std::filesystem::path root;

  // The store on core::paths::recordings_dir(), so one folder has one lock.
  static Store open();

  std::filesystem::path folder_of(std::string_view checked_id) const { return root / checked_id; }

  // The folder of a readable recording (recording.json is a regular file).
  std::expected<std::filesystem::path, RecError> recording_dir(std::string_view id) const;
  std::expected<model::Manifest, RecError> read_manifest(std::string_view id) const;
  // None while the recording has no transcript yet.
  std::expected<std::optional<model::Transcript>, RecError> read_transcript(std::string_view id) const;
  // A missing file reads as an empty schema-1 file naming the recording.
  std::expected<model::BookmarkFile, RecError> read_bookmarks(std::string_view id) const;
  // A missing file reads as no lines.
  std::expected<std::vector<model::ChatLine>, RecError> read_chat(std::string_view id) const;

  // Makes the folder with its empty audio folder and writes the manifest;
  // refuses a folder path already taken.
  std::expected<model::RecordingSummary, RecError> create(const model::Manifest& m) const;

  // ---- read-change-write updates (update.cpp) ----

  // Lock, read, change a copy, check it; written only when it differs, and
  // "recordings_list_changed" only when its summary differs.
  std::expected<model::Manifest, RecError> update_manifest(std::string_view id, const ManifestChange& change) const;
  // The same with counts.bookmarks := bookmarks; the caller holds the lock.
  std::expected<model::Manifest, RecError> update_manifest_locked(std::string_view id, uint32_t bookmarks) const;
  // The change checked on the very bytes to be written; the manifest's count
  // follows, then "recordings_bookmarks_changed".
  std::expected<model::BookmarkFile, RecError> update_bookmarks(std::string_view id, const BookmarkChange& change) const;
  // A preview part merged in place of the segments it replaces; refused once final.
  std::expected<model::Transcript, RecError> merge_part(std::string_view id, const model::TranscriptPart& part) const;
  // A whole transcript, its revision one past the greater of the file's and the manifest's.
  std::expected<model::Transcript, RecError> replace_transcript(std::string_view id, model::Transcript transcript) const;
  // Writes transcript.json, mirrors it in the manifest and emits
  // "recordings_transcript_changed"; the caller holds the lock.
  std::expected<void, RecError> write_transcript_locked(std::string_view id, const model::Transcript& transcript) const;

  // ---- the library: list, rename, trash (library.cpp) ----

  // Newest first; folders whose manifest cannot be read are left out (one warning).
  std::expected<std::vector<model::RecordingSummary>, RecError> list() const;
  std::expected<model::RecordingSummary, RecError> rename(std::string_view id, std::string_view title) const;
  // Into the trash; a running recording is "busy".
  std::expected<void, RecError> delete_recording(std::string_view id) const;
  std::expected<void, RecError> delete_locked(std::string_view id, const std::filesystem::path& folder,
                                              bool running_may_go) const;
  std::expected<void, RecError> restore(std::string_view id) const;
  // Only a trashed recording can be purged.
  std::expected<void, RecError> purge(std::string_view id) const;
  // Newest deletion first; sweeps first.
  std::vector<model::TrashedRecording> trash_list() const;
  // Valid ids in the trash, ascending.
  std::vector<std::string> trashed_ids() const;
  // The caller holds the lock.
  std::optional<model::Manifest> trashed_manifest(std::string_view checked_id) const;
  // The deletion time; a missing, unreadable or future stamp is rewritten
  // with now and now answered. The caller holds the lock.
  uint64_t deleted_at(std::string_view checked_id, uint64_t now) const;
  // Removes what has been in the trash 30 days or more; answers how many.
  size_t sweep_deleted_at(uint64_t now) const;
  // Removes a trashed folder (never a link); the caller holds the lock.
  std::expected<void, RecError> remove_held(std::string_view checked_id) const;
  // A recording whose start failed goes through the trash and is gone.
  std::expected<void, RecError> discard_unstarted(std::string_view id) const;
  // Swaps the prepared folder into the recording's place; the old one comes
  // back when the swap fails.
  std::expected<void, RecError> replace_sample(std::string_view id, const std::filesystem::path& prepared) const;

  std::filesystem::path trash_dir() const;
};

}  // namespace brindor::recordings::store
