/*
 * Feeds bytes to OpenSSL as they arrive and yields their SHA-256 digest, using one context held
 * from constructor to destructor.
 */
#include "util/sha256.h"

#include <openssl/evp.h>

#include "util/fatal.h"

namespace brindor::util {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    fatal("sha256: the digest could not be set up");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, size_t size) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Finalising ends the run and nothing here restarts it, so call this once, after the last update.
Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &n);
  return out;
}

}  // namespace brindor::util
