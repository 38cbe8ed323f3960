// Code that another user could have written is not loaded: the checks on a
// shared object's file and the folders above it.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// A small library of the system's, copied in as a module that really loads.
std::optional<fs::path> real_library() {
  for (const char* path : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                           "/lib/aarch64-linux-gnu/libz.so.1", "/usr/lib/libz.so.1"}) {
    if (fs::exists(path)) return fs::path(path);
  }
  return std::nullopt;
}

// The file is opened once, never through a link at its path, and that open
// file is what is judged and what the loader gets.
TEST(OpenChecked, LoadsTheOpenedFileAndRefusesALinkAForeignFileOrFolder) {
  const auto library = real_library();
  if (!library) GTEST_SKIP() << "no libz here to load";
  struct Case {
    const char* name;
    std::function<fs::path(const Layout&, const fs::path& root)> arrange;  // answers the path to open
    const char* refused;  // the reason's text, or nothing when it loads
  };
  const Case cases[] = {
      {"the module itself", [](const Layout& l, const fs::path&) { return l.module; }, nullptr},
      {"a link to it, though it leads to a sound file",
       [](const Layout& l, const fs::path& root) {
         fs::create_symlink(l.module, root / "link.so");
         return root / "link.so";
       },
       "link.so is a symbolic link"},
      {"a module anyone may write",
       [](const Layout& l, const fs::path&) {
         ::chmod(l.module.c_str(), 0757);
         return l.module;
       },
       "module.so can be written by its group or by others (mode 757)"},
      {"a folder anyone may write, reached through a linked folder",
       [](const Layout& l, const fs::path& root) {
         ::chmod(l.folder.c_str(), 0777);
         fs::create_directory_symlink(l.folder, root / "linked");
         return root / "linked" / "module.so";
       },
       "bin can be written by its group or by others (mode 777)"},
      {"a folder, not a file",
       [](const Layout& l, const fs::path&) { return l.folder; }, "bin is not a regular file"},
      {"nothing there", [](const Layout& l, const fs::path&) { return l.folder / "absent.so"; },
       "absent.so does not open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const auto l = lay_out(root.path());
    fs::copy_file(*library, l.module, fs::copy_options::overwrite_existing);
    ::chmod(l.module.c_str(), 0755);
    const fs::path path = c.arrange(l, root.path());
    auto object = SharedObject::open_checked(path);
    if (!c.refused) {
      ASSERT_TRUE(object) << object.error();
      EXPECT_TRUE(object->symbol("zlibVersion"));
      continue;
    }
    ASSERT_FALSE(object);
    EXPECT_NE(object.error().find(c.refused), std::string::npos) << object.error();
  }
}

}  // namespace
}  // namespace brindor::util
