#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"
#include "util/atomic_write.h"

namespace brindor::util {
namespace {

using testing::TempDir;
using testing::read_file;

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.path() / "a.json";
  ASSERT_TRUE(atomic_write(target, "old contents, longer"));
  ASSERT_TRUE(atomic_write(target, "new", {.sync_folder = true}));
  EXPECT_EQ(read_file(target), "new");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, OwnerOnlyModeIsExactWhateverTheUmaskOrOldFile) {
  TempDir dir;
  auto target = dir.path() / "secret.toml";
  ASSERT_TRUE(atomic_write(target, "x"));
  ::chmod(target.c_str(), 0644);
  mode_t old = ::umask(0);
  auto r = atomic_write(target, "y", {.mode = 0600});
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, MissingFolderIsAnErrorNotACrash) {
  TempDir dir;
  auto r = atomic_write(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_NE(r.error().message.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace brindor::util
