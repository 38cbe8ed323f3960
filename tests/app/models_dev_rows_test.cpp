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

// Calls each developer evaluation command under a production and an audit identity and expects a
// refusal that names its feature. The shell holds only the models commands and an empty
// AppContext, and reply_text turns an answer into plain text, with "error: " in front of a
// failure, so one string comparison covers both outcome and wording.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// The rows in a build of `bundle_id`.
void evaluation_rows_refuse(std::string_view bundle_id) {
  // The identity lasts until this function returns, so the two builds are tried one after the
  // other and never overlap.
  const core::paths::ScopedBundleId identity{std::string(bundle_id)};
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
  // Commands that take arguments are given them, so a complaint about a missing argument cannot
  // take the place of the refusal.
  const Row rows[] = {
      {"audio_pipeline_rules", util::Json::object(), "Audio pipeline rules"},
      {"list_edge_cases", util::Json::object(), "Edge-case evaluation"},
      {"run_edge_cases", {{"settings", "incident_era"}}, "Edge-case evaluation"},
      {"run_archive_comparison", util::Json::object(), "Archive comparison"},
      {"get_local_compare_model_path", util::Json::object(), "Local model comparison"},
      {"set_local_compare_model_path", {{"path", "/m"}}, "Local model comparison"},
  };
  for (const auto& row : rows) {
    // For run_archive_comparison the text is "error: Archive comparison is only available in
    // Brindor Dev."; a command that ran would lack the prefix and fail here.
    EXPECT_EQ(reply_text(shell.handle().invoke("manage", row.name, row.args).get()),
              fmt::format("error: {} is only available in Brindor Dev.", row.feature))
        << row.name;
  }
  shell.stop();
  runtime->shutdown();  // the replies' tasks end here rather than on the runtime's own pool
}

TEST(ModelsEvaluationRows, RefuseInProductionAndAuditBuilds) {
  evaluation_rows_refuse(core::bundle::kProductionId);
  evaluation_rows_refuse(core::bundle::kAuditId);
}

}  // namespace
}  // namespace brindor::app::commands
