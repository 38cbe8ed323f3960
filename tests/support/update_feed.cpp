#include "support/update_feed.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <fmt/format.h>

namespace brindor::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

bool run_openssl(const fs::path& cert, const fs::path& key) {
  platform::posix::SpawnSpec spec{.program = "/usr/bin/openssl"};
  spec.args = {"req",  "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out", cert.string(),
               "-days", "2",    "-subj",   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.output_append = cert.parent_path() / "openssl.log";
  auto child = platform::posix::spawn(spec);
  if (!child) return false;
  auto status = child->wait_for(60s);
  return status && status->code == 0;
}

}  // namespace

UpdateFeed::UpdateFeed(const fs::path& dir, uint16_t port)
    : cert_(dir / "feed-cert.pem"), key_(dir / "feed-key.pem"), manifest_(dir / "latest.json") {
  set_manifest("{}");
  if (!run_openssl(cert_, key_)) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  platform::posix::SpawnSpec spec{.program = "/usr/bin/python3"};
  spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/support/update_feed.py", cert_.string(), key_.string(),
               manifest_.string(), std::to_string(port)};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.stdout_fd = fds[1];
  auto child = platform::posix::spawn(spec);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return;
  }
  child_ = std::move(*child);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  port_ = line.empty() ? 0 : static_cast<uint16_t>(std::stoi(line));
}

UpdateFeed::~UpdateFeed() {
  child_.signal_group(SIGTERM);
  child_.wait();
}

std::string UpdateFeed::url() const { return fmt::format("https://127.0.0.1:{}/brindor/latest.json", port_); }

void UpdateFeed::set_manifest(std::string_view body) const {
  std::ofstream out(manifest_, std::ios::binary | std::ios::trunc);
  out << body;
}

size_t UpdateFeed::requests() const {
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
  const std::string file = "untrusted comment: minisign public key EFCDAB8967452301\n" + base64(key) + "\n";
  return base64(file);
}

std::string manifest_offering(std::string_view version, bool with_date_and_notes) {
  std::string extra = with_date_and_notes ? R"("date": "2026-12-01T10:00:00+01:00", "notes": "Faster start",)" : "";
  return fmt::format(R"({{"version": "{}", {} "url": "https://127.0.0.1/brindor/Brindor-{}.tar.gz",)"
                     R"( "signature": "untrusted comment: signature from minisign secret key\nRWQ..."}})",
                     version, extra, version);
}

}  // namespace brindor::testing
