/*
 * Lets the trace test drive the application through the same take functions that dictation uses.
 * Each call reads the shared context afresh and allows for a part that is not set up: queries give
 * a plain default, take calls do nothing, and a sidecar restart returns an error text.
 */
#include "app/hosts/trace_test_host.h"

#include "app/app_context.h"
#include "core/build_gate.h"
#include "dictation/take.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"

namespace brindor::app::hosts {

namespace {
constexpr std::string_view kNotWired = "the sidecar supervisor is not set up";
}

AppTraceTestHost::AppTraceTestHost(shell::AppHandle app, std::shared_ptr<AppContext> ctx)
    : app_(std::move(app)), ctx_(std::move(ctx)) {}

bool AppTraceTestHost::sidecar_ready() { return ctx_->sidecar && ctx_->sidecar->is_ready(); }

std::string AppTraceTestHost::sidecar_address() { return ctx_->sidecar ? ctx_->sidecar->address() : std::string(); }

std::expected<AppTraceTestHost::Unload, std::string> AppTraceTestHost::unload_model(std::string_view address) {
  return models::trace_test::unload_through_sidecar(address);
}

std::expected<void, std::string> AppTraceTestHost::restart_sidecar() {
  if (!ctx_->supervisor) return std::unexpected(std::string(kNotWired));
  return ctx_->supervisor->restart_inference_now();
}

void AppTraceTestHost::begin_take() {
  if (ctx_->takes) dictation::begin_recording(app_, *ctx_->takes, std::nullopt);
}

void AppTraceTestHost::stop_take() {
  // The two empty selectors name no recording or segment, unlike the timer's automatic stop, which
  // passes both.
  if (!ctx_->takes) return;
  (void)dictation::stop_and_transcribe_matching(app_, *ctx_->takes, std::nullopt, std::nullopt,
                                                dictation::EndedBy::Other, std::nullopt);
}

// Without a recorder state nothing can be recording, so that counts as idle.
bool AppTraceTestHost::dictation_idle() { return !ctx_->state || ctx_->state->is_idle(); }

void AppTraceTestHost::exit(int status) { app_.exit(status); }

void maybe_spawn_trace_test(const shell::AppHandle& app, const std::shared_ptr<AppContext>& ctx,
                            const std::shared_ptr<util::Runtime>& runtime) {
  // The factory captures `app` and `ctx` by reference, so it must be called before this function
  // returns; the host it makes keeps its own copies.
  models::trace_test::maybe_spawn_trace_test(
      core::build_gate::is_dev_build(), [&] { return std::make_shared<AppTraceTestHost>(app, ctx); },
      std::make_shared<models::trace_test::RuntimeTimer>(runtime));
}

}  // namespace brindor::app::hosts
