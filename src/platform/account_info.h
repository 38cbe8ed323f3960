#pragma once
// The user account this process runs as: its full name as the system keeps
// it. Thread-safe; may block on the account database (NSS), so callers keep
// it off the main thread.
#include <string>

namespace brindor::platform {

class AccountInfo {
 public:
  virtual ~AccountInfo() = default;
  // Valid UTF-8; empty when the system keeps none.
  virtual std::string full_name() = 0;
};

}  // namespace brindor::platform
