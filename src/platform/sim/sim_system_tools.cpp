#include "platform/sim/sim_system_tools.h"

namespace brindor::platform {

std::expected<void, std::string> SimSystemTools::play_sound(const std::filesystem::path& file) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  played_.push_back(file);
  return {};
}

std::expected<void, std::string> SimSystemTools::open_address(const std::string& address) {
  std::lock_guard lock(mu_);
  if (refusal_) return std::unexpected(*refusal_);
  opened_.push_back(address);
  return {};
}

std::vector<std::string> SimSystemTools::addresses_opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void SimSystemTools::refuse_with(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(error);
}

std::vector<std::filesystem::path> SimSystemTools::sounds_played() const {
  std::lock_guard lock(mu_);
  return played_;
}

}  // namespace brindor::platform
