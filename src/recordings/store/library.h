#pragma once
// What the library operations of Store (store.h) share: the trash's names,
// its age limit and the title rule.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindor::recordings::store {

struct Store;

inline constexpr std::string_view kTrashDir = ".deleted";
inline constexpr std::string_view kDeletedAtFile = ".deleted-at";
inline constexpr uint64_t kTrashAgeMs = 2'592'000'000;  // 30 days
inline constexpr size_t kMaxTitleChars = 200;

// Runs of white space become one space, none at either end; none when the
// result is empty or longer than 200 characters.
std::optional<std::string> clean_title(std::string_view title);

// A deletion stamp's text: digits with at most one leading "+", white space
// around them allowed; none for anything else or a value past 64 bits.
std::optional<uint64_t> parse_stamp(std::string_view text);

// The names of a folder's entries that are valid recording ids, in the
// folder's order; an error when it cannot be read.
std::expected<std::vector<std::string>, std::error_code> recording_names_in(const std::filesystem::path& dir);

// The launch step: the trash sweep with its log line when something went.
size_t sweep_trash_at_launch(const Store& store, uint64_t now);

}  // namespace brindor::recordings::store
