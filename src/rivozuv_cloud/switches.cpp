/*
 * Changes the stored switch, with a sidecar restart in developer builds, and answers questions
 * about the switch and the invitation. Each call loads the settings again, since nothing is cached
 * here, so an answer reflects the settings as they are at that moment.
 */
#include "rivozuv_cloud/switches.h"

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "util/log.h"

namespace brindor::rivozuv_cloud {

namespace {

constexpr std::string_view kTarget = "brindor::rivozuv_cloud::switches";
constexpr std::string_view kRestarting = "rivozuv: enabled={}; restarting inference";
constexpr std::string_view kStored = "rivozuv: enabled={}";
constexpr std::string_view kRestartFailed = "rivozuv: inference restart failed: {}";

int64_t unix_now(const util::Clock& clock) { return static_cast<int64_t>(util::unix_seconds(clock.now())); }

}  // namespace

std::expected<void, std::string> set_rivozuv_enabled(bool enabled, bool developer_build, const RestartLater& restart) {
  if (core::secrets::load().vocab.rivozuv_enabled == enabled) return {};
  // The write comes before the restart, and a failed one returns its error with no restart asked
  // for.
  if (auto wrote = core::secrets::set_rivozuv_enabled(enabled); !wrote) return std::unexpected(wrote.error().message);
  if (!developer_build) {
    util::log::info(kTarget, kStored, enabled);
    return {};
  }
  util::log::info(kTarget, kRestarting, enabled);
  // Success means that the value was stored. The restart ends later, and its failure is only
  // logged, never returned to the caller.
  restart([](const RestartResult& done) {
    if (!done) util::log::error(kTarget, kRestartFailed, done.error());
  });
  return {};
}

bool rivozuv_enabled() { return core::secrets::load().vocab.rivozuv_enabled; }

bool rivozuv_invited(const util::Clock& clock) { return core::secrets::load().vocab.invite_settled(unix_now(clock)); }

uint32_t invite_snoozes_left() { return core::secrets::load().vocab.invite_snoozes_left(); }

}  // namespace brindor::rivozuv_cloud
