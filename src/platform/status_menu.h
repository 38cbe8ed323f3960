#pragma once
// The menu-bar menu: one status item with an icon and a menu of rows the
// application inserts, relabels, enables, checks and removes by the id it
// gave them. Thread-safe: a desktop backend makes each change on its main
// thread. Each call answers an error text when the backend refused it, and
// then the menu is as it was before.
//
// Rows: plain, check, separator, submenu; enabled, checked, an accelerator of parse_accelerator's form;
// submenu entries are check (enabled and checked), plain, note, separator; the icon is PNG; clicks arrive by
// row id on the main thread. The sim keeps the tree and clicks as a user would (a disabled row does nothing,
// a check row toggles first); gtk::IndicatorStatusMenu is the desktop one, which make_default chooses when
// GTK opens the display and a session bus is named.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::platform {

// One entry of a submenu: a check item (checked or not, enabled or not), an
// enabled plain item, a disabled plain note, or a separator (no id, no label).
struct SubmenuEntry {
  enum class Kind { Check, Note, Separator, Item };
  Kind kind = Kind::Check;
  std::string id;
  std::string label;
  bool checked = false;
  bool enabled = true;  // check items; a disabled one takes no click
  bool operator==(const SubmenuEntry&) const = default;
};

// One row of the menu. A separator's id only places it; a submenu starts
// empty and is filled with submenu_append.
struct MenuRow {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;                    // check rows
  std::optional<std::string> accelerator;  // "Ctrl+Cmd+V"
  bool operator==(const MenuRow&) const = default;
};

// The status item that carries the menu: its id and a PNG icon, drawn as a
// monochrome template the desktop may tint.
struct StatusItem {
  std::string id;
  std::string_view icon_png;
  std::string title;
  // The same icon as a symbolic SVG (one colour the panel recolours to its
  // text colour); the PNG is the fallback of a panel that cannot use it.
  std::string_view icon_symbolic_svg = {};
};

// An accelerator a menu can show: modifiers ("Ctrl", "Cmd", "Alt", "Shift")
// and one key, joined by '+'.
struct Accelerator {
  bool ctrl = false;
  bool cmd = false;
  bool alt = false;
  bool shift = false;
  std::string key;  // "V", "F5", "Space"
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

// A click on an enabled row, with the id the application gave it; runs on
// the main thread. A check row has its new check state by then.
using MenuClick = std::function<void(std::string_view id)>;

class StatusMenu {
 public:
  virtual ~StatusMenu() = default;

  // Puts `row` at `position` (0 is the top); a row of that id already in the
  // menu, or an accelerator the menu cannot show, is an error.
  virtual std::expected<void, std::string> insert_row(size_t position, const MenuRow& row) = 0;
  // An enabled plain row.
  std::expected<void, std::string> insert_item(std::string_view id, size_t position, std::string_view text) {
    return insert_row(position, MenuRow{.id = std::string(id), .label = std::string(text)});
  }
  // An empty submenu titled `text`.
  std::expected<void, std::string> insert_submenu(std::string_view id, size_t position, std::string_view text) {
    return insert_row(position,
                      MenuRow{.kind = MenuRow::Kind::Submenu, .id = std::string(id), .label = std::string(text)});
  }
  // Sets the text of the row `id`, shown or not; an unknown id is remembered
  // with the text for a later insert.
  virtual std::expected<void, std::string> set_label(std::string_view id, std::string_view text) = 0;
  // Shows `accelerator` beside the row `id`, or none; an unknown id is
  // remembered as for a label. One the menu cannot show is an error.
  virtual std::expected<void, std::string> set_accelerator(std::string_view id,
                                                           std::optional<std::string_view> accelerator) = 0;
  // The row `id` in the menu; an unknown one is an error.
  virtual std::expected<void, std::string> set_enabled(std::string_view id, bool enabled) = 0;
  virtual std::expected<void, std::string> set_checked(std::string_view id, bool checked) = 0;
  // The check state of the check row `id`; none for any other.
  virtual std::optional<bool> checked(std::string_view id) const = 0;
  // Takes the row `id` out of the menu; a row not in the menu is an error.
  virtual std::expected<void, std::string> remove_item(std::string_view id) = 0;

  // The entries of submenu `id`; an unknown submenu has none.
  virtual size_t submenu_size(std::string_view id) = 0;
  // Takes out the entry at `position` of submenu `id`.
  virtual std::expected<void, std::string> submenu_remove(std::string_view id, size_t position) = 0;
  virtual std::expected<void, std::string> submenu_append(std::string_view id, const SubmenuEntry& entry) = 0;

  // Shows the status item with the menu, opened on a left click. Once.
  virtual std::expected<void, std::string> show_status_item(const StatusItem& item) = 0;
  // Replaces the click handler; empty: clicks are dropped.
  virtual void set_click_handler(MenuClick handler) = 0;
  // A scripted click on row or submenu entry `id`, delivered as the desktop
  // delivers a user's (on the main loop). False when this menu has no such
  // path and the caller clicks the sim's tree itself.
  virtual bool deliver_scripted_click(std::string_view id) {
    (void)id;
    return false;
  }
};

}  // namespace brindor::platform
