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

std::expected<void, std::string> SimStatusMenu::insert_submenu(std::string_view id, size_t position,
                                                               std::string_view text) {
  if (auto inserted = insert_item(id, position, text); !inserted) return inserted;
  std::lock_guard lock(mu_);
  submenus_[std::string(id)];
  return {};
}

size_t SimStatusMenu::submenu_size(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = submenus_.find(id);
  return it == submenus_.end() ? 0 : it->second.size();
}

std::expected<void, std::string> SimStatusMenu::submenu_remove(std::string_view id, size_t position) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::SubmenuRemove)) return std::unexpected(std::string(kScriptedFailure));
  auto it = submenus_.find(id);
  if (it == submenus_.end() || position >= it->second.size())
    return std::unexpected("no entry " + std::to_string(position) + " in " + std::string(id));
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(position));
  return {};
}

std::expected<void, std::string> SimStatusMenu::submenu_append(std::string_view id, const SubmenuEntry& entry) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::SubmenuAppend)) return std::unexpected(std::string(kScriptedFailure));
  auto it = submenus_.find(id);
  if (it == submenus_.end()) return std::unexpected("no submenu " + std::string(id));
  it->second.push_back(entry);
  return {};
}

void SimStatusMenu::set_click_handler(MenuClick handler) {
  std::lock_guard lock(mu_);
  click_ = std::move(handler);
}

std::vector<SubmenuEntry> SimStatusMenu::submenu(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = submenus_.find(id);
  return it == submenus_.end() ? std::vector<SubmenuEntry>{} : it->second;
}

void SimStatusMenu::click(std::string_view id) {
  MenuClick handler;
  {
    std::lock_guard lock(mu_);
    handler = click_;
  }
  if (handler) handler(id);
}

void SimStatusMenu::fail_next(Call call, int count) {
  std::lock_guard lock(mu_);
  failures_[call] += count;
}

}  // namespace brindor::platform
