#pragma once
// Launch at login: whether the desktop starts this application when the user
// logs in, and the calls that change it. The desktop is asked every time; the
// application keeps no setting of its own for it.
//
// Calls are made from the main thread. register_item and unregister_item
// answer nothing or the reason they failed; status never fails (what cannot
// be read is NotFound).
//
// register is a C++ keyword, hence register_item. The sim scripts the status before and after each change and
// counts the calls; posix::XdgLoginItem is the XDG autostart entry named after the bundle identifier
// (Platform::make_default takes the AppIdentity), ours when its Exec runs /proc/self/exe. app/login_item is
// the state machine over it (set, set_launch_at_login).
#include <expected>
#include <string>
#include <string_view>

namespace brindor::platform {

namespace login_item {

// In this order: not registered, enabled, registered but waiting for the
// user's approval, no login-item service at all.
enum class Status { NotRegistered, Enabled, RequiresApproval, NotFound };

// "NotRegistered", "Enabled", "RequiresApproval", "NotFound".
std::string_view status_name(Status status);

}  // namespace login_item

class LoginItem {
 public:
  virtual ~LoginItem() = default;

  virtual login_item::Status status() = 0;
  virtual std::expected<void, std::string> register_item() = 0;
  virtual std::expected<void, std::string> unregister_item() = 0;
  // Where the user approves login items; nothing where there is no such page.
  virtual void open_approval_settings() = 0;
};

}  // namespace brindor::platform
