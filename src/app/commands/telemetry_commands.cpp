/*
 * Connects the pages to the statistics handle: reading and changing the two switches, deleting
 * data, resetting the id and recording two page events. State, switch, delete and reset rows go
 * through telemetry_of, which may build the handle on first use. The two recording rows go through
 * `built` instead, which does not force the process's handle into being. Both switches share one
 * body that differs only in the setter it is given.
 */
#include "app/commands/telemetry_commands.h"

#include <exception>

#include <fmt/format.h>

#include "app/hosts/telemetry_hosts.h"
#include "app/settings/terms.h"
#include "core/config.h"
#include "core/secrets.h"
#include "telemetry/control.h"
#include "telemetry/record.h"
#include "telemetry/worker.h"
#include "util/json.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "crash_report_stats_updates";

using SwitchSetter = void (*)(telemetry::Telemetry&, bool, bool);

// On the blocking pool: the switch's write and, when on, the launch pass;
// when off, the wait for a batch in flight.
Body switch_body(const Services& services, SwitchSetter set) {
  // The services are copied and the terms object is fetched once, when the row is made; the
  // handle, the secrets and the acceptance are looked up again at each call.
  return [services, set, terms = terms_of(services)](Call& c) -> Reply {
    try {
      auto& t = telemetry_of(services, c.app.context().version);
      // Worked out at the moment of the switch, so a key saved or terms accepted since start-up
      // count without a restart.
      const bool set_up = telemetry::counts_as_set_up(core::secrets::load(), terms->current());
      set(t, c.args.boolean("enabled"), set_up);
      return ok();
    } catch (const std::exception& e) {
      // Loading secrets, reading the terms or the setter may throw; the page gets an error reply
      // instead. A what() of "disk full" arrives as "spawn_blocking: disk full".
      return fail(fmt::format("spawn_blocking: {}", e.what()));
    }
  };
}

// Recording never builds the process's handle.
telemetry::Telemetry* built(const Services& services) {
  // A pointer rather than a reference, because without a supplied factory there may be no handle
  // yet; callers hand it on as it is.
  return services.telemetry ? &services.telemetry() : telemetry::telemetry_if_built();
}

// The release build reports on the release channel; developer and audit builds are trial builds.
std::string_view channel_of(std::string_view bundle_id) {
  return core::config::flavour_of(bundle_id) == core::config::Flavour::Production ? "release" : "trial";
}

// Asking for the state is enough to build the handle when none exists, as it goes through
// telemetry_of.
Reply telemetry_state(const Services& services, const Call& c) {
  auto& t = telemetry_of(services, c.app.context().version);
  // Both switches are copied out in one visit to the store, so no reference to the store leaves
  // the callback.
  auto [usage, performance] = t.with_store([](telemetry::Store& s) { return std::pair(s.enabled, s.performance_enabled); });
  util::OrderedJson state;
  state["enabled"] = usage;
  state["performance_enabled"] = performance;
  state["configured"] = t.has_project_key();
  state["channel"] = channel_of(c.app.context().bundle_identifier);
  return ok(std::move(state));
}

}  // namespace

// Each body captures its own copy of the services, because the reference passed in need not
// outlive the registration.
void add_telemetry_commands(CommandTable& table, const Services& services) {
  table.add({"get_telemetry_state", Mode::Sync, {}, false, kTopic,
             [services](Call& c) { return telemetry_state(services, c); }});
  // The setter is a plain function pointer, so telemetry::set_enabled and set_performance_enabled
  // must keep the same signature to fit the shared body.
  table.add({"set_telemetry_enabled", Mode::Async, {{"enabled", ArgType::Boolean}}, false, kTopic,
             switch_body(services, telemetry::set_enabled)});
  table.add({"set_telemetry_performance_enabled", Mode::Async, {{"enabled", ArgType::Boolean}}, false, kTopic,
             switch_body(services, telemetry::set_performance_enabled)});
  table.add({"telemetry_delete_data", Mode::Sync, {}, false, kTopic, [services](Call& c) {
               telemetry::delete_data(telemetry_of(services, c.app.context().version));
               return ok();
             }});
  table.add({"telemetry_reset_id", Mode::Sync, {}, false, kTopic, [services](Call& c) {
               telemetry::reset_id(telemetry_of(services, c.app.context().version));
               return ok();
             }});
  table.add({"record_pack_interest", Mode::Sync, {{"key", ArgType::Text}}, false, kTopic, [services](Call& c) {
               // The reply is a plain success whatever the recorder does with the event, so the
               // page does not learn whether it was counted.
               telemetry::record_interest(built(services), c.args.text("key"));
               return ok();
             }});
  table.add({"record_try_it_finished",
             Mode::Sync,
             {{"firstPress", ArgType::Text}, {"hotkeyChangedTo", ArgType::Text}, {"endedBy", ArgType::Text}},
             false,
             kTopic,
             [services](Call& c) {
               telemetry::record_try_it_finished(built(services), c.args.text("firstPress"),
                                                 c.args.text("hotkeyChangedTo"), c.args.text("endedBy"));
               return ok();
             }});
}

}  // namespace brindor::app::commands
