#pragma once
// A database that failed its checks is kept aside with its write-ahead log
// and shared-memory index, byte for byte, before anything reopens or repairs
// it: the log may hold the last changes, and merging it into a damaged file
// would lose them for good.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "dictionary/store.h"

namespace brindor::dictionary::damaged {

// Whether the database has a write-ahead log beside it (a run that ended
// before its last close).
bool has_log(const std::filesystem::path& db_file);

// Copies the database, its "-wal" and its "-shm" (those present) into a new
// folder "damaged-<now_ms>" of the dictionary folder; answers that folder.
std::expected<std::filesystem::path, std::string> keep_aside(const Paths& paths, int64_t now_ms);

// Removes a copy keep_aside made that is not needed after all.
void drop(const std::filesystem::path& folder);

}  // namespace brindor::dictionary::damaged
