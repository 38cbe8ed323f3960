#pragma once
// The tray menu's recording row, whose label follows the live state. The menu
// keeps the row; this library only relabels it through this narrow interface.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "recordings/events/once.h"

namespace brindor::recordings::events {

inline constexpr std::string_view kStopRecording = "Stop Recording";
inline constexpr std::string_view kStartRecording = "Start Recording";

class TrayRow {
 public:
  virtual ~TrayRow() = default;
  virtual std::expected<void, std::string> relabel(std::string_view text) = 0;
};

using TrayRowSlot = Once<std::shared_ptr<TrayRow>>;

// Relabels the registered row on the calling thread (every caller may block);
// no row registered is a no-op, a failure is logged and dropped.
void set_tray_row_label(const TrayRowSlot& slot, std::string_view text);

}  // namespace brindor::recordings::events
