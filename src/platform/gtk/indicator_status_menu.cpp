/*
 * Keeps the status menu twice: model_ accepts or refuses a change and answers the caller at once,
 * and GTK widgets mirror it on the main thread. A change goes to model_ first and, once accepted,
 * is posted through on_main, so the widgets follow in the order the loop runs its jobs. Clicks
 * travel the other way: on_activate reads the id stored on the widget and passes it to the model.
 * Queued jobs share ownership of Widgets, and its model pointer, cleared by the destructor, tells
 * them whether the menu still exists.
 */
#include "platform/gtk/indicator_status_menu.h"

#include <atomic>
#include <map>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::platform::gtk {

namespace {

constexpr std::string_view kTarget = "brindor::platform::tray";
constexpr const char* kIdKey = "brindor-menu-id";

// Gives the key and modifier mask GTK draws, or nullopt both for text that does not parse and for
// a key GDK has no name for.
std::optional<std::pair<guint, GdkModifierType>> gtk_accelerator(std::string_view text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return std::nullopt;
  std::string name = parsed->key;
  // Key names are case-sensitive and "K" and "k" are different keys to GDK, so a single letter is
  // looked up in lower case and Shift is left to the mask.
  if (name.size() == 1) name = util::ascii_lowercase(name);
  guint key = gdk_keyval_from_name(name.c_str());
  // Longer names are tried as written and then in lower case: "F5" is found at once, while "Space"
  // is found only as "space".
  if (key == GDK_KEY_VoidSymbol) {
    const std::string lower = util::ascii_lowercase(parsed->key);
    key = gdk_keyval_from_name(lower.c_str());
  }
  if (key == GDK_KEY_VoidSymbol || key == 0) return std::nullopt;
  int mods = 0;
  // The keys the X11 key table plays: Command is Ctrl, Control is Super.
  if (parsed->cmd) mods |= GDK_CONTROL_MASK;
  if (parsed->ctrl) mods |= GDK_SUPER_MASK;
  if (parsed->alt) mods |= GDK_MOD1_MASK;
  if (parsed->shift) mods |= GDK_SHIFT_MASK;
  return std::pair{key, static_cast<GdkModifierType>(mods)};
}

std::unexpected<std::string> unrepresentable(std::string_view accelerator) {
  return std::unexpected(fmt::format("unrepresentable accelerator {}", accelerator));
}

}  // namespace

// Asked before the model is touched, so an accelerator GTK cannot draw leaves both model and
// widgets unchanged.
bool gtk_can_show(std::string_view accelerator) { return gtk_accelerator(accelerator).has_value(); }

// The GTK side of the menu, used by posted jobs and by signals on the main thread. The model
// pointer is the exception: the owner sets and clears it from its own thread, hence the atomic.
struct IndicatorStatusMenu::Widgets {
  GtkWidget* menu = nullptr;
  AppIndicator* indicator = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> rows;      // each held with its own reference
  std::map<std::string, GtkWidget*, std::less<>> submenus;  // the GtkMenu of a submenu row
  std::atomic<sim::SimStatusMenu*> model{nullptr};
  int quiet = 0;  // programmatic changes, whose "activate" is no click

  ~Widgets() {
    // The submenus are not released here: each belongs to its row's menu item, and the map only
    // borrows the pointer.
    for (auto& [id, widget] : rows) g_object_unref(widget);
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Widgets*>(data);
    if (self->quiet > 0) return;
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
    // A widget without an id, or a model already cleared by the destructor, makes the click do
    // nothing.
    if (auto* model = self->model.load(); id && model) model->click(id);
  }

