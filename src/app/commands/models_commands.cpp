#include "app/commands/models_commands.h"

#include <chrono>
#include <exception>

#include "app/app_context.h"
#include "core/secrets.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/retranscribe.h"
#include "inference/inference_process.h"
#include "models/bundled_model.h"
#include "util/runtime.h"
#include "util/time.h"

namespace brindor::commands {

namespace {

namespace bm = models::bundled_model;

constexpr std::string_view kTopic = "models";
constexpr std::chrono::seconds kStatusWait{60};

// Waits on the blocking pool, so no command thread sits in the wait.
Reply bundled_model_status(Call& c) {
  auto settle = c.app.try_state<bm::Settle>();
  if (!settle) return ok(bm::status_json(std::nullopt));
  auto runtime = c.app.state<util::Runtime>();
  try {
    auto outcomes = runtime->run_blocking([settle] { return settle->wait_settled(kStatusWait); }).get();
    return ok(bm::status_json(outcomes));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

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
  table.add({"bundled_model_status", Mode::Async, {}, false, kTopic, bundled_model_status});
  table.add({"inference_status", Mode::Sync, {}, true, kTopic, [](Call& c) {
               const bool ready = c.ctx->sidecar && c.ctx->sidecar->is_ready();
               util::OrderedJson reply;
               reply["status"] = ready ? "running" : "starting";
               reply["message"] = nullptr;
               return ok(std::move(reply));
             }});
  table.add({"get_keep_warm_plugged", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(secrets::load().inference.keep_warm_plugged); }});
  table.add({"retranscribe_archive", Mode::Async, {{"sessionId", ArgType::Text}, {"modelKey", ArgType::Text, true}},
             true, kTopic, retranscribe_archive});
}

}  // namespace brindor::commands
