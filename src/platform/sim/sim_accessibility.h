#pragma once
// Accessibility for tests and the simulated desktop. Trusted, no secure
// input, and by default the focused element is a text area of the
// workspace's front application; while untrusted, a focus read fails with
// kAxErrorApiDisabled, as the system answers an untrusted process.
//
// Scripting:
//   ax.set_trusted(false); ax.set_secure_input(true);
//   ax.script_focus(FocusedElement{.pid = 777, .role = "AXButton"});  // nullopt: follow the front app again
//   ax.on_focus_read([&] { latch.wait(); });   // runs at the start of every focus read
// Observing: prompts() counts trust prompts, focus_reads() counts reads.
#include <functional>
#include <mutex>
#include <optional>

#include "platform/accessibility.h"
#include "platform/sim/sim_workspace.h"

namespace brindor::platform::sim {

class SimAccessibility final : public Accessibility {
 public:
  static constexpr std::string_view kDefaultRole = "AXTextArea";

  // `workspace` may be null: no element has focus then.
  explicit SimAccessibility(SimWorkspace* workspace);

  bool is_trusted() override;
  bool prompt_for_trust() override;
  bool secure_input_enabled() override;
  FocusedElement focused_element() override;

  void set_trusted(bool trusted);
  void set_secure_input(bool on);
  void script_focus(std::optional<FocusedElement> focus);
  void on_focus_read(std::function<void()> hook);

  size_t prompts() const;
  size_t focus_reads() const;

 private:
  SimWorkspace* workspace_;
  mutable std::mutex mu_;
  bool trusted_ = true;
  bool secure_input_ = false;
  std::optional<FocusedElement> scripted_;
  std::function<void()> hook_;
  size_t prompts_ = 0;
  size_t reads_ = 0;
};

}  // namespace brindor::platform::sim
