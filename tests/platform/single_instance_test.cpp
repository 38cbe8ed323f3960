// The one-copy lock and the reopen hand-over between a later launch and the
// running copy.
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include "platform/posix/single_instance.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::platform::posix {
namespace {

using namespace std::chrono_literals;
using brindor::testing::TempDir;
using brindor::testing::eventually;

// try_take answers in two layers: the outer one says whether the lock could be tried, the inner
// one whether it was taken. A held lock gives a value with nothing inside; a missing folder gives
// an error. Both attempts are made in one process, so the lock has to conflict there too.
TEST(InstanceLock, OneHolderAtATimeAndFreeAgainWhenItGoes) {
  TempDir dir;
  const auto path = dir.path() / "app.lock";
  auto first = InstanceLock::try_take(path);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  auto second = InstanceLock::try_take(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = InstanceLock::try_take(path);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
  EXPECT_FALSE(InstanceLock::try_take(dir.path() / "missing" / "app.lock").has_value());
}

TEST(ReopenListener, AnswersWithItsPidCallsBackAndRemovesItsSocket) {
  TempDir dir;
  const auto socket = dir.path() / "app.sock";
  // A plain file stands where the socket goes, so start() has to clear the path before it can
  // bind.
  testing::write_file(socket, "left by a copy that crashed");
  std::atomic<int> reopens{0};
  auto listener = ReopenListener::start(socket, [&] { ++reopens; });
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  for (int i = 0; i < 2; ++i) {
    auto pid = ask_running_copy_to_reopen(socket, 5s);
    ASSERT_TRUE(pid.has_value()) << pid.error().message;
    EXPECT_EQ(*pid, ::getpid());
  }
  // The answer may arrive before the callback has run, hence the wait. The exact comparison
  // afterwards catches a callback too many.
  EXPECT_TRUE(eventually([&] { return reopens >= 2; }));
  EXPECT_EQ(reopens, 2);
  (*listener)->stop();
  EXPECT_FALSE(std::filesystem::exists(socket));
  auto nobody = ask_running_copy_to_reopen(socket, 200ms);
  EXPECT_FALSE(nobody.has_value());
}

}  // namespace
}  // namespace brindor::platform::posix
