#pragma once
// A database that failed its checks is kept aside with its write-ahead log
// and shared-memory index, byte for byte, before anything reopens or repairs
// it: the log may hold the last changes, and merging it into a damaged file
// would lose them for good. A log that is damaged itself is kept aside the
// same way, since opening drops what SQLite cannot read of it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "dictionary/store.h"

namespace brindor::dictionary::damaged {

// Whether the database has a write-ahead log beside it (a run that ended
// before its last close), or a folder under the log's or its index's name.
bool has_log(const std::filesystem::path& db_file);

// Why the write-ahead log beside the database holds changes that opening
// would drop, read before SQLite touches it: a folder in its place, a header
// that is no log's, a log that ends before the last commit its index
// recorded, or, without a usable index, a commit of this log past a frame
// that breaks the chain. A torn tail after the last whole commit is none: it
// never committed. A folder in its index's place keeps SQLite from opening
// the database at all, so it counts too. None for a sound log, or no log.
std::optional<std::string> log_damage(const std::filesystem::path& db_file);

// Removes a folder that stands in the log's or its index's place, so SQLite
// can open the database; only once it is kept aside. Files are left alone.
std::expected<void, std::string> remove_log_folders(const std::filesystem::path& db_file);

// Whether an open failure says the file itself is damaged (its check found a
// problem, or SQLite called it malformed or no database), rather than that it
// could not be read just now.
bool is_damage(const OpenError& error);

struct Aside {
  std::filesystem::path folder;
  bool made = false;  // false: an earlier identical copy was found
};

// Copies the database, its "-wal" and its "-shm" (those present; a folder in
// the place of either whole) into a new folder "damaged-<now_ms>" of the
// dictionary folder; answers that folder. A copy of exactly these files made
// before is answered instead of a new one.
std::expected<Aside, std::string> keep_aside(const Paths& paths, int64_t now_ms);

// Removes a copy keep_aside made that is not needed after all; an earlier
// copy it found stays.
void drop(const Aside& aside);

// Removes the database's "-wal" and "-shm" (each a file or a folder), so a new
// database renamed over it starts without them; only once they are kept aside.
std::expected<void, std::string> remove_logs(const Paths& paths);

}  // namespace brindor::dictionary::damaged
