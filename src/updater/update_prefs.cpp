/*
 * Stores the user's choice to skip or snooze an update and reads both back as JSON. Skipping also
 * drops a matching update held ready in the flow; the settings themselves live in core::secrets.
 */
#include "updater/update_prefs.h"

#include <filesystem>
#include <system_error>

#include "core/secrets.h"
#include "core/secrets_updates.h"

namespace brindor::updater::prefs {

namespace {

std::expected<void, std::string> saved(const std::expected<core::secrets::Secrets, core::secrets::Error>& result) {
  if (!result) return std::unexpected(result.error().message);
  return {};
}

}  // namespace

// Does nothing unless the ready update has exactly this version. A failed file removal is ignored.
void forget(flow::UpdaterFlow& flow, const std::string& version) {
  auto kept = flow.ready.take_if([&](const flow::Ready& ready) { return ready.version == version; });
  if (!kept) return;
  std::error_code ec;
  std::filesystem::remove(kept->path, ec);
}

std::expected<void, std::string> set_updater_skip(flow::UpdaterFlow* flow, std::string version) {
  // Comes before the save, which moves version away. Without a flow only the setting is written.
  if (flow) forget(*flow, version);
  return saved(core::secrets::set_updater_skip(std::move(version)));
}

std::expected<void, std::string> set_updater_snooze(int64_t epoch) { return saved(core::secrets::set_updater_snooze(epoch)); }

util::OrderedJson get_updater_prefs() {
  const auto settings = core::secrets::load();
  util::OrderedJson out;
  out["skipped_version"] = settings.updater.skipped_version;
  out["snooze_until_epoch"] = settings.updater.snooze_until;
  return out;
}

}  // namespace brindor::updater::prefs
