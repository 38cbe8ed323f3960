#pragma once
// tests/support/intake_peer.py started as a child over HTTPS on a port of
// its own, with a certificate made here by openssl that the client trusts.
// Header-only: its users link the platform library.
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/posix/process.h"
#include "support/python_peer.h"

namespace brindor::testing {

class IntakePeer {
 public:
  // `script` is the JSON list of replies, one per request; "{port}" in a body becomes the port.
  IntakePeer(const std::filesystem::path& dir, const nlohmann::json& script) : record_(dir / "requests.jsonl") {
    cert_ = dir / "cert.pem";
    const auto key = dir / "key.pem";
    auto made = platform::posix::run_tool(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert_.string(), "-days",
         "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60));
    if (!made || made->status.code != 0) return;
    {
      std::ofstream out(dir / "script.json");
      out << script.dump();
    }
    peer_ = std::make_unique<PythonPeer>("intake_peer.py", std::vector<std::string>{record_.string(), cert_.string(),
                                                                                key.string(), (dir / "script.json").string()});
  }
  IntakePeer(const IntakePeer&) = delete;
  IntakePeer& operator=(const IntakePeer&) = delete;

  bool up() const { return port() != 0; }
  int port() const { return peer_ ? peer_->port() : 0; }
  std::string url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port(), path); }
  const std::filesystem::path& cert() const { return cert_; }
  // Every request so far, in order, as the peer recorded it.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path record_;
  std::filesystem::path cert_;
  std::unique_ptr<PythonPeer> peer_;
};

// The peer's replies for a report that goes through: an "upload" initiate
// naming the given attachment kinds (uploads go back to the peer), a 204 per
// upload, and a 201 finalize with `code`.
inline nlohmann::json delivering_script(const std::vector<std::string>& kinds, std::string_view code) {
  nlohmann::json uploads = nlohmann::json::array();
  for (const auto& kind : kinds) {
    uploads.push_back({{"kind", kind},
                       {"url", "https://127.0.0.1:{port}/store/" + kind},
                       {"attachment_id", "att-" + kind},
                       {"fields", {{"key", kind + "/1"}}}});
  }
  nlohmann::json initiate = {{"state", "upload"},
                             {"session", "sess-1"},
                             {"finalize_url", "https://127.0.0.1:{port}/v1/reports/finalize"},
                             {"server_time", "2026-01-01T00:00:00Z"},
                             {"expires_at", "2026-01-01T00:10:00Z"},
                             {"uploads", uploads}};
  nlohmann::json script = nlohmann::json::array();
  script.push_back({{"status", 200}, {"body", initiate.dump()}});
  for (size_t i = 0; i < kinds.size(); ++i) script.push_back({{"status", 204}});
  script.push_back({{"status", 201}, {"body", nlohmann::json{{"code", code}}.dump()}});
  return script;
}

}  // namespace brindor::testing
