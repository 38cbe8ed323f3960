#include "https_peer.h"

#include <csignal>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brindor::rivozuv_cloud::testing {

namespace fs = std::filesystem;
namespace posix = platform::posix;

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

bool make_certificate(const fs::path& dir, const std::string& name, std::string& why) {
  const auto cert = dir / (name + ".pem");
  const auto key = dir / (name + "-key.pem");
  auto run = posix::run_tool("/usr/bin/openssl",
                             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key.string(), "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1"},
                             posix::minimal_environment(), std::chrono::seconds(30));
  if (!run) {
    why = "openssl did not run: " + run.error().message;
    return false;
  }
  if (run->status.code != 0 || !fs::exists(cert)) {
    why = "openssl req -x509 failed";
    return false;
  }
  return true;
}

HttpsPeer::HttpsPeer(const fs::path& dir) : dir_(dir), lease_(brindor::testing::reserve_port()) {
  if (!make_certificate(dir_, "peer", failure_)) return;
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "pipe";
    return;
  }
  posix::SpawnSpec spec{.program = "/usr/bin/python3"};
  spec.args = {std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/rivozuv_cloud/https_peer.py",
               std::to_string(lease_.port()), ca_file().string(), (dir_ / "peer-key.pem").string(),
               (dir_ / "requests.jsonl").string()};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.stdout_fd = fds[1];
  auto child = posix::spawn(spec);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    failure_ = "python3 did not start: " + child.error().message;
    return;
  }
  child_ = std::move(*child);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (line != "ready") failure_ = "the peer did not come up (python3 with ssl is needed)";
}

HttpsPeer::~HttpsPeer() {
  child_.signal_group(SIGKILL);
  child_.wait();
}

std::string HttpsPeer::base() const { return fmt::format("https://127.0.0.1:{}", lease_.port()); }

std::vector<PeerRequest> HttpsPeer::requests() const {
  std::vector<PeerRequest> out;
  std::ifstream in(dir_ / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    PeerRequest r{j["path"].get<std::string>(), {}, from_hex(j["body_hex"].get<std::string>())};
    for (const auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

size_t HttpsPeer::connections() const {
  std::ifstream in(dir_ / "connections.log");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void HttpsPeer::script(int status, const std::string& body, bool hold) const {
  const nlohmann::json answer = {{"status", status}, {"body", body}, {"hold", hold}};
  const auto tmp = dir_ / "answer.json.tmp";
  std::ofstream(tmp) << answer.dump();
  fs::rename(tmp, dir_ / "answer.json");
}

void HttpsPeer::release() const { std::ofstream(dir_ / "release") << "go"; }

}  // namespace brindor::rivozuv_cloud::testing
