#pragma once
// The recordings folder: one folder per recording, named by its id, every
// record written whole through a temporary file and a rename, every change to
// one folder serialised by that folder's lock. Readers take no lock: a rename
// always leaves a whole old or a whole new file.
//
//   Store store = Store::open();             // on paths::recordings_dir()
//   auto m = store.read_manifest(id);
//
// Meeting audio, transcripts and notes are private: folders are made 0700,
// files 0600.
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
// canonicalised), shared by every Store and never dropped during the run.
using FolderLock = std::shared_ptr<std::mutex>;
FolderLock lock_for(const std::filesystem::path& folder);

// invalid / "bad_id" unless the id passes the recording id rule and the
// stores' safe-id rule; checked before any path is built from it.
std::expected<void, RecError> check_id(std::string_view id);

struct Store {
  std::filesystem::path root;

  // The store on paths::recordings_dir(), so one folder has one lock.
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
};

}  // namespace brindor::recordings::store
