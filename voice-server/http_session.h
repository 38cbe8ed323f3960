#pragma once
// The connections of the network front end: an HTTP session per accepted
// socket, which hands a WebSocket upgrade on "/ws/transcribe" to a dictation
// session (dictation_session.h). Each kind compiles on its own, so Beast's
// HTTP and WebSocket code build side by side.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "voice-server/endpoints.h"
#include "voice-server/job_runner.h"

namespace brindor::voice_server {

class Service;

// What every session of one server shares.
struct Shared {
  Service& service;
  std::vector<Route> routes;
  JobRunner jobs;
  uint16_t port = 0;
};

inline constexpr std::string_view kServerName = "voice-server";
inline constexpr auto kRequestTimeout = std::chrono::seconds(30);

// Serves the requests of an accepted connection until it closes or upgrades.
void serve_http(boost::asio::ip::tcp::socket socket, Shared& shared);

}  // namespace brindor::voice_server
