/*
 * Passes new text to whichever row the write-once slot holds.
 */
#include "recordings/events/tray_row.h"

#include "util/log.h"

namespace brindor::recordings::events {

void set_tray_row_label(const TrayRowSlot& slot, std::string_view text) {
  const auto* row = slot.get();
  // A filled slot may still hold a null pointer, so both are tested.
  if (row == nullptr || !*row) return;
  if (auto done = (*row)->relabel(text); !done) {
    util::log::warn("recordings", "recordings tray row: {}", done.error());
  }
}

}  // namespace brindor::recordings::events
