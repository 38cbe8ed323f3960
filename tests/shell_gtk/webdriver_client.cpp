/*
 * Drives a browser through a WebKitWebDriver process that it starts, talks to over HTTP on the
 * loopback address, and stops again. Commands run through call, which opens a new connection for
 * each one through send_command and blocks until an answer, an error or a timeout. A session must
 * be opened with new_session before the page commands, because its id is part of their paths. The
 * destructor ends the session while the driver still runs, then stops the driver's process group.
 * The driver's output goes to a log in a temporary folder, whose end is printed if the session is
 * lost.
 */
#include "webdriver_client.h"

#include "support/eventually.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fmt/format.h>
#include <iostream>
#include "support/run_tag.h"

namespace brindor::shell::gtk::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The limit is named only for a timeout; other errors carry the library's own message.
std::string failure(const std::string& method, const std::string& path, std::string_view step,
                    const beast::error_code& ec, std::chrono::milliseconds limit) {
  if (ec == beast::error::timeout) {
    return fmt::format("WebDriver: {} {}: {} took longer than {} ms", method, path, step, limit.count());
  }
  return fmt::format("WebDriver: {} {}: {} failed: {}", method, path, step, ec.message());
}

}  // namespace

// The steps are chained: connecting starts the write, and the write starts the read. A step that
// fails fills in error and timed_out and starts nothing more, so run() returns with the reply as
// it stands.
WebDriverReply send_command(uint16_t port, const std::string& method, const std::string& path, const util::Json& body,
                            WebDriverLimits limits) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  http::request<http::string_body> request(http::string_to_verb(method), path, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  // A null body sends none. prepare_payload must come after the body is set, since it derives the
  // length header from it.
  if (!body.is_null()) request.body() = body.dump();
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  WebDriverReply reply;
  auto read = [&](beast::error_code ec, size_t) {
    if (ec) {
      reply.error = failure(method, path, "reading the answer", ec, limits.answer);
      reply.timed_out = ec == beast::error::timeout;
      return;
    }
    auto parsed = util::parse_lenient(response.body());
    reply.status = static_cast<int>(response.result_int());
    // WebDriver wraps its results in a "value" member. An answer that does not parse or lacks it
    // gives a null value, but its HTTP status is kept.
    reply.value = parsed && parsed->contains("value") ? (*parsed)["value"] : util::Json();
  };
  auto written = [&](beast::error_code ec, size_t) {
    if (ec) {
      reply.error = failure(method, path, "sending the command", ec, limits.answer);
      reply.timed_out = ec == beast::error::timeout;
      return;
    }
    http::async_read(stream, buffer, response, read);
  };
  stream.expires_after(limits.connect);
  stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
    if (ec) {
      reply.error = failure(method, path, "connecting", ec, limits.connect);
      reply.timed_out = ec == beast::error::timeout;
      return;
    }
    // Replaces the connect limit. It is not renewed after the write, so sending the command and
    // reading the answer share this one limit.
    stream.expires_after(limits.answer);
    http::async_write(stream, request, written);
  });
  // Runs the handlers on this thread until none is left. They hold references to the locals above,
  // which is sound because the function does not return before that.
  io.run();
  return reply;
}

// Gives nothing if the program is missing, the spawn fails or the driver does not become ready in
// time.
std::optional<WebDriver> WebDriver::start(std::vector<std::pair<std::string, std::string>> env) {
  auto program = platform::posix::find_program("WebKitWebDriver");
  if (!program) return std::nullopt;
  auto port = brindor::testing::reserve_port();
  platform::posix::SpawnSpec spec;
  spec.program = *program;
  spec.args = {"--port=" + std::to_string(port.port())};
  spec.env = std::move(env);
  // The pages' GL keeps its shader cache where the run says, not in the user's home.
  if (const char* cache = std::getenv("MESA_SHADER_CACHE_DIR")) spec.env.emplace_back("MESA_SHADER_CACHE_DIR", cache);
  // The window's media plays through a sound-server client: it keeps its runtime folder in the run.
  brindor::testing::keep_run_env(spec.env);
  // The folder is handed to the driver object, so the log stays readable for as long as that
  // object lives.
  auto output = std::make_unique<brindor::testing::TempDir>();
  spec.output_append = output->path() / "webdriver.log";
  auto child = platform::posix::spawn(spec);
  if (!child) return std::nullopt;
  WebDriver driver(std::move(*child), std::move(port), std::move(output));
  // A refused connection while the driver starts is just another round, since call fails the test
  // on timeouts only. If the wait runs out, the local driver's destructor stops the process.
  if (!brindor::testing::eventually([&] { return driver.call("GET", "/status").status == 200; })) return std::nullopt;
  return driver;
}

