/*
 * Joins the shipped model's installation to the sidecar through one shared settle state.
 * wire_shipped_model creates that state, manages it on the app and builds the sidecar's spawn gate
 * from it; start_shipped_model fetches the same state and passes it, with the inputs, to
 * start_at_launch. Wiring has to come first, since starting without the managed state is fatal.
 */
#include "app/startup/models_launch.h"

#include "app/app_context.h"
#include "app/startup/wiring.h"
#include "core/paths.h"
#include "core/secrets_updates.h"
#include "inference/inference_process.h"
#include "models/registry_text.h"
#include "platform/platform.h"
#include "util/fatal.h"
#include "telemetry/record.h"
#include "util/log.h"

namespace brindor::app::startup {

namespace bm = models::bundled_model;

namespace {
constexpr std::string_view kTarget = "brindor::app::models";
}

void record_shipped_model_step(const bm::DownloadRecord& record) {
  util::log::debug(kTarget, "model download record: {} {} from {}", record.key, record.phase, record.source);
  // The duration goes out as a flag and a value: a record without one is sent as false and 0,
  // which stays distinct from a measured 0, sent as true and 0.
  telemetry::record_model_download(record.key, record.phase, record.duration_secs.has_value(), record.source,
                                   record.fallback, record.duration_secs.value_or(0));
}

void wire_shipped_model(const shell::AppHandle& app, const LaunchParts& parts) {
  auto settle = std::make_shared<bm::Settle>();
  app.manage(settle);
  parts.ctx->sidecar->set_spawn_gate(bm::spawn_gate(settle, kSidecarWaitsForModel));
}

void start_shipped_model(const shell::AppHandle& app, const LaunchParts& parts) {
  auto settle = app.try_state<bm::Settle>();
  if (!settle) util::fatal("the shipped model's settle state is not wired");
  bm::Inputs inputs;
  inputs.shipped_root = bm::bundle_models_root();
  inputs.models_dir = core::paths::models_dir();
  inputs.registry = models::registry_text();
  inputs.cloner = parts.platform->file_cloner.get();
  // The thread holds the platform through this hook, so the cloner lives while it runs.
  inputs.record_download = [platform = parts.platform](const bm::DownloadRecord& r) { record_shipped_model_step(r); };
  // The hook's error type is a plain string, so a failure is reduced to its message here; a
  // success passes its bool through unchanged.
  inputs.hand_over = [](std::string_view key) -> std::expected<bool, std::string> {
    auto handed = core::secrets::bundled_model_settled(key);
    if (!handed) return std::unexpected(handed.error().message);
    return *handed;
  };
  bm::start_at_launch(std::move(settle), std::move(inputs));
}

}  // namespace brindor::app::startup
