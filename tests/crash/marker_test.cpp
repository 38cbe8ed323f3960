/*
 * Exercises the run marker, a small JSON record from which the next launch learns how the last run
 * ended. on_launch reads the old marker from a store, classifies it with the help of a panic check
 * passed in by the caller, and writes a Running marker for the new process; mark_quitting later
 * turns that marker into a Quitting one. The tests use a store in memory to count and refuse
 * writes, and FileStore for folder, permissions and removal.
 */
#include <map>

#include <gtest/gtest.h>

#include "crash/marker.h"
#include "support/temp_home.h"

namespace brindor::crash::marker {
namespace {

// An in-memory store that can refuse writes.
class MemoryStore : public MarkerStore {
 public:
  std::optional<std::string> text;
  bool fail_writes = false;
  int writes = 0;
  std::optional<std::string> read() override { return text; }
  std::expected<void, util::IoError> write(std::string_view bytes) override {
    // Counted before the refusal, so the number covers attempts. A refused write leaves the old
    // text in place.
    ++writes;
    if (fail_writes) return std::unexpected(util::IoError{28, "write: No space left on device"});
    text = std::string(bytes);
    return {};
  }
  std::expected<void, util::IoError> remove() override {
    text.reset();
    return {};
  }
};

TEST(MarkerText, SerializesCompactlyInKeyOrder) {
  EXPECT_EQ(serialize({RunState::Quitting, 42, 1700000000, 1699990000, "1.2.3"}),
            R"({"state":"quitting","pid":42,"started_unix":1700000000,"boot_unix":1699990000,"app_version":"1.2.3"})");
}

// Key order is free, unknown keys are ignored and a plain array in field order is accepted. A
// repeated or absent key, an unknown state or a number of the wrong kind rejects the whole marker:
// 4294967296 is one more than 32 bits hold, and 7.0 is not an integer.
TEST(MarkerText, ParsesOnlyWholeMarkers) {
  const Marker m{RunState::Running, 7, 100, 90, "2.0"};
  struct Case {
    const char* text;
    std::optional<Marker> want;
  } cases[] = {
      {R"({"state":"running","pid":7,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", m},
      {R"({"app_version":"2.0","boot_unix":90,"started_unix":100,"pid":7,"state":"running"})", m},
      {R"({"state":"running","pid":7,"started_unix":100,"boot_unix":90,"app_version":"2.0","extra":[1]})", m},
      {R"(["running",7,100,90,"2.0"])", m},
      {R"({"state":"running","pid":7,"pid":8,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"({"state":"stopped","pid":7,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"({"state":"running","started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"({"state":"running","pid":4294967296,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"({"state":"running","pid":-1,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"({"state":"running","pid":7.0,"started_unix":100,"boot_unix":90,"app_version":"2.0"})", std::nullopt},
      {R"(["running",7,100,90])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(std::string(c.text)), c.want) << c.text;
  // No stored text gives the same answer as unreadable text, so a caller treats both as no marker.
  EXPECT_EQ(parse(std::nullopt), std::nullopt);
}

// Boot times up to 2 seconds apart count as the same boot, in both directions: 1002 and 998 match
// 1000, 1003 and 997 do not. For a Running marker the panic check comes before the boot
// comparison. Without a marker the verdict is Normal, whatever the check would say.
TEST(MarkerVerdict, FollowsStateBootAndPanicCheck) {
  struct Case {
    std::optional<RunState> state;  // none: no marker
    uint64_t prev_boot;
    bool panic;
    Verdict want;
  } cases[] = {
      {std::nullopt, 1000, true, Verdict::Normal},
      {RunState::Running, 1000, true, Verdict::CrashWithPanic},
      {RunState::Running, 1010, true, Verdict::CrashWithPanic},  // a reboot does not hide a panic
      {RunState::Running, 1002, false, Verdict::ClosedUnexpectedly},
      {RunState::Running, 998, false, Verdict::ClosedUnexpectedly},
      {RunState::Running, 1003, false, Verdict::Reboot},
      {RunState::Running, 997, false, Verdict::Reboot},
      {RunState::Quitting, 1000, true, Verdict::HungQuit},  // the panic check is not asked
      {RunState::Quitting, 1003, false, Verdict::Reboot},
  };
  for (const auto& c : cases) {
    std::optional<Marker> prev;
    if (c.state) prev = Marker{*c.state, 1, 500, c.prev_boot, "1.0"};
    // The markers start at 500, so a 0 left here proves that the callback was not called.
    uint64_t asked = 0;
    const auto verdict = classify(prev, 1000, [&](uint64_t started) {
      asked = started;
      return c.panic;
    });
    EXPECT_EQ(verdict, c.want) << verdict_word(c.want) << " boot " << c.prev_boot;
    if (c.state == RunState::Quitting) {
      EXPECT_EQ(asked, 0u);
    }
    if (c.state == RunState::Running) {
      EXPECT_EQ(asked, 500u);
    }
  }
}

TEST(MarkerLaunch, ReplacesTheMarkerAndKeepsTheVerdictWhenTheWriteFails) {
  MemoryStore store;
  store.text = serialize({RunState::Running, 1, 500, 1000, "0.9"});
  // The order is version, start, boot, pid, which differs from Marker's. Boot 1001 against the old
  // 1000 is within the tolerance, so the verdict is not Reboot.
  const LaunchFacts facts{"1.0", 600, 1001, 77};
  auto out = on_launch(store, facts, [](uint64_t) { return false; });
  EXPECT_EQ(out.verdict, Verdict::ClosedUnexpectedly);
  ASSERT_TRUE(out.previous.has_value());
  EXPECT_EQ(out.previous->app_version, "0.9");
  EXPECT_EQ(parse(store.text), (Marker{RunState::Running, 77, 600, 1001, "1.0"}));

  // The previous marker is now the one that the first launch wrote. The verdict comes from what
  // was read, so a failed write costs a line on stderr and nothing else.
  store.fail_writes = true;
  ::testing::internal::CaptureStderr();
  out = on_launch(store, facts, [](uint64_t) { return true; });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "crash: could not write the run marker: write: No space left on device\n");
  EXPECT_EQ(out.verdict, Verdict::CrashWithPanic);
}

// Only the state changes; pid, times and version are carried over. The text is set directly below,
// so the count of 1 at the end belongs to the first marking and the second one wrote nothing.
TEST(MarkerQuit, TurnsOnlyARunningMarkerQuitting) {
  MemoryStore store;
  mark_quitting(store);
  EXPECT_EQ(store.writes, 0) << "nothing is created";
  store.text = serialize({RunState::Running, 9, 11, 12, "3.1"});
  mark_quitting(store);
  EXPECT_EQ(parse(store.text), (Marker{RunState::Quitting, 9, 11, 12, "3.1"}));
  mark_quitting(store);
  EXPECT_EQ(store.writes, 1) << "a quitting marker is left alone";
}

TEST(MarkerFiles, FirstLaunchCreatesTheFolderAndAPrivateMarker) {
  testing::TempDir dir;
  const auto data = dir.path() / "a" / "b";
  FileStore store(data);
  // The check answers true, yet the verdict is Normal: without an earlier marker there is no run
  // that could have crashed. The launch also creates both folder levels.
  auto out = on_launch(store, {"1.0", 5, 6, 7}, [](uint64_t) { return true; });
  EXPECT_EQ(out.verdict, Verdict::Normal);
  EXPECT_FALSE(out.previous.has_value());
  ASSERT_TRUE(std::filesystem::exists(data / "run-state.json"));
  EXPECT_EQ(std::filesystem::status(data / "run-state.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(store.remove().has_value());
  EXPECT_TRUE(store.remove().has_value()) << "a missing marker is removed silently";
}

}  // namespace
}  // namespace brindor::crash::marker
