/*
 * Models a status menu as data. order_ lists the ids of the rows in the menu, and maps keyed by id
 * hold their labels, accelerators, states and submenu entries. Operations that can fail first use
 * up a scripted failure, then check their arguments, and only then change anything. click passes
 * through the same state before it reaches the handler. Methods ending in _locked, and
 * take_failure, expect mu_ to be held.
 */
#include "platform/sim/sim_status_menu.h"

#include <algorithm>

namespace brindor::platform::sim {

namespace {
constexpr std::string_view kScriptedFailure = "scripted failure";

std::unexpected<std::string> refused(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace

// Uses up one scripted failure if any is left for this kind of call. Callers ask before their own
// checks, so a failure is spent even on a call that would have been refused anyway.
bool SimStatusMenu::take_failure(Call call) {
  auto it = failures_.find(call);
  if (it == failures_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

std::expected<void, std::string> SimStatusMenu::insert_row(size_t position, const MenuRow& row) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Insert)) return refused(std::string(kScriptedFailure));
  // Ids are unique within order_, and the lookups by id depend on that. A removed row's id may be
  // inserted again.
  if (std::ranges::find(order_, row.id) != order_.end()) return refused("row " + row.id + " is shown");
  if (row.accelerator && !parse_accelerator(*row.accelerator)) {
    return refused("unrepresentable accelerator " + *row.accelerator);
  }
  // A position past the end appends: 9 in a menu of three rows becomes 3. All refusals come above
  // this line, so a refused row leaves nothing behind.
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(std::min(position, order_.size())), row.id);
  labels_.insert_or_assign(row.id, row.label);
  if (row.accelerator) accelerators_.insert_or_assign(row.id, *row.accelerator);
  states_.insert_or_assign(row.id, State{row.kind, row.enabled, row.checked});
  // Creates an empty list when the id has none and keeps an existing one. submenu_append refuses
  // ids without a list, so the row has to be inserted first.
  if (row.kind == MenuRow::Kind::Submenu) submenus_[row.id];
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_label(std::string_view id, std::string_view text) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Label)) return refused(std::string(kScriptedFailure));
  // No row is required: text may be stored for an id that is not in the menu, and a later
  // insert_row overwrites it.
  labels_.insert_or_assign(std::string(id), std::string(text));
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_accelerator(std::string_view id,
                                                                std::optional<std::string_view> accelerator) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Accelerator)) return refused(std::string(kScriptedFailure));
  if (accelerator) {
    // Checked before storing, so a refused accelerator leaves the earlier one in place.
    if (!parse_accelerator(*accelerator)) return refused("unrepresentable accelerator " + std::string(*accelerator));
    accelerators_.insert_or_assign(std::string(id), std::string(*accelerator));
  } else if (auto it = accelerators_.find(id); it != accelerators_.end()) {
    accelerators_.erase(it);
  }
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Enabled)) return refused(std::string(kScriptedFailure));
  auto it = states_.find(id);
  if (it == states_.end()) return refused("no row " + std::string(id));
  it->second.enabled = enabled;
  return {};
}

std::expected<void, std::string> SimStatusMenu::set_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Checked)) return refused(std::string(kScriptedFailure));
  auto it = states_.find(id);
  // Kind is checked as well as presence, so a plain item or separator cannot be given a check
  // mark.
  if (it == states_.end() || it->second.kind != MenuRow::Kind::Check) return refused("no check row " + std::string(id));
  it->second.checked = checked;
  return {};
}

std::optional<bool> SimStatusMenu::checked(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = states_.find(id);
  if (it == states_.end() || it->second.kind != MenuRow::Kind::Check) return std::nullopt;
  return it->second.checked;
}

std::expected<void, std::string> SimStatusMenu::remove_item(std::string_view id) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::Remove)) return refused(std::string(kScriptedFailure));
  auto it = std::ranges::find(order_, id);
  if (it == order_.end()) return refused("row " + std::string(id) + " is not shown");
  // Only the order forgets the row. Its label, accelerator, state and submenu entries stay in
  // their maps, which is why label() still answers for a row that is no longer shown.
  order_.erase(it);
  return {};
}

std::vector<SimStatusMenu::Row> SimStatusMenu::rows() const {
  std::lock_guard lock(mu_);
  std::vector<Row> out;
  // The find needs no check: insert_row stores a label for each id it puts in order_, and no
  // method erases labels.
  for (const auto& id : order_) out.push_back({id, labels_.find(id)->second});
  return out;
}

