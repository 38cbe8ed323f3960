#pragma once
// The loopback HTTPS peer of the transport tests (https_peer.py) on a leased
// port, with a certificate for 127.0.0.1 made by openssl for this run.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/process.h"
#include "support/ports.h"

namespace brindor::rivozuv_cloud::testing {

struct PeerRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
};

// A self-signed certificate for 127.0.0.1 as <name>.pem and <name>-key.pem in dir;
// false (with the reason in `why`) when openssl could not make one.
bool make_certificate(const std::filesystem::path& dir, const std::string& name, std::string& why);

class HttpsPeer {
 public:
  explicit HttpsPeer(const std::filesystem::path& dir);
  ~HttpsPeer();
  HttpsPeer(const HttpsPeer&) = delete;
  HttpsPeer& operator=(const HttpsPeer&) = delete;

  // Empty when the peer is up; else why it is not.
  const std::string& failure() const { return failure_; }
  std::string base() const;  // "https://127.0.0.1:PORT"
  std::filesystem::path ca_file() const { return dir_ / "peer.pem"; }
  std::vector<PeerRequest> requests() const;
  // How many connections the peer accepted.
  size_t connections() const;

  // What a path starting "/script" answers from now on; a held answer waits for release().
  void script(int status, const std::string& body, bool hold = false) const;
  void release() const;

 private:
  std::filesystem::path dir_;
  brindor::testing::PortLease lease_;
  platform::posix::Child child_;
  std::string failure_;
};

}  // namespace brindor::rivozuv_cloud::testing
