/*
 * Answers accessibility queries from settable state guarded by one mutex, and counts trust prompts
 * and focus reads. A focus read counts itself, runs the hook, then takes a fresh snapshot and
 * picks the answer: the scripted focus, an error, or the workspace's front application.
 */
#include "platform/sim/sim_accessibility.h"

namespace brindor::platform::sim {

SimAccessibility::SimAccessibility(SimWorkspace* workspace) : workspace_(workspace) {}

bool SimAccessibility::is_trusted() {
  std::lock_guard lock(mu_);
  return trusted_;
}

bool SimAccessibility::prompt_for_trust() {
  std::lock_guard lock(mu_);
  // Counting a prompt does not grant trust; only set_trusted() changes the answer.
  ++prompts_;
  return trusted_;
}

bool SimAccessibility::secure_input_enabled() {
  std::lock_guard lock(mu_);
  return secure_input_;
}

FocusedElement SimAccessibility::focused_element() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    ++reads_;
    hook = hook_;
  }
  // Runs without the lock, so the hook may block or call the setters. What it sets applies to this
  // same read, because the state is copied afterwards.
  if (hook) hook();
  std::optional<FocusedElement> scripted;
  bool trusted = false;
  {
    std::lock_guard lock(mu_);
    scripted = scripted_;
    trusted = trusted_;
  }
  // A scripted focus wins even while untrusted.
  if (scripted) return *scripted;
  if (!trusted) return {.focus_error = kAxErrorApiDisabled};
  auto front = workspace_ ? workspace_->front_pid() : std::nullopt;
  if (!front) return {.focus_error = kAxErrorNoValue};
  return {.pid = *front, .role = std::string(kDefaultRole)};
}

void SimAccessibility::set_trusted(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

void SimAccessibility::set_secure_input(bool on) {
  std::lock_guard lock(mu_);
  secure_input_ = on;
}

void SimAccessibility::script_focus(std::optional<FocusedElement> focus) {
  std::lock_guard lock(mu_);
  scripted_ = std::move(focus);
}

void SimAccessibility::on_focus_read(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

size_t SimAccessibility::prompts() const {
  std::lock_guard lock(mu_);
  return prompts_;
}

size_t SimAccessibility::focus_reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace brindor::platform::sim
