/*
 * Keeps secrets in a map keyed by service and account, and logs each read, write and removal
 * before deciding its outcome. A scripted failure message makes its operation return an error and
 * leave the map alone. One mutex guards items, failures and log, while put and peek reach the
 * items without touching failures or log.
 */
#include "platform/sim/sim_keychain.h"

#include <algorithm>

namespace brindor::platform::sim {

std::expected<std::optional<std::string>, KeychainError> SimKeychain::read(std::string_view service,
                                                                           std::string_view account) {
  std::lock_guard lock(mu_);
  // Logged before the failure check, so failed calls are counted too.
  calls_.push_back({Op::Read, std::string(service), std::string(account)});
  if (read_failure_) return std::unexpected(KeychainError{*read_failure_});
  auto it = items_.find(Key(service, account));
  // A missing item is a success holding an empty optional; an error comes only from a scripted
  // failure.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, KeychainError> SimKeychain::write(std::string_view service, std::string_view account,
                                                      std::string_view secret) {
  std::lock_guard lock(mu_);
  calls_.push_back({Op::Write, std::string(service), std::string(account)});
  if (write_failure_) return std::unexpected(KeychainError{*write_failure_});
  // Creates the item or replaces the secret already there.
  items_[Key(service, account)] = std::string(secret);
  return {};
}

std::expected<void, KeychainError> SimKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  calls_.push_back({Op::Remove, std::string(service), std::string(account)});
  if (remove_failure_) return std::unexpected(KeychainError{*remove_failure_});
  // Erasing an absent item does nothing and still succeeds.
  items_.erase(Key(service, account));
  return {};
}

// The message stays in force for each later read until nullopt clears it; writes and removals have
// their own.
void SimKeychain::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  read_failure_ = std::move(message);
}

void SimKeychain::fail_writes(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(message);
}

void SimKeychain::fail_removes(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  remove_failure_ = std::move(message);
}

// Works even while fail_writes is set, so a test can seed items at any point.
void SimKeychain::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mu_);
  items_[Key(service, account)] = std::string(secret);
}

std::optional<std::string> SimKeychain::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::vector<SimKeychain::Call> SimKeychain::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t SimKeychain::count(Op op) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

// Empties the log only; items and scripted failures stay.
void SimKeychain::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

}  // namespace brindor::platform::sim
