#pragma once
// Loopback ports for tests that start listeners: a port the kernel never hands
// out for bind(0) (below its ephemeral range) and that no other test process
// holds, reserved through a lock file for as long as the lease lives, so two
// test programs running at once never get the same one.
//
//   PortLease lease = reserve_port();
//   spawn(..., "--bind", fmt::format("127.0.0.1:{}", lease.port()));
#include <cstdint>

namespace brindor::testing {

class PortLease {
 public:
  PortLease() = default;
  PortLease(uint16_t port, int lock_fd) : port_(port), lock_fd_(lock_fd) {}
  PortLease(PortLease&& other) noexcept;
  PortLease& operator=(PortLease&& other) noexcept;
  PortLease(const PortLease&) = delete;
  PortLease& operator=(const PortLease&) = delete;
  ~PortLease();

  uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
  int lock_fd_ = -1;
};

// Never 8765 to 8767 (the flavours' own ports). Fails the test (fatally) when no port can be had.
PortLease reserve_port();

// A reserved port kept until the process ends, for fixtures that only need the number.
uint16_t process_port();

}  // namespace brindor::testing
