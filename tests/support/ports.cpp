#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <mutex>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brindor::testing {

namespace {

// Below the usual ephemeral range (32768 and up), above the well-known services.
constexpr uint16_t kFirst = 20000;
constexpr uint16_t kLast = 32000;
constexpr int kTries = 500;
constexpr const char* kLockFolder = "/tmp/brindor-test-ports";

bool bindable(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The lock of `port`, held, or -1 when another process holds it.
int lock_port(uint16_t port) {
  ::mkdir(kLockFolder, 01777);
  const std::string path = std::string(kLockFolder) + "/" + std::to_string(port) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

PortLease::PortLease(PortLease&& other) noexcept
    : port_(std::exchange(other.port_, 0)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

PortLease& PortLease::operator=(PortLease&& other) noexcept {
  if (this != &other) {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    port_ = std::exchange(other.port_, 0);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

PortLease::~PortLease() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

PortLease reserve_port() {
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> range(kFirst, kLast);
  for (int i = 0; i < kTries; ++i) {
    const auto port = static_cast<uint16_t>(range(pick));
    const int fd = lock_port(port);
    if (fd < 0) continue;
    if (bindable(port)) return PortLease(port, fd);
    ::close(fd);
  }
  ADD_FAILURE() << "no free loopback port between " << kFirst << " and " << kLast;
  return {};
}

uint16_t process_port() {
  // Leases live until the process ends; a test program asks for a few dozen at most.
  static std::mutex mu;
  static std::vector<PortLease> kept;
  std::lock_guard lock(mu);
  kept.push_back(reserve_port());
  return kept.back().port();
}

}  // namespace brindor::testing
