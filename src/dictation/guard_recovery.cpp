/*
 * Picks a smaller installed model to offer when the current one fails, from a JSON catalog.
 * entries_of reduces the catalog to cleaned entries, the current model's memory footprint becomes
 * the ceiling, and the smallest installed model below it wins. Without a known footprint for the
 * current model there is no ceiling and so no candidate, which ranks_against lets a caller test
 * beforehand.
 */
#include "dictation/guard_recovery.h"

#include <algorithm>
#include <cmath>

#include "core/secrets_document.h"
#include "util/text.h"

namespace brindor::dictation::guard_recovery {

namespace {

struct Family {
  std::string_view prefix;
  std::string_view name;
};
constexpr Family kFamilies[] = {{"parakeet-", "Parakeet"}, {"qwen3-asr-", "Qwen3-ASR"}};

// One usable entry of "models".
struct Entry {
  std::string key;  // trimmed; empty when missing
  bool installed = false;
  std::optional<double> ram_gb;  // positive and finite only
  std::string display_name;      // trimmed; empty when missing
};

std::string trimmed_string(const util::Json& entry, std::string_view field) {
  auto value = util::get_string(entry, field);
  return value ? std::string(util::trim(*value)) : std::string();
}

// A catalog of the wrong shape gives an empty list, not an error, and items that are not objects
// are skipped.
std::vector<Entry> entries_of(const util::Json& catalog) {
  std::vector<Entry> out;
  if (!catalog.is_object()) return out;
  auto models = catalog.find("models");
  if (models == catalog.end() || !models->is_array()) return out;
  for (const auto& item : *models) {
    if (!item.is_object()) continue;
    Entry e;
    e.key = trimmed_string(item, "key");
    e.installed = util::get_bool(item, "installed").value_or(false);
    if (auto ram = util::get_number(item, "approx_ram_gb"); ram && std::isfinite(*ram) && *ram > 0) e.ram_gb = *ram;
    e.display_name = trimmed_string(item, "display_name");
    out.push_back(std::move(e));
  }
  return out;
}

// The first entry with the key decides, even when it has no usable footprint; a later duplicate is
// not consulted.
std::optional<double> footprint_of(const std::vector<Entry>& entries, std::string_view key) {
  for (const auto& e : entries) {
    if (e.key == key) return e.ram_gb;
  }
  return std::nullopt;
}

const Family* family_of(std::string_view key) {
  for (const auto& f : kFamilies) {
    if (key.starts_with(f.prefix)) return &f;
  }
  return nullptr;
}

// With only one "parakeet-" model installed the label is "Parakeet"; a second installed one with
// another key brings back the full display name. Models outside the known families keep theirs.
std::string label_for(const std::vector<Entry>& entries, const Entry& chosen, const std::string& display_name) {
  const Family* family = family_of(chosen.key);
  if (!family) return display_name;
  for (const auto& e : entries) {
    if (&e == &chosen || !e.installed || e.key.empty() || e.key == chosen.key) continue;
    if (e.key.starts_with(family->prefix)) return display_name;  // two of the family: the name alone is ambiguous
  }
  return std::string(family->name);
}

}  // namespace

std::optional<EngineCandidate> fallback_candidate(const util::Json& catalog, std::string_view model_key,
                                                  const std::vector<std::string>& exclude) {
  const auto entries = entries_of(catalog);
  const std::string_view key = util::trim(model_key);
  const auto ceiling = footprint_of(entries, key);
  if (!ceiling) return std::nullopt;

  // Points into entries, and label_for compares addresses, so the vector must stay unchanged until
  // the result is built.
  const Entry* best = nullptr;
  for (const auto& e : entries) {
    // The footprint must be strictly smaller. With a ceiling of 3.0 and installed models at 3.0,
    // 1.5 and 0.8, the last is chosen; on a tie the earlier entry stays.
    if (e.key.empty() || e.key == key || !e.installed || !e.ram_gb || *e.ram_gb >= *ceiling) continue;
    if (std::find(exclude.begin(), exclude.end(), e.key) != exclude.end()) continue;
    if (!best || *e.ram_gb < *best->ram_gb) best = &e;
  }
  if (!best) return std::nullopt;
  EngineCandidate out;
  out.key = best->key;
  out.display_name = best->display_name.empty() ? best->key : best->display_name;
  out.label = label_for(entries, *best, out.display_name);
  out.approx_ram_gb = *best->ram_gb;
  return out;
}

bool ranks_against(const util::Json& catalog, std::string_view model_key) {
  return footprint_of(entries_of(catalog), util::trim(model_key)).has_value();
}

}  // namespace brindor::dictation::guard_recovery
