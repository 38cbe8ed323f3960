/*
 * Checks write_all and write_all_to on real pipes: a write larger than the pipe holds, a write
 * that fails, and an empty write. make_pipe hands both ends over as UniqueFd, so a test can close
 * one end early with reset().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::util {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe(int flags = 0) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

TEST(WriteAll, WritesMoreThanOneCallTakes) {
  // A pipe holds far less than this: the write completes only as the reader drains it, every byte in order.
  const std::string bytes = pattern(4 * 1024 * 1024 + 7);
  Pipe p = make_pipe();
  std::string got;
  // The reader has to run before the write starts, because a blocking write to a full pipe waits
  // until somebody reads.
  std::thread reader([&] {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p.read_end.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(write_all(p.write_end.get(), bytes));
  // Closing the write end gives the reader its end of file. Without it read() would keep waiting
  // and join() would never return.
  p.write_end.reset();
  reader.join();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TEST(WriteAll, StopsAtTheFirstFailureWithItsErrno) {
  struct Case {
    const char* name;
    bool full_pipe;  // else no descriptor at all
    int errno_value;
  };
  const Case cases[] = {{"a full non-blocking pipe", true, EAGAIN}, {"no descriptor", false, EBADF}};
  for (const auto& c : cases) {
    Pipe p = make_pipe(O_NONBLOCK);
    const int fd = c.full_pipe ? p.write_end.get() : -1;
    errno = 0;
    // Nobody reads this pipe, so 4 MiB fills it and the next write gets EAGAIN. It stays full for
    // the write_all_to call below.
    EXPECT_FALSE(write_all(fd, pattern(4 * 1024 * 1024))) << c.name;
    EXPECT_EQ(errno, c.errno_value) << c.name;
    auto failed = write_all_to(fd, "x", "/some/file");
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().code, c.errno_value) << c.name;
    EXPECT_TRUE(failed.error().message.starts_with("write /some/file")) << failed.error().message;
  }
}

TEST(WriteAll, NothingToWriteSucceeds) {
  // Descriptor -1 gives EBADF on a real write, so success shows that an empty text is settled
  // without one.
  EXPECT_TRUE(write_all(-1, "", 0));
  EXPECT_TRUE(write_all_to(-1, "", "/some/file"));
}

}  // namespace
}  // namespace brindor::util
