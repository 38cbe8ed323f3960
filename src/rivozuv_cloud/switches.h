#pragma once
// The Rivozuv switch and the invitation card, kept in the [vocab] table of
// the settings file. The writes are the landed settings updates; this module
// adds what the commands do around them (the unchanged-value test, the log
// line, the sidecar restart).
//
// A change the sidecar must see is a RestartLater: the row's is Supervisor::restart_inference_now on the
// blocking pool, not waited for.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace brindor::rivozuv_cloud {

using RestartResult = std::expected<void, std::string>;
// Starts a sidecar restart in the background and returns at once; `done`
// hears its outcome on whichever thread it ends.
using RestartLater = std::function<void(std::function<void(const RestartResult&)> done)>;

// Nothing is written, logged or restarted when the stored value already
// matches. Developer builds restart the sidecar after the write (it is given
// the machine's memory only while the switch is on).
std::expected<void, std::string> set_rivozuv_enabled(bool enabled, bool developer_build, const RestartLater& restart);

bool rivozuv_enabled();
// True while the card is not to be offered: accepted, closed, or snoozed past now.
bool rivozuv_invited(const util::Clock& clock = util::system_clock());
uint32_t invite_snoozes_left();

}  // namespace brindor::rivozuv_cloud
