#include "crash/pack.h"

#include <array>

namespace brindor::crash::pack {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint16_t kUtf8Names = 1u << 11;

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The fields the local header and the central record share, from "version
// needed" to the name length.
void common_fields(std::string& out, uint32_t crc, uint32_t size, size_t name_length) {
  put16(out, 20);  // version needed: 2.0
  put16(out, kUtf8Names);
  put16(out, 0);  // stored
  put16(out, 0);  // time 00:00
  put16(out, kDosDate1980);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);  // uncompressed
  put16(out, static_cast<uint32_t>(name_length));
}

}  // namespace

uint32_t crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string stored_zip(std::string_view name, std::string_view bytes) {
  const uint32_t crc = crc32(bytes);
  const auto size = static_cast<uint32_t>(bytes.size());
  std::string out;
  put32(out, 0x04034B50u);  // local file header
  common_fields(out, crc, size, name.size());
  put16(out, 0);  // extra length
  out += name;
  out += bytes;

  const auto central_at = static_cast<uint32_t>(out.size());
  put32(out, 0x02014B50u);  // central directory record
  put16(out, 20);           // made by: 2.0
  common_fields(out, crc, size, name.size());
  put16(out, 0);  // extra length
  put16(out, 0);  // comment length
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, 0);  // offset of the local header
  out += name;
  const auto central_size = static_cast<uint32_t>(out.size()) - central_at;

  put32(out, 0x06054B50u);  // end of central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, central_size);
  put32(out, central_at);
  put16(out, 0);
  return out;
}

}  // namespace brindor::crash::pack
