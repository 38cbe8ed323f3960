#pragma once
// System facts from what Linux publishes: /proc/stat (boot time),
// /etc/os-release and uname (system and kernel), /sys/class/dmi/id (model),
// /proc/meminfo, /proc/cpuinfo, /proc/pressure/memory, getloadavg, the
// process's CPU affinity (available cores), /sys/class/power_supply, the lid
// from /proc/acpi/button/lid/*/state or else logind's LidClosed. The idle
// time comes from the desktop (the X server) when one is given; without one
// it is NaN, which no idle test passes.
#include <cmath>
#include <filesystem>
#include <functional>

#include "platform/system_facts.h"

namespace brindor::platform::posix {

class LinuxSystemFacts final : public SystemFacts {
 public:
  // `root` prefixes every file read; "/" for the real machine, a folder in tests.
  // `logind_lid` answers when no lid file does (nullopt: logind did not answer).
  using LidQuery = std::function<std::optional<bool>()>;
  explicit LinuxSystemFacts(std::filesystem::path root = "/", LidQuery logind_lid = logind_lid_closed)
      : root_(std::move(root)), logind_lid_(std::move(logind_lid)) {}

  std::optional<int64_t> boot_time_seconds() const override;
  std::optional<std::string> os_product_version() const override;
  std::optional<std::string> os_version() const override;
  std::optional<std::string> hardware_model() const override;
  std::optional<std::string> machine_arch() const override;
  std::optional<uint64_t> memory_bytes() const override;
  std::optional<std::string> cpu_brand() const override;
  std::optional<int32_t> memory_pressure_level() const override;
  std::vector<double> load_averages() const override;
  std::optional<unsigned> available_cores() const override;
  double idle_seconds() const override { return idle_ ? idle_() : std::nan(""); }
  std::optional<bool> on_mains_power() const override;
  std::optional<bool> lid_closed() const override;

  // Seconds since the last user input, from the desktop; set once, before other threads ask.
  using IdleQuery = std::function<double()>;
  void set_idle_query(IdleQuery idle) { idle_ = std::move(idle); }

  // logind's LidClosed on the system bus, waited for at most 500 ms.
  static std::optional<bool> logind_lid_closed();

  // Memory stall share (the "some avg10" percentage) to the pressure level:
  // below 10 normal, below 40 warning, else critical.
  static int32_t pressure_level_for(double some_avg10);

 private:
  std::optional<std::string> read(const std::filesystem::path& rel) const;
  std::filesystem::path root_;
  LidQuery logind_lid_;
  IdleQuery idle_;
};

}  // namespace brindor::platform::posix
