#pragma once
// The page bundle compiled into the program: each file's path ("/index.html")
// maps to its bytes as one brotli stream. Lookups are exact; nothing is ever
// read from disk, and every answer is decompressed anew.
//
// Thread-safe: a table is immutable once built.
//
// brindor_embed_assets (src/webui/embed/) compresses the web bundle into the generated table
// (webui::embedded_assets()), refusing a bundle whose index.html names a missing file. The CMake build runs
// npm ci and the page build when node is there; the output is not committed.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/uri_scheme.h"

namespace brindor::webui {

struct StoredAsset {
  std::string_view key;  // the file's path with a leading "/"
  std::span<const std::uint8_t> brotli;
  std::size_t plain_size = 0;
};

class AssetTable {
 public:
  // Entries in any order; a key given twice keeps the first.
  explicit AssetTable(std::span<const StoredAsset> entries);

  // The decompressed bytes; nullopt when the key is absent or its stream
  // does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::span<const StoredAsset> entries() const { return entries_; }

 private:
  std::vector<StoredAsset> entries_;  // sorted by key
};

// The bundle built from web/ with this program (empty when the build had no
// node toolchain).
const AssetTable& embedded_assets();

// One brotli stream decompressed; nullopt when it is not a whole valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream, std::size_t expected);

// The answer to one request of the page scheme ("brindor://localhost/...").
shell::UriResponse answer_page_request(const AssetTable& table, std::string_view uri);

// The page scheme's handler over a table that outlives the shell.
shell::UriSchemeHandler page_scheme_handler(const AssetTable& table);

}  // namespace brindor::webui
