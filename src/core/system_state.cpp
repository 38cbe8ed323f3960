/*
 * Turns raw platform readings into a calm-or-busy state, a hardware profile and a memory pressure
 * word. In the calm state a missing reading counts as busy, so background work is not started on a
 * guess.
 */
#include "core/system_state.h"

#include <cmath>
#include <limits>

#include "core/secrets_document.h"
#include "util/utf8.h"
#include "util/text.h"

namespace brindor::core::system_state {

util::OrderedJson ChillState::to_json() const {
  util::OrderedJson j;
  j["on_ac"] = on_ac;
  j["idle_seconds"] = idle_seconds;
  j["memory_normal"] = memory_normal;
  j["load_per_core"] = load_per_core;
  return j;
}

util::OrderedJson HardwareProfile::to_json() const {
  util::OrderedJson j;
  j["chip"] = chip;
  j["ram_gb"] = ram_gb;
  return j;
}

ChillState chill_state(const platform::SystemFacts& facts) {
  ChillState s;
  s.on_ac = facts.on_mains_power().value_or(false);
  const double idle = facts.idle_seconds();
  // NaN, infinity and negative readings become 0, which means just used.
  s.idle_seconds = std::isfinite(idle) && idle > 0 ? idle : 0;
  s.memory_normal = facts.memory_pressure_level() == 1;
  const auto loads = facts.load_averages();
  if (loads.empty()) {
    s.load_per_core = std::numeric_limits<double>::max();  // never calm
  } else {
    // At least one core, so the division never meets zero. A load of 6 on 8 cores gives 0.75.
    const unsigned cores = std::max(1u, facts.available_cores().value_or(1));
    s.load_per_core = loads.front() / cores;
  }
  return s;
}

HardwareProfile hardware_profile(const platform::SystemFacts& facts) {
  HardwareProfile p;
  if (auto brand = facts.cpu_brand()) {
    // The reply is JSON, so a brand with broken bytes must not reach it raw.
    const auto cut = brand->find('\0');
    // Without a NUL, cut is npos and substr keeps the whole string.
    const auto text = util::to_valid_utf8(std::string_view(*brand).substr(0, cut));
    p.chip = std::string(util::trim(text));
  }
  if (auto bytes = facts.memory_bytes()) {
    // Rounded to the nearest GiB: 17179869184 bytes give 16.
    p.ram_gb = static_cast<uint64_t>(std::llround(static_cast<double>(*bytes) / static_cast<double>(1ull << 30)));
  }
  return p;
}

std::string memory_pressure_category(const platform::SystemFacts& facts) {
  switch (facts.memory_pressure_level().value_or(0)) {
    case 1: return "normal";
    case 2: return "warning";
    case 4: return "critical";
    default: return "unknown";
  }
}

}  // namespace brindor::core::system_state
