#pragma once
// The front application under X11: the active window's _NET_WM_PID and
// WM_CLASS (the class plays the bundle identifier); activate asks the
// window manager with a _NET_ACTIVE_WINDOW client message, as a pager does.
#include <memory>

#include "platform/workspace.h"

namespace brindor::platform::x11 {

class X11Connection;

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(std::shared_ptr<X11Connection> connection);

  std::optional<RunningApp> frontmost() override;
  std::optional<RunningApp> app_for_pid(int32_t pid) override;
  bool activate(int32_t pid) override;

 private:
  std::shared_ptr<X11Connection> connection_;
};

}  // namespace brindor::platform::x11
