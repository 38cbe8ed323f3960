/*
 * Supplies the dictionary tests with a stamped database, external programs, log capture and a
 * fixed time zone. A test normally calls open(), which creates the stamped file when none exists
 * at the current paths and then opens it as a dictionary. Checks read that file back either
 * through the dictionary's writer connection or through a separately spawned sqlite3 process,
 * which sees committed data only. SetUp sets the time zone and paths before any of this, and
 * TearDown puts the earlier zone back.
 */
#include "dict_fixture.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dictionary/sqlite.h"

extern char** environ;

namespace brindor::dictionary::testing {

void create_stamped_file(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error().message;
  auto stamped = conn->execute("PRAGMA application_id = 1112690244");
  ASSERT_TRUE(stamped) << stamped.error().message;
}

ProgramResult run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ProgramResult result;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  // End of file arrives only because the parent closed its own write end above. Draining the pipe
  // before waitpid matters too: a child printing more than the pipe holds would block, and the
  // wait would never end.
  while (true) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1, the same status as a pipe or spawn failure.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProgramResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql) {
  return run_program({"sqlite3", "-batch", db.string(), sql});
}

LogCapture::LogCapture() : sink_(std::make_shared<util::log::CaptureSink>()) { util::log::install({sink_}); }
LogCapture::~LogCapture() { util::log::install({}); }

void DictTest::SetUp() {
  // Local days in these tests are UTC days unless a test says otherwise.
  if (const char* tz = std::getenv("TZ")) {
    had_tz_ = true;
    saved_tz_ = tz;
  }
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  paths_ = Paths::make(dir_.path() / "data");
}

void DictTest::TearDown() {
  // An unset TZ and an empty one mean different things to the C library, so the flag decides
  // between restoring and unsetting.
  if (had_tz_) {
    ::setenv("TZ", saved_tz_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

std::unique_ptr<Dictionary> DictTest::open() {
  if (!std::filesystem::exists(paths_.db_file)) create_stamped_file(paths_.db_file);
  auto opened = Dictionary::open(paths_, clock());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
  if (!opened) return nullptr;
  return std::move(*opened);
}

void DictTest::run_sql(Dictionary& dict, const std::string& sql) {
  auto ran = dict.act([&](sqlite::Connection& conn, int64_t) -> std::expected<void, Error> {
    if (auto done = conn.execute_script(sql); !done) return std::unexpected(db(done.error()));
    return {};
  });
  EXPECT_TRUE(ran) << sql << ": " << (ran ? "" : ran.error().message);
}

std::string DictTest::first_value(Dictionary& dict, const std::string& sql) {
  auto locked = dict.lock_writer();
  auto stmt = locked.conn().prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt) return "<error>";
  auto row = stmt->step();
  EXPECT_TRUE(row) << sql;
  if (!row || !*row) return "<none>";
  return stmt->is_null(0) ? "<null>" : stmt->text(0);
}

}  // namespace brindor::dictionary::testing
