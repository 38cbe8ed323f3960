#pragma once
// The HTTP endpoints, apart from the socket. A route answers a reply or a
// stream of server-sent events; routes that take long run off the network
// threads, so that "/ready" always answers.
//
// A refusal is a non-success status with a JSON object whose `detail` is a
// text (or, for "/transcribe_archive", an object {code, message}).
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>


namespace brindor::voice_server {

class Service;

// Server-sent events: long operations answer with a stream of frames
// "event: NAME\ndata: JSON\n\n", one JSON value on one data line each.
std::string sse_frame(std::string_view event, const nlohmann::json& data);

// Where a long job sends its frames. send() may be called from any one
// thread; it never blocks on the network. gone() turns true once the client
// has disconnected, so that the job can stop early.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(std::string_view event, const nlohmann::json& data) = 0;
  virtual bool gone() const = 0;
};

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::string body;
};

struct HttpReply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
};

HttpReply json_reply(unsigned status, const nlohmann::json& body);
HttpReply refusal_reply(unsigned status, const nlohmann::json& detail);

// Runs on a worker thread once the stream's head is sent.
using StreamBody = std::function<void(EventSink&)>;
using RouteOutcome = std::variant<HttpReply, StreamBody>;

enum class RunOn { NetworkThread, Worker };

struct Route {
  std::string method;
  std::string path;
  RunOn run_on;
  std::function<RouteOutcome(Service&, const HttpRequest&)> handle;
};

std::vector<Route> make_routes(const Service& service);

// The route for a request; nullptr with `path_known` telling 405 from 404.
const Route* find_route(const std::vector<Route>& routes, std::string_view method, std::string_view path,
                        bool& path_known);

}  // namespace brindor::voice_server
