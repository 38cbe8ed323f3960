#pragma once
// The application's paste chord: its arming from the recorder and the last
// transcript, told to the event tap and the chord's registration, and the
// press that reaches it from the hotkey worker.
//
//   auto arming = std::make_shared<PasteChordArming>(ctx.state);
//   arming->attach_takes(ctx.takes);
//   arming->connect([&](bool armed) { tap.paste_armed = armed; paste.schedule_reconcile(); });
//
// app::hosts::PasteChordArming computes the armed flag (dictation::paste_chord::armed) whenever the take's gates
// reconcile, stores it in the tap's paste_armed and schedules the registration's reconcile. A press
// (AppHotkeyHost::paste) runs dictation::paste_chord::press_paste_chord; a retry claim goes to
// dictation::hotkey_retry::start, which runs on the blocking pool holding the supervisor's sidecar_op() and
// closes through its lease. The pages' retry of a stored clip is dictation::pending_retry behind
// retry_pending; both retries reach the sidecar through AppContext::retry_host.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/state.h"
#include "shell/app.h"

namespace brindor::dictation {
struct TakeContext;
}

namespace brindor::app {
struct AppContext;
}

namespace brindor::app::hosts {

class PasteChordArming {
 public:
  explicit PasteChordArming(std::shared_ptr<core::state::AppState> recorder) : recorder_(std::move(recorder)) {}
  // Set once by the wiring; the take context keeps the gates that keep this.
  void attach_takes(std::weak_ptr<dictation::TakeContext> takes);
  // Where the armed flag goes; until it is set the flag is only computed.
  void connect(std::function<void(bool)> publish);
  void disconnect();
  // The armed flag computed now and published.
  void reconcile();

 private:
  bool has_last_text() const;

  std::shared_ptr<core::state::AppState> recorder_;
  mutable std::mutex mu_;
  std::weak_ptr<dictation::TakeContext> takes_;
  std::function<void(bool)> publish_;
};


// One paste-chord press with its press number; a retry runs on the blocking pool.
void press_paste_chord(const shell::AppHandle& app, const AppContext& ctx, std::optional<uint64_t> press);

}  // namespace brindor::app::hosts
