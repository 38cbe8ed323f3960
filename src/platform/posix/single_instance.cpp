/*
 * Decides which process is the running copy through flock on a file, and lets a later launch reach
 * that copy over a Unix stream socket. The lock holder's listener runs a thread that polls the
 * socket and a wake pipe; the later launch connects, sends one request line and parses a pid from
 * the reply. Both ends share the wire constants and the bounded line reader. The lock must come
 * first, because starting the listener unlinks whatever is at the socket path.
 */
#include "platform/posix/single_instance.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "util/write_all.h"

namespace brindor::platform::posix {

namespace {

using util::IoError;
using util::UniqueFd;
using namespace std::chrono_literals;

constexpr std::string_view kRequest = "reopen\n";
constexpr std::string_view kAnswerPrefix = "ok ";
constexpr auto kPeerLimit = 1s;  // for one connection's request line
constexpr auto kRetryStep = 50ms;

std::expected<sockaddr_un, IoError> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The size must stay below sun_path so that the terminating NUL fits: with Linux's 108 bytes, a
  // path of 107 passes and one of 108 fails.
  if (text.size() >= sizeof addr.sun_path) return std::unexpected(IoError::from_errno(ENAMETOOLONG, "socket " + text));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Reads up to `max` bytes until a newline, waiting at most `limit` in all.
std::string read_line(int fd, size_t max, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Whatever ends the loop (newline, size, deadline, end of file or error), the bytes so far are
  // returned, so callers must check the text. The deadline covers the whole line, so a slow
  // trickle of bytes cannot extend it.
  while (line.size() < max && line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - line.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line;
}

// Sends every byte to a socket; a peer that hung up fails the send instead of raising SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::optional<InstanceLock>, IoError> InstanceLock::try_take(const std::filesystem::path& path) {
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
  if (!fd) return std::unexpected(IoError::from_errno(errno, "open " + path.string()));
  // The lock belongs to the open file description and lives as long as the descriptor moved into
  // InstanceLock. O_CLOEXEC above keeps a program started by exec from holding it on.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<InstanceLock>(InstanceLock(std::move(fd)));
  if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
  return std::unexpected(IoError::from_errno(errno, "lock " + path.string()));
}

std::expected<void, IoError> InstanceLock::write_note(std::string_view text) const {
  if (::ftruncate(fd_.get(), 0) != 0) return std::unexpected(IoError::from_errno(errno, "truncate the lock file"));
  // Truncating does not move the file offset; without the seek a second note would start where the
  // first ended, behind a gap of zero bytes.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0 || !util::write_all(fd_.get(), text)) {
    return std::unexpected(IoError::from_errno(errno, "write the lock file"));
  }
  return {};
}

std::string InstanceLock::read_note(const std::filesystem::path& path) {
  constexpr size_t kMaxNote = 4096;
  // Reads without taking the lock, so it works while the holder runs. A missing file or a symlink
  // as the last component gives an empty text.
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (!fd) return {};
  std::string text(kMaxNote, '\0');
  ssize_t n = 0;
  do {
    n = ::pread(fd.get(), text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

ReopenListener::ReopenListener(std::filesystem::path path, UniqueFd socket, UniqueFd wake_read, UniqueFd wake_write,
                               std::function<void()> on_reopen)
    : path_(std::move(path)),
      socket_(std::move(socket)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      on_reopen_(std::move(on_reopen)) {}

std::expected<std::unique_ptr<ReopenListener>, IoError> ReopenListener::start(const std::filesystem::path& socket_path,
                                                                              std::function<void()> on_reopen) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  UniqueFd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!sock) return std::unexpected(IoError::from_errno(errno, "socket"));
  // A file left by a copy that ended without removing it; we hold the lock.
  ::unlink(socket_path.c_str());
  const auto* address = reinterpret_cast<const sockaddr*>(&*addr);
  if (::bind(sock.get(), address, sizeof *addr) != 0 || ::listen(sock.get(), 8) != 0) {
    return std::unexpected(IoError::from_errno(errno, "listen " + socket_path.string()));
  }
  ::chmod(socket_path.c_str(), 0600);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(IoError::from_errno(errno, "pipe"));
  std::unique_ptr<ReopenListener> listener(
      new ReopenListener(socket_path, std::move(sock), UniqueFd{wake[0]}, UniqueFd{wake[1]}, std::move(on_reopen)));
  auto thread = util::spawn_named("instance-reopen", [raw = listener.get()] { raw->serve(); });
  // thread_ is still unset here, so the listener's destructor returns early from stop() and the
  // socket file has to be removed by hand.
  if (!thread) {
    ::unlink(socket_path.c_str());
    return std::unexpected(IoError{thread.error().code, thread.error().message});
  }
  listener->thread_ = std::move(*thread);
  return listener;
}

ReopenListener::~ReopenListener() { stop(); }

void ReopenListener::stop() {
  if (!thread_.joinable()) return;
  (void)!::write(wake_write_.get(), "x", 1);
  // The byte in the pipe ends the poll in serve(). The join waits for a callback in progress, so
  // on_reopen must not call stop() itself, and it must precede clearing on_reopen_, which serve()
  // uses without a lock.
  thread_.join();
  ::unlink(path_.c_str());
  on_reopen_ = nullptr;  // what it captured may own this listener
}

void ReopenListener::serve() {
  const std::string answer = std::string(kAnswerPrefix) + std::to_string(::getpid()) + "\n";
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
    UniqueFd peer{::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!peer) continue;
    // Peers are served one at a time, so kPeerLimit bounds how long a silent one holds up the
    // others and a stop.
    if (read_line(peer.get(), kRequest.size(), kPeerLimit) != kRequest) continue;
    if (!send_all(peer.get(), answer)) continue;
    // The connection is closed first, so a long callback does not keep the other side's socket
    // open.
    peer.reset();
    on_reopen_();
  }
}

std::expected<pid_t, IoError> ask_running_copy_to_reopen(const std::filesystem::path& socket_path,
                                                         std::chrono::milliseconds limit) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int last_error = ETIMEDOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a fresh socket, since the state of one whose connect failed is
    // unspecified.
    UniqueFd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!sock) return std::unexpected(IoError::from_errno(errno, "socket"));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      // Not listening yet: the running copy may still be starting.
      last_error = errno;
      std::this_thread::sleep_for(kRetryStep);
      continue;
    }
    if (!send_all(sock.get(), kRequest)) {
      return std::unexpected(IoError::from_errno(errno, "send " + socket_path.string()));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The answer gets at least kPeerLimit even when connecting used up the limit, so the call can
    // last about a second longer than that.
    const std::string line = read_line(sock.get(), 32, std::max(left, std::chrono::milliseconds(kPeerLimit)));
    std::string_view text(line);
    if (!text.starts_with(kAnswerPrefix) || !text.ends_with('\n')) {
      return std::unexpected(IoError::from_errno(EPROTO, "no answer on " + socket_path.string()));
    }
    // The checks above guarantee at least four characters, so the length cannot wrap. For "ok
    // 4321\n" it is 8 - 3 - 1 = 4, leaving "4321".
    text = text.substr(kAnswerPrefix.size(), text.size() - kAnswerPrefix.size() - 1);
    int32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The number must fill the text: "43x" stops early and an empty text fails to parse. Zero,
    // negatives and pid 1 are refused too.
    if (ec != std::errc() || end != text.data() + text.size() || pid < 2) {
      return std::unexpected(IoError::from_errno(EPROTO, "bad answer on " + socket_path.string()));
    }
    return static_cast<pid_t>(pid);
  }
  return std::unexpected(IoError::from_errno(last_error, "connect " + socket_path.string()));
}

}  // namespace brindor::platform::posix
