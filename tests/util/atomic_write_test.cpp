/*
 * Runs atomic_write and sweep_stale_temporaries on real files, each test in its own TempDir. The
 * write tests look at the bytes, mode and kind of the target afterwards, and at whether an extra
 * folder entry stayed behind. The sweep tests need leftovers: one kills forked rewriters in the
 * middle of a write, another creates files whose names carry chosen process ids. Since the sweep
 * decides by the process id in the name, a child meant to be dead must be reaped before the sweep
 * runs.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "support/eventually.h"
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
  // The second text is shorter than the first, so overwriting in place without truncating would
  // leave a tail of the old bytes.
  ASSERT_TRUE(atomic_write(target, "new", {.sync_folder = true}));
  EXPECT_EQ(read_file(target), "new");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The old file is set to 0644 and the umask to 0, so a mode taken from the old file, or one left
// for the umask to narrow, would show as extra bits.
TEST(AtomicWrite, OwnerOnlyModeIsExactWhateverTheUmaskOrOldFile) {
  TempDir dir;
  auto target = dir.path() / "secret.toml";
  ASSERT_TRUE(atomic_write(target, "x"));
  ::chmod(target.c_str(), 0644);
  // The umask belongs to the whole process. It is put back before the first ASSERT after the
  // write, because a failing ASSERT returns at once and would leave it at 0 for later tests.
  mode_t old = ::umask(0);
  auto r = atomic_write(target, "y", {.mode = 0600});
  ::umask(old);
  ASSERT_TRUE(r);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What the caller named may be a pipe or a device: it is refused and stays;
// a link is replaced itself and what it points to keeps its bytes.
TEST(AtomicWrite, OnlyAFileOrALinkIsReplaced) {
  TempDir dir;
  const auto outside = dir.path() / "outside";
  std::ofstream(outside) << "kept";
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool replaced;
  };
  const Case cases[] = {
      {"pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, false},
      {"link", [&](const std::filesystem::path& p) { std::filesystem::create_symlink(outside, p); }, true},
      {"file", [](const std::filesystem::path& p) { std::ofstream(p) << "old"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir.path() / c.name;
    c.make(target);
    // symlink_status does not follow links, so the link case is seen as a link here. After the
    // write the same call must report a regular file, which a surviving link to one would not.
    const auto kind = std::filesystem::symlink_status(target).type();
    AtomicWriteStep step{};
    auto r = atomic_write(target, "new", {.failed_step = &step});
    EXPECT_EQ(r.has_value(), c.replaced);
    if (c.replaced) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
      EXPECT_EQ(read_file(target), "new");
    } else {
      ASSERT_FALSE(r.has_value());
      // The folder must be refused too, but the wording of its error is left open.
      if (c.name != "folder") {
        EXPECT_NE(r.error().message.find("is not a regular file"), std::string::npos) << r.error().message;
      }
      EXPECT_EQ(std::filesystem::symlink_status(target).type(), kind);
    }
    EXPECT_EQ(read_file(outside), "kept");
  }
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // One entry for the outside file and one per case, 5 in all: a refused target keeps its name
  // just as a replaced one does.
  EXPECT_EQ(entries, 1 + std::size(cases));  // no temporary left behind
}

TEST(AtomicWrite, MissingFolderIsAnErrorNotACrash) {
  TempDir dir;
  auto r = atomic_write(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_NE(r.error().message.find("missing"), std::string::npos);
}

// Sorted because directory_iterator gives entries in no fixed order, and callers compare whole
// lists.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The hyphen after the process id is part of the mark, so looking for 12 does not match a
// temporary of 123.
bool has_temporary_of(const std::filesystem::path& dir, pid_t pid) {
  const auto mark = fmt::format(".tmp-{}-", pid);
  for (auto& name : names_in(dir)) {
    if (name.find(mark) != std::string::npos) return true;
  }
  return false;
}

// A child that rewrites `target` with a large uniform file until killed.
pid_t start_rewriter(const std::filesystem::path& target, char fill) {
  // The child never leaves its loop, so only the parent returns. A failed fork returns -1, which
  // the caller must check before passing it to kill, where -1 addresses every process it may
  // signal.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // 16 MiB of one letter makes a write last long enough to be interrupted, and lets a mix of two
    // writes be recognised by a second letter.
    const std::string bytes(16 << 20, fill);
    for (;;) (void)atomic_write(target, bytes);
  }
  return pid;
}

TEST(SweepStaleTemporaries, KillsDuringRewritesLeaveNothingAfterTheSweepAndTheFileStaysWhole) {
  TempDir dir;
  const auto target = dir.path() / "history.jsonl";
  ASSERT_TRUE(atomic_write(target, std::string(16 << 20, 'a')));
  constexpr int kKills = 5;
  for (int i = 0; i < kKills; ++i) {
    const pid_t child = start_rewriter(target, static_cast<char>('b' + i));
    // The result is only asserted after the kill and waitpid, so a wait that runs out does not
    // leave a rewriter running.
    ASSERT_GT(child, 0);
    // Kill only once a temporary of this writer is there: inside a write.
    const bool writing = brindor::testing::eventually([&] { return has_temporary_of(dir.path(), child); });
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping matters: a killed child keeps its process id as a zombie until it is waited for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(writing) << "rewriter " << i << " made no temporary";
  }
  ASSERT_GE(names_in(dir.path()).size(), static_cast<size_t>(kKills) + 1);

  EXPECT_GE(sweep_stale_temporaries(dir.path()), static_cast<size_t>(kKills));

  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"history.jsonl"});
  const std::string kept = read_file(target);
  ASSERT_EQ(kept.size(), 16u << 20);
  // Which letter survives is open, from a to f, since a rewriter may finish some rounds before it
  // is killed. Only a mix of letters means a torn file.
  EXPECT_EQ(kept.find_first_not_of(kept.front()), std::string::npos) << "a torn file";
}

TEST(SweepStaleTemporaries, RemovesOnlyTheTemporariesOfDeadWritersAndOfTheNamedTargets) {
  TempDir dir;
  pid_t dead = ::fork();
  // _exit keeps the child from running the test program's exit handlers and flushing its copied
  // output buffers.
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  pid_t sibling = ::fork();  // a live copy of this program
  if (sibling == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool removed;
  };
  // A live process id alone does not protect a file: process 1 runs, but another program, so its
  // file goes. The sibling is a fork and runs this same executable, so its file stays.
  const std::vector<Case> cases = {
      {fmt::format(".a.json.tmp-{}-{}", dead, hex), true},         // dead writer
      {fmt::format(".a.json.tmp-{}-{}", 1, hex), true},            // a live process, not this program
      {fmt::format(".a.json.tmp-{}-{}", ::getpid(), hex), false},  // this process may be writing it
      {fmt::format(".a.json.tmp-{}-{}", sibling, hex), false},     // so may another copy of it
      {fmt::format(".b.json.tmp-{}-{}", dead, hex), false},        // not a named target
      {fmt::format(".a.json.tmp-{}-{}", dead, "0123"), false},     // not our pattern
      {fmt::format(".a.json.tmp-x{}-{}", dead, hex), false},
      {fmt::format("a.json.tmp-{}-{}", dead, hex), false},
      {"a.json", false},
  };
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "x";
  const std::string_view targets[] = {"a.json"};

  // The two are the dead writer's file and that of process 1. The sibling must stay alive until
  // the sweep has returned, so it is killed only afterwards.
  EXPECT_EQ(sweep_stale_temporaries(dir.path(), targets), 2u);
  ::kill(sibling, SIGKILL);
  ::waitpid(sibling, nullptr, 0);

  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), !c.removed) << c.name;
  }
}

TEST(SweepStaleTemporaries, AMissingFolderRemovesNothing) {
  TempDir dir;
  EXPECT_EQ(sweep_stale_temporaries(dir.path() / "missing"), 0u);
}

}  // namespace
}  // namespace brindor::util
