#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int count_entries(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(dir)) ++n;
  return n;
}

TEST(Startup, WithoutHomeItRefusesAndCreatesNothing) {
  TempDir scratch;
  TempDir cwd;
  auto app = start_app(Flavour::Production, {{"HOME", std::nullopt}, {"XDG_DATA_HOME", (cwd.path() / "d").string()}},
                       scratch.path());
  auto status = app.child.wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(app.stderr_text(),
            "Brindor cannot start: HOME env var is not set. Open the app normally from Finder, Dock, or Spotlight.\n");
  EXPECT_EQ(count_entries(cwd.path()), 0);
}

TEST(Startup, StartsHeadlessLogsInFormatAndQuitsOnSigterm) {
  TempHome home;
  TempDir scratch;
  auto app = start_app(Flavour::Developer, {{"HOME", home.path().string()}}, scratch.path());
  const auto data = paths::app_data_dir_in(home.path(), bundle::kDeveloperId);
  const auto logs = paths::app_log_dir_in(home.path(), bundle::kDeveloperId);
  const auto log_file = logs / "client.log";
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("brindor client ready.") != std::string::npos; }, 30s))
      << app.stderr_text();
  EXPECT_TRUE(fs::is_directory(data));
  ASSERT_TRUE(app.child.signal(SIGTERM));
  auto status = app.child.wait_for(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  const std::string text = read_file(log_file);
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\[(INFO|WARN|ERROR)\]\[[a-z_:]+\] .+)");
  std::istringstream in(text);
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_GT(lines, 0);
  EXPECT_NE(text.find("quit: signal 15 received; ending the sidecar and exiting"), std::string::npos);
}

}  // namespace
}  // namespace brindor::testing
