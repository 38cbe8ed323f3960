// Code that another user could have written is not loaded: the checks on a
// shared object's file and the folders above it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_home.h"
#include "util/shared_object.h"

namespace brindor::util {
namespace {

namespace fs = std::filesystem;

struct Layout {
  fs::path folder;  // holds the module
  fs::path module;
};

Layout lay_out(const fs::path& root) {
  // The folders above the test's own are the machine's; they must pass for any case to mean anything.
  if (auto above = written_by_others(root.parent_path())) ADD_FAILURE() << "the test folder's parents: " << *above;
  Layout l{root / "bin", root / "bin" / "module.so"};
  fs::create_directories(l.folder);
  std::ofstream(l.module) << "not really code";
  ::chmod(root.c_str(), 0755);
  ::chmod(l.folder.c_str(), 0755);
  ::chmod(l.module.c_str(), 0755);
  return l;
}

TEST(WrittenByOthers, TheFileAndEveryFolderAboveItMayBeWrittenOnlyByItsOwner) {
  struct Case {
    const char* name;
    mode_t module_mode;
    mode_t folder_mode;
    const char* refused;  // the path named in the reason and its start, or nothing
  };
  const Case cases[] = {
      {"the usual modes (umask 022)", 0755, 0755, nullptr},
      {"owner-only", 0700, 0700, nullptr},
      {"a module its group may write", 0775, 0755, "module.so can be written by its group or by others (mode 775)"},
      {"a module anyone may write", 0757, 0755, "module.so can be written by its group or by others (mode 757)"},
      {"a folder its group may write", 0755, 0775, "bin can be written by its group or by others (mode 775)"},
      {"a folder anyone may write", 0755, 0777, "bin can be written by its group or by others (mode 777)"},
      {"a sticky folder anyone may add to, as /tmp", 0755, 01777, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const auto l = lay_out(root.path());
    ::chmod(l.module.c_str(), c.module_mode);
    ::chmod(l.folder.c_str(), c.folder_mode);
    const auto why = written_by_others(l.module);
    if (!c.refused) {
      EXPECT_EQ(why, std::nullopt);
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(c.refused), std::string::npos) << *why;
  }
}

// A link is judged by what it leads to, and the folders there.
TEST(WrittenByOthers, ALinkIsJudgedByWhereItLeads) {
  testing::TempDir root;
  const auto l = lay_out(root.path());
  const fs::path link = root.path() / "link.so";
  fs::create_symlink(l.module, link);
  EXPECT_EQ(written_by_others(link), std::nullopt);
  ::chmod(l.folder.c_str(), 0777);
  const auto why = written_by_others(link);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind(l.folder.string() + " can be written", 0), 0u) << *why;
}

TEST(WrittenByOthers, AFileOfAnotherUserIsRefused) {
  testing::TempDir root;
  const auto l = lay_out(root.path());
  if (::chown(l.module.c_str(), 54321, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "only root can hand a file over";
  const auto why = written_by_others(l.module);
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, l.module.string() + " belongs to another user (uid 54321)");
}

TEST(WrittenByOthers, AMissingFileIsLeftToTheLoader) {
  testing::TempDir root;
  EXPECT_EQ(written_by_others(root.path() / "absent.so"), std::nullopt);
}

}  // namespace
}  // namespace brindor::util
