#pragma once
// A scripted login-item service: the status a test sets, what a registration
// leaves behind (or the error it answers), and a count of every call, so a
// test sees which changes were asked of it.
#include <mutex>
#include <optional>
#include <string>

#include "platform/login_item.h"

namespace brindor::platform::sim {

class SimLoginItem final : public LoginItem {
 public:
  struct Script {
    login_item::Status after_register = login_item::Status::Enabled;
    std::optional<std::string> register_error;
    login_item::Status after_unregister = login_item::Status::NotRegistered;
    std::optional<std::string> unregister_error;
  };
  struct Calls {
    int status = 0;
    int registers = 0;
    int unregisters = 0;
    int approval_pages = 0;
  };

  login_item::Status status() override;
  std::expected<void, std::string> register_item() override;
  std::expected<void, std::string> unregister_item() override;
  void open_approval_settings() override;

  void set_status(login_item::Status status);
  void set_script(Script script);
  Calls calls() const;

 private:
  mutable std::mutex mu_;
  login_item::Status status_ = login_item::Status::NotRegistered;
  Script script_;
  Calls calls_;
};

}  // namespace brindor::platform::sim