  // Builds the widget of a row and returns it with a reference for the caller to keep in rows;
  // placing it in the menu and applying its state are left to insert_row.
  GtkWidget* make_row(const MenuRow& row) {
    GtkWidget* w = nullptr;
    switch (row.kind) {
      case MenuRow::Kind::Separator: w = gtk_separator_menu_item_new(); break;
      case MenuRow::Kind::Check: w = gtk_check_menu_item_new_with_label(row.label.c_str()); break;
      case MenuRow::Kind::Item:
      case MenuRow::Kind::Submenu: w = gtk_menu_item_new_with_label(row.label.c_str()); break;
    }
    // A new widget starts with a floating reference. Sinking it makes the reference ours;
    // otherwise the menu would take it over, and removing the row would destroy the widget.
    g_object_ref_sink(w);
    // The id is copied because the row does not outlive the job; GTK frees the copy with the
    // widget.
    g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(row.id.c_str()), g_free);
    if (row.kind == MenuRow::Kind::Submenu) {
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
      submenus[row.id] = sub;
    } else if (row.kind != MenuRow::Kind::Separator) {
      g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
    }
    gtk_widget_show(w);
    return w;
  }

  // Runs for new and returning rows alike, so a widget kept since its removal takes on the label,
  // state and accelerator the model holds now.
  void apply_state(GtkWidget* w, const MenuRow& row) {
    // Setting a check item to a different state makes GTK emit "activate", which on_activate must
    // not report as a click.
    ++quiet;
    if (row.kind != MenuRow::Kind::Separator) gtk_menu_item_set_label(GTK_MENU_ITEM(w), row.label.c_str());
    gtk_widget_set_sensitive(w, row.enabled);
    if (row.kind == MenuRow::Kind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), row.checked);
    set_accel(w, row.accelerator);
    --quiet;
  }

  // Changes only the accelerator drawn beside the label; it binds no key. A separator has no label
  // child and is left alone, and no accelerator clears the text with key 0.
  static void set_accel(GtkWidget* w, const std::optional<std::string>& accelerator) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (!child || !GTK_IS_ACCEL_LABEL(child)) return;
    auto accel = accelerator ? gtk_accelerator(*accelerator) : std::nullopt;
    if (accel) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), accel->first, accel->second);
    } else {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), 0, static_cast<GdkModifierType>(0));
    }
  }

  GtkWidget* row(std::string_view id) {
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
  }
};

IndicatorStatusMenu::IndicatorStatusMenu(MainLoop& loop, std::filesystem::path icon_folder)
    : loop_(loop), icon_folder_(std::move(icon_folder)), widgets_(std::make_shared<Widgets>()) {
  // Set before the first job is posted: on_main's jobs are skipped while this is null, and the
  // menu would never be made.
  widgets_->model = &model_;
  // The menu is made by the first job, so jobs posted later find w.menu set, whichever thread runs
  // the constructor.
  on_main([](Widgets& w) {
    w.menu = gtk_menu_new();
    g_object_ref_sink(w.menu);
  });
}

IndicatorStatusMenu::~IndicatorStatusMenu() {
  // The widgets go on the main thread, after the jobs before them.
  widgets_->model.store(nullptr);
  (void)loop_.post([widgets = std::move(widgets_)] {});
}

// The job holds the shared Widgets and not this object, which may be gone by the time it runs. A
// post refused because the loop has ended is ignored: the model already has the change.
void IndicatorStatusMenu::on_main(std::function<void(Widgets&)> job) {
  (void)loop_.post([widgets = widgets_, job = std::move(job)] {
    if (widgets->model.load()) job(*widgets);
  });
}

