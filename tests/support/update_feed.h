#pragma once
// The stand-in update manifest server (tests/support/update_feed.py) over
// https on 127.0.0.1 with a certificate of its own, made by `openssl req`
// and handed to the client as its CA file. Compiled into the test programs
// that use it (it spawns through platform/posix).
//
//   UpdateFeed feed(dir.path(), lease.port());
//   feed.set_manifest(R"({"version": "0.9.0", ...})");
//   config.endpoints = {feed.url()}; config.ca_file = feed.ca_file().string();
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/python_peer.h"

namespace brindor::testing {

class UpdateFeed {
 public:
  UpdateFeed(const std::filesystem::path& dir, uint16_t port);
  ~UpdateFeed();
  UpdateFeed(const UpdateFeed&) = delete;
  UpdateFeed& operator=(const UpdateFeed&) = delete;

  bool up() const { return port() != 0; }
  uint16_t port() const { return peer_ ? static_cast<uint16_t>(peer_->port()) : 0; }
  std::string url() const;  // https://127.0.0.1:<port>/brindor/latest.json
  const std::filesystem::path& ca_file() const { return cert_; }
  void set_manifest(std::string_view body) const;
  size_t requests() const;  // how many requests reached the server

 private:
  std::filesystem::path cert_;
  std::filesystem::path key_;
  std::filesystem::path manifest_;
  std::unique_ptr<PythonPeer> peer_;
};

// The configuration's form of a minisign public key (base64 of the two-line
// file) over a fixed key id and key bytes.
std::string test_minisign_pubkey();

// A manifest of our own form offering `version`.
std::string manifest_offering(std::string_view version, bool with_date_and_notes = true);

}  // namespace brindor::testing
