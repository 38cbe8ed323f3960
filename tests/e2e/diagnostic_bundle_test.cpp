// The diagnostic bundle through the real program: a scripted run of the
// developer build (voice-server started by the application) makes a take,
// then calls build_diagnostic_bundle. The archive it names passes
// `unzip -t`, its report names the running model, and the run's HOME appears
// nowhere in it. The reveal goes to a recording stand-in for xdg-open.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "spoken_take_runs.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
using DiagnosticBundleEndToEnd = SpokenTakeRuns;

// The reply text of the run's `invoke <name>` line.
std::string reply_of(const std::string& script_log, std::string_view name) {
  std::istringstream lines(script_log);
  const std::string head = "invoke " + std::string(name) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return {};
}

TEST_F(DiagnosticBundleEndToEnd, AfterATakeTheBundleNamesTheModelAndHidesTheHome) {
  if (!fs::exists("/usr/bin/zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "zip and unzip are needed";
  const fs::path stubs = scratch.path() / "stubs";
  const fs::path revealed = scratch.path() / "revealed";
  write_file(stubs / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + revealed.string() + "\n");
  fs::permissions(stubs / "xdg-open", fs::perms::owner_all);
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (stubs.string() + ":" + saved_path).c_str(), 1);

  run("bundle", "wait_ready 30000\n" + take_steps() + "invoke build_diagnostic_bundle {\"includeAudio\":true}\n");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(history_row().is_object()) << "the take left no history row\n" << script_log();

  const std::string reply = reply_of(script_log(), "build_diagnostic_bundle");
  ASSERT_TRUE(reply.starts_with("ok ")) << script_log();
  const fs::path archive = nlohmann::json::parse(reply.substr(3)).get<std::string>();
  EXPECT_EQ(archive.parent_path(), data / "reports");
  EXPECT_TRUE(archive.filename().string().starts_with("brindor-report-"));
  auto tested = run_tool({"unzip", "-t", archive.string()}, scratch.path() / "unzip.out");
  EXPECT_TRUE(tested.ok) << tested.out;
  auto listed = run_tool({"unzip", "-p", archive.string()}, scratch.path() / "all.out");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.out.find(home.path().string()), std::string::npos) << "the HOME path reached the archive";

  auto report = run_tool({"unzip", "-p", archive.string(), archive.stem().string() + "/report.txt"},
                         scratch.path() / "report.out");
  ASSERT_TRUE(report.ok);
  const std::string diag_head = "sidecar /diag:    ";
  const size_t at = report.out.find(diag_head);
  ASSERT_NE(at, std::string::npos) << report.out;
  const std::string diag_line = report.out.substr(at + diag_head.size(), report.out.find('\n', at) - at - diag_head.size());
  const auto diag = nlohmann::json::parse(diag_line, nullptr, false);
  ASSERT_TRUE(diag.is_object()) << report.out;
  const std::string model = diag.value("active_model_key", "");
  EXPECT_FALSE(model.empty()) << report.out;
  EXPECT_NE(read_file(logs / "inference.log").find("engines: loaded " + model), std::string::npos)
      << "the model the recogniser loaded: " << model;
  EXPECT_EQ(read_file(revealed), (data / "reports").string() + "\n");
}

}  // namespace
}  // namespace brindor::testing
