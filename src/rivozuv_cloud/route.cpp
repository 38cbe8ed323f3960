/*
 * Picks the route from the bundle identifier, the key sources and the relay setting. Blank or
 * unusable text becomes none on the way, so a blank keychain item still lets the key variable be
 * tried, and a developer build without a key falls through to the relay.
 */
#include "rivozuv_cloud/route.h"

#include <fmt/format.h>

#include "core/build_gate.h"
#include "util/text.h"

namespace brindor::rivozuv_cloud {

namespace {
constexpr std::string_view kHttpsPrefix = "https://";
}  // namespace

std::optional<std::string> SystemKeys::keychain() {
  auto item = keychain_.read(kKeychainService, kKeychainAccount);
  if (!item) return std::nullopt;
  return *item;
}

std::optional<std::string> clean_key(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = util::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> usable_relay_url(std::string_view configured) {
  const std::string_view url = util::trim(configured);
  if (!url.starts_with(kHttpsPrefix) || url.size() == kHttpsPrefix.size()) return std::nullopt;
  if (util::has_white_space(url)) return std::nullopt;
  return std::string(url);
}

Route current_route(const RouteSources& sources) {
  if (core::build_gate::is_dev_build(sources.bundle_id)) {
    auto key = clean_key(sources.keys.keychain());
    if (!key) key = clean_key(sources.env(kKeyVariable));
    if (key) return Route::direct(std::move(*key));
  }
  if (auto url = usable_relay_url(sources.endpoints.relay_url)) return Route::relay(std::move(*url));
  return Route::none();
}

std::expected<void, std::string> require_rivozuv(std::string_view feature, const RouteSources& sources) {
  // Admission is no promise of a route: a developer build passes here even when current_route
  // would answer none.
  if (core::build_gate::is_dev_build(sources.bundle_id)) return {};
  if (current_route(sources).kind() == Route::Kind::Relay) return {};
  return std::unexpected(fmt::format(fmt::runtime(core::build_gate::kDevOnlyFormat), feature));
}

}  // namespace brindor::rivozuv_cloud