std::vector<MenuRow> SimStatusMenu::tree() const {
  std::vector<MenuRow> out;
  std::vector<std::string> order;
  {
    std::lock_guard lock(mu_);
    // row() takes mu_ itself and the mutex is not recursive, so the ids are copied and the lock
    // released before the loop.
    order = order_;
  }
  for (const auto& id : order) {
    // A row removed by another thread since the copy gives nullopt and is left out.
    if (auto r = row(id)) out.push_back(std::move(*r));
  }
  return out;
}

std::optional<MenuRow> SimStatusMenu::row(std::string_view id) const {
  std::lock_guard lock(mu_);
  // Tests order_ rather than states_, because a removed row still has its state.
  if (std::ranges::find(order_, id) == order_.end()) return std::nullopt;
  const auto& state = states_.find(id)->second;
  MenuRow out{.kind = state.kind, .id = std::string(id), .label = labels_.find(id)->second,
              .enabled = state.enabled, .checked = state.checked};
  if (auto acc = accelerators_.find(id); acc != accelerators_.end()) out.accelerator = acc->second;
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

size_t SimStatusMenu::submenu_size(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = submenus_.find(id);
  return it == submenus_.end() ? 0 : it->second.size();
}

std::expected<void, std::string> SimStatusMenu::submenu_remove(std::string_view id, size_t position) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::SubmenuRemove)) return refused(std::string(kScriptedFailure));
  auto it = submenus_.find(id);
  // Positions count from zero, so with two entries 1 is the last valid one and 2 is refused.
  if (it == submenus_.end() || position >= it->second.size())
    return refused("no entry " + std::to_string(position) + " in " + std::string(id));
  it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(position));
  return {};
}

std::expected<void, std::string> SimStatusMenu::submenu_append(std::string_view id, const SubmenuEntry& entry) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::SubmenuAppend)) return refused(std::string(kScriptedFailure));
  auto it = submenus_.find(id);
  if (it == submenus_.end()) return refused("no submenu " + std::string(id));
  it->second.push_back(entry);
  return {};
}

std::expected<void, std::string> SimStatusMenu::show_status_item(const StatusItem& item) {
  std::lock_guard lock(mu_);
  if (take_failure(Call::StatusItem)) return refused(std::string(kScriptedFailure));
  // No method clears status_item_, so after one success every later call is refused. A call
  // refused for its missing icon leaves it unset and can be repeated.
  if (status_item_) return refused("the status item is shown");
  if (item.icon_png.empty()) return refused("no icon");
  status_item_ = item.id;
  icon_bytes_ = item.icon_png.size();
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

std::optional<std::string> SimStatusMenu::status_item_id() const {
  std::lock_guard lock(mu_);
  return status_item_;
}

size_t SimStatusMenu::icon_bytes() const {
  std::lock_guard lock(mu_);
  return icon_bytes_;
}

// Decides whether a click reaches the handler, and flips a check row on the way, so call it once
// per click. Rows in the menu are looked up before submenu entries, so a row wins over an entry
// with the same id.
bool SimStatusMenu::clickable_locked(std::string_view id) {
  if (std::ranges::find(order_, id) != order_.end()) {
    auto& state = states_.find(id)->second;
    if (!state.enabled) return false;
    if (state.kind == MenuRow::Kind::Separator || state.kind == MenuRow::Kind::Submenu) return false;
    if (state.kind == MenuRow::Kind::Check) state.checked = !state.checked;
    return true;
  }
  for (const auto& [submenu, entries] : submenus_) {
    for (const auto& entry : entries) {
      // The first entry with the id settles the answer, taking submenus in the order of their ids.
      if (entry.id != id) continue;
      // Unlike a check row, a check entry is not flipped here; its own state is left as it was.
      if (entry.kind == SubmenuEntry::Kind::Check) return entry.enabled;
      return entry.kind == SubmenuEntry::Kind::Item;
    }
  }
  return true;
}

void SimStatusMenu::click(std::string_view id) {
  MenuClick handler;
  {
    std::lock_guard lock(mu_);
    if (!clickable_locked(id)) return;
    // Copied so that it runs without mu_ and may call back into the menu. A check row has already
    // flipped by then, so checked() gives the handler the new value.
    handler = click_;
  }
  if (handler) handler(id);
}

void SimStatusMenu::fail_next(Call call, int count) {
  std::lock_guard lock(mu_);
  // Counts add up: fail_next(Call::Insert, 2) followed by fail_next(Call::Insert) makes the next
  // three inserts fail, while other kinds of call are unaffected.
  failures_[call] += count;
}

}  // namespace brindor::platform::sim
