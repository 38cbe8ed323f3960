/*
 * Exposes the update flow to the pages: check, download, apply, restart, failure report and the
 * stored preferences. The bodies fetch the managed objects they need from the application at each
 * call and answer with the "not set up" text when a required one is missing, before any work
 * starts. The real work is done in the updater modules; the code here gathers arguments, the
 * running version and the bundle identifier, and turns results into replies. Download and apply
 * failures go out as structured JSON, the other failures as text.
 */
#include "app/commands/updater_commands.h"

#include "app/commands/report_commands.h"
#include "core/paths.h"
#include "shell/updater_facility.h"
#include "updater/updater_apply.h"
#include "updater/update_prefs.h"
#include "updater/update_report.h"
#include "updater/updater_download.h"
#include "updater/updater_flow.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::commands {

namespace {
constexpr std::string_view kTopic = "crash_report_stats_updates";
// Start-up manages both before the first call; a shell without them (a test's) gets this answer.
constexpr std::string_view kNotSetUp = "updater: the update flow is not set up";
namespace flow = updater::flow;
namespace apply = updater::apply;
namespace download = updater::download;
constexpr std::string_view kRestartTarget = "brindor::restart";

// Sends the failure's JSON as the error payload, so a page can read its fields; fail() is used
// where there is only a text.
Reply failure(const apply::UpdaterFailure& f) { return std::unexpected(shell::Payload(f.json())); }

Reply updater_download(Call& c) {
  auto state = c.app.try_state<flow::UpdaterFlow>();
  auto facility = c.app.try_state<shell::UpdaterFacility>();
  auto runtime = c.app.try_state<util::Runtime>();
  if (!state || !facility || !runtime) return fail(std::string(kNotSetUp));
  // The page's channel argument is the numeric id that progress messages are addressed to.
  const util::Json& channel = c.args.json("onEvent");
  download::Send send;
  // Only a non-negative integer makes a sender: 7 sends to channel 7, while -1 or a text leaves
  // `send` as default-constructed and the download is still started.
  if (channel.is_number_integer() && channel.get<int64_t>() >= 0) {
    // The handle, label and id are captured by value, so the sender does not depend on the Call.
    // The result of each send is dropped: a progress message that fails to arrive does not stop
    // the download.
    send = [app = c.app, label = c.window_label, id = channel.get<uint64_t>()](const util::OrderedJson& message) {
      (void)app.send_channel(label, id, shell::Payload(message));
    };
  }
  // The order matters: the version the page asks for, then the running version, then the bundle
  // identifier.
  download::DownloadInputs inputs{c.args.text("version"), c.app.context().version, core::paths::bundle_id()};
  auto answer = download::updater_download(*state, *facility, *runtime, inputs, send);
  if (!answer) return failure(answer.error());
  return ok(std::move(*answer));
}

Reply updater_apply(Call& c) {
  auto state = c.app.try_state<flow::UpdaterFlow>();
  auto facility = c.app.try_state<shell::UpdaterFacility>();
  auto runtime = c.app.try_state<util::Runtime>();
  // Apply needs the restarter on top of the three objects the download uses; all four are tested
  // together, so an incomplete set-up changes nothing.
  auto restarter = c.app.try_state<apply::Restarter>();
  if (!state || !facility || !runtime || !restarter) return fail(std::string(kNotSetUp));
  auto answer = apply::updater_apply(*state, *facility, *runtime, *restarter, c.args.text("version"));
  if (!answer) return failure(answer.error());
  return ok();
}

// Async: the send blocks on the runtime's blocking pool, as every Async row.
Reply updater_send_report(Call& c, const Services& services) {
  auto state = c.app.try_state<flow::UpdaterFlow>();
  if (!state) return fail(std::string(kNotSetUp));
  const std::string running = c.app.context().version;
  // Captures by reference, so it may be called only while this function is running;
  // updater_send_report must not keep it. The sending services are made afresh for each request.
  const auto send = [&](const report_intake::ReportRequest& request) {
    return report_intake::send_request(report_send_services(services), request, running);
  };
  // There is no error branch: whatever the report step returns becomes the successful reply, and
  // only a missing flow fails here.
  return ok(updater::report::updater_send_report(*state, running, c.args.text("version"), send));
}

// Shared by the two preference setters: an empty success on a finished write, the error text
// otherwise.
Reply saved(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

Reply restart_brindor(Call& c) {
  // Logged before the restarter is looked up, so the press leaves a line even when the call then
  // fails.
  util::log::info(kRestartTarget, "restart: Restart Brindor pressed");
  auto restarter = c.app.try_state<apply::Restarter>();
  if (!restarter) return fail(std::string(kNotSetUp));
  // No result is read, so the success reply means that the request was handed over, not that a
  // restart has taken place.
  restarter->restart_when_idle("restart");
  return ok();
}

}  // namespace

void add_updater_commands(CommandTable& table, const Services& services) {
  table.add({"updater_check", Mode::Async, {{"manual", ArgType::Boolean, true}}, false, kTopic, [](Call& c) {
               auto state = c.app.try_state<flow::UpdaterFlow>();
               auto facility = c.app.try_state<shell::UpdaterFacility>();
               if (!state || !facility) return fail(std::string(kNotSetUp));
               // `manual` is optional and a missing value counts as false: a call without it is
               // treated as an automatic check, and only an explicit true makes it a manual one.
               flow::CheckInputs inputs{c.args.opt_boolean("manual").value_or(false), c.app.context().version,
                                        core::paths::bundle_id()};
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
               // Needs the flow alone, since nothing is fetched here, and reads a missing `manual`
               // as false just like the check does.
               auto state = c.app.try_state<flow::UpdaterFlow>();
               if (!state) return fail(std::string(kNotSetUp));
               flow::updater_check_skipped(*state, c.args.opt_boolean("manual").value_or(false), c.args.text("reason"));
               return ok();
             }});
  table.add({"updater_download",
             Mode::Async,
             {{"version", ArgType::Text}, {"onEvent", ArgType::Channel}},
             false,
             kTopic,
             updater_download});
  table.add({"updater_apply", Mode::Async, {{"version", ArgType::Text}}, false, kTopic, updater_apply});
  table.add({"restart_brindor", Mode::Async, {}, false, kTopic, restart_brindor});
  // Wrapped in a lambda because this body also needs the services; the download, apply and restart
  // functions take only the Call and are registered directly.
  table.add({"updater_send_report", Mode::Async, {{"version", ArgType::Text}}, false, kTopic,
             [services](Call& c) { return updater_send_report(c, services); }});
  // Uses no managed object, so the preferences can be read even where the update flow is not set
  // up.
  table.add({"get_updater_prefs", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(updater::prefs::get_updater_prefs()); }});
  table.add({"set_updater_skip", Mode::Sync, {{"version", ArgType::Text}}, false, kTopic, [](Call& c) {
               // Without a flow there is no kept archive to forget.
               auto state = c.app.try_state<flow::UpdaterFlow>();
               // The pointer may be null here, unlike in the rows above: the skip is still saved
               // without a flow.
               return saved(updater::prefs::set_updater_skip(state.get(), c.args.text("version")));
             }});
  table.add({"set_updater_snooze", Mode::Sync, {{"epoch", ArgType::Integer}}, false, kTopic,
             [](Call& c) { return saved(updater::prefs::set_updater_snooze(c.args.integer("epoch"))); }});
}

}  // namespace brindor::app::commands