std::expected<void, std::string> IndicatorStatusMenu::insert_row(size_t position, const MenuRow& row) {
  if (row.accelerator && !gtk_can_show(*row.accelerator)) return unrepresentable(*row.accelerator);
  if (auto inserted = model_.insert_row(position, row); !inserted) return inserted;
  const auto shown = model_.rows();
  // The index is read back from the model after the insert, so the widget lands where the model
  // put the row: b inserted between a and c gives 1.
  size_t at = 0;
  while (at < shown.size() && shown[at].id != row.id) ++at;
  auto whole = model_.row(row.id);
  on_main([whole = *whole, at](Widgets& w) {
    GtkWidget* widget = w.row(whole.id);
    // A row removed earlier is still in rows, so its widget, with any submenu, is used again
    // instead of being built twice.
    if (!widget) {
      widget = w.make_row(whole);
      w.rows[whole.id] = widget;
    }
    w.apply_state(widget, whole);
    gtk_menu_shell_insert(GTK_MENU_SHELL(w.menu), widget, static_cast<gint>(at));
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::set_label(std::string_view id, std::string_view text) {
  if (auto labelled = model_.set_label(id, text); !labelled) return labelled;
  // Both texts are copied because the views may end with this call, before the job runs.
  on_main([id = std::string(id), text = std::string(text)](Widgets& w) {
    if (GtkWidget* widget = w.row(id); widget && !GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    }
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::set_accelerator(std::string_view id,
                                                                      std::optional<std::string_view> accelerator) {
  if (accelerator && !gtk_can_show(*accelerator)) return unrepresentable(*accelerator);
  if (auto set = model_.set_accelerator(id, accelerator); !set) return set;
  std::optional<std::string> text;
  if (accelerator) text = std::string(*accelerator);
  on_main([id = std::string(id), text](Widgets& w) {
    if (GtkWidget* widget = w.row(id)) Widgets::set_accel(widget, text);
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::set_enabled(std::string_view id, bool enabled) {
  if (auto set = model_.set_enabled(id, enabled); !set) return set;
  on_main([id = std::string(id), enabled](Widgets& w) {
    if (GtkWidget* widget = w.row(id)) gtk_widget_set_sensitive(widget, enabled);
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::set_checked(std::string_view id, bool checked) {
  if (auto set = model_.set_checked(id, checked); !set) return set;
  on_main([id = std::string(id), checked](Widgets& w) {
    // The type check keeps the cast valid when the id belongs to another kind of row.
    if (GtkWidget* widget = w.row(id); widget && GTK_IS_CHECK_MENU_ITEM(widget)) {
      ++w.quiet;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
      --w.quiet;
    }
  });
  return {};
}

// Answered from the model without waiting for the main thread, so it can be ahead of the widgets
// until the posted job has run.
std::optional<bool> IndicatorStatusMenu::checked(std::string_view id) const { return model_.checked(id); }

std::expected<void, std::string> IndicatorStatusMenu::remove_item(std::string_view id) {
  if (auto removed = model_.remove_item(id); !removed) return removed;
  on_main([id = std::string(id)](Widgets& w) {
    // The row keeps its own reference, so it can come back.
    if (GtkWidget* widget = w.row(id)) gtk_container_remove(GTK_CONTAINER(w.menu), widget);
  });
  return {};
}

size_t IndicatorStatusMenu::submenu_size(std::string_view id) { return model_.submenu_size(id); }

std::expected<void, std::string> IndicatorStatusMenu::submenu_remove(std::string_view id, size_t position) {
  if (auto removed = model_.submenu_remove(id, position); !removed) return removed;
  on_main([id = std::string(id), position](Widgets& w) {
    auto it = w.submenus.find(id);
    if (it == w.submenus.end()) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(it->second));
    // Position counts the submenu's children from 0. Past the end g_list_nth gives null and
    // nothing happens. Unlike a top-level row, the entry is destroyed, since no extra reference is
    // kept for its return.
    if (GList* nth = g_list_nth(children, static_cast<guint>(position))) gtk_widget_destroy(GTK_WIDGET(nth->data));
    g_list_free(children);
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::submenu_append(std::string_view id, const SubmenuEntry& entry) {
  if (auto appended = model_.submenu_append(id, entry); !appended) return appended;
  on_main([id = std::string(id), entry](Widgets& w) {
    auto it = w.submenus.find(id);
    if (it == w.submenus.end()) return;
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case SubmenuEntry::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case SubmenuEntry::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
        // Set before "activate" is connected, so the initial state cannot come back as a click and
        // needs no quiet.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        gtk_widget_set_sensitive(widget, entry.enabled);
        break;
      // A note is plain text in the menu: greyed out and, by the test below, without a click
      // handler.
      case SubmenuEntry::Kind::Note:
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        gtk_widget_set_sensitive(widget, FALSE);
        break;
      case SubmenuEntry::Kind::Item: widget = gtk_menu_item_new_with_label(entry.label.c_str()); break;
    }
    g_object_set_data_full(G_OBJECT(widget), kIdKey, g_strdup(entry.id.c_str()), g_free);
    if (entry.kind == SubmenuEntry::Kind::Check || entry.kind == SubmenuEntry::Kind::Item) {
      g_signal_connect(widget, "activate", G_CALLBACK(Widgets::on_activate), &w);
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(it->second), widget);
  });
  return {};
}

std::expected<void, std::string> IndicatorStatusMenu::show_status_item(const StatusItem& item) {
  if (item.icon_png.empty()) return std::unexpected(std::string("no icon"));
  std::error_code ec;
  // The error code is not looked at: if the folder is missing, the write of the PNG fails and
  // reports it.
  std::filesystem::create_directories(icon_folder_, ec);
  // "<id>-icon-symbolic" is looked up first; a panel that finds no symbolic
  // icon falls back to "<id>-icon", the PNG. Pictures of the moment the menu
  // shows, no data of the user: no folder sync.
  const std::string fallback_name = item.id + "-icon";
  // The files are written before the indicator exists because it is given only a folder and an
  // icon name. The PNG is required and its failure ends the call; the SVG is optional and its
  // failure is only logged. With id "main" they are main-icon.png and main-icon-symbolic.svg.
  if (auto written = util::atomic_write(icon_folder_ / (fallback_name + ".png"), item.icon_png, {.sync_folder = false});
      !written) {
    return std::unexpected(fmt::format("the tray icon could not be written: {}", written.error().message));
  }
  std::string icon_name = fallback_name;
  if (!item.icon_symbolic_svg.empty()) {
    const std::string symbolic = fallback_name + "-symbolic";
    if (auto written = util::atomic_write(icon_folder_ / (symbolic + ".svg"), item.icon_symbolic_svg, {.sync_folder = false});
        written) {
      icon_name = symbolic;
    } else {
      util::log::warn(kTarget, "tray: the symbolic icon could not be written: {}", written.error().message);
    }
  }
  if (auto shown = model_.show_status_item(item); !shown) return shown;
  on_main([id = item.id, title = item.title, folder = icon_folder_.string(), icon_name](Widgets& w) {
    w.indicator = app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    app_indicator_set_title(w.indicator, title.c_str());
    app_indicator_set_status(w.indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(w.indicator, GTK_MENU(w.menu));
    util::log::info(kTarget, "tray: status item {:?} shown", id);
  });
  return {};
}

// Kept by the model, since on_activate hands each click to it.
void IndicatorStatusMenu::set_click_handler(MenuClick handler) { model_.set_click_handler(std::move(handler)); }

// Clicks by way of the widget: the id is sought among the rows, then among the submenu entries,
// and activating the match runs on_activate as a user's click would, including the toggle of a
// check item. An unknown id does nothing.
void IndicatorStatusMenu::click(std::string_view id) {
  on_main([id = std::string(id)](Widgets& w) {
    GtkWidget* target = w.row(id);
    for (auto it = w.submenus.begin(); !target && it != w.submenus.end(); ++it) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(it->second));
      for (GList* l = children; l && !target; l = l->next) {
        const auto* entry_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kIdKey));
        if (entry_id && id == entry_id) target = GTK_WIDGET(l->data);
      }
      g_list_free(children);
    }
    // A greyed-out entry or a separator ignores the click, as it would under the pointer.
    if (target && gtk_widget_get_sensitive(target) && !GTK_IS_SEPARATOR_MENU_ITEM(target)) {
      gtk_menu_item_activate(GTK_MENU_ITEM(target));
    }
  });
}

}  // namespace brindor::platform::gtk
