/*
 * Runs a WebSocket server on one thread that takes a connection at a time, plays the script to it
 * and stores a record of what the client sent. A connection passes through the upgrade, an
 * optional read up to the client's end frame, the scripted steps and a last read up to the
 * client's close frame. Its record is built without a lock and moved into the shared list when the
 * connection ends, so a test sees finished connections only. Scripted waits sleep on a condition
 * variable that finish() wakes; socket reads are bounded by a time-out instead.
 */
#include "support/scripted_ws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include "support/time_scale.h"

namespace brindor::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Limits each single wait for bytes, not a whole frame or connection: a client that keeps sending
// a little can take longer in all.
const int kReadTimeoutMs = static_cast<int>(brindor::testing::scaled(std::chrono::milliseconds(5000)).count());

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A server frame: never masked.
std::string frame_bytes(int opcode, std::string_view payload) {
  std::string out;
  // The high bit marks a final frame, so each message is one frame: text, opcode 1, starts with
  // 0x81.
  out += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    // 126 and 127 in the length byte announce a 2-byte or 8-byte length, high byte first. A
    // payload of 300 bytes gives 126, 0x01, 0x2C.
    out += static_cast<char>(126);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  out.append(payload);
  return out;
}

// The upgrade request's head with whatever the client sent after it, each
// piece within the read time-out; empty when it did not come.
std::string read_head(int fd) {
  // One recv can bring the head and the first frames together; all of it is returned, so that
  // nothing taken off the socket is lost.
  std::string bytes;
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return {};
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// Reads client frames from the raw socket after the upgrade.
class FrameReader {
 public:
  FrameReader(int fd, std::string leftover, bool keep_binary)
      : fd_(fd), buf_(std::move(leftover)), keep_binary_(keep_binary) {}

  // Parses one frame at pos_, calling fill before each part so that the bytes it indexes are
  // there. Gives nullopt when the client ends, fails or stays silent past the time-out, and then a
  // frame read in part is not reported.
  std::optional<ClientFrame> next() {
    if (!fill(2)) return std::nullopt;
    auto b0 = static_cast<unsigned char>(buf_[pos_]);
    auto b1 = static_cast<unsigned char>(buf_[pos_ + 1]);
    pos_ += 2;
    ClientFrame f;
    f.opcode = b0 & 0x0F;
    f.fin = (b0 & 0x80) != 0;
    bool masked = (b1 & 0x80) != 0;
    f.masked = masked;
    uint64_t len = b1 & 0x7F;
    if (len >= 126) {
      size_t n = len == 126 ? 2 : 8;
      if (!fill(n)) return std::nullopt;
      len = 0;
      // High byte first: 0x01, 0x2C becomes 1 * 256 + 44 = 300.
      for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(buf_[pos_ + i]);
      pos_ += n;
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
      if (!fill(4)) return std::nullopt;
      for (int i = 0; i < 4; ++i) mask[i] = static_cast<unsigned char>(buf_[pos_ + i]);
      pos_ += 4;
    }
    // Set before the payload is read, so that a skipped binary frame still reports its length.
    f.size = len;
    if (f.opcode == 2 && !keep_binary_) {
      if (!skip(len)) return std::nullopt;
      return f;
    }
    if (!fill(len)) return std::nullopt;
    f.payload = buf_.substr(pos_, len);
    pos_ += len;
    if (masked) {
      // The four key bytes repeat over the payload: byte 5 is undone with mask[1].
      for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
    }
    compact();
    return f;
  }

 private:
  bool recv_more() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    char chunk[64 * 1024];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // Makes at least n unread bytes available from pos_ on; bytes beyond them stay buffered for the
  // next frame.
  bool fill(uint64_t n) {
    while (buf_.size() - pos_ < n) {
      if (!recv_more()) return false;
    }
    return true;
  }

  bool skip(uint64_t n) {
    // Uses up what is buffered first, then reads the rest into a scratch buffer. Each recv asks
    // for no more than n, so the next frame's header stays in the socket.
    uint64_t have = std::min<uint64_t>(n, buf_.size() - pos_);
    pos_ += have;
    n -= have;
    compact();
    char chunk[256 * 1024];
    while (n > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, kReadTimeoutMs) <= 0) return false;
      ssize_t got = ::recv(fd_, chunk, std::min<uint64_t>(n, sizeof chunk), 0);
      if (got <= 0) return false;
      n -= static_cast<uint64_t>(got);
    }
    return true;
  }

  void compact() {
    // Erasing moves the unread tail to the front, so it waits until nothing is left to move or
    // more than 1 MiB has been used up.
    if (pos_ > 0 && (pos_ == buf_.size() || pos_ > (1u << 20))) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
  }

  int fd_;
  std::string buf_;
  size_t pos_ = 0;
  bool keep_binary_;
};

}  // namespace

std::vector<ClientFrame> WsConnection::closes() const {
  std::vector<ClientFrame> out;
  for (const auto& f : frames) {
    if (f.opcode == 8) out.push_back(f);
  }
  return out;
}

std::vector<ClientFrame> WsConnection::data_frames() const {
  std::vector<ClientFrame> out;
  for (const auto& f : frames) {
    if (f.opcode == 1 || f.opcode == 2) out.push_back(f);
  }
  return out;
}

ScriptedWsServer::ScriptedWsServer(WsScript script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Zero lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses the listening descriptor from its first step.
  thread_ = std::thread([this] { serve(); });
}

