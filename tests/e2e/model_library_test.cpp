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
  ScriptedHome at;
  // With false only secrets.toml is written and no accepted terms, so the run covers a download
  // made before the terms are agreed.
  at.finish_setup(false);
  // Doubled braces are fmt's escape, so the step reads {"key":"parakeet-tdt_ctc-110m"}. The two
  // catalog steps stand on either side of the download and give the rows before and after it.
  const auto ran = run_script(at, "run",
                              fmt::format("wait_ready 30000\ninvoke models_catalog\ninvoke download_model {{\"key\":\"{}\"}}\n"
                                          "wait_event model_download_progress 60000\ninvoke models_catalog\nquit 0\n",
                                          kFast));
  ASSERT_TRUE(ran.status) << "the run did not end";
  const fs::path& report = ran.report;
  const fs::path& data = at.data;
  const std::string steps = ran.log();
  EXPECT_EQ(ran.status->code, 0) << steps << read_file(at.logs / "client.log");

  // The catalog's row of the model, from the reply of the n-th catalog step.
  const auto catalog_row = [&](int n) {
    std::istringstream lines(steps);
    int seen = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::string prefix = "invoke models_catalog ok ";
      // The count goes up only on catalog replies, because the prefix test short-circuits. For n =
      // 2 the first reply makes seen 1 and is skipped, and the second makes it 2 and is parsed.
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
    // The payload may be an object or a string that itself holds JSON; both end up as the same
    // parsed value.
    auto payload = e["payload"].is_string() ? util::Json::parse(e["payload"].get<std::string>(), nullptr, false)
                                            : e["payload"];
    EXPECT_EQ(payload["key"], kFast);
    phases.push_back(payload.value("phase", ""));
  }
  // This has to stop the test on an empty list, since front() and back() below need at least one
  // element.
  ASSERT_FALSE(phases.empty()) << read_file(report / "events.jsonl");
  EXPECT_EQ(phases.front(), "started");
  EXPECT_EQ(phases.back(), "done");
  // A missing row fails here too: its "installed" reads as null, which does not equal true.
  EXPECT_EQ(catalog_row(2)["installed"], true) << steps;
  EXPECT_TRUE(fs::is_directory(data / "models" / kFast));
}

}  // namespace
}  // namespace brindor::testing
