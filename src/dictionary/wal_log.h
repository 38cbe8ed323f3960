#pragma once
// The write-ahead log as SQLite lays it out: a 32-byte header, then frames of
// a 24-byte header and one page, each frame's checksum chained from the one
// before it. SQLite recovers the longest run of frames of this log whose
// checksums chain, up to its last commit; a page's newest frame in that run is
// the page as the database reads it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace brindor::dictionary::wal_log {

inline constexpr size_t kHeader = 32;
inline constexpr size_t kFrameHeader = 24;
// The format version a log header and the shared-memory index both carry.
inline constexpr uint32_t kVersion = 3007000;

uint32_t big_endian(const uint8_t* p);

struct Chain {
  uint32_t page_size = 0;
  std::array<uint8_t, 8> salts{};
  uint32_t chained = 0;    // frames whose checksums chain from the header
  uint32_t committed = 0;  // of them, those up to the last commit
  size_t end = kHeader;    // the offset past the last chained frame
  uint32_t pages = 0;      // the database's size in pages at the last commit; 0 without one
  std::map<uint32_t, size_t> newest;  // page number: offset of its page in its newest committed frame

  size_t frame_size() const { return kFrameHeader + page_size; }
};

// The frames SQLite recovers from a log's bytes, or why the bytes are no log
// ("its header is not a write-ahead log's", ...).
std::expected<Chain, std::string> read(std::string_view log);

}  // namespace brindor::dictionary::wal_log
