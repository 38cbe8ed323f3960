#pragma once
// The network front end: HTTP routes and the "/ws/transcribe" WebSocket on
// one loopback port (Boost.Beast). Every request and upgrade must carry the
// run's token and name the loopback address and bound port as its Host.
//
// run() serves until stop() or a termination signal (SIGTERM, SIGINT,
// SIGHUP); the listening socket is closed before it returns.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "voice-server/options.h"

namespace brindor::voice_server {

class Service;

class Server {
 public:
  Server(Service& service, BindAddress bind);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Claims the port without accepting connections yet; answers the bound port.
  std::expected<uint16_t, std::string> bind();
  // Starts accepting (binding first when bind() was not called); answers the bound port.
  std::expected<uint16_t, std::string> listen();
  void run(size_t threads);
  void stop();
  // Waits up to `limit_ms` for background jobs to end after a stop; false when some still run.
  bool wait_for_jobs(int limit_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindor::voice_server
