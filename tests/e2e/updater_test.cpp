// The update check through the real program: the audit build (which checks
// like a release) pointed at a local https feed through the developer and
// audit variables answers a scripted updater_check with the feed's newer
// version; the developer build sees the same offer and answers "dev".
#include <gtest/gtest.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "support/update_feed.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kReplyPrefix = "invoke updater_check ok ";

class UpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    feed = std::make_unique<UpdateFeed>(scratch.path(), lease.port());
    if (!feed->up()) GTEST_SKIP() << "the https feed (python3 and openssl) could not start";
    feed->set_manifest(manifest_offering("0.9.0"));
  }

  // The reply of one scripted check by the flavour's build, as the page receives it.
  std::string check_with(Flavour flavour, std::string_view bundle_id, const std::string& name) {
    const fs::path script = scratch.path() / (name + ".txt");
    // The run waits for the recogniser, so it never quits while the launch still installs the shipped model.
    write_file(core::paths::app_data_dir_in(home.path(), bundle_id) / "secrets.toml", "[onboarding]\ncompleted = true\n");
    write_file(script,
               "wait_ready 60000\ninvoke updater_check {\"manual\":true}\n"
               "invoke updater_check_skipped {\"reason\":\"inflight\"}\nquit 0\n");
    const fs::path report = scratch.path() / ("report-" + name);
    auto app = start_app(flavour,
                         {{"HOME", home.path().string()},
                          {"BRINDOR_SIM_SCRIPT", script.string()},
                          {"BRINDOR_SIM_REPORT", report.string()},
                          {"BRINDOR_UPDATER_ENDPOINT", feed->url()},
                          {"BRINDOR_UPDATER_CA_FILE", feed->ca_file().string()},
                          {"BRINDOR_UPDATER_PUBKEY", test_minisign_pubkey()}},
                         scratch.path() / name);
    auto status = app.child.wait_for(scaled(120s));
    const auto log = read_file(core::paths::app_log_dir_in(home.path(), bundle_id) / "client.log");
    EXPECT_TRUE(status) << "the run did not end";
    EXPECT_EQ(status ? status->code : std::optional<int>(), 0)
        << "signal " << (status && status->signal ? *status->signal : 0) << "\n" << app.stderr_text() << log;
    EXPECT_NE(log.find("updater: manual check: 0.9.0 available (running 0.3.11, not downloaded yet)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("updater: scheduled check not run: another check is still running (1 this launch)"),
              std::string::npos)
        << log;
    const std::string lines = read_file(report / "script.log");
    const size_t at = lines.find(kReplyPrefix);
    if (at == std::string::npos) {
      ADD_FAILURE() << lines;
      return "";
    }
    const size_t end = lines.find('\n', at);
    return lines.substr(at + kReplyPrefix.size(), end - at - kReplyPrefix.size());
  }

  TempHome home;
  TempDir scratch;
  PortLease lease = reserve_port();
  std::unique_ptr<UpdateFeed> feed;
};

TEST_F(UpdaterEndToEnd, TheAuditBuildIsOfferedTheFeedsNewerVersion) {
  EXPECT_EQ(check_with(Flavour::Audit, core::bundle::kAuditId, "audit"),
            R"({"currentVersion":"0.3.11","update":{"version":"0.9.0","date":"2026-12-01T10:00:00+01:00",)"
            R"("body":"Faster start"},"dev":false,"ready":false})");
  EXPECT_EQ(feed->requests(), 1u);
}

TEST_F(UpdaterEndToEnd, TheDeveloperBuildSeesTheOfferAndAnswersDev) {
  auto reply = util::Json::parse(check_with(Flavour::Developer, core::bundle::kDeveloperId, "developer"));
  EXPECT_TRUE(reply["dev"].get<bool>()) << reply.dump();
  EXPECT_EQ(reply["update"]["version"], "0.9.0");
}

}  // namespace
}  // namespace brindor::testing
