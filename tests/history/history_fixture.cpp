/*
 * Sets up what the history tests share and builds their sample rows. A global environment prepares
 * the paths and a simulated keychain once per process, before the first test; each HomeTest then
 * routes the log into its own capture and undoes that at its end. The row builders stack: a
 * segment is a plain row with its recording fields added.
 */
#include <gtest/gtest.h>

#include "history_fixture.h"

#include <fstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "history/segments.h"
#include "platform/sim/sim_keychain.h"

namespace brindor::history::test {

namespace {

// The data folder follows HOME, which each test replaces; the identifier is fixed once.
class ProcessSetup final : public ::testing::Environment {
 public:
  void SetUp() override {
    core::paths::init(std::string(core::bundle::kDeveloperId));
    core::secrets::install_keychain(&keychain_);
  }

 private:
  // Installed by address, so it must outlive the tests; googletest owns the environment holding
  // it.
  platform::sim::SimKeychain keychain_;
};

// Registers during static initialisation, before the tests run.
[[maybe_unused]] const auto* const kSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

}  // namespace

HomeTest::HomeTest() : capture_(std::make_shared<util::log::CaptureSink>()) {
  util::log::install({capture_});
  util::log::set_max_level(util::log::Level::Debug);
}

HomeTest::~HomeTest() {
  // Drops the capture, so later messages do not reach a finished test's sink.
  util::log::install({});
  util::log::set_max_level(util::log::Level::Info);
}

std::filesystem::path HomeTest::data_dir() const { return core::paths::app_data_dir(); }

size_t HomeTest::count_logged(std::string_view needle) const {
  size_t n = 0;
  // Counts messages, not occurrences: a message holding the needle twice adds one.
  for (const auto& m : capture_->messages()) n += m.find(needle) != std::string::npos;
  return n;
}

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  // A last line without a line feed still counts; a missing file gives no lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

HistoryEntry row(int64_t ts, std::string text) {
  HistoryEntry e;
  e.ts = ts;
  e.text = std::move(text);
  e.latency_ms = 10;
  e.backend = "mlx_local";
  return e;
}

HistoryEntry segment(const std::string& recording, uint32_t index, int64_t ts, std::string text) {
  HistoryEntry e = row(ts, std::move(text));
  e.recording_id = recording;
  e.segment_index = index;
  e.session_id = recording + "-s" + segment_index_text(index);
  return e;
}

}  // namespace brindor::history::test
