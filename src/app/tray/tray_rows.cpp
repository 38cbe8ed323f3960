/*
 * Keeps a few menu rows in step with application state. Each class guards its menu pointer with a
 * mutex and, until a menu is registered, leaves the menu alone. DegradedRow adds and removes its
 * row, while the others only alter rows the menu already has. refresh_hotkey_labels() posts the
 * work for the two hotkey rows to the main thread.
 */
#include "app/tray/tray_rows.h"

#include "core/secrets.h"
#include "hotkey/hotkey_settings.h"
#include "util/log.h"

namespace brindor::app::tray {

namespace {
constexpr std::string_view kTarget = "brindor::app::tray";
}

// Any kind other than kHotkeyRefused reads as a missing permission.
std::string_view degraded_text(std::string_view kind) {
  return kind == degraded::kHotkeyRefused ? kHotkeyStopped : kPermissionNeeded;
}

// An unknown or empty status counts as unavailable.
std::string_view inference_text(std::string_view status) {
  if (status == "running") return kTranscriptionReady;
  if (status == "starting") return kTranscriptionStarting;
  return kTranscriptionUnavailable;
}

void DegradedRow::register_menu(platform::StatusMenu& menu) {
  std::lock_guard lock(mu_);
  // `shown_` describes the row in this one menu, so swapping the menu would make it wrong.
  if (!menu_) menu_ = &menu;
}

// Compares the wanted row with `shown_` and touches the menu only on a difference. `shown_`
// changes only after the menu accepted the change: if a removal fails it stays set, and the next
// update without a kind tries again.
void DegradedRow::update(degraded::Kind kind) {
  std::lock_guard lock(mu_);
  if (!menu_) return;
  if (!kind) {
    if (!shown_) return;
    if (auto removed = menu_->remove_item(kDegradedRow); !removed) {
      util::log::warn(kTarget, "tray degraded remove: {}", removed.error());
      return;
    }
    shown_.reset();
    return;
  }
  const std::string_view text = degraded_text(*kind);
  if (!shown_) {
    // A refused label only warns, because the insert below carries the text too.
    if (auto labelled = menu_->set_label(kDegradedRow, text); !labelled) {
      util::log::warn(kTarget, "tray degraded label: {}", labelled.error());
    }
    if (auto inserted = menu_->insert_item(kDegradedRow, 0, text); !inserted) {
      util::log::warn(kTarget, "tray degraded insert: {}", inserted.error());
      return;
    }
    shown_ = std::string(text);
    return;
  }
  if (*shown_ == text) return;
  if (auto labelled = menu_->set_label(kDegradedRow, text); !labelled) {
    util::log::warn(kTarget, "tray degraded label: {}", labelled.error());
    return;
  }
  shown_ = std::string(text);
}

void InferenceRow::register_menu(platform::StatusMenu& menu) {
  std::lock_guard lock(mu_);
  menu_ = &menu;
}

void InferenceRow::show(std::string_view status) {
  {
    std::lock_guard lock(mu_);
    if (menu_) {
      if (auto labelled = menu_->set_label(kInferenceRow, inference_text(status)); !labelled) {
        util::log::warn(kTarget, "tray label update failed: {}", labelled.error());
      }
    }
  }
  // Stored even without a menu or after a failed label, since readers of starting() depend on the
  // status and not on the row.
  starting_.store(status == "starting");
}

void PasteLastItem::register_menu(platform::StatusMenu& menu) {
  std::lock_guard lock(mu_);
  menu_ = &menu;
}

void PasteLastItem::set_label(std::string_view chord) {
  std::lock_guard lock(mu_);
  if (!menu_) return;
  // Kept in a local because the view passed below may point into it. A chord without an
  // accelerator clears the one shown.
  const auto accelerator = hotkey::to_accelerator(chord);
  auto set = menu_->set_accelerator(kPasteLastRow, accelerator ? std::optional<std::string_view>(*accelerator)
                                                               : std::nullopt);
  // One the menu cannot show must not leave the old chord beside the row.
  if (!set && accelerator) (void)menu_->set_accelerator(kPasteLastRow, std::nullopt);
}

void PasteLastItem::enable() {
  std::lock_guard lock(mu_);
  if (menu_) (void)menu_->set_enabled(kPasteLastRow, true);
}

void ToggleItem::register_menu(platform::StatusMenu& menu) {
  std::lock_guard lock(mu_);
  menu_ = &menu;
}

void ToggleItem::reset_label() {
  std::lock_guard lock(mu_);
  if (!menu_) return;
  (void)menu_->set_label(kToggleRow, kToggleText);
  (void)menu_->set_accelerator(kToggleRow, std::nullopt);
}

void refresh_hotkey_labels(const shell::AppHandle& app, std::shared_ptr<Rows> rows) {
  const bool posted = app.run_on_main_thread([rows = std::move(rows)] {
    rows->toggle.reset_label();
    // Read inside the job, so the row shows what is saved when the job runs, even if the settings
    // changed after it was posted.
    const auto saved = core::secrets::load();
    rows->paste_last.set_label(saved.hotkeys.paste_in_force());
  });
  if (!posted) util::log::warn(kTarget, "tray: hotkey label refresh not scheduled: {}", "the main loop has ended");
}

}  // namespace brindor::app::tray
