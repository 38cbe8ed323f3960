// The updater's commands through the real table and a headless shell whose
// updater plugin holds a scripted facility (the plugin registers it as the
// managed facility), in a process of its own (the build identity is fixed
// once per process).
#include <gtest/gtest.h>

#include <deque>
#include <iostream>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "shell/builtin_plugins.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "updater/updater_flow.h"
#include "util/log.h"

namespace brindor::commands {
namespace {

using Answer = std::expected<std::optional<shell::Update>, shell::UpdaterError>;

class ScriptedUpdater final : public shell::Updater {
 public:
  explicit ScriptedUpdater(std::shared_ptr<std::deque<Answer>> answers) : answers_(std::move(answers)) {}
  Answer check() override {
    if (answers_->empty()) return std::unexpected(shell::UpdaterError{"unscripted"});
    auto next = answers_->front();
    answers_->pop_front();
    return next;
  }

  // Two chunks of a body of unknown length, then a signature that does not hold.
  std::expected<std::string, shell::DownloadError> download(const shell::Update&, const shell::ChunkCallback& on_chunk,
                                                            const shell::EndCallback& on_end) override {
    on_chunk(10, std::nullopt);
    on_chunk(6, std::nullopt);
    on_end();
    return std::unexpected(shell::DownloadError{shell::DownloadError::Kind::Signature, "bad"});
  }
  std::expected<void, shell::InstallError> install(const shell::Update&, std::string_view) override {
    return std::unexpected(shell::InstallError{});
  }

 private:
  std::shared_ptr<std::deque<Answer>> answers_;
};

class ScriptedFacility final : public shell::UpdaterFacility {
 public:
  std::expected<std::unique_ptr<shell::Updater>, shell::UpdaterError> build(std::chrono::milliseconds) const override {
    return std::make_unique<ScriptedUpdater>(answers);
  }
  std::shared_ptr<std::deque<Answer>> answers = std::make_shared<std::deque<Answer>>();
};

struct UpdaterShell {
  UpdaterShell() {
    paths::init(std::string(bundle::kProductionId));
    util::log::install({log});
    facility->answers->push_back(std::optional(shell::Update{"0.4.0", std::nullopt, "Notes", "https://h/a", "s"}));
    facility->answers->push_back(std::optional<shell::Update>{});
    flow = updater::flow::UpdaterFlow::at_launch_in(home.path() / "updates");
    shell::Builder builder;
    builder.manage(flow);
    builder.manage(runtime);
    builder.plugin(std::make_unique<shell::UpdaterPlugin>(facility));
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table({platform::Platform::make_sim()}), runtime));
    shell.build(builder, shell::BuildContext{std::string(bundle::kProductionId), "Brindor", "0.3.11", {}});
    shell.start();
  }
  ~UpdaterShell() { shell.stop(); }

  std::string call(std::string name, util::Json args) {
    auto reply = shell.handle().invoke("updater", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    const util::Json error = reply.error().value();
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
  }
  bool expect(std::string name, util::Json args, std::string_view want) {
    const auto got = call(name, std::move(args));
    if (got == want) return true;
    std::cerr << name << ": got " << got << ", want " << want << "\n";
    return false;
  }
  bool logged(std::string_view line) {
    for (const auto& m : log->messages()) {
      if (m == line) return true;
    }
    std::cerr << "not logged: " << line << "\n";
    return false;
  }

  testing::TempHome home;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::shared_ptr<ScriptedFacility> facility = std::make_shared<ScriptedFacility>();
  std::shared_ptr<updater::flow::UpdaterFlow> flow;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
  shell::test::RunningShell shell;
};

bool check_and_skip_through_the_table() {
  UpdaterShell s;
  bool ok = s.expect("updater_check", {{"manual", true}},
                     R"({"currentVersion":"0.3.11","update":{"version":"0.4.0","date":null,"body":"Notes"},)"
                     R"("dev":false,"ready":false})");
  ok &= s.flow->checked.get().has_value() && s.logged("updater: manual check: 0.4.0 available (running 0.3.11, not downloaded yet)");
  // `manual` left out reads as false.
  ok &= s.expect("updater_check", util::Json::object(),
                 R"({"currentVersion":"0.3.11","update":null,"dev":false,"ready":false})");
  ok &= !s.flow->checked.get().has_value() && s.logged("updater: scheduled check: up to date (0.3.11)");
  ok &= s.expect("updater_check", {{"manual", "yes"}},
                 "error: invalid args `manual` for command `updater_check`: invalid type: string \"yes\", expected a "
                 "boolean");
  ok &= s.expect("updater_check_skipped", {{"reason", "not_idle"}}, "null");
  ok &= s.logged("updater: scheduled check not run: waiting for no dictation (1 this launch)");
  ok &= s.call("updater_check_skipped", {{"manual", true}}).starts_with("error: invalid args `reason`");
  return ok;
}

bool download_sends_progress_on_the_pages_channel() {
  UpdaterShell s;
  bool ok = s.shell.handle().create_window(shell::WindowConfig{.label = "updater"}).has_value();
  s.shell.settle();
  s.call("updater_check", {{"manual", true}});
  ok &= s.expect("updater_download", {{"version", "0.4.0"}, {"onEvent", 7}}, R"(error: {"kind":"install","reportable":true})");
  ok &= s.shell.front.channel_messages("updater", 7) ==
        std::vector<std::string>{R"({"event":"Started","data":{"contentLength":null}})",
                                 R"({"event":"Progress","data":{"chunkLength":10}})",
                                 R"({"event":"Progress","data":{"chunkLength":6}})"};
  ok &= s.logged("updater: download of 0.4.0 failed (signature)");
  ok &= s.expect("updater_download", {{"version", "0.4.0"}, {"onEvent", 7}}, R"(error: {"kind":"failed","reportable":false})");
  ok &= s.expect("updater_apply", {{"version", "0.4.0"}}, "error: updater: the update flow is not set up");
  return ok;
}

TEST(UpdaterCommands, DownloadSendsProgressOnThePagesChannel) {
  EXPECT_EXIT(std::exit(download_sends_progress_on_the_pages_channel() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(UpdaterCommands, CheckAndSkipThroughTheTable) {
  EXPECT_EXIT(std::exit(check_and_skip_through_the_table() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brindor::commands
