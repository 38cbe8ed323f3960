#pragma once
// System facts from what Linux publishes: /proc/stat (boot time),
// /etc/os-release and uname (system and kernel), /sys/class/dmi/id (model),
// /proc/meminfo, /proc/cpuinfo, /proc/pressure/memory, getloadavg, the
// process's CPU affinity (available cores), /sys/class/power_supply. There is
// no desktop session here, so the idle time is 0 (never idle).
#include <filesystem>

#include "platform/system_facts.h"

namespace brindor::platform {

class LinuxSystemFacts final : public SystemFacts {
 public:
  // `root` prefixes every file read; "/" for the real machine, a folder in tests.
  explicit LinuxSystemFacts(std::filesystem::path root = "/") : root_(std::move(root)) {}

  std::optional<int64_t> boot_time_seconds() const override;
  std::optional<std::string> os_product_version() const override;
  std::optional<std::string> os_version() const override;
  std::optional<std::string> hardware_model() const override;
  std::optional<uint64_t> memory_bytes() const override;
  std::optional<std::string> cpu_brand() const override;
  std::optional<int32_t> memory_pressure_level() const override;
  std::vector<double> load_averages() const override;
  std::optional<unsigned> available_cores() const override;
  double idle_seconds() const override { return 0; }
  std::optional<bool> on_mains_power() const override;

  // Memory stall share (the "some avg10" percentage) to the pressure level:
  // below 10 normal, below 40 warning, else critical.
  static int32_t pressure_level_for(double some_avg10);

 private:
  std::optional<std::string> read(const std::filesystem::path& rel) const;
  std::filesystem::path root_;
};

}  // namespace brindor::platform
