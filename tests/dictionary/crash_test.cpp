/*
 * Kills a process in the middle of writing to the dictionary and checks that what stays on disk
 * can be opened and rendered. Each round starts the writer as a child, counts the lines it prints,
 * sends SIGKILL, then opens the database and compares the snapshot file with a fresh render. The
 * rounds share one data folder, so a later round starts from what the earlier kill and the render
 * after it left. A file that differs from the render is accepted only if its hash is the one
 * recorded in the database.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dict_fixture.h"
#include "dictionary/damaged.h"
#include "dictionary/snapshot.h"

extern char** environ;

namespace brindor::dictionary {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using testing::DictTest;

// Has to stay above the largest kill_after, which is 50 + 399 = 449, or the writer could finish
// before it is killed.
constexpr int kCycles = 500;

// Starts the writer and kills it with SIGKILL once it has finished kill_after cycles.
void run_and_kill(const fs::path& data_dir, unsigned seed, int kill_after) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, and it gives up the read end it
  // inherited.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {DICTIONARY_CRASH_WRITER, data_dir.string(), std::to_string(seed),
                                   std::to_string(kCycles)};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change until the spawn is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  int lines = 0;
  char buffer[256];
  while (lines < kill_after) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // The parent has closed its own write end, so a writer that exits early shows as end of file
    // here and does not leave the read waiting for ever.
    if (n <= 0) break;
    // One read can bring several lines, so the count may pass kill_after before the kill is sent.
    lines += static_cast<int>(std::count(buffer, buffer + n, '\n'));
  }
  ::kill(pid, SIGKILL);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_GE(lines, kill_after) << "the writer stopped early";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer finished before the kill";
}

std::optional<int64_t> file_generation(const std::string& text) {
  auto body = snapshot::parse_body(text);
  auto it = body.find("generation");
  if (it == body.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The snapshot with its lists sorted: what it says, whatever the display order.
util::Json same_entries_in_any_order(const std::string& text) {
  // Ranks decide the order of these lists, so sorting them lets two renders that differ only in
  // rank compare equal.
  auto body = snapshot::parse_body(text);
  for (const char* list : {"global_terms", "snippets"}) {
    auto& value = body[list];
    std::sort(value.begin(), value.end());
  }
  return body;
}

// Gives an empty string both when no hash is recorded and when the query fails. It takes the
// writer lock itself, so a caller must not be holding it.
std::string stored_hash(Dictionary& dict) {
  auto locked = dict.lock_writer();
  auto stmt = locked.conn().prepare("SELECT value FROM meta WHERE key = 'snapshot_sha256'");
  if (!stmt || !stmt->step().value_or(false)) return "";
  return stmt->text(0);
}

TEST_F(DictTest, KilledWriterLeavesASoundDatabaseAndAMatchingOrRenderableSnapshot) {
  testing::create_stamped_file(paths_.db_file);
  // The fixed seed gives the same kill counts on each run; the exact point within a cycle still
  // varies.
  std::mt19937 rng(20260301);
  for (unsigned round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int kill_after = 50 + static_cast<int>(rng() % 400);
    run_and_kill(paths_.data_dir, round + 1, kill_after);
    // What a kill leaves in the write-ahead log is no damage: nothing is kept aside for it.
    EXPECT_EQ(damaged::log_damage(paths_.db_file), std::nullopt);

    // Checked from outside and before Dictionary::open, so it sees the database as the kill left
    // it.
    EXPECT_EQ(testing::sqlite3_cli(paths_.db_file, "PRAGMA integrity_check;").out, "ok\n");
    auto opened = Dictionary::open(paths_, clock());
    ASSERT_TRUE(opened) << opened.error().display();
    auto& dict = **opened;

    std::string expected;
    {
      auto reader = dict.lock_reader();
      auto text = snapshot::render_text(reader.conn());
      ASSERT_TRUE(text) << text.error().message;
      expected = *text;
    }
    const auto generation = file_generation(expected);
    ASSERT_TRUE(generation);
    if (fs::exists(paths_.vocab_file)) {
      const auto file = read_file(paths_.vocab_file);
      if (file != expected) {
        // Either killed between a commit and its render, or only ranks moved since the last render.
        // Both leave the last render in place, as its recorded hash says.
        EXPECT_EQ(snapshot::sha256_hex(file), stored_hash(dict));
        ASSERT_TRUE(file_generation(file));
        EXPECT_LE(*file_generation(file), *generation);
        // An equal generation means that no more than the order may differ; an older file may
        // differ in its entries too.
        if (*file_generation(file) == *generation) {
          EXPECT_EQ(same_entries_in_any_order(file), same_entries_in_any_order(expected));
        }
      }
    } else {
      EXPECT_EQ(stored_hash(dict), "") << "a hash is recorded only after its file is in place";
    }

    // What the next launch does with a stale snapshot: render it again.
    {
      // The block releases the writer lock before stored_hash asks for it again below.
      auto writer = dict.lock_writer();
      ASSERT_TRUE(dict.render_locked(writer.conn()));
    }
    EXPECT_EQ(read_file(paths_.vocab_file), expected);
    EXPECT_EQ(stored_hash(dict), snapshot::sha256_hex(expected));
    for (const auto& entry : fs::directory_iterator(paths_.data_dir)) {
      const auto name = entry.path().filename().string();
      // A kill between writing the temporary file and renaming it leaves the temporary behind, so
      // that name is allowed.
      EXPECT_TRUE(name == "dictionary" || name == "vocab.json" || name.starts_with(".vocab.json.tmp"))
          << "unexpected file " << name;
    }
  }
}

}  // namespace
}  // namespace brindor::dictionary
