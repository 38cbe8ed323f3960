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
#include "vocab_text/vocab_text.h"
#include "util/json.h"

namespace brindor::dictionary::snapshot {

inline constexpr std::string_view kGeneratedNote =
    "Derived from dictionary/dictionary.sqlite. Edits here are overwritten.";
inline constexpr int64_t kFormat = 2;

// heard text -> written text; a NULL written value stays none.
using Replacements = std::map<std::string, std::optional<std::string>>;

std::expected<std::vector<std::string>, Error> query_terms_with(sqlite::Connection& conn);
std::expected<Replacements, Error> query_replacements(sqlite::Connection& conn);
std::expected<std::vector<vocab_text::UserSnippet>, Error> query_snippets(sqlite::Connection& conn);

// What the snapshot lists, in its order, as views on text held elsewhere.
struct SnippetView {
  std::string_view trigger;
  std::string_view expansion;
  std::string_view label;
};
// In byte order of the heard text, each heard text once.
using Pairs = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;
struct BodyView {
  int64_t generation = 0;
  std::vector<std::string_view> terms;
  Pairs replacements;
  std::vector<SnippetView> snippets;
};
// The snapshot's text written directly, byte for byte as the general JSON
// serialiser writes it; nullopt when some text is not UTF-8 (render_text then
// reports the serialiser's error).
std::optional<std::string> write_body(const BodyView& body);
// Appends one JSON string as the snapshot writes it; false (and `out` partly
// written) when the text is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);
// The same split up: each collection's value, then the whole text around them.
std::optional<std::string> terms_value(const std::vector<std::string_view>& terms);
std::optional<std::string> replacements_value(const Pairs& replacements);
std::optional<std::string> snippets_value(const std::vector<SnippetView>& snippets);
std::string assemble(int64_t generation, std::string_view terms, std::string_view replacements,
                     std::string_view snippets);

// The snapshot of the committed state, read in one read transaction.
std::expected<std::string, Error> render_text(sqlite::Connection& conn);
// How a snapshot write reaches the disk. Durable: the file and its folder
// are synced. Rebuildable: neither is; the write cycle's database commit is
// synced instead, and a file a power cut left older than the database is
// rendered again at launch.
enum class FileSync { Durable, Rebuildable };
// Replaces the file atomically; "vocab dir: ", "vocab write: ", "vocab fsync: " or "vocab rename: " on failure.
std::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view text,
                                        FileSync sync = FileSync::Durable);
std::string sha256_hex(std::string_view text);
util::Json parse_body(std::string_view text);
// The generation a vocab.json carries: looked for as text in its first 512
// bytes, else read from the whole file parsed; nullopt when it has none.
std::optional<int64_t> file_generation(std::string_view bytes);

}  // namespace brindor::dictionary::snapshot
