// A small stand-in for the sidecar in tests: `sidecar_stub --bind HOST:PORT`
// listens there (accepting and closing every connection) until it is
// signalled. Its behaviour comes from its environment, so a test steers it
// through the same environment list the application hands the sidecar:
//
//   STUB_IGNORE_TERM=1      ignores SIGTERM (a hung leftover)
//   STUB_EXIT_AFTER_MS=N    exits after N ms with STUB_EXIT_CODE (default 0)
//   STUB_LISTEN_DELAY_MS=N  waits N ms before it listens
//   STUB_NO_LISTEN=1        never listens
//   STUB_ANSWER_READY=1     answers GET /ready: 200 when the request carries its
//                           BRINDOR_SIDECAR_TOKEN in x-brindor-token, 401 otherwise
//   STUB_GRANDCHILD=1       starts a second process in its group that waits for a signal
//   STUB_PORT_HOLDER=PATH   once listening, starts a process in a session of its own that
//                           keeps answering on the port after the stub's group is gone
//                           (a leftover worker), and writes its pid there
//   STUB_ENV_OUT=PATH       writes its environment there, one NAME=VALUE a line,
//                           the token replaced by "<64 hex>" or "<bad>", then
//                           "#stdin=" and what its standard input is
//
// Without STUB_ANSWER_READY every connection is closed unanswered.
// Standard output gets "stub listening on HOST:PORT", standard error
// "stub pid=<pid>"; a port it cannot bind ends it with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

bool is_token(const std::string& value) {
  if (value.size() != 64) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void write_environment(const char* path) {
  std::ofstream out(path);
  const std::string token_prefix = "BRINDOR_SIDECAR_TOKEN=";
  for (char** e = environ; e && *e; ++e) {
    std::string line(*e);
    if (line.rfind(token_prefix, 0) == 0) {
      line = token_prefix + (is_token(line.substr(token_prefix.size())) ? "<64 hex>" : "<bad>");
    }
    out << line << '\n';
  }
  char target[256] = {};
  ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
  out << "#stdin=" << (n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?")) << '\n';
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The request head, up to its blank line (a slow or silent client gives up after 1 s).
std::string read_head(int conn) {
  timeval limit{1, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

bool carries_token(const std::string& head, const std::string& token) {
  if (token.empty()) return false;
  const std::string needle = "\r\nx-brindor-token:";
  auto at = lower(head).find(needle);
  if (at == std::string::npos) return false;
  auto begin = head.find_first_not_of(" \t", at + needle.size());
  auto end = head.find("\r\n", at + needle.size());
  if (begin == std::string::npos || end == std::string::npos || begin > end) return false;
  auto last = head.find_last_not_of(" \t", end - 1);
  return head.substr(begin, last - begin + 1) == token;
}

void answer_ready(int conn, const std::string& token) {
  const std::string head = read_head(conn);
  const bool ready_request = head.rfind("GET /ready ", 0) == 0;
  const char* reply = ready_request && carries_token(head, token)
                          ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                      : ready_request ? "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                      : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(conn, reply, std::strlen(reply), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--bind") != 0) {
    std::fprintf(stderr, "usage: sidecar_stub --bind HOST:PORT\n");
    return 2;
  }
  std::string bind = argv[2];
  auto colon = bind.rfind(':');
  std::string host = bind.substr(0, colon);
  int port = std::atoi(bind.c_str() + colon + 1);

  if (env_flag("STUB_IGNORE_TERM")) std::signal(SIGTERM, SIG_IGN);
  if (const char* path = std::getenv("STUB_ENV_OUT")) write_environment(path);
  if (env_flag("STUB_GRANDCHILD")) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) ::pause();
    }
  }
  std::fprintf(stderr, "stub pid=%d\n", static_cast<int>(::getpid()));
  if (int after = env_int("STUB_EXIT_AFTER_MS", -1); after >= 0) {
    int code = env_int("STUB_EXIT_CODE", 0);
    std::thread([after, code] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      std::fflush(nullptr);
      std::_Exit(code);
    }).detach();
  }
  if (env_flag("STUB_NO_LISTEN")) {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(env_int("STUB_LISTEN_DELAY_MS", 0)));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    std::fprintf(stderr, "stub: cannot bind %s: %s\n", bind.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("stub listening on %s\n", bind.c_str());
  std::fflush(stdout);
  if (const char* holder_file = std::getenv("STUB_PORT_HOLDER")) {
    if (::fork() == 0) {
      ::setsid();
      std::ofstream(holder_file) << ::getpid();
      for (;;) {
        int conn = ::accept(fd, nullptr, nullptr);
        if (conn >= 0) ::close(conn);
      }
    }
  }
  const bool answers = env_flag("STUB_ANSWER_READY");
  const char* token_value = std::getenv("BRINDOR_SIDECAR_TOKEN");
  const std::string token = token_value ? token_value : "";
  for (;;) {
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) continue;
    if (answers) answer_ready(conn, token);
    ::close(conn);
  }
}
