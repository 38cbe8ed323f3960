#pragma once
// The snapshot vocab.json that the recogniser reads at its start: its text
// (byte for byte: sorted keys, two-space indentation, no final line break),
// its queries, its hash and its atomic write. The write cycle and the readers
// of the Dictionary handle that use it live in snapshot.cpp.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/sqlite.h"
#include "dictionary/store.h"
#include "rivozuv_cloud/vocab_text.h"
#include "util/json.h"

namespace brindor::dictionary::snapshot {

inline constexpr std::string_view kGeneratedNote =
    "Derived from dictionary/dictionary.sqlite. Edits here are overwritten.";
inline constexpr int64_t kFormat = 2;

// heard text -> written text; a NULL written value stays none.
using Replacements = std::map<std::string, std::optional<std::string>>;

std::expected<std::vector<std::string>, Error> query_terms_with(sqlite::Connection& conn);
std::expected<Replacements, Error> query_replacements(sqlite::Connection& conn);
std::expected<std::vector<rivozuv_cloud::vocab_text::UserSnippet>, Error> query_snippets(sqlite::Connection& conn);

// The snapshot of the committed state, read in one read transaction.
std::expected<std::string, Error> render_text(sqlite::Connection& conn);
// Replaces the file atomically; "vocab dir: ", "vocab write: ", "vocab fsync: " or "vocab rename: " on failure.
std::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view text);
std::string sha256_hex(std::string_view text);
util::Json parse_body(std::string_view text);

}  // namespace brindor::dictionary::snapshot
