#include "app/commands/models_commands.h"

#include "app/app_context.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/retranscribe.h"
#include "inference/inference_process.h"
#include "util/time.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "models";

Reply retranscribe_archive(Call& c) {
  namespace rt = history::retranscribe;
  const auto& ctx = *c.ctx;
  rt::Request request;
  request.session_id = c.args.text("sessionId");
  request.model_key = c.args.opt_text("modelKey");
  if (ctx.sidecar) {
    request.running_model_key =
        rt::running_model_key([&](std::string_view name) { return ctx.sidecar->env_value(name); });
  }
  request.time = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  const rt::SidecarAddresses sidecar{ctx.config.server_url, ctx.sidecar ? ctx.sidecar->address() : std::string()};
  const auto dir = ctx.history ? ctx.history->archive_folder() : history::archive::archive_dir();
  auto stored = rt::run_in(dir, request, history::keep_history_now, sidecar);
  if (!stored) return fail(stored.error());
  c.app.emit(history::archive::kArchiveChanged);
  return ok();
}

}  // namespace

void add_models_commands(CommandTable& table, const Services&) {
  table.add({"retranscribe_archive", Mode::Async, {{"sessionId", ArgType::Text}, {"modelKey", ArgType::Text, true}},
             true, kTopic, retranscribe_archive});
}

}  // namespace brindor::commands
