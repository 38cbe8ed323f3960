/*
 * Registers one shell with a hidden "hud" window and puts its handle in the events slot, then
 * reads back what reached that window. GoogleTest runs the setup before the first test, so the
 * readers may only be called from running tests. Each reader settles the shell before looking, and
 * events pile up until they are cleared.
 */
#include "shell_slot.h"

#include <gtest/gtest.h>

#include "recordings/events/events.h"
#include "shell_fixture.h"

namespace brindor::recordings::testing {
namespace {

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    shell::Builder builder;
    shell.build(builder, shell::BuildContext{"io.brindor.dev", "Brindor", "0.3.11", {}});
    shell::WindowConfig config;
    config.label = "hud";
    config.visible = false;
    ASSERT_TRUE(shell.handle().create_window(config).has_value());
    shell.start();
    events::APP.set(shell.handle());
  }
  shell::test::RunningShell shell;
};

ShellEnvironment* const g_shell =
    static_cast<ShellEnvironment*>(::testing::AddGlobalTestEnvironment(new ShellEnvironment));

}  // namespace

std::vector<shell::RecordedEvent> shell_events(std::string_view name) {
  g_shell->shell.settle();
  std::vector<shell::RecordedEvent> out;
  for (auto& e : g_shell->shell.front.events_for("hud"))
    if (e.name == name) out.push_back(std::move(e));
  return out;
}

std::vector<std::string> shell_cues() {
  std::vector<std::string> out;
  for (const auto& e : shell_events("capture_cue")) {
    // The parsed value is kept in a local because device refers into it.
    const auto v = e.value();
    const auto& device = v["device_name"];
    out.push_back(v["kind"].get<std::string>() + " " + (device.is_string() ? device.get<std::string>() : "-"));
  }
  return out;
}

std::optional<std::string> last_ended_reason() {
  const auto states = shell_events("recordings_live_state");
  if (states.empty()) return std::nullopt;
  const auto v = states.back().value();
  // A missing key and a null value both count as no reason.
  if (!v.contains("ended_reason") || v["ended_reason"].is_null()) return std::nullopt;
  return v["ended_reason"].get<std::string>();
}

void clear_shell_events() {
  g_shell->shell.settle();
  g_shell->shell.front.clear_events("hud");
}

}  // namespace brindor::recordings::testing
