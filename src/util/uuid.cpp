/*
 * Fills 16 bytes from the kernel's random source, stamps the version and variant bits on them, and
 * renders such bytes as text or as a 128-bit number. Both text forms go through lower_hex(), so
 * they differ only in the hyphens.
 */
#include "util/uuid.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include <fmt/format.h>

#include "util/fatal.h"

namespace brindor::util {

UuidBytes uuid_v4() {
  UuidBytes bytes{};
  size_t filled = 0;
  // A call may deliver fewer bytes than asked or be interrupted by a signal, so each round asks
  // for just the part still unfilled.
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal(fmt::format("the random source failed while making a UUID: {}", std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Only the top two bits are replaced, so the byte ends up between 0x80 and 0xBF: 0xFF becomes
  // 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string lower_hex(const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0F]);
  }
  return out;
}

std::string uuid_simple(const UuidBytes& uuid) { return lower_hex(uuid.data(), uuid.size()); }

std::string uuid_hyphenated(const UuidBytes& uuid) {
  const std::string simple = uuid_simple(uuid);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < simple.size(); ++i) {
    // The positions count hexadecimal digits, not output characters; 32 digits and four hyphens
    // make the 36 reserved above.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(simple[i]);
  }
  return out;
}

unsigned __int128 uuid_number(const UuidBytes& uuid) {
  unsigned __int128 n = 0;
  for (const uint8_t b : uuid) n = (n << 8) | b;
  return n;
}

}  // namespace brindor::util
