/*
 * Exercises panic records from stack frames to the file that the next launch picks.
 * shorten_location and own_frames cut down what goes into a PanicRecord, serialize and parse turn
 * it into JSON and back, and write_record stores it under a name made of its millisecond stamp and
 * a counter. The listing, pruning and since-start checks go by those names, so many tests here use
 * files without a real record inside.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "crash/launch.h"
#include "crash/panic.h"
#include "support/temp_home.h"

namespace brindor::crash::panic {
namespace {

namespace fs = std::filesystem;

// The content is no valid record, which is enough where the name alone decides.
void touch(const fs::path& p) { std::ofstream(p) << "{}"; }

// A registry path holds src/ twice, and a cut at either would keep the index folder or lose the
// package name; the result has to begin at the package folder. An absolute path that fits no rule
// shrinks to its file name, while a relative one stays as it is.
TEST(PanicLocation, ShortensByTheFirstRuleThatApplies) {
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"src/crash/panic.cpp", "src/crash/panic.cpp"},
      {"/work/wt/m2/src/crash/panic.cpp", "src/crash/panic.cpp"},
      {"/usr/lib/library/core/x.rs", "library/core/x.rs"},
      {"/home/u/.cargo/registry/src/index-1234/pkg-1.0/src/lib.rs", "pkg-1.0/src/lib.rs"},
      {"/home/u/.cargo/registry/src/index-only", "index-only"},
      {"/usr/include/c++/12/bits/stl_vector.h", "stl_vector.h"},
      {"", ""},
      {"relative/file.cpp", "relative/file.cpp"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_location(c.file), c.want) << c.file;
}

TEST(PanicFrames, KeepsTwentyOwnFramesAndCountsTheRest) {
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("brindor::crash::step" + std::to_string(i) + "()");
  // Put among the first twenty, so the test shows that a foreign frame is counted but takes no
  // place from the own ones.
  names.insert(names.begin() + 3, "std::terminate()");
  names.push_back("__libc_start_main");
  auto frames = own_frames(names);
  ASSERT_EQ(frames.kept.size(), 20u);
  EXPECT_EQ(frames.kept.front(), "crash::step0()");
  EXPECT_EQ(frames.other, 7u);  // 5 own beyond twenty and 2 foreign
  // The namespace does not have to come first in the name: here a return type precedes it. It is
  // removed at each place, template arguments included.
  EXPECT_EQ(own_frames({"void brindor::util::f<brindor::app::X>()"}).kept.front(), "void util::f<app::X>()");
}

TEST(PanicRecordText, RoundTripsAndReadsTheArrayForm) {
  const PanicRecord r{1700000000123, "boom", "src/a.cpp:4", "hotkey-emit", {"app::run()"}, 3, "1.0", 12, 12345, {"+1.000s I app: x"}};
  EXPECT_EQ(parse(serialize(r)), r);
  const std::string want =
      R"x({"unix_ms":1700000000123,"message":"boom","location":"src/a.cpp:4","thread":"hotkey-emit",)x"
      R"x("frames":["app::run()"],"other_frames":3,"app_version":"1.0","uptime_s":12,"uptime_ms":12345,)x"
      R"x("log_tail":["+1.000s I app: x"]})x";
  EXPECT_EQ(serialize(r), want);
  // The array form depends on position, so its order has to follow the fields of the record.
  EXPECT_EQ(parse(R"([1,"m","l","t",[],0,"v",2,2000,[]])"), (PanicRecord{1, "m", "l", "t", {}, 0, "v", 2, 2000, {}}));
  // uptime_ms may be absent and then reads as 0, which a reader cannot tell from a real zero.
  // log_tail has no such default, and a repeated key rejects the record.
  auto no_ms = parse(R"({"unix_ms":1,"message":"m","location":"l","thread":"t","frames":[],"other_frames":0,)"
                     R"("app_version":"v","uptime_s":2,"log_tail":[]})");
  ASSERT_TRUE(no_ms.has_value());
  EXPECT_EQ(no_ms->uptime_ms, 0u);
  EXPECT_FALSE(parse(R"({"unix_ms":1,"message":"m","location":"l","thread":"t","frames":[],"other_frames":0,)"
                     R"("app_version":"v","uptime_s":2})"))
      << "log_tail is required";
  EXPECT_FALSE(parse(R"({"unix_ms":1,"unix_ms":2,"message":"m","location":"l","thread":"t","frames":[],)"
                     R"("other_frames":0,"app_version":"v","uptime_s":2,"log_tail":[]})"));
}

// Stamps compare as numbers, so 9 comes before 12, and a name without a counter comes before its
// numbered ones. Names with an empty stamp or with letters after the digits are skipped, and a
// missing folder gives an empty list.
TEST(PanicFiles, NamesParseAndSortByStampThenCounter) {
  testing::TempDir dir;
  for (const char* name : {"panic-12-3.json", "panic-12.json", "panic-12-2.json", "panic-.json", "panic-12x.json",
                           "panic-12-x.json", "panic-+9.json", "report.json"}) {
    touch(dir.path() / name);
  }
  std::vector<std::string> got;
  for (const auto& [stamp, path] : panic_files(dir.path())) got.push_back(path.filename().string());
  EXPECT_EQ(got, (std::vector<std::string>{"panic-+9.json", "panic-12.json", "panic-12-2.json", "panic-12-3.json"}));
  EXPECT_TRUE(panic_files(dir.path() / "missing").empty());
}

// The first five writes take the plain name and the counters 1 to 4, the sixth takes 5. Pruning
// removes the oldest in the order of panic_files, where the stamp ties and the counter decides.
TEST(PanicFiles, SameMillisecondTakesCountersAndPruneKeepsFive) {
  testing::TempDir dir;
  PanicRecord r;
  r.unix_ms = 500;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(write_record(dir.path(), r).has_value());
  std::vector<std::string> got;
  for (const auto& [stamp, path] : panic_files(dir.path())) got.push_back(path.filename().string());
  // The sixth write pruned the plain name, so the seventh took it again and
  // was the oldest by its counter.
  EXPECT_EQ(got, (std::vector<std::string>{"panic-500-1.json", "panic-500-2.json", "panic-500-3.json",
                                           "panic-500-4.json", "panic-500-5.json"}));
  EXPECT_EQ(fs::status(dir.path() / "panic-500-5.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PanicFiles, AFolderThatCannotBeMadeIsAnError) {
  testing::TempDir dir;
  // A file already holds the folder's name, so the failure comes back as an error value.
  touch(dir.path() / "crash");
  EXPECT_FALSE(write_record(dir.path() / "crash", PanicRecord{}).has_value());
}

// The marker counts seconds and the file names milliseconds: a start of 100 covers stamps from
// 100000 on, that one included.
TEST(PanicCheck, CountsFilesFromTheMarkersSecondOn) {
  testing::TempDir dir;
  touch(dir.path() / "panic-99999.json");
  EXPECT_FALSE(panic_since(dir.path(), 100)) << "one millisecond before the start";
  touch(dir.path() / "panic-100000.json");
  EXPECT_TRUE(panic_since(dir.path(), 100));
  EXPECT_FALSE(panic_since(dir.path(), UINT64_MAX)) << "the product saturates";
  EXPECT_FALSE(panic_since(dir.path() / "missing", 0));
}

// A secondary panic is passed over while another record exists, since it hides the cause. If there
// is nothing else it is still returned, and an empty list gives no record.
TEST(PanicChoice, PrefersTheNewestFirstPanic) {
  PanicRecord first;
  first.message = "index out of range";
  PanicRecord secondary;
  secondary.message = "panic in a destructor: cannot unwind";
  secondary.location = "library/core/src/panicking.rs:9";
  EXPECT_EQ(choose_record({first, secondary})->message, first.message);
  EXPECT_EQ(choose_record({secondary, secondary})->location, secondary.location);
  EXPECT_FALSE(choose_record({}).has_value());
}

}  // namespace
}  // namespace brindor::crash::panic
