/*
 * Turns the two health signals into menu rows: an update maps a state to fixed text and writes it
 * to the registered menu under the row's own mutex. Menu failures are logged, not returned. The
 * degraded row changes what it remembers only once the menu has accepted the change, which is what
 * makes a later update try again.
 */
#include "app/tray_rows.h"

#include "util/log.h"

namespace brindor::app::tray {

namespace {
constexpr std::string_view kTarget = "brindor::app::tray";
}

std::string_view degraded_text(std::string_view kind) {
  // Any kind but the refused hotkey reads as a permission problem.
  return kind == degraded::kHotkeyRefused ? kHotkeyStopped : kPermissionNeeded;
}

std::string_view inference_text(std::string_view status) {
  if (status == "running") return kTranscriptionReady;
  if (status == "starting") return kTranscriptionStarting;
  return kTranscriptionUnavailable;
}

void DegradedRow::register_menu(platform::StatusMenu& menu) {
  std::lock_guard lock(mu_);
  if (!menu_) menu_ = &menu;
}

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
    // A failed label does not stop the insert, which carries the same text; shown_ is set only
    // once the insert succeeded.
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
  // Follows the status and not the row, so it changes even with no menu registered or after a
  // failed label.
  starting_.store(status == "starting");
}

}  // namespace brindor::app::tray
