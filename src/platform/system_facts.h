#pragma once
// Facts about the machine: what it is, how long it has been up, how busy and
// how pressed for memory it is, and whether it runs on mains power.
// Every read may fail; a failed read answers nullopt (or an empty list).
// Thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindor::platform {

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;

  virtual std::optional<int64_t> boot_time_seconds() const = 0;   // Unix seconds
  virtual std::optional<std::string> os_product_version() const = 0;
  virtual std::optional<std::string> os_version() const = 0;      // the build or kernel release
  virtual std::optional<std::string> hardware_model() const = 0;
  virtual std::optional<std::string> machine_arch() const = 0;     // uname -m
  virtual std::optional<uint64_t> memory_bytes() const = 0;
  virtual std::optional<std::string> cpu_brand() const = 0;
  // 1 normal, 2 warning, 4 critical.
  virtual std::optional<int32_t> memory_pressure_level() const = 0;
  virtual std::vector<double> load_averages() const = 0;          // up to three
  virtual std::optional<unsigned> available_cores() const = 0;
  virtual double idle_seconds() const = 0;                         // since the last user input
  // The power-source report's verdict: runs on mains power; nullopt when it cannot be read.
  virtual std::optional<bool> on_mains_power() const = 0;
  // The laptop lid: true closed, false open, nullopt when nothing reports a lid.
  virtual std::optional<bool> lid_closed() const = 0;
};

}  // namespace brindor::platform
