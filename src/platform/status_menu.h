#pragma once
// The menu-bar menu: rows the application inserts, relabels and removes by
// the id it gave them. Thread-safe: a desktop backend makes each change on
// its main thread. Each call answers an error text when the backend refused
// it, and then the menu is as it was before.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::platform {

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
};

}  // namespace brindor::platform
