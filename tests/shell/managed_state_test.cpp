/*
 * Checks the store that keeps one shared object per type: managing, looking up and asking for an
 * absent type, on the store itself, through a Builder and through handles. Misuse ends the
 * process, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "shell_fixture.h"

namespace brindor::shell {
namespace {

struct AppContext {
  int sessions = 0;
};
struct UpdaterFlow {};

class ManagedStateDeathTest : public ::testing::Test {
 protected:
  // Reruns the test binary for the child process instead of going on from a bare fork, which is
  // unreliable when other threads exist.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(ManagedState, ValuesAreSharedPerType) {
  ManagedState state;
  auto ctx = std::make_shared<AppContext>();
  state.manage(ctx);
  // Changes the object through the store; ctx sees it, so the store holds the same object and no
  // copy.
  state.state<AppContext>()->sessions = 3;
  EXPECT_EQ(ctx->sessions, 3);
  EXPECT_EQ(state.try_state<UpdaterFlow>(), nullptr);
  EXPECT_FALSE(state.is_managed<UpdaterFlow>());
  state.manage(std::make_shared<UpdaterFlow>());
  EXPECT_TRUE(state.is_managed<UpdaterFlow>());
}

TEST_F(ManagedStateDeathTest, ManagingATypeTwiceIsFatal) {
  // The last argument is a regular expression matched against stderr, hence the escaped
  // parentheses.
  EXPECT_DEATH(
      {
        ManagedState state;
        state.manage(std::make_shared<AppContext>());
        state.manage(std::make_shared<AppContext>());
      },
      "state for type 'brindor::shell::\\(anonymous namespace\\)::AppContext' is already being managed");
}

TEST_F(ManagedStateDeathTest, TheBuilderRefusesASecondRegistrationToo) {
  EXPECT_DEATH(
      {
        Builder builder;
        builder.manage(std::make_shared<AppContext>()).manage(std::make_shared<AppContext>());
      },
      "is already being managed");
}

TEST_F(ManagedStateDeathTest, AskingForStateNeverManagedIsFatal) {
  EXPECT_DEATH(
      {
        ManagedState state;
        state.state<UpdaterFlow>();
      },
      "state\\(\\) called before manage\\(\\) for brindor::shell::\\(anonymous namespace\\)::UpdaterFlow");
}

TEST(ManagedState, HandlesOnAnyThreadSeeWhatTheBuilderManaged) {
  auto ctx = std::make_shared<AppContext>();
  Builder builder;
  builder.manage(ctx);
  test::RunningShell shell;
  shell.build(builder);
  auto app = shell.handle();
  std::shared_ptr<AppContext> seen;
  // The join orders the write to seen before the read below.
  std::thread([&] { seen = app.state<AppContext>(); }).join();
  EXPECT_EQ(seen, ctx);
  app.manage(std::make_shared<UpdaterFlow>());  // late registrations are allowed
  EXPECT_NE(app.try_state<UpdaterFlow>(), nullptr);
}

}  // namespace
}  // namespace brindor::shell
