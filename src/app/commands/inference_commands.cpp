#include "app/commands/inference_commands.h"

#include "inference/sidecar_env.h"
#include "inference/supervisor.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "microphone_recogniser_hotkeys";
constexpr std::string_view kNoSupervisor = "the transcription engine is not supervised yet";

Reply answer(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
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
