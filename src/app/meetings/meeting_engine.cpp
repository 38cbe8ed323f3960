/*
 * Fills the transcription engine's parts from the application context and starts the engine with
 * them. Address and token are read once, here, while the sidecar's state is asked for through
 * callbacks.
 */
#include "app/meetings/meeting_engine.h"

#include "core/paths.h"
#include "inference/inference_process.h"
#include "inference/sidecar_token.h"
#include "inference/supervisor.h"
#include "recordings/engine_local/engine_local.h"

namespace brindor::app::meetings {

void init_meeting_engine(const shell::AppHandle& app, const AppContext& ctx) {
  recordings::engine_local::EngineParts parts;
  parts.store_root = core::paths::recordings_dir();
  parts.address = ctx.config.server_url;
  parts.token = inference::sidecar_token::SIDECAR_TOKEN.get();
  parts.resource_dir = core::paths::resource_dir();
  // Captures the handle by value, as the engine subscribes when it chooses. Each event passes on
  // its payload text alone.
  parts.listen_status = [app](std::function<void(std::string_view)> on_status) {
    app.listen(std::string(inference::kInferenceStatusEvent),
               [on_status = std::move(on_status)](const shell::Event& e) { on_status(e.payload.text()); });
  };
  // A null sidecar reads as not ready.
  parts.sidecar_ready = [sidecar = ctx.sidecar] { return sidecar && sidecar->is_ready(); };
  recordings::engine_local::init(std::move(parts));
}

}  // namespace brindor::app::meetings
