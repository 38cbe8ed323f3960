#pragma once
// Shared pieces of the history tests: a temporary HOME with the data folder
// resolved, a log capture, and small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/history_entry.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::history::test {

class HomeTest : public ::testing::Test {
 protected:
  HomeTest();
  ~HomeTest() override;

  std::filesystem::path data_dir() const;
  bool logged(std::string_view needle) const { return capture_->contains(needle); }
  size_t count_logged(std::string_view needle) const;

  testing::TempHome home_;
  std::shared_ptr<util::log::CaptureSink> capture_;
};

std::vector<std::string> file_lines(const std::filesystem::path& path);
HistoryEntry row(int64_t ts, std::string text);
// A segment row of a live recording: session "<recording>-sNN".
HistoryEntry segment(const std::string& recording, uint32_t index, int64_t ts, std::string text);

}  // namespace brindor::history::test
