// What reaches the disk before a dictionary write answers: one sync, of the
// database's log holding the change; vocab.json, which the launch check
// renders again when a power cut left it behind, is not synced. This test
// program puts its own fsync and fdatasync in front of the C library's, so
// each sync is seen with the file it was made on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "dict_fixture.h"
#include "dictionary/words.h"
#include "support/sync_interposer.h"

namespace {

struct Sync {
  dev_t dev = 0;
  ino_t ino = 0;
};

std::mutex g_mutex;
std::vector<Sync> g_syncs;

void note(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::lock_guard lock(g_mutex);
  g_syncs.push_back({st.st_dev, st.st_ino});
}

}  // namespace

void brindor::testing::on_sync(int fd) { note(fd); }

namespace brindor::dictionary::testing {
namespace {

std::vector<Sync> take_syncs() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_syncs, {});
}

struct stat stat_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(DictTest, EachWriteSyncsTheDatabaseLogOnceWithItsChangeAndNothingElse) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // The first change of the day also makes the day's safety copy.
  ASSERT_TRUE(dict->add_word("Ada"));
  const auto wal = std::filesystem::path(paths_.db_file.string() + "-wal");
  struct Case {
    std::string name;
    std::function<bool()> write;
  };
  std::string grace_id;
  const Case cases[] = {
      {"a word added", [&] {
         auto added = dict->add_word("Grace");
         if (added && added->word) grace_id = added->word->id;
         return added.has_value();
       }},
      {"a correction added", [&] { return dict->add_correction("grays", "Grace").has_value(); }},
      {"a word removed", [&] { return dict->remove_words({grace_id}).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)take_syncs();
    ASSERT_TRUE(c.write());
    const auto syncs = take_syncs();
    const auto log = stat_of(wal);
    ASSERT_EQ(syncs.size(), 1u) << "one sync for one change";
    EXPECT_TRUE(syncs[0].dev == log.st_dev && syncs[0].ino == log.st_ino) << "the sync is the database log's";
  }
}

}  // namespace
}  // namespace brindor::dictionary::testing
