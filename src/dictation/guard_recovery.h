#pragma once
// Choosing a lighter engine from the sidecar's model catalog after an
// on-device guard stopped a clip on its engine.
//
// The catalog is the JSON value of "/models/catalog": an object whose array
// "models" lists entries with "key", "installed", "display_name" and
// "approx_ram_gb". Both readers are pure, never throw, and treat an entry or
// field of the wrong JSON type as absent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brindor::dictation::guard_recovery {

struct EngineCandidate {
  std::string key;
  std::string display_name;  // the trimmed "display_name", else the key
  std::string label;         // the short family name, or the display name when that is ambiguous
  double approx_ram_gb = 0;
  bool operator==(const EngineCandidate&) const = default;
};

// The installed engine, other than `model_key` and those in `exclude`, with
// the smallest stated footprint strictly below the footprint the catalog
// states for `model_key` (the first listed on a tie). None when the catalog
// states no positive footprint for `model_key`, or nothing is lighter.
std::optional<EngineCandidate> fallback_candidate(const util::Json& catalog, std::string_view model_key,
                                                  const std::vector<std::string>& exclude);

// The catalog states a positive, finite footprint for `model_key`.
bool ranks_against(const util::Json& catalog, std::string_view model_key);

}  // namespace brindor::dictation::guard_recovery
