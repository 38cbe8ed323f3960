// The developer panic test: each trigger file makes the process panic once,
// in the named place, and leaves a panic record; other builds never touch
// the files.
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/bundle.h"
#include "crash/dev_panic.h"
#include "crash/panic.h"
#include "support/temp_home.h"

namespace brindor::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Case {
  std::string_view bundle;
  bool main_file;
  bool background_file;
  bool panics;
  std::string_view message;  // of the panic record
  std::string_view thread;   // where it panicked: the kernel keeps 15 bytes of a name
  bool main_left;            // the trigger files after the run
  bool background_left;
};

std::string describe(const Case& c) {
  return std::string(c.bundle) + (c.main_file ? " main" : "") + (c.background_file ? " background" : "");
}

TEST(DevPanic, ATriggerFilePanicsOnceWhereItSaysAndOnlyInDeveloperBuilds) {
  const Case cases[] = {
      {core::bundle::kDeveloperId, true, false, true, kDevPanicMainMessage, "", false, false},
      {core::bundle::kDeveloperId, false, true, true, kDevPanicBackgroundMessage, kDevPanicThread, false, false},
      {core::bundle::kDeveloperId, true, true, true, kDevPanicMainMessage, "", false, true},
      {core::bundle::kDeveloperId, false, false, false, "", "", false, false},
      {core::bundle::kProductionId, true, true, false, "", "", true, true},
      {core::bundle::kAuditId, true, true, false, "", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c));
    testing::TempDir dir;
    const fs::path crash_dir = dir.path() / "crash";
    fs::create_directories(crash_dir);
    if (c.main_file) std::ofstream(crash_dir / kDevPanicMain) << "";
    if (c.background_file) std::ofstream(crash_dir / kDevPanicBackground) << "anything";
    auto run = [&] {
      panic::install(crash_dir, "1.2.3");
      run_dev_panic_if_requested(c.bundle, crash_dir);
      // A background panic ends the process from its own thread.
      if (c.panics) std::this_thread::sleep_for(60s);
      std::_Exit(0);
    };
    if (c.panics) {
      EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGABRT), "");
    } else {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(fs::exists(crash_dir / kDevPanicMain), c.main_left);
    EXPECT_EQ(fs::exists(crash_dir / kDevPanicBackground), c.background_left);
    const auto files = panic::panic_files(crash_dir);
    ASSERT_EQ(files.size(), c.panics ? 1u : 0u);
    if (!c.panics) continue;
    auto record = panic::read_record(files.front().second);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->message, c.message);
    if (!c.thread.empty()) {
      EXPECT_EQ(record->thread, c.thread);
    }
  }
}

}  // namespace
}  // namespace brindor::crash
