#pragma once
// Verifies a minisign signature file over bytes in memory with libsodium's
// Ed25519: the signature's key id must be the key's; an "ED" signature covers
// the BLAKE2b-512 of the bytes, an "Ed" one the bytes themselves; the global
// signature over the signature and its trusted comment must hold as well.
//
//   auto key = parse_minisign_pubkey(config.pubkey);
//   if (auto v = verify_minisign(*key, signature_text, archive); !v) ...
#include <expected>
#include <string>
#include <string_view>

#include "shell/updater_feed.h"

namespace brindor::shell {

enum class MinisignFailure {
  Encoding,  // not the four-line form, bad base64, or not UTF-8
  Mismatch,  // another key, another algorithm, or a signature that does not hold
};

struct MinisignError {
  MinisignFailure failure = MinisignFailure::Mismatch;
  std::string message;
};

std::expected<void, MinisignError> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                                   std::string_view bytes);

}  // namespace brindor::shell
