#pragma once
// Safety copies (one compacted copy per local day, the newest seven kept)
// and the helpers of the sweep that ages out the dictionary's trash. The
// Dictionary methods daily_copy_if_due, vacuum_into and sweep live in
// maintenance.cpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"

namespace brindor::dictionary::maintenance {

// Removed rows stay restorable for 30 days.
inline constexpr int64_t kTrashWindowMs = 2'592'000'000;
inline constexpr size_t kKeptCopies = 7;

// "dictionary-YYYY-MM-DD.sqlite"
std::string copy_name(std::string_view day);
bool is_copy_name(std::string_view name);
// "dictionary-before-sqlite-YYYY-MM-DD", the day of the aside when it is one.
std::optional<std::string_view> aside_day(std::string_view name);

// The safety copies in the folder, newest day first; empty when the folder cannot be read.
std::vector<std::filesystem::path> safety_copies(const std::filesystem::path& folder);
// Removes all but the newest seven; answers how many went.
uint64_t prune_copies(const std::filesystem::path& folder);

// Column 0 of every row of the statement, with the cutoff bound as ?1.
std::expected<std::vector<std::string>, Error> collect_ids(sqlite::Connection& conn, std::string_view sql,
                                                           int64_t cutoff);
// PRAGMA wal_checkpoint(TRUNCATE); a checkpoint held back by a reader is no error.
std::expected<void, Error> checkpoint(sqlite::Connection& conn);
// "<takes folder>/<id>.wav", or none when the id is not a UUID and so cannot name a take file.
std::optional<std::filesystem::path> take_audio(const std::filesystem::path& takes_dir, std::string_view take_id);
// Removes a file; a missing one is silent, any other failure is logged.
void unlink_quiet(const std::filesystem::path& path);

}  // namespace brindor::dictionary::maintenance
