// A reconcile killed at random moments leaves what the next reconcile turns
// into a verified folder, and no temporary folder behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "models/model_fixture.h"
#include "platform/posix/posix_file_cloner.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

namespace bm = models::bundled_model;

// Sizes run from 524288 to 524293 bytes and each part is filled with its own letter, 'a' to 'f'.
// No two parts share a size or a hash, so a mixed-up file cannot pass verification.
Tree sizeable_tree() {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree[fmt::format("part/{}.bin", i)] = std::string(512 * 1024 + i, static_cast<char>('a' + i));
  tree["config.json"] = "{}";
  return tree;
}

TEST(Reconcile, SurvivesSigkillAtRandomMoments) {
  TempHome home;
  const fs::path models = home.path() / "models";
  const fs::path shipped = home.path() / "pkg";
  const Tree tree = sizeable_tree();
  write_tree(shipped / std::string(kKey), tree);
  const std::string registry = registry_for(tree);
  platform::posix::PosixFileCloner cloner;
  const bm::Inputs inputs{shipped, models, registry, &cloner, {}, {}};
  const auto files = (*bm::parse_bundled(registry))[0].files;

  // The fixed seed repeats the same delays in every run, but where the kill lands still depends on
  // how the child is scheduled.
  std::mt19937 random(58);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int killed_mid_way = 0;
  // The models folder is not cleared between trials. An odd trial starts from the folder the
  // previous one left verified; an even one first writes a three-byte config.json where the
  // registry expects two bytes.
  for (int trial = 0; trial < 60; ++trial) {
    // Every other trial starts over a folder that fails, so the swap runs too.
    if (trial % 2 == 0) write_file(models / std::string(kKey) / "config.json", "{ }");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end in _exit: returning would run TempHome's destructor and the rest of the
    // test in a second process.
    if (child == 0) {
      (void)bm::reconcile_entry((*bm::parse_bundled(registry))[0], inputs);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    // A child that finished before the signal stays a zombie until this wait, so its pid cannot
    // have been reused, and its status then reads as a normal exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed_mid_way;

    // Runs in the parent and is left to finish, on whatever state the killed child left behind.
    const bm::Outcome next = bm::reconcile_entry((*bm::parse_bundled(registry))[0], inputs);
    ASSERT_NE(next.served, bm::ServedBy::Download) << "trial " << trial << ": " << next.refusal.value_or("");
    ASSERT_EQ(bm::verify(files, models / std::string(kKey)), std::nullopt) << "trial " << trial;
    for (const auto& e : fs::directory_iterator(models))
      ASSERT_FALSE(e.path().filename().string().starts_with(".bundle-")) << "trial " << trial << ": " << e.path();
  }
  // If every child had finished before its signal, the trials would have shown nothing about
  // interruption.
  EXPECT_GT(killed_mid_way, 0);
}

}  // namespace
}  // namespace brindor::testing
