#include "app/commands/history_commands.h"

#include "app/app_context.h"
#include "history/history.h"
#include "history/archive.h"
#include "history/command_bodies.h"
#include "kept_audio/command.h"
#include "util/runtime.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "history";

Reply answer(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

}  // namespace

void add_history_commands(CommandTable& table, const Services& services) {
  namespace bodies = history::bodies;
  table.add({"list_history", Mode::Sync, {{"limit", ArgType::Integer, true}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return ok(util::Json::array());
               return ok(bodies::list_history(*c.ctx->history, c.args.opt_integer("limit")));
             }});
  table.add({"discard_pending", Mode::Sync, {{"sessionId", ArgType::Text}}, true, kTopic, [](Call& c) {
               auto discarded = bodies::discard_pending(*c.ctx->state, c.args.text("sessionId"));
               if (!discarded) return fail(discarded.error());
               return ok();
             }});
  table.add({"list_archive", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(bodies::list_archive()); }});
  table.add({"discard_archive", Mode::Sync, {{"sessionId", ArgType::Text}}, false, kTopic, [](Call& c) {
               auto discarded = bodies::discard_archive(c.args.text("sessionId"));
               if (!discarded) return fail(discarded.error());
               c.app.emit(history::archive::kArchiveChanged);
               return ok();
             }});
  table.add({"load_archive_audio", Mode::Sync, {{"sessionId", ArgType::Text}}, false, kTopic, [](Call& c) {
               auto bytes = bodies::load_archive_audio(c.args.text("sessionId"));
               if (!bytes) return fail(bytes.error());
               return ok(util::Json(*bytes));
             }});
  table.add({"archive_disk_usage", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(bodies::archive_disk_usage()); }});
  table.add({"get_archive_retention_days", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(bodies::get_archive_retention_days()); }});
  table.add({"set_archive_retention_days", Mode::Sync, {{"days", ArgType::U32}}, false, kTopic,
             [](Call& c) { return answer(bodies::set_archive_retention_days(c.args.u32("days"))); }});
  table.add({"export_kept_recording_audio", Mode::Async, {{"source", ArgType::Text}, {"id", ArgType::Text}}, false,
             kTopic, [platform = services.platform](Call& c) {
               kept_audio::DialogSavePanel panel(*platform->file_dialog);
               auto word = kept_audio::export_kept_recording_audio(
                   kept_audio::Layout::production(), panel, *c.app.state<util::Runtime>(), c.args.text("source"),
                   c.args.text("id"), kept_audio::export_start_folder());
               if (!word) return fail(word.error());
               return ok(shell::Payload(*word));
             }});
}

}  // namespace brindor::commands
