#include "app/commands/models_commands.h"

#include <chrono>
#include <exception>

#include "app/app_context.h"
#include "core/secrets.h"
#include "inference/inference_process.h"
#include "models/bundled_model.h"
#include "util/runtime.h"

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
}

}  // namespace brindor::commands
