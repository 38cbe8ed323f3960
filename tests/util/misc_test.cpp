/*
 * Checks small utilities: opening files without following links, texts for times and ids, named
 * threads, and a runtime with timers. The time and id tests call functions on fixed inputs, while
 * the others work with real files and threads. Results from another thread are read after a join,
 * a future or a bounded wait, or through atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "util/ids.h"
#include "util/no_follow.h"
#include "util/unique_fd.h"
#include "util/runtime.h"
#include "util/thread.h"
#include "util/time.h"

namespace brindor::util {
namespace {

using namespace std::chrono_literals;

// A link anywhere below the root is absent: the file itself, or a folder on the way.
TEST(NoFollowBelow, ALinkOnTheWayIsAbsent) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("no-follow-below-" + std::to_string(::getpid()));
  // This folder lies under the same root, so the links to it are refused for being links, not for
  // leading out of the root.
  const fs::path outside = root / "outside";
  fs::create_directories(root / "store" / "inner");
  fs::create_directories(outside);
  std::ofstream(root / "store" / "inner" / "clip") << "ours";
  std::ofstream(outside / "clip") << "theirs";
  fs::create_directory_symlink(outside, root / "store" / "linked");
  fs::create_symlink(outside / "clip", root / "store" / "inner" / "linked-clip");
  struct Case {
    fs::path relative;
    bool opens;
  };
  // The path with ".." leads to a file that exists and is still refused, and so is the empty path.
  const Case cases[] = {
      {"store/inner/clip", true},       {"store/linked/clip", false}, {"store/inner/linked-clip", false},
      {"store/inner/missing", false},   {"store/../store/inner/clip", false}, {"", false},
  };
  for (const auto& c : cases) {
    UniqueFd fd(no_follow::open_below(root, c.relative, O_RDONLY));
    EXPECT_EQ(bool(fd), c.opens) << c.relative;
    if (!c.opens) {
      // A link and a missing file give the same errno, so a caller handles both as absent.
      EXPECT_EQ(errno, ENOENT) << c.relative;
    }
  }
  fs::remove_all(root);
}

TEST(TimeTexts, SessionIdAndLogTimeInUtc) {
  SystemTime t(std::chrono::milliseconds(1772373909123));
  EXPECT_EQ(session_id_at(t), "20260301-140509.123Z");
  EXPECT_EQ(log_time(t), "2026-03-01T14:05:09.123Z");
  EXPECT_EQ(file_stamp(t), "2026-03-01_14-05-09");
  EXPECT_EQ(unix_seconds(t), 1772373909u);
  // The result is unsigned, so a time before 1970 gives 0 instead of wrapping to a huge number.
  EXPECT_EQ(unix_seconds(SystemTime(-5s)), 0u);
  // One millisecond before the epoch has to round down into the previous second, giving .999 on
  // the last day of 1969.
  EXPECT_EQ(session_id_at(SystemTime(-1ms)), "19691231-235959.999Z");
}

TEST(Rfc3339, KeepsTheWrittenDateAndOffset) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  struct Case {
    const char* text;
    std::optional<int64_t> millis;
    int32_t offset = 0;
    std::chrono::year_month_day date{};
  };
  // millis is the instant in UTC, while date stays as written: 23:30 at -05:00 on 1 March is 04:30
  // UTC on 2 March, but the date remains 1 March. A second of 60 is taken as 59, so 12:00:60 gives
  // the instant of 12:00:59. That row also shows that a space and a lower-case z are accepted.
  const Case cases[] = {
      {"2025-03-01T23:30:00-05:00", 1'740'889'800'000, -18'000, year(2025) / month(3) / day(1)},
      {"2025-03-02T00:30:00.5+09:30", 1'740'841'200'500, 34'200, year(2025) / month(3) / day(2)},
      {"2025-03-01 12:00:60z", 1'740'830'459'000, 0, year(2025) / month(3) / day(1)},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-03-01T12:00:00", std::nullopt},
      {"2025-03-01T12:00:00+0100", std::nullopt},
      {"2025-03-01T12:00:00Z ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto stamp = parse_rfc3339(c.text);
    // This has to stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(stamp.has_value(), c.millis.has_value());
    if (!stamp) continue;
    EXPECT_EQ(stamp->unix_millis, *c.millis);
    EXPECT_EQ(stamp->offset_seconds, c.offset);
    EXPECT_EQ(stamp->date, c.date);
  }
}

TEST(Ids, SessionIdsAndPlainNamesOnly) {
  struct Case {
    const char* id;
    bool safe;
  };
  const Case cases[] = {
      {"20260301-140509.123Z", true}, {"rec_01-a.b", true}, {"", false},    {".", false},
      {"..", false},                  {".hidden", false},   {"a/b", false}, {"../x", false},
      {"a b", false},                 {"a\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_record_id(c.id), c.safe) << c.id;
  // The explicit length keeps the zero byte in the view; built from the pointer alone it would end
  // at "a", a valid id.
  EXPECT_FALSE(is_safe_record_id(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_safe_record_id(std::string(kMaxIdLength + 1, 'a')));
  EXPECT_TRUE(is_safe_record_id(std::string(kMaxIdLength, 'a')));
}

TEST(SpawnNamed, NamesTheThreadAndReportsAnException) {
  std::string seen;
  // Linux allows 15 bytes for a thread name plus the terminator, so the long name is cut to
  // "merlow-mirror-2". Reading seen after join needs no lock.
  auto t = spawn_named("merlow-mirror-20260301-140509.123Z", [&] { seen = current_thread_name(); });
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->join());
  EXPECT_EQ(seen, "merlow-mirror-2");
  // An exception that leaves a plain std::thread ends the process; here it has to come back as
  // false from join.
  auto bad = spawn_named("thrower", [] { throw std::runtime_error("x"); });
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->join());
  auto big = spawn_named("ctx", [] {}, {.stack_size = 8 * 1024 * 1024});
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->join());
}

TEST(Runtime, BlockingResultsTimersAndCancel) {
  Runtime rt({.async_threads = 2, .blocking_threads = 2});
  auto f = rt.run_blocking([] { return 41 + 1; });
  EXPECT_EQ(f.get(), 42);
  std::atomic<int> fired{0};
  std::promise<void> done;
  // The count goes up before the promise is set, so once the future is ready fired is already 1.
  rt.run_after(5ms, [&] {
    fired++;
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(brindor::testing::scaled(brindor::testing::kEventuallyLimit)), std::future_status::ready)
      << "the 5 ms timer did not fire";
  // Adding 100 makes a stray run visible: fired would end at 101 rather than 1. The 80 ms sleep
  // below outlasts this 50 ms delay.
  auto cancelled = rt.run_after(50ms, [&] { fired += 100; });
  cancelled.cancel();
  std::atomic<int> ticks{0};
  auto every = rt.run_every(2ms, [&] { ticks++; });
  const bool ticked = brindor::testing::eventually([&] { return ticks >= 3; });
  // Cancel before the assertion: a failing ASSERT_TRUE returns at once, and the callback refers to
  // the local ticks.
  every.cancel();
  ASSERT_TRUE(ticked) << "the 2 ms timer ticked " << ticks << " times";
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(fired, 1);
  rt.shutdown();
  // A second shutdown must be accepted.
  rt.shutdown();
}

// A timer still waiting at shutdown lets its task go then, even when the task
// holds the runtime itself, so neither outlives its last owner.
TEST(Runtime, ShutdownLetsGoOfTheTasksOfTimersStillWaiting) {
  auto rt = std::make_shared<Runtime>(Runtime::Options{.async_threads = 1, .blocking_threads = 1});
  auto token = std::make_shared<int>(0);
  // Weak pointers watch both objects without keeping them alive.
  std::weak_ptr<int> watched_token = token;
  std::weak_ptr<Runtime> watched_runtime = rt;
  rt->run_after(std::chrono::hours(1), [token = std::move(token)] {});
  // This task owns the runtime that holds its timer, a cycle that lasts until shutdown drops the
  // task.
  rt->run_every(std::chrono::hours(1), [rt] {});
  std::atomic<bool> armed{false};
  rt->spawn([&] { armed = true; });  // runs after both timers were armed on the one loop thread
  const bool ran = brindor::testing::eventually([&] { return armed.load(); });
  // Shutdown comes before the assertion so that the cycle is broken even when the wait failed.
  rt->shutdown();
  ASSERT_TRUE(ran) << "the task spawned after the timers did not run";
  EXPECT_TRUE(watched_token.expired());
  // This drops the test's own reference; had the repeating task survived, its copy would still
  // keep the runtime alive.
  rt.reset();
  EXPECT_TRUE(watched_runtime.expired());
}

}  // namespace
}  // namespace brindor::util
