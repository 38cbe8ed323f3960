/*
 * Keeps running applications by pid and routes keystrokes to the one in front. Whenever front_ is
 * set it names a pid present in apps_: launching stores the application first, activating checks
 * for it, and quitting resets it. The unchecked-looking apps_.at(*front_) lookups rely on that
 * rule.
 */
#include "platform/sim/sim_workspace.h"

#include "platform/key_synth.h"

namespace brindor::platform::sim {

RunningApp SimWorkspace::default_front_app() { return {"com.brindor.sim.notes", "Sim Notes", 4242}; }

SimWorkspace::SimWorkspace(SimPasteboard& pasteboard, SimKeyboardLayout& layout)
    : pasteboard_(pasteboard), layout_(layout) {
  launch(default_front_app());
}

std::optional<RunningApp> SimWorkspace::frontmost() {
  std::lock_guard lock(mu_);
  if (!front_) return std::nullopt;
  return apps_.at(*front_).info;
}

std::optional<RunningApp> SimWorkspace::app_for_pid(int32_t pid) {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  if (it == apps_.end()) return std::nullopt;
  return it->second.info;
}

bool SimWorkspace::activate(int32_t pid) {
  std::lock_guard lock(mu_);
  // Recorded before the check, so pids that are not running are listed too. Launching to the front
  // adds nothing here.
  activations_.push_back(pid);
  if (!apps_.contains(pid)) return false;
  front_ = pid;
  return true;
}

void SimWorkspace::receive_keystroke(uint16_t keycode, uint64_t flags) {
  // Read the layout and the pasteboard before taking our own lock.
  const bool is_paste = (flags & kFlagCommand) != 0 && layout_.types(keycode) == std::u16string(u"v");
  const auto text = is_paste ? pasteboard_.text() : std::nullopt;
  RunningApp receiver;
  std::string whole;
  ReceiveListener listener;
  {
    std::lock_guard lock(mu_);
    // The receiver is chosen only now, so an activation since the pasteboard was read redirects
    // the paste.
    if (!front_) return;
    App& app = apps_.at(*front_);
    if (!is_paste) {
      app.stray.push_back({keycode, flags});
      return;
    }
    // A paste counts, and the listener is told, even when the pasteboard has no plain text.
    ++app.pastes;
    if (text) app.text += *text;
    receiver = app.info;
    whole = app.text;
    // Copied so that on_receive can replace the listener while this one runs.
    listener = listener_;
  }
  if (listener) listener(receiver, whole);
}

void SimWorkspace::launch(RunningApp app, bool to_front) {
  std::lock_guard lock(mu_);
  const int32_t pid = app.pid;
  // Launching a pid that is already running starts its text, paste count and stray keys afresh.
  apps_[pid] = App{std::move(app)};
  if (to_front) front_ = pid;
}

void SimWorkspace::quit(int32_t pid) {
  std::lock_guard lock(mu_);
  apps_.erase(pid);
  // No other application moves to the front; keystrokes are dropped until a launch or activation.
  if (front_ == pid) front_.reset();
}

void SimWorkspace::clear_front() {
  std::lock_guard lock(mu_);
  front_.reset();
}

void SimWorkspace::on_receive(ReceiveListener listener) {
  std::lock_guard lock(mu_);
  listener_ = std::move(listener);
}

std::optional<int32_t> SimWorkspace::front_pid() const {
  std::lock_guard lock(mu_);
  return front_;
}

std::string SimWorkspace::front_text() const {
  std::lock_guard lock(mu_);
  // An empty string can also mean nothing is in front; front_pid tells the two apart.
  return front_ ? apps_.at(*front_).text : std::string();
}

std::string SimWorkspace::text_of(int32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  return it == apps_.end() ? std::string() : it->second.text;
}

size_t SimWorkspace::pastes_into(int32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  return it == apps_.end() ? 0 : it->second.pastes;
}

std::vector<SimKeystroke> SimWorkspace::stray_keys(int32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = apps_.find(pid);
  return it == apps_.end() ? std::vector<SimKeystroke>() : it->second.stray;
}

std::vector<int32_t> SimWorkspace::activations() const {
  std::lock_guard lock(mu_);
  return activations_;
}

}  // namespace brindor::platform::sim
