/*
 * Checks a log's header and then walks its frames, carrying one running checksum from the header
 * through each accepted frame. The walk ends at the first frame that does not fit, and page
 * offsets reach the result only when a commit frame closes their group.
 */
#include "dictionary/wal_log.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace brindor::dictionary::wal_log {

namespace {

// The lowest bit is left clear because it varies: set, the checksum reads big-endian words,
// otherwise little-endian.
constexpr uint32_t kMagic = 0x377f0682;

uint32_t little_endian(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct Sum {
  uint32_t s1 = 0;
  uint32_t s2 = 0;
  bool operator==(const Sum&) const = default;
};

// SQLite's log checksum over a multiple of 8 bytes, words read in the byte
// order the log's magic names.
Sum checksum(const uint8_t* data, size_t length, bool big, Sum sum) {
  for (size_t i = 0; i + 8 <= length; i += 8) {
    // The order matters: s2 below adds the s1 just computed here.
    sum.s1 += (big ? big_endian(data + i) : little_endian(data + i)) + sum.s2;
    sum.s2 += (big ? big_endian(data + i + 4) : little_endian(data + i + 4)) + sum.s1;
  }
  return sum;
}

}  // namespace

uint32_t big_endian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

std::expected<Chain, std::string> read(std::string_view bytes) {
  const auto* log = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  if (size < kHeader) return std::unexpected(fmt::format("{} bytes, shorter than a log's header", size));
  const uint32_t magic = big_endian(log);
  const uint32_t page = big_endian(log + 8);
  // A page size must be a power of two: 1000 fails, as 1000 & 999 is 992.
  if ((magic & ~1u) != kMagic || big_endian(log + 4) != kVersion || page < 512 || page > 65536 ||
      (page & (page - 1)) != 0) {
    return std::unexpected(std::string("its header is not a write-ahead log's"));
  }
  const bool big = (magic & 1u) != 0;
  Sum sum = checksum(log, 24, big, {});
  if (sum != Sum{big_endian(log + 24), big_endian(log + 28)}) {
    return std::unexpected(std::string("its header's checksum is wrong"));
  }
  Chain chain;
  chain.page_size = page;
  std::memcpy(chain.salts.data(), log + 16, chain.salts.size());
  // Frames since the last commit count only once a later commit ends them.
  std::vector<std::pair<uint32_t, size_t>> pending;
  const size_t frame = chain.frame_size();
  // A frame cut short at the end is not read. With 4096-byte pages the frames start at 32, 4152
  // and so on.
  for (; chain.end + frame <= size; chain.end += frame) {
    const uint8_t* f = log + chain.end;
    if (std::memcmp(f + 8, chain.salts.data(), chain.salts.size()) != 0 || big_endian(f) == 0) break;
    // The salts are not summed, hence the comparison above.
    Sum next = checksum(f, 8, big, sum);
    next = checksum(f + kFrameHeader, page, big, next);
    if (next != Sum{big_endian(f + 16), big_endian(f + 20)}) break;
    sum = next;
    ++chain.chained;
    pending.emplace_back(big_endian(f), chain.end + kFrameHeader);
    if (const uint32_t pages = big_endian(f + 4); pages != 0) {
      chain.committed = chain.chained;
      chain.pages = pages;
      // Log order lets a page's later frame replace its earlier one.
      for (const auto& [number, at] : pending) chain.newest[number] = at;
      pending.clear();
    }
  }
  return chain;
}

}  // namespace brindor::dictionary::wal_log
