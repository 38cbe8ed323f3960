#pragma once
// The menu-bar menu of a Linux desktop: a StatusNotifierItem through
// ayatana-appindicator3, carrying a GtkMenu that the indicator publishes on
// the session bus (dbusmenu). The tree and every answer come from a SimStatusMenu
// kept here, so a call answers at once from any thread; each accepted change
// is then made on the GTK widgets by a job on the main loop, in call order.
// Clicks arrive on the main loop's thread.
#include <filesystem>
#include <memory>

#include "platform/main_loop.h"
#include "platform/sim/sim_status_menu.h"
#include "platform/status_menu.h"

namespace brindor::platform::gtk {

class IndicatorStatusMenu final : public StatusMenu {
 public:
  // `loop` is the GLib main loop GTK runs on; `icon_folder` is where the
  // status item's icon is written for the indicator to read.
  IndicatorStatusMenu(MainLoop& loop, std::filesystem::path icon_folder);
  ~IndicatorStatusMenu() override;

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
  bool deliver_scripted_click(std::string_view id) override {
    click(id);
    return true;
  }

  // Activates the widget of row or submenu entry `id` on the main loop, as a
  // click in the panel would (scripted runs); an unknown id does nothing.
  void click(std::string_view id);

  struct Widgets;  // the GTK side, main thread only

 private:
  void on_main(std::function<void(Widgets&)> job);

  MainLoop& loop_;
  std::filesystem::path icon_folder_;
  sim::SimStatusMenu model_;
  std::shared_ptr<Widgets> widgets_;
};

// A GTK accelerator for `text`, or none when GTK has no such key.
bool gtk_can_show(std::string_view accelerator);

}  // namespace brindor::platform::gtk
