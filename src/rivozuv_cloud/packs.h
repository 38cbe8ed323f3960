#pragma once
// The sidecar's vocabulary packs: its list with each pack's `enabled` set from
// [vocab] enabled_packs, and the switch of one pack. The sidecar reads the
// enabled ids from its environment at start, so a change restarts it.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rivozuv_cloud/switches.h"
#include "util/json.h"

namespace brindor::rivozuv_cloud::packs {

// GET /vocab_packs of the running sidecar: its body, or the failure text.
using FetchPacks = std::function<std::expected<util::Json, std::string>()>;

// The body's `packs` (none, or not an array: empty), each object's `enabled`
// replaced by whether its text `id` is enabled; other elements pass unchanged.
util::Json packs_with_enabled(const util::Json& body, const std::vector<std::string>& enabled_ids);

std::expected<util::Json, std::string> get_vocab_packs(const FetchPacks& fetch);

// Enabling asks the sidecar first: the pack must be listed with `available`
// exactly true. Disabling never asks. An unchanged choice writes nothing and
// restarts nothing.
std::expected<void, std::string> set_vocab_pack_enabled(std::string_view id, bool enabled, const FetchPacks& fetch,
                                                        const RestartLater& restart);

}  // namespace brindor::rivozuv_cloud::packs
