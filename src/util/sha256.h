#pragma once
// Streaming SHA-256 over OpenSSL's EVP interface.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brindor::util {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  Digest finish();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace brindor::util
