/*
 * Builds the complete command table by passing one prepared set of services through the topic
 * modules in turn. Defaults that several modules share are filled in first, on a private copy, so
 * that the rows agree on the same objects. The two helpers choose between a service that was
 * handed in and the process-wide one, and the topic modules call them too.
 */
#include "app/commands/table.h"

#include "app/commands/core_commands.h"
#include "app/commands/crash_commands.h"
#include "app/commands/dictation_commands.h"
#include "app/commands/dictionary_commands.h"
#include "app/commands/history_commands.h"
#include "app/commands/hotkey_commands.h"
#include "app/commands/inference_commands.h"
#include "app/commands/meeting_commands.h"
#include "app/commands/microphone_commands.h"
#include "app/commands/models_commands.h"
#include "app/commands/hud_commands.h"
#include "app/commands/paste_commands.h"
#include "app/commands/report_commands.h"
#include "app/commands/shell_commands.h"
#include "app/commands/stats_commands.h"
#include "app/commands/updater_commands.h"
#include "app/commands/vocab_commands.h"
#include "app/commands/telemetry_commands.h"
#include "app/settings/terms.h"
#include "app/settings/ui_prefs.h"
#include "util/fatal.h"
#include "telemetry/worker.h"

namespace brindor::app::commands {

// A supplied factory wins, and `version` is then ignored. Otherwise the platform's system facts
// are needed, and their absence is fatal rather than an error reply, since the return below
// dereferences them.
telemetry::Telemetry& telemetry_of(const Services& services, std::string_view version) {
  if (services.telemetry) return services.telemetry();
  if (!services.platform || !services.platform->system_facts) {
    util::fatal("commands: the statistics handle needs the platform's system facts");
  }
  return telemetry::force_telemetry(*services.platform->system_facts, version);
}

std::shared_ptr<app::settings::terms::Terms> terms_of(const Services& services) {
  return services.terms ? services.terms : app::settings::terms::Terms::in_data_folder();
}

std::shared_ptr<const CommandTable> build_command_table(const Services& given) {
  Services services = given;
  // Filled before any module runs: a later terms_of on this copy returns this same object, so the
  // rows that write the acceptance and those that read it share one.
  services.terms = terms_of(services);
  // Modules can count on a placement object being there and need no null test of their own.
  if (!services.hud_placement) services.hud_placement = std::make_shared<app::settings::ui_prefs::HudPlacementNotBuilt>();
  auto table = std::make_shared<CommandTable>();
  // `services` is a local that ends with this function, so a row that needs it later must capture
  // a copy, not the reference it is given.
  add_core_commands(*table, services);
  add_shell_commands(*table, services);
  add_stats_commands(*table, services);
  add_updater_commands(*table, services);
  add_report_commands(*table, services);
  add_telemetry_commands(*table, services);
  add_crash_commands(*table, services);
  add_history_commands(*table, services);
  add_inference_commands(*table, services);
  add_microphone_commands(*table, services);
  add_paste_commands(*table, services);
  add_hud_commands(*table, services);
  add_dictation_commands(*table, services);
  add_dictionary_commands(*table, services);
  add_hotkey_commands(*table, services);
  add_models_commands(*table, services);
  add_vocab_commands(*table, services);
  add_meeting_commands(*table, services);
  // The pointer becomes one to a const table here, so holders can look rows up but not add any.
  return table;
}

}  // namespace brindor::app::commands
