#pragma once
// A menu-bar menu that shows nothing: it keeps the rows in their order and
// their texts, and a test may make the next calls of a kind fail.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status_menu.h"

namespace brindor::platform {

class SimStatusMenu final : public StatusMenu {
 public:
  struct Row {
    std::string id;
    std::string text;
    bool operator==(const Row&) const = default;
  };
  enum class Call { Insert, Label, Accelerator, Remove, SubmenuRemove, SubmenuAppend };

  std::expected<void, std::string> insert_item(std::string_view id, size_t position, std::string_view text) override;
  std::expected<void, std::string> set_label(std::string_view id, std::string_view text) override;
  std::expected<void, std::string> set_accelerator(std::string_view id,
                                                   std::optional<std::string_view> accelerator) override;
  std::expected<void, std::string> remove_item(std::string_view id) override;
  std::expected<void, std::string> insert_submenu(std::string_view id, size_t position, std::string_view text) override;
  size_t submenu_size(std::string_view id) override;
  std::expected<void, std::string> submenu_remove(std::string_view id, size_t position) override;
  std::expected<void, std::string> submenu_append(std::string_view id, const SubmenuEntry& entry) override;
  void set_click_handler(MenuClick handler) override;

  std::vector<Row> rows() const;                 // the menu, top first
  std::optional<std::string> label(std::string_view id) const;  // the row's text, shown or not
  std::optional<std::string> accelerator(std::string_view id) const;
  // The next `count` calls of `call` fail with "scripted failure".
  void fail_next(Call call, int count = 1);
  std::vector<SubmenuEntry> submenu(std::string_view id) const;
  // A click as the user makes it: the handler runs on the calling thread.
  void click(std::string_view id);

 private:
  bool take_failure(Call call);

  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, std::string, std::less<>> labels_;
  std::map<std::string, std::string, std::less<>> accelerators_;
  std::map<Call, int> failures_;
  std::map<std::string, std::vector<SubmenuEntry>, std::less<>> submenus_;
  MenuClick click_;
};

}  // namespace brindor::platform
