/*
 * Serves facts from one stored struct. Each getter calls values(), which copies the whole struct
 * under the lock, and returns one member of that copy. Two getters called in a row can therefore
 * straddle a set; call values() once when several facts must agree.
 */
#pragma once
// System facts that answer what a test set. Every fact starts unreadable.
#include <mutex>

#include "platform/system_facts.h"

namespace brindor::platform::sim {

class SimSystemFacts final : public SystemFacts {
 public:
  // An empty optional means the fact cannot be read. idle_seconds has no such state and starts at
  // 0, and load_averages starts as an empty list.
  struct Values {
    std::optional<int64_t> boot_time_seconds;
    std::optional<std::string> os_product_version;
    std::optional<std::string> os_version;
    std::optional<std::string> hardware_model;
    std::optional<std::string> machine_arch;
    std::optional<uint64_t> memory_bytes;
    std::optional<std::string> cpu_brand;
    std::optional<int32_t> memory_pressure_level;
    std::vector<double> load_averages;
    std::optional<unsigned> available_cores;
    double idle_seconds = 0;
    std::optional<bool> on_mains_power;
    std::optional<bool> lid_closed;
  };

  // Replaces every fact: passing only memory_bytes empties a cpu_brand set earlier. To change one
  // fact, edit a copy from values() and pass it back.
  void set(Values values);
  Values values() const;

  std::optional<int64_t> boot_time_seconds() const override { return values().boot_time_seconds; }
  std::optional<std::string> os_product_version() const override { return values().os_product_version; }
  std::optional<std::string> os_version() const override { return values().os_version; }
  std::optional<std::string> hardware_model() const override { return values().hardware_model; }
  std::optional<std::string> machine_arch() const override { return values().machine_arch; }
  std::optional<uint64_t> memory_bytes() const override { return values().memory_bytes; }
  std::optional<std::string> cpu_brand() const override { return values().cpu_brand; }
  std::optional<int32_t> memory_pressure_level() const override { return values().memory_pressure_level; }
  std::vector<double> load_averages() const override { return values().load_averages; }
  std::optional<unsigned> available_cores() const override { return values().available_cores; }
  double idle_seconds() const override { return values().idle_seconds; }
  std::optional<bool> on_mains_power() const override { return values().on_mains_power; }
  std::optional<bool> lid_closed() const override { return values().lid_closed; }

 private:
  // Mutable because the const getters lock it.
  mutable std::mutex mu_;
  Values values_;
};

}  // namespace brindor::platform::sim
