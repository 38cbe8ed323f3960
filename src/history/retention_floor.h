#pragma once
// The retention floor of a store folder: ".retention-start" holds the Unix
// second from which the folder's retention counts (decimal text, no line
// feed; read with white space trimmed). A clip that landed earlier counts
// from the floor. The archive, the failed-clip store, the history trash and
// the take mirror's cancelled folder each keep one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace brindor::history::pending {

inline constexpr std::string_view kRetentionStartFile = ".retention-start";
// Retained audio lives 30 days from the later of its landing and the floor.
inline constexpr int64_t kRetentionSeconds = 2'592'000;
inline constexpr int64_t kNoFloor = std::numeric_limits<int64_t>::min();

// t + the retention, saturating at the largest signed 64-bit value.
int64_t plus_retention(int64_t t);

// The folder's floor. A missing folder answers kNoFloor and creates nothing.
// A floor that is missing, empty or does not parse is (re)started with `now`,
// so a damaged file never holds expiry back for good; a failed write is logged
// and `now` is answered.
int64_t retention_floor_in(const std::filesystem::path& dir, int64_t now);

// The floor when the file exists and parses; never writes.
std::optional<int64_t> read_retention_floor_in(const std::filesystem::path& dir);

// Restarts the retention clocks of the "archive", "pending" and "cancelled"
// folders of the data folder that exist, in that order, with `now`; a failed
// folder is logged and the next one still done. Answers the first error's text.
std::expected<void, std::string> restart_retention_floors(const std::filesystem::path& data_dir, int64_t now);

}  // namespace brindor::history::pending
