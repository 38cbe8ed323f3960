#include "app/commands/updater_commands.h"

#include "core/paths.h"
#include "shell/updater_facility.h"
#include "updater/updater_flow.h"

namespace brindor::commands {

namespace {
constexpr std::string_view kTopic = "crash_report_stats_updates";
// Start-up manages both before the first call; a shell without them (a test's) gets this answer.
constexpr std::string_view kNotSetUp = "updater: the update flow is not set up";
namespace flow = updater::flow;
}  // namespace

void add_updater_commands(CommandTable& table, const Services&) {
  table.add({"updater_check", Mode::Async, {{"manual", ArgType::Boolean, true}}, false, kTopic, [](Call& c) {
               auto state = c.app.try_state<flow::UpdaterFlow>();
               auto facility = c.app.try_state<shell::UpdaterFacility>();
               if (!state || !facility) return fail(std::string(kNotSetUp));
               flow::CheckInputs inputs{c.args.opt_boolean("manual").value_or(false), c.app.context().version,
                                        paths::bundle_id()};
               auto answer = flow::updater_check(*state, *facility, inputs);
               if (!answer) return fail(std::move(answer.error()));
               return ok(std::move(*answer));
             }});
  table.add({"updater_check_skipped",
             Mode::Sync,
             {{"manual", ArgType::Boolean, true}, {"reason", ArgType::Text}},
             false,
             kTopic,
             [](Call& c) {
               auto state = c.app.try_state<flow::UpdaterFlow>();
               if (!state) return fail(std::string(kNotSetUp));
               flow::updater_check_skipped(*state, c.args.opt_boolean("manual").value_or(false), c.args.text("reason"));
               return ok();
             }});
}

}  // namespace brindor::commands
