// The developer evaluation rows of the models topic outside developer builds.
#include <gtest/gtest.h>

#include <iostream>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/models_commands.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::app::commands {
namespace {

std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// The flavour is fixed once per process, so each build runs in a child of its own.
bool evaluation_rows_refuse(std::string_view bundle_id) {
  core::paths::init(std::string(bundle_id));
  testing::TempHome home;
  auto table = std::make_shared<CommandTable>();
  add_models_commands(*table, {});
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::Builder builder;
  builder.manage(std::make_shared<app::AppContext>());
  builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  struct Row {
    std::string name;
    util::Json args;
    std::string_view feature;
  };
  const Row rows[] = {
      {"audio_pipeline_rules", util::Json::object(), "Audio pipeline rules"},
      {"list_edge_cases", util::Json::object(), "Edge-case evaluation"},
      {"run_edge_cases", {{"settings", "incident_era"}}, "Edge-case evaluation"},
      {"run_archive_comparison", util::Json::object(), "Archive comparison"},
      {"get_local_compare_model_path", util::Json::object(), "Local model comparison"},
      {"set_local_compare_model_path", {{"path", "/m"}}, "Local model comparison"},
  };
  bool all = true;
  for (const auto& row : rows) {
    const auto got = reply_text(shell.handle().invoke("manage", row.name, row.args).get());
    const auto want = fmt::format("error: {} is only available in Brindor Dev.", row.feature);
    if (got != want) {
      std::cerr << row.name << ": " << got << "\n";
      all = false;
    }
  }
  return all;
}

TEST(ModelsEvaluationRows, RefuseInProductionAndAuditBuilds) {
  // A fresh process per flavour: a fork of this one would inherit the other tests' threads mid-call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(evaluation_rows_refuse(core::bundle::kProductionId) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(evaluation_rows_refuse(core::bundle::kAuditId) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::app::commands
