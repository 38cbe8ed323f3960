#pragma once
// The command table: every command the pages may call, one row each. Each
// topic module adds its rows here (add_<topic>_commands); a new command is a
// row in its topic's module and nothing else.
//
// A row is {name, mode, arguments, uses_context, topic, body} in src/app/commands/<topic>_commands.cpp
// (add_<topic>_commands); build_command_table calls each topic module. tests/app/dispatcher_test.cpp holds
// the expected rows of every topic; a row that differs fails there.
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/commands/dispatcher.h"
#include "platform/platform.h"

namespace brindor::dictionary::route {
class Route;
}
namespace brindor::history::vocab_hooks {
class Learner;
}
namespace brindor::app::settings::cloud_key {
struct Provider;
}

namespace brindor::models::downloads {
struct Library;
}

namespace brindor::telemetry {
class Telemetry;
}
namespace brindor::app::settings::terms {
class Terms;
}

namespace brindor::app::settings::ui_prefs {
class HudPlacement;
}

namespace brindor::app::settings::account_name {
class AccountFirstName;
}

namespace brindor::recordings::commands {
struct Meetings;
}

namespace brindor::app::commands {

// What bodies need beyond the application handle and the shared context.
struct Services {
  std::shared_ptr<platform::Platform> platform;
  // The route the launch sets once; the dictionary commands answer read-only until then (or without one).
  std::shared_ptr<dictionary::route::Route> dictionary_route;
  // What the history commands tell vocabulary learning; the file removals of
  // the data folder when none is given.
  std::shared_ptr<history::vocab_hooks::Learner> vocabulary;
  // The statistics handle, built on first use by the statistics commands and
  // the onboarding's pass; none: the process's handle.
  std::function<telemetry::Telemetry&()> telemetry;
  // Where the settings save checks a cloud-engine key; the provider itself when none is given.
  std::shared_ptr<const app::settings::cloud_key::Provider> cloud_key_provider;
  // Where a report's failed send is counted (kind word, status, dropped);
  // none: the statistics of the process's handle, when it is built.
  std::function<void(std::string_view, std::optional<uint16_t>, bool)> report_failures;
  // The downloads in flight and the onboarding intent's state; made by the
  // models rows when none is given.
  std::shared_ptr<models::downloads::Library> model_library;
  // The terms acceptance the terms commands and the statistics gates read;
  // none: terms.toml in the application data folder.
  std::shared_ptr<app::settings::terms::Terms> terms;
  // The HUD's side of an anchor change; none: the HUD does not place itself yet.
  std::shared_ptr<app::settings::ui_prefs::HudPlacement> hud_placement;
  // The account's first name, worked out once; the launch warms the same
  // cell. None: one over the platform's account facility.
  std::shared_ptr<app::settings::account_name::AccountFirstName> account_first_name;
  // What the meeting commands read (gate identifier, recorder); none: the process's.
  std::shared_ptr<recordings::commands::Meetings> meetings;
};

// The handle `services` names, or the process's, built from the platform's facts and `version`.
telemetry::Telemetry& telemetry_of(const Services& services, std::string_view version);

// The acceptance `services` names, or one over terms.toml in the data folder.
std::shared_ptr<app::settings::terms::Terms> terms_of(const Services& services);

std::shared_ptr<const CommandTable> build_command_table(const Services& services);

}  // namespace brindor::app::commands
