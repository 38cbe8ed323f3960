#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/bundle.h"
#include "core/config.h"
#include "core/paths.h"
#include "support/temp_home.h"

namespace brindor::app {
namespace {

using testing::TempHome;

ContextBuilder builder_for(std::string_view id) {
  return [id = std::string(id)] { return webui::generate_context(id); };
}

// Start-up is single-shot per process, so each case runs in a death-test child.
TEST(PrepareProcess, ScrubByFlavourBeforeTheConfigurationIsRead) {
  TempHome home;
  struct Case {
    std::string_view id;
    bool keeps_server;
    bool keeps_audit_tab;
  };
  for (const auto& c : {Case{bundle::kProductionId, false, false}, Case{bundle::kDeveloperId, true, false},
                        Case{bundle::kAuditId, true, true}}) {
    EXPECT_EXIT(
        {
          ::setenv("MERLOW_SERVER", "ws://127.0.0.1:1/custom", 1);
          ::setenv("BRINDOR_UI_AUDIT_TAB", "dictionary", 1);
          auto prepared = prepare_process(builder_for(c.id));
          auto config = config::ClientConfig::from_env();
          bool server_kept = config.server_url == "ws://127.0.0.1:1/custom";
          bool tab_kept = std::getenv("BRINDOR_UI_AUDIT_TAB") != nullptr;
          std::exit(prepared.context && server_kept == c.keeps_server && tab_kept == c.keeps_audit_tab ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.id;
  }
}

TEST(PrepareProcess, ProductionDefaultsUseTheFlavourPort) {
  TempHome home;
  EXPECT_EXIT(
      {
        ::setenv("MERLOW_SERVER", "ws://elsewhere", 1);
        prepare_process(builder_for(bundle::kProductionId));
        std::exit(config::ClientConfig::from_env().server_url == "ws://127.0.0.1:8765/ws/transcribe" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PrepareProcess, AFailingContextBuilderExits101) {
  TempHome home;
  EXPECT_EXIT(
      {
        auto prepared = prepare_process([]() -> webui::EmbeddedContext { throw std::runtime_error("bad bundle"); });
        std::exit(prepared.exit_status);
      },
      ::testing::ExitedWithCode(101), "generated application context failed during creation");
}

TEST(PrepareProcess, EmptyHomePassesAndMissingHomeExits2) {
  TempHome home;
  EXPECT_EXIT(
      {
        ::setenv("HOME", "", 1);
        auto prepared = prepare_process(builder_for(bundle::kDeveloperId));
        std::exit(prepared.context && paths::app_data_dir().is_absolute() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::setenv("HOME", "\xff\xfe", 1);  // not Unicode
        std::exit(prepare_process(builder_for(bundle::kDeveloperId)).exit_status);
      },
      ::testing::ExitedWithCode(2), "HOME env var is not set");
}

}  // namespace
}  // namespace brindor::app
