#pragma once
// Whether the machine is calm enough for background work, what it is, and
// how much memory pressure there is.
#include <string>

#include "platform/system_facts.h"
#include "util/json.h"

namespace brindor::core::system_state {

struct ChillState {
  bool on_ac = false;
  double idle_seconds = 0;
  bool memory_normal = false;
  double load_per_core = 0;
  util::OrderedJson to_json() const;  // on_ac, idle_seconds, memory_normal, load_per_core
};

struct HardwareProfile {
  std::string chip;
  uint64_t ram_gb = 0;
  util::OrderedJson to_json() const;  // chip, ram_gb
};

ChillState chill_state(const platform::SystemFacts& facts);
HardwareProfile hardware_profile(const platform::SystemFacts& facts);
// "normal", "warning", "critical" or "unknown".
std::string memory_pressure_category(const platform::SystemFacts& facts);

}  // namespace brindor::core::system_state
