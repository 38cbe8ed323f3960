#pragma once
// The few file operations the mirror's stores are built on, each answering
// the errno of a failure. Recorded speech is private: folders are created
// 0700 and files 0600.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"
#include "util/private_dirs.h"
#include "util/time.h"

namespace brindor::mirror {

using util::IoError;
namespace fs = std::filesystem;

inline constexpr mode_t kPrivateDirMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// An error of no particular kind (errno 0) with this text.
IoError other_error(std::string text);
bool is_not_found(const IoError& e);


// Removes one file: true when it was there, false when it was not.
std::expected<bool, IoError> remove_file(const fs::path& path);
// Whether the path exists (any answer but "exists" counts as no).
bool path_exists(const fs::path& path);
std::expected<uint64_t, IoError> size_of(const fs::path& path);
std::expected<util::SystemTime, IoError> modified_at(const fs::path& path);
std::expected<void, IoError> rename_file(const fs::path& from, const fs::path& to);
// Creates an empty file (0600) unless it exists.
std::expected<void, IoError> touch_private(const fs::path& path);

// Unix seconds of the clock, 0 before 1970, as a signed number.
int64_t unix_now(const util::Clock& clock);
// t + d, saturating at the largest signed 64-bit value.
int64_t saturating_add(int64_t t, int64_t d);
// frames × 1000 / max(rate, 1), saturating.
uint64_t duration_ms(uint64_t frames, uint32_t rate);

}  // namespace brindor::mirror
