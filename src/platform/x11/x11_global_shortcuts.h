#pragma once
// Global shortcuts under X11: a passive key grab on the root window for each
// chord, on a connection and thread of its own ("x11-shortcuts"), so that a
// press reaches this process whoever has the focus. Each chord is grabbed
// four times, with and without Caps Lock and Num Lock, so that the locks do
// not hide it. Autorepeat is detectable: a held chord gives one press and
// one release.
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/global_shortcuts.h"

namespace brindor::platform::x11 {

class X11Connection;

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Null when no server answers at `display_name`.
  static std::unique_ptr<X11GlobalShortcuts> open(std::string_view display_name);
  ~X11GlobalShortcuts() override;

  void set_handler(ShortcutHandler handler) override;
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;

  // The X modifier state of a chord's flags (no lock bits).
  static unsigned int x_modifiers(uint64_t flags);

 private:
  struct Shared;
  explicit X11GlobalShortcuts(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace brindor::platform::x11
