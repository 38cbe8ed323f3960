#pragma once
// The menu-bar menu: rows the application inserts, relabels and removes by
// the id it gave them. Thread-safe: a desktop backend makes each change on
// its main thread. Each call answers an error text when the backend refused
// it, and then the menu is as it was before.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::platform {

// One entry of a submenu: a check item (enabled, checked or not), a
// disabled plain note, or a separator (no id, no label).
struct SubmenuEntry {
  enum class Kind { Check, Note, Separator };
  Kind kind = Kind::Check;
  std::string id;
  std::string label;
  bool checked = false;
  bool operator==(const SubmenuEntry&) const = default;
};

// A click on an enabled row, with the id the application gave it; runs on
// the main thread.
using MenuClick = std::function<void(std::string_view id)>;

class StatusMenu {
 public:
  virtual ~StatusMenu() = default;

  // Puts the row `id` at `position` (0 is the top) with `text`; a row of
  // that id already in the menu is an error.
  virtual std::expected<void, std::string> insert_item(std::string_view id, size_t position,
                                                       std::string_view text) = 0;
  // Sets the text of the row `id`, shown or not; an unknown id is remembered
  // with the text for a later insert.
  virtual std::expected<void, std::string> set_label(std::string_view id, std::string_view text) = 0;
  // Shows `accelerator` ("Ctrl+Cmd+V") beside the row `id`, or none; an
  // unknown id is remembered as for a label.
  virtual std::expected<void, std::string> set_accelerator(std::string_view id,
                                                           std::optional<std::string_view> accelerator) = 0;
  // Takes the row `id` out of the menu; a row not in the menu is an error.
  virtual std::expected<void, std::string> remove_item(std::string_view id) = 0;

  // Puts an empty submenu `id` titled `text` at `position`; an id already in
  // the menu is an error.
  virtual std::expected<void, std::string> insert_submenu(std::string_view id, size_t position,
                                                          std::string_view text) = 0;
  // The entries of submenu `id`; an unknown submenu has none.
  virtual size_t submenu_size(std::string_view id) = 0;
  // Takes out the entry at `position` of submenu `id`.
  virtual std::expected<void, std::string> submenu_remove(std::string_view id, size_t position) = 0;
  virtual std::expected<void, std::string> submenu_append(std::string_view id, const SubmenuEntry& entry) = 0;
  // Replaces the click handler; empty: clicks are dropped.
  virtual void set_click_handler(MenuClick handler) = 0;
};

}  // namespace brindor::platform
