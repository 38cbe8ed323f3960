// Code that another user could have written is not loaded: the checks on a
// shared object's file and the folders above it.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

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

// A group of which the test user is no member, or none when this user may not hand a file to one.
std::optional<gid_t> foreign_group(const fs::path& probe) {
  constexpr gid_t kOther = 54321;
  if (::chown(probe.c_str(), static_cast<uid_t>(-1), kOther) != 0) return std::nullopt;
  ::chown(probe.c_str(), static_cast<uid_t>(-1), ::getegid());
  return kOther;
}

// Whether the user's own group has no other member, as a umask of 002 expects.
bool own_group_is_private() {
  const struct passwd* user = ::getpwuid(::geteuid());
  const struct group* group = user ? ::getgrgid(user->pw_gid) : nullptr;
  if (!group) return false;
  for (char** member = group->gr_mem; *member; ++member) {
    if (std::string(*member) != user->pw_name) return false;
  }
  return true;
}

TEST(WrittenByOthers, TheFileAndEveryFolderAboveItMayBeWrittenOnlyByItsOwner) {
  struct Case {
    const char* name;
    mode_t module_mode;
    mode_t folder_mode;
    bool foreign_group;   // the group that may write is not the owner's own
    const char* refused;  // the path named in the reason and its start, or nothing
  };
  const Case cases[] = {
      {"the usual modes (umask 022)", 0755, 0755, false, nullptr},
      {"owner-only", 0700, 0700, false, nullptr},
      {"a module another group may write", 0775, 0755, true,
       "module.so can be written by its group or by others (mode 775)"},
      {"a module anyone may write", 0757, 0755, false, "module.so can be written by its group or by others (mode 757)"},
      {"a folder another group may write", 0755, 0775, true, "bin can be written by its group or by others (mode 775)"},
      {"a folder anyone may write", 0755, 0777, false, "bin can be written by its group or by others (mode 777)"},
      {"a sticky folder anyone may add to, as /tmp", 0755, 01777, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const auto l = lay_out(root.path());
    if (c.foreign_group) {
      const auto gid = foreign_group(l.module);
      if (!gid) {
        std::cout << "skipped: this user cannot hand a file to another group\n";
        continue;
      }
      ::chown(c.module_mode & S_IWGRP ? l.module.c_str() : l.folder.c_str(), static_cast<uid_t>(-1), *gid);
    }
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

// A umask of 002 leaves files writable by the owner's own group: when no one
// else is in it, that is the owner alone.
TEST(WrittenByOthers, TheOwnersOwnGroupMayWrite) {
  if (!own_group_is_private()) GTEST_SKIP() << "this user's group has other members";
  testing::TempDir root;
  const auto l = lay_out(root.path());
  ::chmod(l.module.c_str(), 0775);
  ::chmod(l.folder.c_str(), 0775);
  EXPECT_EQ(written_by_others(l.module), std::nullopt);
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
