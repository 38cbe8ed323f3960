#pragma once
// Undoable history deletes: while the management window offers an undo, the
// delete it holds is remembered in held_history_deletes.json in the data
// folder, so that a quit or a crash inside the undo window does not lose it.
//
// One compact JSON array of HeldDelete objects; an empty list is the file's
// absence. Every operation holds one process-wide lock from its read to its
// write. What is still held is carried out at launch and at exit (complete),
// the lock taken before any lock of the stores the steps change.
//
// They are carried out through app::startup::complete_held_deletes (app/held_deletes.h) after the launch's store
// sweeps and in the exit host.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace brindor::dictation::held_delete {

inline constexpr std::string_view kFileName = "held_history_deletes.json";
// The page names each hold with a short key of its own; never longer than this.
inline constexpr size_t kMaxKeyChars = 256;

struct HeldDelete {
  std::string key;
  std::optional<int64_t> history_ts;
  std::optional<std::string> archive_session;
  std::optional<std::string> pending_session;
  std::optional<std::string> cancelled_recording;

  // {"key", "historyTs", "archiveSession", "pendingSession", "cancelledRecording"}
  // in that order; absent optional keys are left out.
  util::OrderedJson to_json() const;
  bool operator==(const HeldDelete&) const = default;
};

// An object with a text `key`; the optional keys may be absent or null, other
// keys are ignored. The error names what did not fit.
std::expected<HeldDelete, std::string> from_json(const util::Json& value);

std::filesystem::path default_path();

// The held deletes of the file; a missing or unreadable file holds none (the
// latter is logged).
std::vector<HeldDelete> load(const std::filesystem::path& path);
// Writes the list through a temporary file and a rename; none removes the file.
std::expected<void, util::IoError> save(const std::filesystem::path& path, const std::vector<HeldDelete>& list);

// Remembers the delete under its key, replacing an earlier one with the same key.
std::expected<void, util::IoError> hold(HeldDelete held, const std::filesystem::path& path = default_path());
// Forgets the deletes held under `key`; the file is written only when one was.
std::expected<void, util::IoError> release(const std::string& key, const std::filesystem::path& path = default_path());

// The first id of the record that is no safe record name; none when all are.
std::optional<std::string> unsafe_id(const HeldDelete& held);
// A key above 256 characters: "the held delete's key is longer than 256 characters".
std::optional<std::string> oversized_key(const HeldDelete& held);

// The deletes a held record turns into. Each answers nothing or the sentence
// of its refusal; an item already gone is no refusal.
struct Steps {
  // Moves the rows with this ts (and the archive clip, when given) into Recently deleted.
  std::function<std::expected<void, std::string>(int64_t ts, const std::optional<std::string>& archive_session)>
      delete_history_entry;
  std::function<std::expected<void, std::string>(const std::string& session_id)> discard_archive;
  std::function<std::expected<void, std::string>(const std::string& session_id)> discard_pending;
  std::function<std::expected<void, std::string>(const std::string& recording_id)> discard_cancelled_recording;
};

// Carries out every held delete in file order; one with a refused step stays,
// whole, for the next run. Answers how many were completed. Never fails.
size_t complete(const Steps& steps, const std::filesystem::path& path = default_path());

}  // namespace brindor::dictation::held_delete
