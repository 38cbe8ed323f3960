#include "platform/sim/sim_status_menu.h"

#include <algorithm>

namespace brindor::platform {

namespace {
constexpr std::string_view kScriptedFailure = "scripted failure";
}

bool SimStatusMenu::take_failure(Call call) {
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

std::expected<void, std::string> SimStatusMenu::insert_item(std::string_view id, size_t position,
                                                            std::string_view text) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Insert)) return std::unexpected(std::string(kScriptedFailure));
  if (std::ranges::find(order_, id) != order_.end()) return std::unexpected("row " + std::string(id) + " is shown");
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(position, order_.size())), std::string(id));
  labels_.insert_or_assign(std::string(id), std::string(text));
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_label(std::string_view id, std::string_view text) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Label)) return std::unexpected(std::string(kScriptedFailure));
  labels_.insert_or_assign(std::string(id), std::string(text));
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_accelerator(std::string_view id,
                                                                std::optional<std::string_view> accelerator) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Accelerator)) return std::unexpected(std::string(kScriptedFailure));
  if (accelerator) {
    accelerators_.insert_or_assign(std::string(id), std::string(*accelerator));
  } else if (auto it = accelerators_.find(id); it != accelerators_.end()) {
    accelerators_.erase(it);
  }
  return {};
}

std::expected<void, std::string> SimStatusMenu::remove_item(std::string_view id) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Remove)) return std::unexpected(std::string(kScriptedFailure));
  auto it = std::ranges::find(order_, id);
  if (it == order_.end()) return std::unexpected("row " + std::string(id) + " is not shown");
  order_.erase(it);
  return {};
}

std::vector<SimStatusMenu::Row> SimStatusMenu::rows() const {
  std::lock_guard lock(mu_);
  std::vector<Row> out;
  for (const auto& id : order_) out.push_back({id, labels_.find(id)->second});
  return out;
}

std::optional<std::string> SimStatusMenu::label(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = labels_.find(id);
  if (it == labels_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SimStatusMenu::accelerator(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = accelerators_.find(id);
  if (it == accelerators_.end()) return std::nullopt;
  return it->second;
}

void SimStatusMenu::fail_next(Call call, int count) {
  std::lock_guard lock(mu_);
  failures_[call] += count;
}

}  // namespace brindor::platform
