#pragma once
// The typed value readers and the file writer that the state file and the
// sent log share. A reader answers false for a value of the wrong kind: an
// integer field never takes a fraction (not even 1.0), an unsigned one never
// a negative number, and no field takes a number past its width.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud::fields {

bool read_text(const util::Json& value, std::string& out);
// null reads as none.
bool read_optional_text(const util::Json& value, std::optional<std::string>& out);
bool read_u64(const util::Json& value, uint64_t& out);
bool read_u32(const util::Json& value, uint32_t& out);
bool read_i64(const util::Json& value, int64_t& out);
// null reads as none.
bool read_optional_i64(const util::Json& value, std::optional<int64_t>& out);

// Two-space pretty JSON, no final newline, non-ASCII text as it is; none when
// a text is not valid UTF-8.
std::optional<std::string> pretty_text(const util::OrderedJson& doc);

// Replaces the file through util::atomic_write: owner-only (0600), the file
// and then its folder synced.
std::expected<void, util::IoError> write_private(const std::filesystem::path& path, std::string_view text);

}  // namespace brindor::rivozuv_cloud::fields