WebDriver::~WebDriver() {
  // A pid below 2 is no child to signal: to POSIX kill, group 0 is the caller's own and -1 means
  // every process it may signal. A reaped child's pid may already belong to another process.
  if (child_.pid() < 2 || child_.reaped()) return;
  end_session();
  child_.signal_group(SIGTERM);
  // The driver gets five seconds, scaled for the run, to leave on SIGTERM. After that the group is
  // killed, and wait collects the child.
  if (!child_.wait_for(brindor::testing::scaled(std::chrono::seconds(5)))) {
    child_.signal_group(SIGKILL);
    child_.wait();
  }
}

WebDriverReply WebDriver::call(const std::string& method, const std::string& path, const util::Json& body) const {
  auto reply = send_command(port_.port(), method, path, body);
  // A driver that stopped answering fails the test here instead of holding it.
  if (reply.timed_out) ADD_FAILURE() << reply.error;
  // Looked at only while a session is open, because a 404 without one cannot mean that it was
  // lost.
  if (reply.status == 404 && !session_.empty()) tell_lost_session(reply);
  return reply;
}

void WebDriver::tell_lost_session(const WebDriverReply& reply) const {
  // WebDriver also answers 404 for other things, such as an element that is not found, so the
  // error name decides. The flag keeps later failing commands from printing the log again.
  if (told_lost_session_ || !reply.value.is_object() || reply.value.value("error", "") != "invalid session id") return;
  told_lost_session_ = true;
  constexpr size_t kTail = 8'000;
  const std::string output = brindor::testing::read_file(output_->path() / "webdriver.log");
  std::cerr << "WebDriver: the session is gone; the driver's and the browser's output ends with:\n"
            << output.substr(output.size() > kTail ? output.size() - kTail : 0) << "\n";
}

// The id is stored only on success. The reply is returned either way, so the caller can see why no
// session was opened.
WebDriverReply WebDriver::new_session(const std::filesystem::path& binary) {
  util::Json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", util::Json::array()}}}}}}}};
  auto reply = call("POST", "/session", capabilities);
  if (reply.status == 200 && reply.value.contains("sessionId")) session_ = reply.value["sessionId"].get<std::string>();
  return reply;
}

void WebDriver::end_session() {
  if (session_.empty()) return;
  (void)call("DELETE", "/session/" + session_);
  // Cleared after the request, whose path needs the id, and whatever the answer was. A second
  // call, for instance from the destructor, then does nothing.
  session_.clear();
}

// In the async form the script gets a callback as its last argument, and the answer comes once it
// is called. The sync form answers with the script's return value.
WebDriverReply WebDriver::execute(const std::string& script, bool async) const {
  return call("POST", "/session/" + session_ + (async ? "/execute/async" : "/execute/sync"),
              util::Json{{"script", script}, {"args", util::Json::array()}});
}

std::string WebDriver::current_url() const {
  auto reply = call("GET", "/session/" + session_ + "/url");
  return reply.value.is_string() ? reply.value.get<std::string>() : "";
}

std::string WebDriver::body_text() const {
  auto found = call("POST", "/session/" + session_ + "/element", util::Json{{"using", "css selector"}, {"value", "body"}});
  if (found.status != 200 || !found.value.is_object() || found.value.empty()) return "";
  // WebDriver describes an element as an object with a fixed key and the element's id as the
  // value, so the first value is taken without naming the key.
  const std::string element = found.value.begin()->get<std::string>();
  auto text = call("GET", "/session/" + session_ + "/element/" + element + "/text");
  return text.value.is_string() ? text.value.get<std::string>() : "";
}

namespace {

// Collects six bits per character and emits a byte whenever eight are held. For "TWFu", T (19) and
// W (22) give 12 bits: the top eight are 77, "M", and four stay for the next byte.
std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = value(c);
    // Skips padding and line breaks. For "TQ==" one byte comes out, and the four bits left over
    // are dropped.
    if (v < 0) continue;
    // At most 12 bits are waiting at a time, so older ones may shift out of the top without loss.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// Returns the raw PNG bytes, or an empty string if the command failed.
std::string WebDriver::screenshot_png() const {
  auto reply = call("GET", "/session/" + session_ + "/screenshot");
  return reply.status == 200 && reply.value.is_string() ? decode_base64(reply.value.get<std::string>()) : "";
}

}  // namespace brindor::shell::gtk::testing
