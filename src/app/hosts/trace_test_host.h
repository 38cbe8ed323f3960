#pragma once
// The trace test's hold on the application: the sidecar handle and its
// supervisor, the takes as the hotkey drives them, the recorder and the exit.
#include <memory>

#include "models/trace_test.h"
#include "shell/app.h"

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::hosts {

class AppTraceTestHost final : public models::trace_test::Host {
 public:
  AppTraceTestHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx);

  bool sidecar_ready() override;
  std::string sidecar_address() override;
  std::expected<Unload, std::string> unload_model(std::string_view address) override;
  std::expected<void, std::string> restart_sidecar() override;
  void begin_take() override;
  void stop_take() override;
  bool dictation_idle() override;
  void exit(int status) override;

 private:
  shell::AppHandle app_;
  std::shared_ptr<AppContext> ctx_;
};

// The launch step: the trace test when MERLOW_TRACE_SPEC names a spec.
void maybe_spawn_trace_test(const shell::AppHandle& app, const std::shared_ptr<AppContext>& ctx,
                            const std::shared_ptr<util::Runtime>& runtime);

}  // namespace brindor::app::hosts
