#pragma once
// The simulated desktop's running applications, with the front application
// that receives synthetic keystrokes.
//
// It starts with one application in front (default_front_app()). When a
// keystroke with Command reaches it and its key types "v" in the current
// SimKeyboardLayout, the front application pastes: it appends the
// pasteboard's plain text to its own text. Any other keystroke is kept as a
// stray key. Nothing is received while no application is in front.
//
// Scripting:
//   ws.launch({"com.example.mail", "Mail", 501});      // launched to the front
//   ws.launch({std::nullopt, "No Bundle", 502}, false); // running, behind
//   ws.activate(501); ws.clear_front(); ws.quit(501);
// Observing:
//   ws.front_text(), ws.text_of(pid), ws.pastes_into(pid), ws.stray_keys(pid),
//   ws.activations(); on_receive() is told every paste an application takes,
//   with its whole text so far, outside the workspace's lock (a listener can
//   mirror the text to a file for runs observed from outside the process).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_keyboard_layout.h"
#include "platform/sim/sim_pasteboard.h"
#include "platform/workspace.h"

namespace brindor::platform::sim {

struct SimKeystroke {
  uint16_t keycode = 0;
  uint64_t flags = 0;
  bool operator==(const SimKeystroke&) const = default;
};

class SimWorkspace final : public Workspace {
 public:
  using ReceiveListener = std::function<void(const RunningApp& app, const std::string& text)>;

  static RunningApp default_front_app();

  SimWorkspace(SimPasteboard& pasteboard, SimKeyboardLayout& layout);

  std::optional<RunningApp> frontmost() override;
  std::optional<RunningApp> app_for_pid(int32_t pid) override;
  bool activate(int32_t pid) override;

  // What a synthetic keystroke does when it reaches the front application.
  void receive_keystroke(uint16_t keycode, uint64_t flags);

  // Scripting.
  void launch(RunningApp app, bool to_front = true);
  void quit(int32_t pid);
  void clear_front();
  void on_receive(ReceiveListener listener);

  // Observing.
  std::optional<int32_t> front_pid() const;
  std::string front_text() const;
  std::string text_of(int32_t pid) const;
  size_t pastes_into(int32_t pid) const;
  std::vector<SimKeystroke> stray_keys(int32_t pid) const;
  std::vector<int32_t> activations() const;

 private:
  struct App {
    RunningApp info;
    std::string text;
    size_t pastes = 0;
    std::vector<SimKeystroke> stray;
  };

  SimPasteboard& pasteboard_;
  SimKeyboardLayout& layout_;
  mutable std::mutex mu_;
  std::map<int32_t, App> apps_;
  std::optional<int32_t> front_;
  std::vector<int32_t> activations_;
  ReceiveListener listener_;
};

}  // namespace brindor::platform::sim
