// What reaches the disk before a write answers: every appended row is
// fsynced, and every atomic_write syncs its folder after the rename. This
// test program puts its own fsync and fdatasync in front of the C library's,
// so each sync is seen with the file it was made on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "support/sync_interposer.h"
#include "util/append_line.h"
#include "util/atomic_write.h"

namespace {

struct Sync {
  dev_t dev = 0;
  ino_t ino = 0;
  bool folder = false;
  off_t size = 0;           // the synced file's size at that moment
  ino_t watched_ino = 0;    // what the watched path named at that moment (0: nothing)
};

std::mutex g_mutex;
std::vector<Sync> g_syncs;
std::string g_watched;

void note(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard lock(g_mutex);
  Sync s{st.st_dev, st.st_ino, S_ISDIR(st.st_mode), st.st_size, 0};
  struct stat w {};
  if (!g_watched.empty() && ::lstat(g_watched.c_str(), &w) == 0) s.watched_ino = w.st_ino;
  g_syncs.push_back(s);
}

}  // namespace

void brindor::testing::on_sync(int fd) { note(fd); }

namespace brindor::util {
namespace {

using testing::read_file;
using testing::TempDir;

struct Watch {
  explicit Watch(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    g_syncs.clear();
    g_watched = path.string();
  }
  ~Watch() {
    std::lock_guard lock(g_mutex);
    g_watched.clear();
  }
  std::vector<Sync> syncs() const {
    std::lock_guard lock(g_mutex);
    return g_syncs;
  }
};

struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(Durability, EveryAppendedRowIsSyncedWithTheFileHoldingIt) {
  TempDir dir;
  const auto path = dir.path() / "history.jsonl";
  Watch watch(path);
  const std::vector<std::string> rows = {R"({"ts":1})", R"({"ts":2,"text":"two"})", R"({"ts":3})"};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_TRUE(append_line_to(path, rows[i], 0600)) << i;
    const auto st = stat_of(path);
    const auto syncs = watch.syncs();
    size_t of_file = 0;
    bool whole = false;
    for (const auto& s : syncs) {
      if (s.dev != st.st_dev || s.ino != st.st_ino) continue;
      ++of_file;
      whole = whole || s.size == st.st_size;
    }
    EXPECT_EQ(of_file, i + 1) << "one sync per appended row";
    EXPECT_TRUE(whole) << "the sync comes after row " << i << " is written";
  }
  EXPECT_EQ(read_file(path), R"({"ts":1})" "\n" R"({"ts":2,"text":"two"})" "\n" R"({"ts":3})" "\n");
}

// The options the stores pass: settings and the tally give only a mode, others nothing.
TEST(Durability, AtomicWriteSyncsTheFolderAfterTheRename) {
  struct Case {
    std::string_view name;
    AtomicWriteOptions options;
  };
  const Case cases[] = {
      {"defaults", {}},
      {"owner only", {.mode = 0600}},
      {"asked for", {.sync_folder = true, .mode = 0600}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir.path() / "secrets.toml";
    ASSERT_TRUE(atomic_write(target, "old"));
    Watch watch(target);
    ASSERT_TRUE(atomic_write(target, "new", c.options)) << c.name;
    const auto folder = stat_of(dir.path());
    const auto now = stat_of(target);
    bool after_rename = false;
    for (const auto& s : watch.syncs()) {
      if (s.folder && s.dev == folder.st_dev && s.ino == folder.st_ino && s.watched_ino == now.st_ino) after_rename = true;
    }
    EXPECT_TRUE(after_rename) << c.name << ": the folder is synced once the target is the new file";
    EXPECT_EQ(read_file(target), "new") << c.name;
  }
}

}  // namespace
}  // namespace brindor::util
