/*
 * Binds a throwaway TCP socket to port 0 on loopback, so the kernel picks an unused port, and
 * reads the number back.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/unique_fd.h"

namespace brindor::testing {

uint16_t free_port() {
  for (;;) {
    util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t port = ntohs(addr.sin_port);
    // A failed bind also leaves 0 here, so it draws again like a developer port.
    if (port != 0 && (port < 8765 || port > 8767)) return port;
  }
}

}  // namespace brindor::testing
