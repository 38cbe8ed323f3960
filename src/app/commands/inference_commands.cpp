#include "app/commands/inference_commands.h"

#include "app/degraded.h"
#include "core/build_gate.h"
#include "core/config.h"
#include "inference/sidecar_env.h"
#include "inference/supervisor.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "microphone_recogniser_hotkeys";
constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";
constexpr std::string_view kNoDegradedState = "the degraded state is not watched yet";

Reply answer(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

Reply degraded_status(Call& c) {
  if (config::flavour() == config::Flavour::Audit) return ok(nullptr);
  auto state = c.app.try_state<app::degraded::DegradedState>();
  if (!state) return ok(nullptr);
  const auto kind = state->compute();
  return kind ? ok(std::string(*kind)) : ok(nullptr);
}

Reply dev_degraded_override(Call& c) {
  if (auto dev = build_gate::require_dev_build(app::degraded::kOverrideFeature); !dev) return fail(dev.error());
  auto state = c.app.try_state<app::degraded::DegradedState>();
  if (!state) return fail(std::string(kNoDegradedState));
  if (auto set = state->set_override(c.args.opt_text("kind")); !set) return fail(set.error());
  return ok();
}

}  // namespace

void add_inference_commands(CommandTable& table, const Services& services) {
  auto platform = services.platform;
  table.add({"restart_inference", Mode::Async, {}, false, kTopic, [](Call& c) {
               auto supervisor = c.app.try_state<inference::Supervisor>();
               if (!supervisor) return fail(std::string(kNoSupervisor));
               return answer(supervisor->restart_inference_now());
             }});
  table.add({"degraded_status", Mode::Sync, {}, false, kTopic, degraded_status});
  table.add({"dev_degraded_override", Mode::Sync, {{"kind", ArgType::Text, true}}, false, kTopic,
             dev_degraded_override});
  table.add({"set_keep_warm_plugged", Mode::Sync, {{"enabled", ArgType::Boolean}}, false, kTopic, [](Call& c) {
               auto supervisor = c.app.try_state<inference::Supervisor>();
               if (!supervisor) return fail(std::string(kNoSupervisor));
               return answer(supervisor->set_keep_warm_plugged(c.args.boolean("enabled")));
             }});
  table.add({"system_ram_gb", Mode::Sync, {}, false, kTopic, [platform](Call&) {
               return ok(inference::system_ram_gb(*platform->system_facts));
             }});
}

}  // namespace brindor::commands
