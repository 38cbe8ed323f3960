#pragma once
// Shared pieces of the dictionary tests: a stamped empty database file that
// Dictionary::open turns into a current one, a clock the test moves, the real
// sqlite3 and sha256sum programs, and a log capture.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/store.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::dictionary::testing {

// 2026-03-01T12:00:00Z
inline constexpr int64_t kNoon = 1'772'366'400'000;
inline constexpr int64_t kDayMs = 86'400'000;

// A database file stamped as ours at user version 0 and holding nothing else.
void create_stamped_file(const std::filesystem::path& path);

struct ProgramResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
};
// Runs a program found on PATH with the arguments given, no shell.
ProgramResult run_program(const std::vector<std::string>& argv);
// The sqlite3 command on one database file.
ProgramResult sqlite3_cli(const std::filesystem::path& db, const std::string& sql);

// Captures log lines for the test's lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(std::string_view needle) const { return sink_->contains(needle); }
  std::vector<std::string> messages() const { return sink_->messages(); }

 private:
  std::shared_ptr<util::log::CaptureSink> sink_;
};

class DictTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens (creating the stamped file first when missing); fails the test on error.
  std::unique_ptr<Dictionary> open();
  MillisClock clock() {
    return [ms = now_] { return ms->load(); };
  }
  void set_now(int64_t ms) { now_->store(ms); }
  // The whole database as the sqlite3 command dumps it.
  std::string dump() const { return sqlite3_cli(paths_.db_file, ".dump").out; }
  // Runs statements in one write cycle; fails the test on error.
  static void run_sql(Dictionary& dict, const std::string& sql);
  // Column 0 of the first row on the writer connection: "<null>" for NULL, "<none>" without a row.
  static std::string first_value(Dictionary& dict, const std::string& sql);

  brindor::testing::TempDir dir_;
  Paths paths_;
  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(kNoon);

 private:
  std::string saved_tz_;
  bool had_tz_ = false;
};

}  // namespace brindor::dictionary::testing
