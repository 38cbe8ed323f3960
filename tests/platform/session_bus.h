#pragma once
// A private D-Bus session bus for a whole test program, and a gnome-keyring
// daemon on it per test. GIO keeps one session-bus connection per process, so
// the bus lives as long as the program; the keyring daemon is started fresh,
// with its own keyring folder, by each test that needs it.
//
// The bus has no activatable services: nothing starts behind the test's back
// (no second keyring, no unlock prompt).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/process.h"
#include "support/temp_home.h"

namespace brindor::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

class SessionBus final : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // The bus's address, or nothing (with the reason) when it could not start.
  static const std::optional<std::string>& address();
  static const std::string& failure();

  // Whether a name has an owner on the bus.
  static bool has_owner(const std::string& name);
};

// A minimal environment for a child on the private bus.
Env bus_env(const std::filesystem::path& home);

class KeyringDaemon {
 public:
  static constexpr std::string_view kPassword = "throwaway-test-password";
  static constexpr std::string_view kLoginCollection = "/org/freedesktop/secrets/collection/login";

  KeyringDaemon();
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Starts gnome-keyring-daemon with a new login keyring, unlocked with the
  // throwaway password; the error says why it could not.
  std::expected<void, std::string> start();
  void stop();

  // Stops and continues the daemon (SIGSTOP, SIGCONT): a service that holds
  // its name and answers nothing.
  void freeze();
  void thaw();

  // Locks the login keyring (the Secret Service's Lock call; no prompt).
  void lock();

  // secret-tool with these arguments on our bus; its standard output.
  std::string secret_tool(std::vector<std::string> args) const;

  const std::filesystem::path& home() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<platform::posix::Child> child_;
};

}  // namespace brindor::testing
