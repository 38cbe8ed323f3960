/*
 * Builds the pieces of a masked binary frame: a key, a header that ends with that key, and the
 * masked payload. The header and mask_copy must be given the same key, or the receiver unmasks
 * garbage.
 */
#include "inference/ws_frame.h"

#include <cstring>
#include <random>

namespace brindor::inference::ws_frame {

MaskKey random_mask_key() {
  // Each thread seeds its own generator once, so calls need no lock.
  static thread_local std::mt19937 gen{std::random_device{}()};
  uint32_t v = gen();
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> binary_frame_header(uint64_t size, const MaskKey& key) {
  std::vector<uint8_t> out = {0x82};
  // Lengths go high byte first in the shortest form: 125 fits the second byte, 126 becomes 0xFE
  // 0x00 0x7E.
  if (size < 126) {
    out.push_back(static_cast<uint8_t>(0x80 | size));
  } else if (size <= 0xFFFF) {
    out.push_back(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
  }
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

void mask_copy(const uint8_t* src, uint8_t* dst, size_t n, const MaskKey& key) {
  uint8_t pattern[8];
  for (int i = 0; i < 8; ++i) pattern[i] = key[static_cast<size_t>(i % 4)];
  uint64_t mask;
  std::memcpy(&mask, pattern, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, src + i, 8);
    word ^= mask;
    std::memcpy(dst + i, &word, 8);
  }
  // `i` is a multiple of 8 here, so `i % 4` continues the key in step.
  for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] ^ key[i % 4]);
}

}  // namespace brindor::inference::ws_frame
