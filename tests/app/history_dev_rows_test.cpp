// The developer-only archive rows in a production build.
#include <gtest/gtest.h>

#include <iostream>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/history_commands.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::app::commands {
namespace {

// Errors get a prefix so that a successful reply with the same words cannot pass for a refusal. A
// string error is read through get, which gives the bare text to compare with.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// The developer rows in a production build.
void developer_rows_refuse_in_a_production_build() {
  // The bundle id decides which build this is, so it stays in scope until the last call has been
  // answered.
  const core::paths::ScopedBundleId identity{std::string(core::bundle::kProductionId)};
  testing::TempHome home;
  auto table = std::make_shared<CommandTable>();
  add_history_commands(*table, {});
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  shell::Builder builder;
  builder.manage(std::make_shared<app::AppContext>());
  // The handler has to be on the builder before the shell is built from it.
  builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  auto call = [&](std::string name, util::Json args) {
    // Waiting on the reply here makes the calls run one after the other and leaves none open when
    // the shell stops.
    return reply_text(shell.handle().invoke("manage", std::move(name), std::move(args)).get());
  };
  EXPECT_EQ(call("set_label", {{"sessionId", "S"}, {"groundTruth", "x"}}),
            "error: Transcript labeling is only available in Brindor Dev.");
  EXPECT_EQ(call("list_archive_comparisons", util::Json::object()),
            "error: Archive comparison is only available in Brindor Dev.");
  shell.stop();
  runtime->shutdown();  // the replies' tasks end here rather than on the runtime's own pool
}

TEST(HistoryDeveloperRows, RefuseInAProductionBuild) {
  developer_rows_refuse_in_a_production_build();
}

}  // namespace
}  // namespace brindor::app::commands
