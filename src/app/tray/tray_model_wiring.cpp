/*
 * Connects the model menu to the running application through a set of hooks. Each hook that needs
 * the application, its context or the runtime holds it weakly and locks it per call, so a call
 * after shutdown gives an error, false or nothing. The menu becomes managed state, and the model
 * library gets a callback that refreshes it.
 */
#include "app/tray/tray_model_wiring.h"

#include <chrono>

#include "app/app_context.h"
#include "app/commands/models_commands.h"
#include "core/config.h"
#include "core/events.h"
#include "core/secrets.h"
#include "core/state.h"
#include "inference/inference_process.h"
#include "inference/sidecar_http.h"
#include "models/backend_selection.h"
#include "models/downloads.h"
#include "util/runtime.h"

namespace brindor::app::tray::model_menu {

namespace {

namespace tmm = models::tray_model_menu;

constexpr std::string_view kBackendLocal = "mlx_local";
constexpr std::string_view kBackendCloud = "cohere_api";
// A sidecar that accepts the connection and never answers must not keep the
// rows disabled for good.
constexpr std::chrono::seconds kCatalogLimit{10};

// Strong handles here would let the menu, itself kept in the application's state, hold its own
// owner alive.
tmm::Hooks hooks_over(const shell::AppHandle& app, const startup::LaunchParts& parts) {
  const shell::WeakAppHandle weak_app(app);
  std::weak_ptr<AppContext> weak_ctx = parts.ctx;
  std::weak_ptr<util::Runtime> weak_runtime = parts.runtime;
  return tmm::Hooks{
      .post_main =
          [weak_app](std::function<void()> job) {
            auto live = weak_app.lock();
            // False both when the application is gone and when its main loop refuses the job.
            return live && live->run_on_main_thread(std::move(job));
          },
      .spawn =
          [weak_runtime](std::function<void()> task) {
            if (auto runtime = weak_runtime.lock()) runtime->spawn_blocking(std::move(task));
          },
      .fetch_catalog = [weak_ctx]() -> std::expected<util::Json, std::string> {
        // The locked context stays alive for the whole fetch, which may last up to kCatalogLimit.
        auto ctx = weak_ctx.lock();
        if (!ctx || !ctx->sidecar) return std::unexpected(std::string("the application has ended"));
        return inference::fetch_models_catalog_within(ctx->sidecar->address(), kCatalogLimit);
      },
      .recorder_busy =
          [weak_ctx] {
            auto ctx = weak_ctx.lock();
            return ctx && ctx->state && !ctx->state->is_idle();
          },
      .cloud_selected =
          [] {
            // Other flavours answer false without loading the settings, whatever backend is saved
            // there.
            return core::config::flavour() == core::config::Flavour::Developer && core::secrets::load().backend.selected == kBackendCloud;
          },
      .saved_tier = [] { return core::secrets::load().model.tier; },
      .select_backend = [weak_app, weak_ctx](const std::string& tier,
                                             const std::string& key) -> std::expected<void, std::string> {
        auto live = weak_app.lock();
        auto ctx = weak_ctx.lock();
        if (!live || !ctx) return std::unexpected(std::string("the application has ended"));
        // `live` and `ctx` stay locked until the switch returns, so the host does not lose them
        // midway.
        commands::AppModelsHost host(*live, ctx, live->state<models::downloads::Library>());
        return models::backend_selection::select_backend(host, host.restart(), {std::string(kBackendLocal), tier, key},
                                                         core::config::flavour());
      },
  };
}

}  // namespace

std::shared_ptr<tmm::TrayModelMenu> wire_model_menu(const shell::AppHandle& app, const startup::LaunchParts& parts) {
  auto menu = std::make_shared<tmm::TrayModelMenu>(hooks_over(app, parts));
  app.manage(menu);
  // The library must already be managed at this point; otherwise its refresh callback is not set
  // and nothing here sets it later.
  if (auto library = app.try_state<models::downloads::Library>()) {
    library->refresh_tray_model_menu = [weak = std::weak_ptr(menu)] {
      if (auto live = weak.lock()) live->refresh(true);
    };
  }
  return menu;
}

std::shared_ptr<tmm::TrayModelMenu> wired_model_menu(const shell::AppHandle& app) {
  return app.try_state<tmm::TrayModelMenu>();
}

}  // namespace brindor::app::tray::model_menu
