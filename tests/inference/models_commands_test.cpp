// The models rows over a real sidecar handle: the recogniser's status while
// it starts and once it is ready, the keep-warm setting read anew, and the
// shipped model's status from the settle state.
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/commands/dispatcher.h"
#include "app/commands/models_commands.h"
#include "core/secrets_updates.h"
#include "models/bundled_model.h"
#include "platform/platform.h"
#include "shell_fixture.h"
#include "sidecar_fixture.h"

namespace brindor::inference {
namespace {

namespace bm = models::bundled_model;

// Runs the settings commands against a sidecar handle that uses the stub program. SetUp makes the
// handle without spawning it, so a test can ask for the status before any child exists.
class ModelsCommandsTest : public test::SidecarTest {
 protected:
  void SetUp() override {
    shell::Builder builder;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_models_commands(*table, app::commands::Services{platform::Platform::make_sim()});
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
    shell.handle().manage(runtime);
    ctx->sidecar = make(test::stub_path());
    shell.handle().manage(ctx);
  }
  void TearDown() override {
    if (shell.app) shell.stop();
  }
  std::string invoke(std::string command) {
    // Waits for the reply. A test that must act while a command is pending calls the shell
    // directly and keeps the future.
    auto reply = shell.handle().invoke("settings", std::move(command)).get();
    return reply ? reply->text() : "error: " + reply.error().text();
  }

  std::shared_ptr<app::AppContext> ctx = std::make_shared<app::AppContext>();
  shell::test::RunningShell shell;
};

TEST_F(ModelsCommandsTest, InferenceStatusFollowsTheReadyFlag) {
  EXPECT_EQ(invoke("inference_status"), R"({"status":"starting","message":null})");
  // The stub listens 300 ms late, which leaves time for the second status request to find a child
  // that is alive but not yet ready.
  steer(*ctx->sidecar, {{"STUB_LISTEN_DELAY_MS", "300"}});
  ASSERT_TRUE(spawn(*ctx->sidecar).has_value());
  EXPECT_EQ(invoke("inference_status"), R"({"status":"starting","message":null})");
  ASSERT_TRUE(ctx->sidecar->wait_ready().has_value()) << log.dump();
  EXPECT_EQ(invoke("inference_status"), R"({"status":"running","message":null})");
}

TEST_F(ModelsCommandsTest, KeepWarmIsReadFromTheSettingsEachTime) {
  EXPECT_EQ(invoke("get_keep_warm_plugged"), "true");
  ASSERT_TRUE(core::secrets::set_keep_warm_plugged(false));
  // The same running shell must give the new value, so an answer kept from the first request would
  // fail here.
  EXPECT_EQ(invoke("get_keep_warm_plugged"), "false");
}

TEST_F(ModelsCommandsTest, BundledModelStatusWaitsForTheSettle) {
  EXPECT_EQ(invoke("bundled_model_status"), R"({"key":null,"served":null,"verified":false})");
  auto settle = std::make_shared<bm::Settle>();
  shell.handle().manage(settle);
  ASSERT_TRUE(settle->begin());
  // The future is kept and not waited on yet: the command answers after the settle finishes, and
  // finish is called from this same thread on the next line. Calling get() first would block the
  // test.
  auto pending = shell.handle().invoke("settings", "bundled_model_status");
  settle->finish({bm::Outcome{"m", std::nullopt, {}, false, bm::ServedBy::BundleCopy}});
  auto reply = pending.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text(), R"({"key":"m","served":"bundle_copy","verified":true})");
}

}  // namespace
}  // namespace brindor::inference
