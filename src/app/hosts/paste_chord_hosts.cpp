/*
 * Publishes whether the paste chord has something to act on, and supplies the callbacks through
 * which a press pastes, reports an error or starts a retry. PasteChordArming keeps the links it
 * needs for the flag, with mu_ guarding takes_ and publish_, while press_paste_chord keeps no
 * state and works from the AppContext it is given.
 */
#include "app/hosts/paste_chord_hosts.h"

#include "app/app_context.h"
#include "core/events.h"
#include "core/secrets.h"
#include "dictation/hotkey_retry.h"
#include "dictation/paste.h"
#include "dictation/paste_chord.h"
#include "dictation/take_context.h"
#include "dictation/transcript_handler.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "util/log.h"

namespace brindor::app::hosts {

namespace {

constexpr std::string_view kTarget = "brindor::app::paste_chord";
constexpr std::string_view kNoPaster = "no paste facilities installed";

}  // namespace

void PasteChordArming::attach_takes(std::weak_ptr<dictation::TakeContext> takes) {
  std::lock_guard lock(mu_);
  takes_ = std::move(takes);
}

void PasteChordArming::connect(std::function<void(bool)> publish) {
  std::lock_guard lock(mu_);
  publish_ = std::move(publish);
}

// Waits for mu_, which reconcile holds while it publishes, so once this returns the old callback
// is neither running nor called again.
void PasteChordArming::disconnect() { connect(nullptr); }

bool PasteChordArming::has_last_text() const {
  std::shared_ptr<dictation::TakeContext> takes;
  {
    // mu_ is held only to turn the weak pointer into a strong one, and is free again before the
    // transcript is read.
    std::lock_guard lock(mu_);
    takes = takes_.lock();
  }
  if (!takes) return false;
  const auto text = takes->last_pasted.get();
  return text && !text->empty();
}

void PasteChordArming::reconcile() {
  // The transcript's lock and the recorder's are taken one after the other, never together.
  const bool has_text = has_last_text();
  const bool armed = dictation::paste_chord::armed(recorder_->last_session(), has_text);
  // The callback runs with mu_ held, so it must not call back into this object: the mutex is not
  // recursive.
  std::lock_guard lock(mu_);
  if (publish_) publish_(armed);
}

void press_paste_chord(const shell::AppHandle& app, const AppContext& ctx, std::optional<uint64_t> press) {
  if (!ctx.takes || !ctx.retry_host || !ctx.supervisor) {
    util::log::error(kTarget, "paste_hotkey: the take context is not wired; press ignored");
    return;
  }
  auto& takes = *ctx.takes;
  std::shared_ptr<const dictation::paste::Paster> paster;
  // A transcript handler of another kind leaves paster null, and the paste callback below then
  // answers with an error.
  if (auto handler = std::dynamic_pointer_cast<dictation::PasteIntoActiveApp>(takes.transcript_handler)) {
    paster = handler->paster();
  }
  const dictation::paste_chord::PressParts parts{
      *takes.state, takes.last_pasted,
      [paster](std::string_view text, std::optional<uint64_t> stamp) -> std::expected<void, core::error::ClientError> {
        if (!paster) return std::unexpected(core::error::ClientError::paste(std::string(kNoPaster)));
        // Read at each paste, so a changed delay applies from the next one.
        const uint64_t delay =
            core::secrets::load().client.clipboard_restore_delay_ms.value_or(dictation::paste::kDefaultRestoreDelayMs);
        return paster->paste_text_impl(text, delay, stamp, std::nullopt);
      },
      [&app](std::string_view code, std::string_view message) { core::events::emit_error(app, code, message); },
      [&app, &ctx](core::state::HotkeyAction action, core::state::RecorderClaim claim) {
        core::events::emit_state(app, *ctx.state);
        // The sidecar pointer is copied into the probe because the retry goes on after this press
        // has returned; app and ctx are borrowed only for the callback itself.
        dictation::hotkey_retry::RetryParts parts{
            app, ctx.takes, ctx.retry_host, &ctx.supervisor->sidecar_op(),
            [sidecar = ctx.sidecar](std::chrono::milliseconds limit) { return sidecar->probe_responsive(limit); }};
        dictation::hotkey_retry::start(std::move(parts), std::move(action), std::move(claim));
      }};
  dictation::paste_chord::press_paste_chord(parts, press);
}

}  // namespace brindor::app::hosts
