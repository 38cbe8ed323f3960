/*
 * Answers each system question afresh from kernel files, libc calls or, for the lid, a D-Bus
 * query; no answer is cached. The file-based facts go through read, which places the path under
 * root_, and then through small text helpers. A file that is missing or cannot be parsed mostly
 * ends as nullopt, while the power and lid answers have fallbacks of their own.
 */
#include "platform/posix/linux_system_facts.h"
#include "util/text.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sched.h>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace brindor::platform::posix {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) { return std::string(util::trim_ascii(s)); }

// The value after "key" in lines of "key<sep>value".
std::optional<std::string> field(const std::string& text, std::string_view key, char sep) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the first separator splits the line, so a value may contain more of them.
    auto at = line.find(sep);
    if (at == std::string::npos) continue;
    // The whole trimmed key must match, so "VERSION" does not answer for "VERSION_ID". The first
    // match wins: for "model name" that is the first processor listed.
    if (trim(std::string_view(line).substr(0, at)) == key) return trim(std::string_view(line).substr(at + 1));
  }
  return std::nullopt;
}

std::string unquote(std::string v) {
  // The size check keeps a lone quote character from serving as both the opening and the closing
  // one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<std::string> LinuxSystemFacts::read(const fs::path& rel) const {
  // Appending an absolute path would replace the root: "/tmp/t" / "/proc/stat" is just
  // "/proc/stat". relative_path drops the leading slash, which gives "/tmp/t/proc/stat".
  std::ifstream in(root_ / rel.relative_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  // Reads until the end of the stream rather than by file size, since files under /proc report a
  // size of 0.
  ss << in.rdbuf();
  return ss.str();
}

std::optional<int64_t> LinuxSystemFacts::boot_time_seconds() const {
  auto stat = read("/proc/stat");
  if (!stat) return std::nullopt;
  std::istringstream in(*stat);
  for (std::string key; in >> key;) {
    if (key == "btime") {
      int64_t v = 0;
      if (in >> v) return v;
      return std::nullopt;
    }
    // Skips the rest of the line, so only the first word of a line is compared as a key.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::os_product_version() const {
  auto text = read("/etc/os-release");
  if (!text) return std::nullopt;
  auto v = field(*text, "VERSION_ID", '=');
  if (!v) return std::nullopt;
  return unquote(*v);
}

std::optional<std::string> LinuxSystemFacts::os_version() const {
  // uname always describes the running kernel, so with another root the release comes from that
  // root's own file.
  if (root_ != "/") {
    auto v = read("/proc/sys/kernel/osrelease");
    if (!v) return std::nullopt;
    return trim(*v);
  }
  utsname u{};
  if (::uname(&u) != 0) return std::nullopt;
  return std::string(u.release);
}

std::optional<std::string> LinuxSystemFacts::hardware_model() const {
  auto v = read("/sys/class/dmi/id/product_name");
  if (!v) return std::nullopt;
  auto name = trim(*v);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> LinuxSystemFacts::machine_arch() const {
  utsname names{};
  if (uname(&names) != 0 || names.machine[0] == '\0') return std::nullopt;
  return std::string(names.machine);
}

std::optional<uint64_t> LinuxSystemFacts::memory_bytes() const {
  auto text = read("/proc/meminfo");
  if (!text) return std::nullopt;
  auto v = field(*text, "MemTotal", ':');
  if (!v) return std::nullopt;
  char* end = nullptr;
  unsigned long long kib = std::strtoull(v->c_str(), &end, 10);
  if (end == v->c_str()) return std::nullopt;
  // strtoull stops at the unit, so "16384 kB" parses as 16384 and gives 16777216 bytes.
  return static_cast<uint64_t>(kib) * 1024;
}

std::optional<std::string> LinuxSystemFacts::cpu_brand() const {
  auto text = read("/proc/cpuinfo");
  if (!text) return std::nullopt;
  return field(*text, "model name", ':');
}

// The bounds belong to the higher level: 9.9 gives 1, 10.0 gives 2 and 40.0 gives 4. The value 3
// is not used.
int32_t LinuxSystemFacts::pressure_level_for(double some_avg10) {
  if (some_avg10 < 10.0) return 1;
  if (some_avg10 < 40.0) return 2;
  return 4;
}

std::optional<int32_t> LinuxSystemFacts::memory_pressure_level() const {
  auto text = read("/proc/pressure/memory");
  if (!text) return std::nullopt;
  // "some avg10=0.00 avg60=0.00 avg300=0.00 total=0"
  auto at = text->find("some avg10=");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  // 11 is the length of "some avg10=", so parsing starts at the first digit and stops at the space
  // before avg60.
  const char* start = text->c_str() + at + 11;
  double v = std::strtod(start, &end);
  if (end == start) return std::nullopt;
  return pressure_level_for(v);
}

std::vector<double> LinuxSystemFacts::load_averages() const {
  double loads[3];
  int n = ::getloadavg(loads, 3);
  // getloadavg may deliver fewer than three averages, or -1 on failure; only the entries it filled
  // are copied.
  if (n <= 0) return {};
  return std::vector<double>(loads, loads + n);
}

std::optional<unsigned> LinuxSystemFacts::available_cores() const {
  // The cores this process may run on, which a pinned or confined process
  // has fewer of than the machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  // This call can fail where the kernel's CPU mask is larger than cpu_set_t; the count of online
  // processors then answers.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    if (const int count = CPU_COUNT(&set); count > 0) return static_cast<unsigned>(count);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return std::nullopt;
  return static_cast<unsigned>(n);
}

// An online charger settles the answer at once, but a battery is only noted, because directory
// order is arbitrary and the charger may come after it. With BAT0 listed first and an online
// charger second, the result is still true; with that charger offline it is false.
std::optional<bool> LinuxSystemFacts::on_mains_power() const {
  std::error_code ec;
  const auto dir = root_ / "sys/class/power_supply";
  if (!fs::exists(dir, ec)) return true;  // no power supplies reported: a machine on mains
  bool has_battery = false;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    auto rel = fs::path("/sys/class/power_supply") / entry.path().filename();
    auto type = read(rel / "type");
    if (!type) continue;
    const auto kind = trim(*type);
    // A charger may report as "Mains" or, over USB-C, as one of the "USB" types.
    const bool charger = kind == "Mains" || kind.starts_with("USB");
    if (charger && trim(read(rel / "online").value_or("0")) == "1") return true;
    // A wireless mouse's or keyboard's battery (scope "Device") does not power the machine.
    if (kind == "Battery" && trim(read(rel / "scope").value_or("System")) != "Device") has_battery = true;
  }
  // Reached when no charger is online. A desktop whose only entry is a mouse battery still counts
  // as on mains.
  return !has_battery;
}

std::optional<bool> LinuxSystemFacts::lid_closed() const {
  std::error_code ec;
  const auto dir = root_ / "proc/acpi/button/lid";
  if (fs::exists(dir, ec)) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      auto text = read(fs::path("/proc/acpi/button/lid") / entry.path().filename() / "state");
      if (!text) continue;
      // "state:      closed"
      if (text->find("closed") != std::string::npos) return true;
      if (text->find("open") != std::string::npos) return false;
    }
  }
  // Reached when the folder is missing or no state file held either word. An empty query would
  // throw if called, hence the test.
  return logind_lid_ ? logind_lid_() : std::nullopt;
}

std::optional<bool> LinuxSystemFacts::logind_lid_closed() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Manager", "LidClosed"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
  // Drops this function's reference to the shared bus connection; the reply is held separately and
  // stays valid.
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<bool> closed;
  GVariant* value = nullptr;
  // The property comes wrapped in a variant. Unpacking it yields a new reference, released
  // separately from the reply.
  g_variant_get(reply, "(v)", &value);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) closed = g_variant_get_boolean(value) != 0;
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return closed;
}

}  // namespace brindor::platform::posix