ScriptedWsServer::~ScriptedWsServer() { finish(); }

std::string ScriptedWsServer::url() const { return fmt::format("ws://127.0.0.1:{}/ws/transcribe", port_); }

void ScriptedWsServer::finish() {
  {
    std::lock_guard lock(mu_);
    // Lets the destructor follow an explicit finish(): the thread is already joined and the
    // descriptor closed.
    if (stop_ && !thread_.joinable()) return;
    stop_ = true;
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The descriptor is closed only after the join, so that accept4 never runs on a number that has
  // been given to something else.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

void ScriptedWsServer::wait_connections(size_t n) {
  std::unique_lock lock(mu_);
  // Returns the same way on a time-out, so the caller has to check the size of connections().
  cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_.size() >= n; });
}

std::vector<WsConnection> ScriptedWsServer::connections() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool ScriptedWsServer::sleep_unless_stopped(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stop_; });
}

void ScriptedWsServer::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard lock(mu_);
      if (stop_) {
        ::close(fd);
        return;
      }
    }
    // Sends small frames at once instead of holding them back to be merged, which would blur the
    // script's delays.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    handle(fd);
  }
}

void ScriptedWsServer::handle(int fd) {
  WsConnection conn;
  // Every way out of handle calls this once, last, because it moves conn away. The shutdown ends
  // the connection even while sock still holds a duplicate of the descriptor, which a close alone
  // would not.
  auto finish_connection = [&] {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::lock_guard lock(mu_);
    done_.push_back(std::move(conn));
    cv_.notify_all();
  };

  if (script_.start == WsScript::Start::NeverHandshake) {
    sleep_unless_stopped(std::chrono::hours(1));
    finish_connection();
    return;
  }

  // The upgrade, through Beast on a duplicate of the descriptor.
  net::io_context ioc;
  tcp::socket sock(ioc);
  beast::flat_buffer buffer;
  // Read with poll first because Beast's blocking read has no time limit; a client that sends no
  // full head would hold the thread.
  const std::string head = read_head(fd);
  if (head.empty()) {
    finish_connection();
    return;
  }
  buffer.commit(net::buffer_copy(buffer.prepare(head.size()), net::buffer(head)));
  try {
    sock.assign(tcp::v4(), ::dup(fd));
    http::request<http::string_body> req;
    http::read(sock, buffer, req);  // from the head in hand
    conn.target = std::string(req.target());
    for (const auto& field : req) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      conn.headers[name] = std::string(field.value());
    }
    // A missing header reads as an empty string here, and the lookup leaves an empty entry for it
    // in the record.
    if (script_.require_token && conn.headers["x-brindor-token"] != *script_.require_token) {
      http::response<http::string_body> res{http::status::unauthorized, req.version()};
      res.body() = "{\"detail\":\"bad token\"}";
      res.prepare_payload();
      http::write(sock, res);
      finish_connection();
      return;
    }
    websocket::stream<tcp::socket&> ws(sock);
    ws.accept(req);
    conn.upgraded = true;
  } catch (const std::exception&) {
    finish_connection();
    return;
  }
  // What came in behind the head belongs to the first frames and has to reach the reader before
  // anything new from the socket.
  std::string leftover(static_cast<const char*>(buffer.data().data()), buffer.size());
  FrameReader reader(fd, std::move(leftover), script_.keep_audio);

  if (script_.start == WsScript::Start::AfterEndFrame) {
    for (;;) {
      auto f = reader.next();
      if (!f) break;
      // The text has to match byte for byte. The end frame is recorded too, and if it never comes
      // the steps are still played once reading stops.
      bool end = f->opcode == 1 && f->payload == R"({"type":"end"})";
      conn.frames.push_back(std::move(*f));
      if (end) break;
    }
  }

  bool sent_close = false;
  for (const auto& step : script_.steps) {
    // A stop skips the remaining steps but not the read below, so what the client had sent is
    // still recorded.
    if (step.delay.count() > 0 && !sleep_unless_stopped(step.delay)) break;
    switch (step.kind) {
      case WsStep::Kind::Text: send_all(fd, frame_bytes(1, step.payload)); break;
      case WsStep::Kind::Binary: send_all(fd, frame_bytes(2, step.payload)); break;
      case WsStep::Kind::Ping: send_all(fd, frame_bytes(9, "")); break;
      case WsStep::Kind::Close:
        send_all(fd, frame_bytes(8, std::string("\x03\xE8", 2)));
        sent_close = true;
        break;
      case WsStep::Kind::DropTcp: finish_connection(); return;
      case WsStep::Kind::Raw: send_all(fd, step.payload); break;
    }
  }

  // Leaves the client's bytes unread until finish() wakes it; the loop below then collects them.
  if (!script_.answer_close) sleep_unless_stopped(std::chrono::hours(1));
  for (;;) {
    auto f = reader.next();
    if (!f) break;
    bool close = f->opcode == 8;
    if (f->opcode == 9) send_all(fd, frame_bytes(10, f->payload));
    conn.frames.push_back(std::move(*f));
    if (close) {
      // An empty close frame answers the client's, unless a scripted close already went out, in
      // which case the client's frame is itself the answer.
      if (script_.answer_close && !sent_close) send_all(fd, frame_bytes(8, ""));
      break;
    }
  }
  finish_connection();
}

}  // namespace brindor::testing
