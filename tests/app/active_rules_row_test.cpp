// The active_rules row: the developer gate before any request, then the
// sidecar's own port, whose failures come back as the row's text.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include "app/app_context.h"
#include "app/commands/dictation_commands.h"
#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "inference/inference_process.h"
#include "shell_fixture.h"
#include "support/ports.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::app::commands {
namespace {

std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// Asks the row once, in a build of the given flavour, with a sidecar on `port`.
std::string ask_active_rules(std::string_view bundle_id, uint16_t port) {
  const core::paths::ScopedBundleId identity{std::string(bundle_id)};
  testing::TempHome home;
  auto table = std::make_shared<CommandTable>();
  add_dictation_commands(*table, {});
  auto runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
  auto ctx = std::make_shared<app::AppContext>();
  ctx->sidecar = std::make_shared<inference::InferenceProcess>("/nonexistent/voice-server", "127.0.0.1", port);
  shell::Builder builder;
  builder.manage(ctx);
  builder.invoke_handler(std::make_shared<Dispatcher>(table, runtime));
  shell::test::RunningShell shell;
  shell.build(builder);
  shell.start();
  auto reply = reply_text(shell.handle().invoke("settings", "active_rules", util::Json::object()).get());
  shell.stop();
  runtime->shutdown();  // the reply's task ends here rather than on the runtime's own pool
  return reply;
}

struct Case {
  const char* name;
  std::string_view bundle_id;
  // The peer on the sidecar's port: its answer to /rules, or none for a stopped sidecar.
  std::optional<testing::HttpRoute> peer;
  std::string want_prefix;
  bool peer_asked;
};

void runs_as_expected(const Case& c) {
  std::optional<testing::ScriptedHttpServer> server;
  testing::PortLease free_port;
  uint16_t port = 0;
  if (c.peer) {
    server.emplace(std::map<std::string, testing::HttpRoute>{{"/rules", *c.peer}});
    port = server->port();
  } else {
    free_port = testing::reserve_port();
    port = free_port.port();
  }
  const auto got = ask_active_rules(c.bundle_id, port);
  EXPECT_TRUE(got.starts_with(c.want_prefix)) << got;
  EXPECT_EQ(server && !server->requests().empty(), c.peer_asked);
}

TEST(ActiveRulesRow, GateThenTheSidecarsPort) {
  const Case cases[] = {
      {"release refuses without a request", core::bundle::kProductionId, testing::HttpRoute{200, "", "application/json", "{}"},
       "error: Active rules is only available in Brindor Dev.", false},
      {"audit refuses too", core::bundle::kAuditId, testing::HttpRoute{200, "", "application/json", "{}"},
       "error: Active rules is only available in Brindor Dev.", false},
      {"stopped sidecar", core::bundle::kDeveloperId, std::nullopt, "error: GET /rules failed: ", false},
      {"peer without the endpoint", core::bundle::kDeveloperId, testing::HttpRoute{404, "", "text/plain", "no"},
       "error: GET /rules: HTTP 404", true},
      {"live rules pass through", core::bundle::kDeveloperId,
       testing::HttpRoute{200, "", "application/json", R"({"model":{"loaded":true},"stages":["vad"]})"},
       R"({"model":{"loaded":true},"stages":["vad"]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runs_as_expected(c);
  }
}

}  // namespace
}  // namespace brindor::app::commands
