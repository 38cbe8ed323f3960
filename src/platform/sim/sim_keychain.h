#pragma once
// An in-memory keychain for tests and the simulated platform. It records
// every call and can be told to fail reads, writes or removals.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain.h"

namespace brindor::platform::sim {

class SimKeychain final : public Keychain {
 public:
  enum class Op { Read, Write, Remove };
  struct Call {
    Op op;
    std::string service;
    std::string account;
    bool operator==(const Call&) const = default;
  };

  std::expected<std::optional<std::string>, KeychainError> read(std::string_view service,
                                                                std::string_view account) override;
  std::expected<void, KeychainError> write(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override;

  // Scripting: while set, the operation fails with this message (and changes nothing).
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  void fail_removes(std::optional<std::string> message);

  // Direct access that is not recorded as a call.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;

  std::vector<Call> calls() const;
  size_t count(Op op) const;
  void clear_calls();

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  std::optional<std::string> read_failure_, write_failure_, remove_failure_;
  std::vector<Call> calls_;
};

}  // namespace brindor::platform::sim
