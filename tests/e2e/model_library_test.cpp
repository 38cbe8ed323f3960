// The model library end to end: the built program downloads a model that is
// not installed through its sidecar, relays the progress to the end, and
// the catalog then lists the model as installed.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kFast = "parakeet-tdt_ctc-110m";

TEST(ModelLibrary, TheProgramDownloadsAModelAndListsItInstalled) {
  TempHome home;
  TempDir scratch;
  const fs::path data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  const fs::path logs = core::paths::app_log_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, fmt::format("wait_ready 30000\ninvoke models_catalog\ninvoke download_model {{\"key\":\"{}\"}}\n"
                                 "wait_event model_download_progress 60000\ninvoke models_catalog\nquit 0\n",
                                 kFast));
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()}},
                       scratch.path() / "run");
  auto status = app.child.wait_for(std::chrono::seconds(150));
  ASSERT_TRUE(status) << "the run did not end";
  const std::string steps = read_file(report / "script.log");
  EXPECT_EQ(status->code, 0) << steps << read_file(logs / "client.log");

  // The catalog's row of the model, from the reply of the n-th catalog step.
  const auto catalog_row = [&](int n) {
    std::istringstream lines(steps);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "invoke models_catalog ok ";
      if (line.rfind(prefix, 0) != 0 || ++seen != n) continue;
      auto catalog = util::Json::parse(line.substr(prefix.size()), nullptr, false);
      if (!catalog.is_object()) return util::Json();
      for (const auto& row : catalog["models"]) {
        if (row["key"] == kFast) return row;
      }
    }
    return util::Json();
  };
  ASSERT_TRUE(catalog_row(1).is_object()) << steps;
  EXPECT_EQ(catalog_row(1)["installed"], false);
  EXPECT_NE(steps.find("invoke download_model ok null"), std::string::npos) << steps;

  std::vector<std::string> phases;
  std::istringstream events(read_file(report / "events.jsonl"));
  for (std::string line; std::getline(events, line);) {
    auto e = util::Json::parse(line, nullptr, false);
    if (!e.is_object() || e["event"] != "model_download_progress") continue;
    auto payload = e["payload"].is_string() ? util::Json::parse(e["payload"].get<std::string>(), nullptr, false)
                                            : e["payload"];
    EXPECT_EQ(payload["key"], kFast);
    phases.push_back(payload.value("phase", ""));
  }
  ASSERT_FALSE(phases.empty()) << read_file(report / "events.jsonl");
  EXPECT_EQ(phases.front(), "started");
  EXPECT_EQ(phases.back(), "done");
  EXPECT_EQ(catalog_row(2)["installed"], true) << steps;
  EXPECT_TRUE(fs::is_directory(data / "models" / kFast));
}

}  // namespace
}  // namespace brindor::testing
