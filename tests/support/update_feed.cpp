/*
 * Starts a Python https server over files in a folder the caller owns, and builds the key and
 * manifest texts for a test. The constructor writes a manifest, makes the certificate, then starts
 * the server; set_manifest() and requests() afterwards work through files alone. When openssl
 * fails no server is started and port() stays 0, so check up() before using url().
 */
#include "support/update_feed.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

#include "util/base64.h"
#include "support/time_scale.h"

namespace brindor::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  return util::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool run_openssl(const fs::path& cert, const fs::path& key) {
  platform::posix::SpawnSpec spec{.program = "/usr/bin/openssl"};
  // -nodes leaves the key without a passphrase, so nothing prompts for one. The subjectAltName
  // carries the IP because clients check an IP host against that entry.
  spec.args = {"req",  "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
               "-days", "2",    "-subj",   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.output_append = cert.parent_path() / "openssl.log";
  auto child = platform::posix::spawn(spec);
  if (!child) return false;
  auto status = child->wait_for(scaled(60s));
  return status && status->code == 0;
}

}  // namespace

UpdateFeed::UpdateFeed(const fs::path& dir, uint16_t port)
    : cert_(dir / "feed-cert.pem"), key_(dir / "feed-key.pem"), manifest_(dir / "latest.json") {
  // Written first, so the file named in the server's arguments exists before the server starts.
  set_manifest("{}");
  if (!run_openssl(cert_, key_)) return;
  peer_ = std::make_unique<PythonPeer>(
      "update_feed.py", std::vector<std::string>{cert_.string(), key_.string(), manifest_.string(), std::to_string(port)});
}

UpdateFeed::~UpdateFeed() = default;

std::string UpdateFeed::url() const { return fmt::format("https://127.0.0.1:{}/brindor/latest.json", port()); }

void UpdateFeed::set_manifest(std::string_view body) const {
  std::ofstream out(manifest_, std::ios::binary | std::ios::trunc);
  out << body;
}

size_t UpdateFeed::requests() const {
  // Counts lines in latest.json.log; while that file does not exist the count is 0.
  std::ifstream in(manifest_.string() + ".log");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::string test_minisign_pubkey() {
  std::string key = "Ed";
  const std::string id = "\x01\x23\x45\x67\x89\xab\xcd\xef";
  key += id;
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i * 7);
  // The hex in the comment line is the id's eight bytes from last to first, so change both
  // together.
  const std::string file = "untrusted comment: minisign public key EFCDAB8967452301\n" + base64(key) + "\n";
  return base64(file);
}

std::string manifest_offering(std::string_view version, bool with_date_and_notes) {
  // The extra text ends in its own comma, so the JSON stays valid with or without it.
  std::string extra = with_date_and_notes ? R"("date": "2026-12-01T10:00:00+01:00", "notes": "Faster start",)" : "";
  return fmt::format(R"({{"version": "{}", {} "url": "https://127.0.0.1/brindor/Brindor-{}.tar.gz",)"
                     R"( "signature": "untrusted comment: signature from minisign secret key\nRWQ..."}})",
                     version, extra, version);
}

}  // namespace brindor::testing
