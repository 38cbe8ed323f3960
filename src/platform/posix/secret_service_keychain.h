#pragma once
// The keychain in the desktop's Secret Service (gnome-keyring, KeePassXC, ...)
// on the session bus, through libsecret. Items carry our own schema with the
// service and account as attributes, and live in the default collection.
//
// Every call waits at most `wait` for the service and never prompts: a locked
// keyring reads, writes and removes as an error ("could not read" for a read),
// so a background load never raises an unlock dialog and never mistakes a
// locked item for a missing one. Error texts name the step and the service's
// explanation, never the secret. Thread-safe: calls are serialised.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"

namespace brindor::platform::posix {

class SecretServiceKeychain final : public Keychain {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{5000};
  // The schema name the items carry (secret-tool shows it as xdg:schema).
  static constexpr std::string_view kSchemaName = "io.brindor.Keychain";

  // Opens a session with the Secret Service; an error when none answers on
  // the session bus within `wait`.
  static std::expected<std::unique_ptr<SecretServiceKeychain>, KeychainError> connect(
      std::chrono::milliseconds wait = kDefaultWait);
  ~SecretServiceKeychain() override;

  std::expected<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                std::string_view account) override;
  std::expected<void, KeychainError> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;

  struct Session;

 private:
  explicit SecretServiceKeychain(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

}  // namespace brindor::platform::posix
