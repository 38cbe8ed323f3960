#pragma once
// Global shortcuts that only a test presses. Records every registration and
// unregistration asked of it, can refuse either, and delivers press() and
// release() of a registered chord to the handler on the calling thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace brindor::platform::sim {

class SimGlobalShortcuts final : public GlobalShortcuts {
 public:
  struct Request {
    enum class Kind : uint8_t { Register, Unregister } kind;
    Shortcut shortcut;
    bool accepted;
    bool operator==(const Request&) const = default;
  };

  void set_handler(ShortcutHandler handler) override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;

  // Every registration (or unregistration) answers `error` from now on; nullopt accepts again.
  void refuse_registrations(std::optional<std::string> error);
  void refuse_unregistrations(std::optional<std::string> error);

  std::vector<Shortcut> registered() const;
  std::vector<Request> requests() const;
  // False when the chord is not registered (nothing is delivered).
  bool press(const Shortcut& shortcut);
  bool release(const Shortcut& shortcut);

 private:
  bool deliver(const Shortcut& shortcut, ShortcutState state);

  mutable std::mutex mu_;
  ShortcutHandler handler_;
  std::vector<Shortcut> registered_;
  std::vector<Request> requests_;
  std::optional<std::string> refuse_register_;
  std::optional<std::string> refuse_unregister_;
};

}  // namespace brindor::platform::sim
