#include "inference/sidecar_token.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

#include <fmt/format.h>

#include "util/fatal.h"

namespace brindor::inference::sidecar_token {

namespace {

std::array<uint8_t, 16> random_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      util::fatal(fmt::format("sidecar token: getrandom failed: {}", std::strerror(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string make_token() {
  std::string out;
  out.reserve(64);
  for (int i = 0; i < 2; ++i) {
    for (uint8_t b : random_uuid_v4()) out += fmt::format("{:02x}", b);
  }
  return out;
}

}  // namespace

const std::string& Token::get() const {
  static const std::string token = make_token();
  return token;
}

}  // namespace brindor::inference::sidecar_token
