#pragma once
// The system keychain: generic-password items named by a service and an
// account, each holding one secret text.
//
// Every call is thread-safe and may block briefly. A read tells "no such
// item" (an empty optional) from "the keychain could not be read" (an error):
// callers must never treat the second as the first when deciding to delete.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::platform {

struct KeychainError {
  std::string message;  // the system's explanation, for logs and error texts
};

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The item's secret, or nullopt when there is no such item.
  virtual std::expected<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                        std::string_view account) = 0;
  // Creates the item or replaces its secret.
  virtual std::expected<void, KeychainError> write(std::string_view service, std::string_view account,
                                                   std::string_view secret) = 0;
  // Removes the item; removing an item that does not exist succeeds.
  virtual std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace brindor::platform
