/*
 * Plays a fixed table of HTTP answers over loopback and keeps a copy of each request it could
 * parse. The constructor binds, learns its port and starts one thread, which accepts a connection,
 * reads a single request, answers it and closes before it accepts the next. One mutex guards the
 * stop flag, the descriptor in hand and the recorded requests, which the test and the server
 * thread share. The destructor has to wake that thread from an accept, a scripted delay or a read
 * before it can join it.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace brindor::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(std::map<std::string, HttpRoute> routes) : routes_(std::move(routes)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  {
    // A client that holds its connection without finishing its request does
    // not hold the server's end.
    std::lock_guard lock(mu_);
    if (active_fd_ >= 0) ::shutdown(active_fd_, SHUT_RDWR);
  }
  thread_.join();
  ::close(listen_fd_);
}

std::string ScriptedHttpServer::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<HttpSeen> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// True when the whole delay passed, false as soon as the server is stopping, even if it was before
// the call.
bool ScriptedHttpServer::sleep_unless_stopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stop_; });
}

void ScriptedHttpServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(mu_);
      // The stop check and the store of active_fd_ share one lock: either this sees the stop, or
      // the destructor sees the descriptor and cuts it.
      if (stop_) {
        ::close(fd);
        return;
      }
      active_fd_ = fd;
    }
    handle(fd);
    {
      std::lock_guard lock(mu_);
      // Cleared before the close, so the destructor cannot shut down a descriptor number that is
      // in use again.
      active_fd_ = -1;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

void ScriptedHttpServer::handle(int fd) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  // The socket object closes its own duplicate; fd stays open for send_all and for serve to close.
  sock.assign(tcp::v4(), ::dup(fd));
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  beast::error_code ec;
  http::read(sock, buffer, req, ec);
  if (ec) return;
  HttpSeen seen;
  seen.method = std::string(req.method_string());
  seen.target = std::string(req.target());
  for (const auto& field : req) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    seen.headers[name] = std::string(field.value());
  }
  seen.body = req.body();
  {
    std::lock_guard lock(mu_);
    // Recorded before any delay, so a test can see a request whose answer is still pending.
    seen_.push_back(seen);
  }

  auto it = routes_.find(seen.target);
  HttpRoute route = it == routes_.end() ? HttpRoute{404} : it->second;
  if (route.head_delay.count() > 0 && !sleep_unless_stopped(route.head_delay)) return;
  std::string reason = route.reason;
  if (reason.empty()) {
    auto r = http::obsolete_reason(http::int_to_status(route.status));
    reason = std::string(r.data(), r.size());
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Type: {}\r\n", route.status, reason,
                                 route.content_type);
  if (route.pieces.empty()) {
    head += fmt::format("Content-Length: {}\r\n\r\n", route.body.size());
    send_all(fd, head + route.body);
    return;
  }
  head += "Transfer-Encoding: chunked\r\n\r\n";
  if (!send_all(fd, head)) return;
  for (const auto& [delay, piece] : route.pieces) {
    if (delay.count() > 0 && !sleep_unless_stopped(delay)) return;
    // A chunk of size zero would end the body, so an empty piece adds only its delay.
    if (piece.empty()) continue;
    if (!send_all(fd, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece))) return;
  }
  if (route.drop_after_pieces) return;
  send_all(fd, "0\r\n\r\n");
}

}  // namespace brindor::testing
