/*
 * Checks a minisign signature text against a public key and the signed bytes. The text is split
 * into lines and its two base64 lines are decoded and measured; then the algorithm, key id,
 * signature over the bytes and signature over the trusted comment are checked in that order,
 * ending at the first failure. Malformed text is reported as Encoding, while a failed check, or
 * libsodium not starting, is a Mismatch.
 */
#include "shell/minisign.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <sodium.h>

#include "util/base64.h"
#include "util/utf8.h"

namespace brindor::shell {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes.
constexpr size_t kSignatureBlob = 2 + 8 + crypto_sign_BYTES;

std::unexpected<MinisignError> encoding(std::string message) {
  return std::unexpected(MinisignError{MinisignFailure::Encoding, std::move(message)});
}
std::unexpected<MinisignError> mismatch(std::string message) {
  return std::unexpected(MinisignError{MinisignFailure::Mismatch, std::move(message)});
}

bool sodium_ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The static keeps the first outcome for the life of the process.
  static const bool ready = [] { return sodium_init() >= 0; }();
  return ready;
}

// The views point into text, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// No signature length is passed to libsodium, so the caller must first make sure the view holds
// crypto_sign_BYTES bytes.
bool verify_detached(std::string_view signature, std::string_view message, const MinisignKey& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.public_key.data()) == 0;
}

std::string blake2b_512(std::string_view bytes) {
  std::string out(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  return out;
}

}  // namespace

std::expected<void, MinisignError> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                                                   std::string_view bytes) {
  if (!sodium_ready()) return mismatch("libsodium could not start");
  if (!util::is_valid_utf8(signature_file)) return encoding("the signature text is not UTF-8");
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return encoding("the signature is not in the four-line minisign form");
  }
  auto blob = util::base64_decode(lines[1]);
  if (!blob || blob->size() != kSignatureBlob) return encoding("the signature line is not base64 of a signature");
  auto global = util::base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return encoding("the global signature is not base64 of one");

  // The size check above keeps the fixed offsets 0, 2 and 10 in range.
  const std::string_view algorithm = std::string_view(*blob).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return mismatch("the signature's algorithm is unknown");
  if (std::string_view(*blob).substr(2, 8) != std::string_view(reinterpret_cast<const char*>(key.key_id.data()), 8)) {
    return mismatch("the signature is from another key");
  }
  const std::string_view signature = std::string_view(*blob).substr(10);
  const bool prehashed = algorithm == "ED";
  // "ED" signs the 64-byte BLAKE2b digest, "Ed" the bytes themselves. The digest is a named string
  // because the view passed below points into it.
  const std::string digest = prehashed ? blake2b_512(bytes) : std::string();
  if (!verify_detached(signature, prehashed ? std::string_view(digest) : bytes, key)) {
    return mismatch("the archive does not verify against the signature");
  }
  // The global signature covers the raw signature followed by the comment text without its prefix,
  // which ties the comment to this signature. For "trusted comment: v1" that is 64 + 2 = 66 bytes.
  std::string covered(signature);
  covered += lines[2].substr(kTrusted.size());
  if (!verify_detached(*global, covered, key)) return mismatch("the trusted comment does not verify");
  return {};
}

}  // namespace brindor::shell
