/*
 * Joins the sidecar's pack list with the enabled ids from the saved settings, and switches one
 * pack in those settings. A listing goes from the fetch callback through packs_with_enabled, whose
 * flag replaces the one the sidecar sent. A switch runs in a fixed order: the availability check
 * when enabling, the comparison with the saved ids, the write, then the restart. A failure in an
 * earlier step returns before the restart is asked for.
 */
#include "rivozuv_cloud/packs.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "util/log.h"

namespace brindor::rivozuv_cloud::packs {

namespace {

using util::Json;

constexpr std::string_view kTarget = "brindor::rivozuv_cloud::packs";
constexpr std::string_view kUnknown = "unknown vocab pack: {}";
constexpr std::string_view kNotAvailable = "vocab pack not available yet: {}";
constexpr std::string_view kRestarting = "vocab: pack '{}' {}; restarting inference";
constexpr std::string_view kRestartFailed = "vocab: inference restart failed: {}";

bool holds(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A missing or non-text id gives an empty string, so such a pack shows as enabled only if the
// enabled ids themselves hold an empty string.
std::string id_of(const Json& pack) {
  auto it = pack.find("id");
  return it != pack.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Enabling needs the pack listed and marked available by the sidecar.
std::expected<void, std::string> check_available(std::string_view id, const FetchPacks& fetch) {
  auto listed = get_vocab_packs(fetch);
  if (!listed) return std::unexpected(listed.error());
  for (const auto& pack : *listed) {
    // packs_with_enabled lets elements of other types through, so they can turn up here.
    if (!pack.is_object()) continue;
    auto it = pack.find("id");
    if (it == pack.end() || !it->is_string() || it->get<std::string>() != id) continue;
    auto available = pack.find("available");
    // The first entry with this id decides. A missing flag, the number 1 or the text "true" all
    // count as not available.
    if (available == pack.end() || !available->is_boolean() || !available->get<bool>()) {
      return std::unexpected(fmt::format(fmt::runtime(kNotAvailable), id));
    }
    return {};
  }
  return std::unexpected(fmt::format(fmt::runtime(kUnknown), id));
}

}  // namespace

Json packs_with_enabled(const Json& body, const std::vector<std::string>& enabled_ids) {
  Json out = Json::array();
  if (!body.is_object()) return out;
  auto packs = body.find("packs");
  if (packs == body.end() || !packs->is_array()) return out;
  for (Json pack : *packs) {
    if (pack.is_object()) pack["enabled"] = holds(enabled_ids, id_of(pack));
    out.push_back(std::move(pack));
  }
  return out;
}

std::expected<Json, std::string> get_vocab_packs(const FetchPacks& fetch) {
  auto body = fetch();
  if (!body) return std::unexpected(body.error());
  return packs_with_enabled(*body, core::secrets::load().vocab.enabled_packs);
}

std::expected<void, std::string> set_vocab_pack_enabled(std::string_view id, bool enabled, const FetchPacks& fetch,
                                                        const RestartLater& restart) {
  if (enabled) {
    if (auto ok = check_available(id, fetch); !ok) return ok;
  }
  // Compared after the availability check, so enabling a pack that is already enabled still fails
  // when the sidecar does not offer it.
  if (holds(core::secrets::load().vocab.enabled_packs, id) == enabled) return {};
  if (auto wrote = core::secrets::set_vocab_pack_enabled(id, enabled); !wrote) {
    return std::unexpected(wrote.error().message);
  }
  util::log::info(kTarget, fmt::runtime(kRestarting), id, enabled ? "enabled" : "disabled");
  // The choice is already saved here. A failed restart is only logged: the caller still gets
  // success and the setting stays.
  restart([](const RestartResult& done) {
    if (!done) util::log::error(kTarget, fmt::runtime(kRestartFailed), done.error());
  });
  return {};
}

}  // namespace brindor::rivozuv_cloud::packs
