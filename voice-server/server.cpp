/*
 * Accepts connections on one port and hands each socket to serve_http together with the Shared
 * state. bind() and listen() prepare the acceptor, then run() drives the io_context on its threads
 * until stop(), called directly or by a signal, halts it. Background jobs can outlast run();
 * wait_for_jobs() gives them a bounded time and Impl's destructor joins them.
 */
#include "voice-server/server.h"

#include <csignal>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "util/log.h"
#include "voice-server/endpoints.h"
#include "voice-server/http_session.h"
#include "voice-server/service.h"

namespace brindor::voice_server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
constexpr std::string_view kLog = "brindor::voice_server";
}  // namespace

struct Server::Impl {
  Impl(Service& service, BindAddress bind)
      : shared{service, make_routes(service), {}, 0}, bind(std::move(bind)), acceptor(net::make_strand(ioc)), signals(ioc) {}
  // The jobs post to the io_context and hold sessions on it, so they end first.
  ~Impl() { shared.jobs.join_all(); }

  // Each completion starts the next accept, so one is pending at a time. A failed accept is
  // skipped, and a closed acceptor ends the chain. The new strand keeps one connection's handlers
  // from running in parallel.
  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](boost::system::error_code ec, tcp::socket socket) {
      if (!acceptor.is_open()) return;
      if (!ec) serve_http(std::move(socket), shared);
      accept();
    });
  }

  void stop() {
    // Raised first, so that long jobs begin to end before the io_context halts; ioc.stop() then
    // leaves queued handlers unrun.
    shared.service.stopping().store(true);
    // On the acceptor's strand, where its accept handler also runs.
    net::post(acceptor.get_executor(), [this] {
      boost::system::error_code ignored;
      acceptor.close(ignored);
      signals.cancel(ignored);
      ioc.stop();
    });
  }

  Shared shared;
  BindAddress bind;
  // Declared before the acceptor and the signal set, which are built from it and must be destroyed
  // first.
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::signal_set signals;
};

Server::Server(Service& service, BindAddress bind) : impl_(std::make_unique<Impl>(service, std::move(bind))) {}

Server::~Server() = default;

std::expected<uint16_t, std::string> Server::bind() {
  boost::system::error_code ec;
  const auto address = net::ip::make_address(impl_->bind.host, ec);
  if (ec) return std::unexpected(fmt::format("bad address {}: {}", impl_->bind.host, ec.message()));
  const tcp::endpoint endpoint(address, impl_->bind.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(fmt::format("bind {}:{}: {}", impl_->bind.host, impl_->bind.port, ec.message()));
  // For port 0 the system picks a free port, so the real number is read back here.
  impl_->shared.port = acceptor.local_endpoint().port();
  return impl_->shared.port;
}

std::expected<uint16_t, std::string> Server::listen() {
  auto& acceptor = impl_->acceptor;
  if (!acceptor.is_open()) {
    if (auto bound = bind(); !bound) return bound;
  }
  boost::system::error_code ec;
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("listen {}:{}: {}", impl_->bind.host, impl_->shared.port, ec.message()));
  return impl_->shared.port;
}

void Server::run(size_t threads) {
  impl_->signals.add(SIGTERM);
  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGHUP);
  impl_->signals.async_wait([this](boost::system::error_code ec, int signal) {
    if (ec) return;
    util::log::info(kLog, "voice-server: stopping on signal {}", signal);
    stop();
  });
  impl_->accept();
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread serves too: 4 starts three extra threads, while 0 and
  // 1 start none.
  for (size_t i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

void Server::stop() { impl_->stop(); }

bool Server::wait_for_jobs(int limit_ms) { return impl_->shared.jobs.wait_idle(std::chrono::milliseconds(limit_ms)); }

}  // namespace brindor::voice_server
