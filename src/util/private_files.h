#pragma once
// Writes of the private stores (recorded speech, reports) that stream through
// a temporary name: owner-only files, fsync before the move, and the
// temporary file removed on failure. Whole small records that may use any
// temporary name go through util::atomic_write instead.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "util/error.h"

namespace brindor::util {

// Moves `from` to `to` only when nothing exists at `to` (EEXIST otherwise).
std::expected<void, IoError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes head + body to `temp` (created or truncated, 0600), fsyncs it and
// moves it to `target`: over whatever is there, or only when nothing is there
// (`no_replace`, EEXIST otherwise). A failure removes the temporary file, so a
// crash or an error never leaves a half-written file under the target's name.
std::expected<void, IoError> write_through_temp(const std::filesystem::path& target, const std::filesystem::path& temp,
                                                std::string_view head, std::span<const uint8_t> body, bool no_replace);

// Copies `source` to `temp` (0600), fsyncs it and moves it to `target` only
// when nothing is there; the temporary file is removed on failure.
std::expected<void, IoError> copy_through_temp(const std::filesystem::path& source, const std::filesystem::path& target,
                                               const std::filesystem::path& temp);

}  // namespace brindor::util
