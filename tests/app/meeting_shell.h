#pragma once
// A headless shell with the real command table whose meeting commands read a
// recorder on fake devices and the build identifier the test gives; the
// recordings root is the temporary HOME's. Parts of `meetings` a test sets
// before its calls (engine, press, shell, resources) replace the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/commands/table.h"
#include "core/bundle.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "fake_devices.h"
#include "keep_fixture.h"
#include "platform/sim/sim_file_dialog.h"
#include "recordings/capture/recorder.h"
#include "recordings/commands/meetings.h"
#include "shell_fixture.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::app::commands::testing {

namespace fs = std::filesystem;
namespace capture = recordings::capture;
namespace model = recordings::model;
using recordings::testing::FakeDevices;
using recordings::testing::FakeEncoder;

inline constexpr std::string_view kDevOnly = R"(error: {"code":"dev_only","detail":"dev_only"})";

inline model::InputRow row(std::string name, uint32_t id, bool is_default) {
  return {std::move(name), id, is_default, model::InputTransport::BuiltIn};
}

struct MeetingShell {
  // `recorder_built` false: start-up never built the recorder.
  explicit MeetingShell(std::string_view bundle_id, bool recorder_built = true) {
    core::paths::init(std::string(core::bundle::kDeveloperId));
    util::log::install({log});
    devices->set_inputs({row("Laptop Mic", 1, true), row("Headset", 2, false)}, "");
    auto meetings = std::make_shared<recordings::commands::Meetings>();
    meetings->bundle_id = std::string(bundle_id);
    if (recorder_built) {
      capture::RecorderParts parts{store_dir.path(), "1.2.3", true, devices, std::make_shared<FakeEncoder>(),
                                   []() -> std::expected<void, model::RecError> { return {}; }, [] {}};
      parts.dictation_idle = [] { return true; };
      parts.trace_line = [this](std::string_view line) {
        std::lock_guard lock(traced_mu);
        traced.emplace_back(line);
      };
      recorder = std::make_shared<capture::Recorder>(std::move(parts));
    }
    meetings->recorder = [r = recorder] { return r; };
    this->meetings = meetings;
    Services services{platform};
    services.meetings = meetings;
    shell::Builder builder;
    builder.manage(runtime);
    builder.invoke_handler(std::make_shared<Dispatcher>(build_command_table(services), runtime));
    shell.build(builder, shell::BuildContext{std::string(bundle_id), "Brindor", "0", {}});
    shell.start();
  }
  ~MeetingShell() {
    if (recorder) recorder->finish_for_quit();
    shell.stop();
  }

  // The reply's JSON text, or "error: " and the error value's JSON.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    auto reply = shell.handle().invoke("settings", std::move(name), std::move(args)).get();
    if (reply) return reply->text();
    const auto error = reply.error().value();
    return "error: " + (error.is_string() ? error.get<std::string>() : error.dump());
  }
  util::Json call_json(std::string name, util::Json args = util::Json::object()) {
    return util::Json::parse(call(std::move(name), std::move(args)));
  }
  void write_settings(std::string_view toml) const {
    fs::create_directories(core::paths::app_data_dir());
    std::ofstream(core::secrets::settings_path()) << toml;
  }

  brindor::testing::TempHome home;
  brindor::testing::TempDir store_dir;
  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  std::mutex traced_mu;  // before the recorder: its threads write here until it is gone
  std::vector<std::string> traced;
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{2, 4});
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<capture::Recorder> recorder;
  std::shared_ptr<recordings::commands::Meetings> meetings;
  std::shared_ptr<platform::Platform> platform = platform::Platform::make_sim();
  platform::sim::SimFileDialog& dialog() const { return static_cast<platform::sim::SimFileDialog&>(*platform->file_dialog); }
  // The recorder's developer trace lines equal to `line` (the keeper writes its own too).
  size_t traced_count(std::string_view line) {
    std::lock_guard lock(traced_mu);
    return static_cast<size_t>(std::count(traced.begin(), traced.end(), line));
  }
  shell::test::RunningShell shell;
};


}  // namespace brindor::app::commands::testing
