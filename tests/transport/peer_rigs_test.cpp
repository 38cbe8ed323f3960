// The scripted peers themselves: a client that connects and never finishes
// its request does not hold a peer's end. The server thread waits in accept,
// so the connection is in its hands when the test ends the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "support/eventually.h"
#include "support/scripted_http_server.h"
#include "support/scripted_ws_server.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;

// A connection to 127.0.0.1:`port` that sends `bytes` and then nothing.
int stalled_client(uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (!bytes.empty()) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return fd;
}

// Runs `end` on a thread of its own; true when it returned within the limit
// (a thread that did not is left behind with what it holds).
bool ends(std::function<void()> end) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([end = std::move(end), done] {
    end();
    done->set_value();
  }).detach();
  return ended.wait_for(scaled(kEventuallyLimit)) == std::future_status::ready;
}

TEST(ScriptedPeers, AnHttpPeerEndsWhileAClientHoldsAHalfSentRequest) {
  auto* server = new ScriptedHttpServer({{"/ok", {.body = "{}"}}});
  const int client = stalled_client(server->port(), "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  ASSERT_GE(client, 0);
  EXPECT_TRUE(ends([server] { delete server; })) << "the server waited for the rest of the request";
  ::close(client);
}

TEST(ScriptedPeers, AWebSocketPeerFinishesWhileAClientNeverSendsItsUpgrade) {
  auto server = std::make_shared<ScriptedWsServer>(WsScript{});
  const int client = stalled_client(server->port(), "");
  ASSERT_GE(client, 0);
  EXPECT_TRUE(ends([server] { server->finish(); })) << "the server waited for the upgrade request";
  // Accepted before the end (as it nearly always is), it is kept as one that never upgraded.
  for (const auto& connection : server->connections()) EXPECT_FALSE(connection.upgraded);
  ::close(client);
}

}  // namespace
}  // namespace brindor::testing
