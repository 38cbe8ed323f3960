#pragma once
// A menu-bar menu that shows nothing: it keeps the rows in their order with
// their texts, states and submenus, clicks as a user would (only enabled
// rows, a check row toggling first), and a test may make the next calls of
// a kind fail. The desktop tray keeps its tree in one of these too.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status_menu.h"

namespace brindor::platform::sim {

class SimStatusMenu final : public StatusMenu {
 public:
  struct Row {
    std::string id;
    std::string text;
    bool operator==(const Row&) const = default;
  };
  enum class Call { Insert, Label, Accelerator, Remove, SubmenuRemove, SubmenuAppend, Enabled, Checked, StatusItem };

  std::expected<void, std::string> insert_row(size_t position, const MenuRow& row) override;
  std::expected<void, std::string> set_label(std::string_view id, std::string_view text) override;
  std::expected<void, std::string> set_accelerator(std::string_view id,
                                                   std::optional<std::string_view> accelerator) override;
  std::expected<void, std::string> set_enabled(std::string_view id, bool enabled) override;
  std::expected<void, std::string> set_checked(std::string_view id, bool checked) override;
  std::optional<bool> checked(std::string_view id) const override;
  std::expected<void, std::string> remove_item(std::string_view id) override;
  size_t submenu_size(std::string_view id) override;
  std::expected<void, std::string> submenu_remove(std::string_view id, size_t position) override;
  std::expected<void, std::string> submenu_append(std::string_view id, const SubmenuEntry& entry) override;
  std::expected<void, std::string> show_status_item(const StatusItem& item) override;
  void set_click_handler(MenuClick handler) override;

  std::vector<Row> rows() const;                 // the menu, top first
  std::vector<MenuRow> tree() const;             // the same rows whole
  std::optional<MenuRow> row(std::string_view id) const;  // a row in the menu
  std::optional<std::string> label(std::string_view id) const;  // the row's text, shown or not
  std::optional<std::string> accelerator(std::string_view id) const;
  std::vector<SubmenuEntry> submenu(std::string_view id) const;
  std::optional<std::string> status_item_id() const;
  size_t icon_bytes() const;
  // The next `count` calls of `call` fail with "scripted failure".
  void fail_next(Call call, int count = 1);
  // A click as the user makes it, on the calling thread: a row in the menu
  // that is disabled, a separator, a submenu title, a note or a disabled
  // submenu check entry does nothing; a check row toggles, then the handler
  // runs. Other ids (submenu rows) go to the handler as they are.
  void click(std::string_view id);

 private:
  struct State {
    MenuRow::Kind kind = MenuRow::Kind::Item;
    bool enabled = true;
    bool checked = false;
  };
  bool take_failure(Call call);
  bool clickable_locked(std::string_view id);

  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, std::string, std::less<>> labels_;
  std::map<std::string, std::string, std::less<>> accelerators_;
  std::map<std::string, State, std::less<>> states_;
  std::map<Call, int> failures_;
  std::map<std::string, std::vector<SubmenuEntry>, std::less<>> submenus_;
  std::optional<std::string> status_item_;
  size_t icon_bytes_ = 0;
  MenuClick click_;
};

}  // namespace brindor::platform::sim
