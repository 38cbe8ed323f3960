#include "models/onboarding_intent.h"

#include <cmath>

#include <fmt/format.h>

#include "core/secrets_updates.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::models::onboarding_intent {

namespace {
constexpr std::string_view kTarget = "brindor::models";
constexpr std::string_view kEmptyKey = "onboarding model key is empty";
}  // namespace

std::expected<std::string, std::string> set_onboarding_model(IntentHost& host, std::string_view key) {
  const std::string trimmed(util::trim_ascii(key));
  if (trimmed.empty()) return std::unexpected(std::string(kEmptyKey));
  std::lock_guard reconcile(host.reconcile_lock());
  if (auto saved = core::secrets::set_onboarding_model(trimmed); !saved) return std::unexpected(saved.error().message);
  auto& onboarding = host.downloads().onboarding();
  onboarding.set_last_error(std::nullopt);
  onboarding.set_loading(false);
  onboarding.reset_activations();
  util::log::info(kTarget, "onboarding: intent set to {}", trimmed);
  return host.reconcile_under_lock("wizard");
}

std::string percent_message(const downloads::DownloadFrame& entry) {
  if (entry.phase != "downloading" || !entry.pct) return {};
  const double pct = *entry.pct;
  if (!std::isfinite(pct) || pct < 0 || pct > 100) return {};
  return fmt::format("{}", static_cast<int>(std::round(pct)));
}

std::pair<std::string, std::string> not_installed_ui(downloads::DownloadHost& host, std::string code,
                                                     std::string message) {
  if (code != kNotInstalled) return {std::move(code), std::move(message)};
  auto pending = host.onboarding_pending_key();
  if (!pending) return {std::move(code), std::move(message)};
  if (auto entry = host.registry().find(*pending)) return {std::string(kDownloading), percent_message(*entry)};
  host.spawn_onboarding_reconcile("hotkey");
  return {std::string(kDownloading), host.onboarding().loading() ? std::string(kLoadingMessage) : std::string()};
}

}  // namespace brindor::models::onboarding_intent
