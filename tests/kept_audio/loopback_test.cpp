// respond behind a small HTTP adapter on 127.0.0.1, asked by curl: what curl
// receives is respond's reply, status, headers in order and body.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kept_audio/reply.h"
#include "kept_fixture.h"
#include "support/ports.h"
#include "tools.h"

namespace brindor::kept_audio {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// One request per connection, answered by http_response_in.
class LoopbackAdapter {
 public:
  // The thread starts last, once the socket listens, because serve reads listen_fd_ and layout_ at
  // once. If bind or listen fails, no thread runs and bound() tells the test.
  explicit LoopbackAdapter(Layout layout) : layout_(std::move(layout)), lease_(brindor::testing::reserve_port()) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(lease_.port());
    bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_fd_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set, then shutdown wakes a blocked accept4, then join waits for
  // a reply in progress. Closing before the join could let the descriptor number be reused while
  // serve still holds it.
  ~LoopbackAdapter() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joining a thread that was never started would throw, which is the case after a failed bind.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  bool bound() const { return bound_; }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", lease_.port(), path); }

 private:
  // Connections are answered one after another on this thread, so a request waits in the listen
  // queue until the one before it is done.
  void serve() {
    while (!stop_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept4 fails once the destructor has shut the listening socket down, and this is how the
      // loop normally ends.
      if (fd < 0) return;
      answer(fd);
    }
  }

  void answer(int fd) {
    net::io_context io;
    // The socket takes over fd and closes it when it goes out of scope, on the early return too.
    // It is declared after io so that it is destroyed first.
    tcp::socket socket(io, tcp::v4(), fd);
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> in;
    http::read(socket, buffer, in, ec);
    if (ec) return;
    shell::UriRequest request;
    request.method = std::string(in.method_string());
    request.uri = "brindor-audio://localhost" + std::string(in.target());
    for (const auto& field : in) request.headers.emplace_back(field.name_string(), field.value());
    shell::UriResponse reply = http_response_in(layout_, request);
    // 11 means HTTP/1.1. No prepare_payload call follows, so Beast adds no Content-Length of its
    // own and curl sees only the reply's headers. Where a reply has no length, closing the
    // connection ends the body.
    http::response<http::vector_body<uint8_t>> out{http::status(reply.status), 11};
    // insert appends, unlike set, which would replace an earlier field of the same name.
    for (const auto& [name, value] : reply.headers) out.insert(name, value);
    out.body() = std::move(reply.body);
    http::serializer<false, http::vector_body<uint8_t>> writer(out);
    http::write(socket, writer, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  Layout layout_;
  brindor::testing::PortLease lease_;
  int listen_fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Received {
  int status = 0;
  shell::Headers headers;
};

// curl -D - prints the status line and the headers.
Received parse_head(std::string_view text) {
  Received r;
  bool first = true;
  while (!text.empty()) {
    // Without a line end, find gives npos: substr then takes the rest as the last line, and text
    // becomes empty, which ends the loop.
    size_t end = text.find("\r\n");
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    if (line.empty()) break;
    if (first) {
      first = false;
      // In "HTTP/1.1 206 Partial Content" the first space is at 8, so the three characters from 9
      // are the code.
      r.status = std::stoi(std::string(line.substr(line.find(' ') + 1, 3)));
      continue;
    }
    const size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return r;
}

// Each case goes two ways, through curl and the adapter and straight into respond, and the two
// results must match. The expected values are thus respond's own; reply_test.cpp checks them
// against fixed ones.
TEST(KeptAudioOverLoopback, CurlGetsRespondsReplies) {
  if (!testing::tool_present("curl")) GTEST_SKIP() << "curl is not installed";
  testing::KeptStores stores;
  stores.put_pattern_clip("clip", 5000);
  stores.put_take("take", 2, 48000, testing::float_frames(2, 3000));
  LoopbackAdapter adapter(stores.layout());
  ASSERT_TRUE(adapter.bound()) << "the loopback adapter could not bind its port";
  brindor::testing::TempDir scratch;
  const auto body_file = scratch.path() / "body.bin";

  struct Case {
    std::string path;
    std::vector<std::string> curl_args;
    std::string method;
    // Must agree with curl_args by hand: curl turns "-r 0-" into "bytes=0-". A mismatch would
    // compare replies to two different requests.
    std::optional<std::string> range;  // what curl sends
  };
  // The clip has 5000 bytes, so -500 asks for 4500-4999 and 6000- starts past the end. The take's
  // range 0-99 crosses from its 44-byte header into the samples.
  const std::vector<Case> cases = {
      {"/pending/clip.wav", {"-r", "0-"}, "GET", "bytes=0-"},
      {"/pending/clip.wav", {"-r", "-500"}, "GET", "bytes=-500"},
      {"/pending/clip.wav", {"-r", "100-199"}, "GET", "bytes=100-199"},
      {"/pending/clip.wav", {}, "GET", std::nullopt},
      {"/pending/clip.wav", {"-I"}, "HEAD", std::nullopt},
      {"/pending/clip.wav", {"-I", "-r", "-500"}, "HEAD", "bytes=-500"},
      {"/pending/clip.wav", {"-r", "6000-"}, "GET", "bytes=6000-"},
      {"/pending/clip.wav", {"-H", "Range: bytes=5-2"}, "GET", "bytes=5-2"},
      {"/pending/clip.wav", {"-H", "Range: items=0-1"}, "GET", "items=0-1"},
      {"/pending/clip.wav", {"-H", "Range: bytes=-0"}, "GET", "bytes=-0"},
      {"/mirror/take.wav", {"-r", "0-99"}, "GET", "bytes=0-99"},
      {"/mirror/take.wav", {}, "GET", std::nullopt},
      {"/pending/none.wav", {}, "GET", std::nullopt},
      {"/pending/x.mp3", {}, "GET", std::nullopt},
      {"/pending/clip.wav", {"-X", "POST"}, "POST", std::nullopt},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // curl may create no file for an empty body, and a file left by the case before would then be
    // read as this one's.
    fs::remove(body_file, ec);
    // The head goes to standard output and the body to a file, so binary audio never mixes with
    // the text parse_head reads.
    std::vector<std::string> args = {"-s", "-D", "-", "-o", body_file.string()};
    args.insert(args.end(), c.curl_args.begin(), c.curl_args.end());
    args.push_back(adapter.url(c.path));
    auto head = testing::tool_output("curl", args);
    // Without -f curl also succeeds on replies such as 404, so refused requests get past this
    // check and are compared below.
    ASSERT_TRUE(head) << "curl failed for " << c.path;
    const Received got = parse_head(*head);
    const Reply want = respond(stores.layout(), c.method, c.path,
                               c.range ? std::optional<std::string_view>(*c.range) : std::nullopt);
    const std::string label = fmt::format("{} {} {}", c.method, c.path, fmt::join(c.curl_args, " "));
    EXPECT_EQ(got.status, want.status) << label;
    EXPECT_EQ(got.headers, want.headers) << label;
    if (c.method == "HEAD") {
      EXPECT_TRUE(want.body.empty()) << label;  // curl -I writes the headers where a body would go
      continue;
    }
    const std::string body = fs::exists(body_file) ? brindor::testing::read_file(body_file) : std::string();
    EXPECT_EQ(body, std::string(want.body.begin(), want.body.end())) << label;
  }
}

}  // namespace
}  // namespace brindor::kept_audio
