#pragma once
// The Linux form of the updater facility: the manifest is a JSON document of
// our own, fetched over https from the configured endpoint:
//
//   {"version": "0.4.0", "date": "2026-12-01T10:00:00Z", "notes": "...",
//    "url": "https://host/brindor/Brindor-0.4.0.tar.gz", "signature": "<minisign signature text>"}
//
// "version", "url" and "signature" are required; "date" and "notes" may be
// left out or null. Other members are ignored. The public key is the
// configuration's base64 of a two-line minisign public-key file.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/updater_facility.h"

namespace brindor::shell {

struct UpdaterPluginConfig;

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};  // Ed25519
};

// The key from the configuration's text; the message says what is wrong.
std::expected<MinisignKey, std::string> parse_minisign_pubkey(std::string_view config_text);

// The manifest's offer, with its version text checked as a semantic version.
std::expected<Update, std::string> parse_manifest(std::string_view body);

// Builds updaters over util::HttpClient, https only, comparing against `running_version`.
std::shared_ptr<UpdaterFacility> make_feed_facility(const UpdaterPluginConfig& config, std::string running_version);

}  // namespace brindor::shell
