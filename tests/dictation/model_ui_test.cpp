// The take gates the application wires: a dictation that failed for want of
// the model reads as "still downloading" while the setup's choice is on its way.
#include <gtest/gtest.h>

#include "app/hosts/take_adapters.h"
#include "app/settings/terms.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets_updates.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::app {
namespace {

TEST(WiredTakeGates, ShowTheSetupsModelAsDownloading) {
  brindor::testing::TempHome home;
  if (!core::paths::is_initialised()) core::paths::init(std::string(core::bundle::kProductionId));
  shell::test::RunningShell shell;
  shell::Builder builder;
  shell.build(builder);
  shell.start();
  hosts::ShadowedTakeGates gates(nullptr, settings::terms::Terms::in_data_folder());
  // Nothing to map with before the library is managed.
  EXPECT_EQ(gates.model_ui(shell.handle(), "model_not_installed", "m"),
            (std::pair<std::string, std::string>{"model_not_installed", "m"}));

  auto library = std::make_shared<models::downloads::Library>();
  shell.handle().manage(library);
  shell.handle().manage(std::make_shared<AppContext>());
  // A key stored with white space around it is read trimmed.
  ASSERT_TRUE(core::secrets::set_onboarding_model("  qwen3-asr-1.7b-8bit \t"));
  library->downloads.put({"qwen3-asr-1.7b-8bit", "downloading", 41.5, std::nullopt});
  EXPECT_EQ(gates.model_ui(shell.handle(), "model_not_installed", "m"),
            (std::pair<std::string, std::string>{"model_downloading", "42"}));
  EXPECT_EQ(gates.model_ui(shell.handle(), "sidecar_timeout", "m"),
            (std::pair<std::string, std::string>{"sidecar_timeout", "m"}));
  shell.stop();
}

}  // namespace
}  // namespace brindor::app
