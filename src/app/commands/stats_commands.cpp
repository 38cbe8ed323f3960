/*
 * Registers two synchronous rows: one turns a snapshot of the shared context's statistics into
 * JSON, the other only leaves a trace span and answers with an empty success.
 */
#include "app/commands/stats_commands.h"

#include "app/app_context.h"
#include "telemetry/stats.h"
#include "telemetry/trace.h"

namespace brindor::app::commands {

namespace {
constexpr std::string_view kTopic = "crash_report_stats_updates";
constexpr std::string_view kNoStats = "stats: the statistics are not loaded";
}  // namespace

void add_stats_commands(CommandTable& table, const Services&) {
  table.add({"get_home_stats", Mode::Sync, {}, true, kTopic, [](Call& c) {
               // The statistics pointer may be empty, so it is tested before the snapshot is
               // taken.
               if (!c.ctx->stats) return fail(std::string(kNoStats));
               return ok(c.ctx->stats->snapshot().to_json());
             }});
  table.add({"hud_state_received", Mode::Sync, {}, false, kTopic, [](Call&) {
               telemetry::trace::span(telemetry::trace::names::kHudStateReceived);
               return ok();
             }});
}

}  // namespace brindor::app::commands
