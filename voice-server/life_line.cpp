/*
 * Turns the end of a pipe into a SIGTERM for this process, so the loss of the application takes
 * the same way out as a requested stop. A detached thread does the waiting, and bytes that arrive
 * on the pipe are read and ignored.
 */
#include "voice-server/life_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

#include "util/log.h"
#include "util/thread.h"

namespace brindor::voice_server {

namespace {

constexpr std::string_view kLog = "brindor::voice_server";

// Blocks until the write end is gone everywhere.
void wait_for_end_of_file(int fd) {
  char byte = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Reading is what tells data from the end: a byte is dropped, 0 means no writer is left, and
    // EAGAIN on a non-blocking descriptor leads back to poll.
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

}  // namespace

bool stop_when_application_ends(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    util::log::warn(kLog, "voice-server: descriptor {} is no pipe; running without the application's life line", fd);
    return false;
  }
  // Whatever this process starts must not keep the line open.
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto watch = util::spawn_named("voice-lifeline", [fd] {
    wait_for_end_of_file(fd);
    util::log::info(kLog, "voice-server: the application is gone; stopping");
    ::kill(::getpid(), SIGTERM);
  });
  if (!watch) {
    util::log::warn(kLog, "voice-server: {}; running without the application's life line", watch.error().message);
    return false;
  }
  // The thread may block for the whole life of the process, so nothing could join it.
  watch->detach();
  return true;
}

}  // namespace brindor::voice_server
