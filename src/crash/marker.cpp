/*
 * Keeps one small JSON marker per data folder and derives from it how the previous session ended.
 * on_launch reads and classifies the old marker, then overwrites it with a running one;
 * mark_quitting later flips that marker's state. Storage sits behind MarkerStore, while serialize
 * and parse define the format. Content that cannot be read or parsed counts as no marker, which
 * classifies as a normal end.
 */
#include "crash/marker.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "util/atomic_write.h"
#include "util/json.h"
#include "util/utf8.h"

namespace brindor::crash::marker {

namespace {

constexpr std::string_view kRunning = "running";
constexpr std::string_view kQuitting = "quitting";

std::optional<RunState> state_from(std::string_view word) {
  if (word == kRunning) return RunState::Running;
  if (word == kQuitting) return RunState::Quitting;
  return std::nullopt;
}

// Accepts non-negative integers whether the parser stored them as signed or unsigned. Negative
// numbers, strings and fractions such as 5.0 are refused.
std::optional<uint64_t> as_uint(const util::Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<Marker> from_values(const util::Json& state, const util::Json& pid, const util::Json& started,
                                  const util::Json& boot, const util::Json& version) {
  if (!state.is_string() || !version.is_string()) return std::nullopt;
  auto run_state = state_from(state.get<std::string>());
  auto pid_value = as_uint(pid);
  auto started_value = as_uint(started);
  auto boot_value = as_uint(boot);
  // The range check comes before the narrowing cast, which would turn 4,294,967,297 into pid 1.
  // One bad value refuses the whole marker.
  if (!run_state || !pid_value || *pid_value > UINT32_MAX || !started_value || !boot_value) return std::nullopt;
  return Marker{*run_state, static_cast<uint32_t>(*pid_value), *started_value, *boot_value,
                version.get<std::string>()};
}

// Subtracts the smaller from the larger, as an unsigned difference the other way round would wrap.
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::string_view verdict_word(Verdict v) {
  switch (v) {
    case Verdict::Normal: return "Normal";
    case Verdict::CrashWithPanic: return "CrashWithPanic";
    case Verdict::ClosedUnexpectedly: return "ClosedUnexpectedly";
    case Verdict::Reboot: return "Reboot";
    case Verdict::HungQuit: return "HungQuit";
  }
  return "Normal";
}

std::string serialize(const Marker& m) {
  util::OrderedJson j;
  j["state"] = m.state == RunState::Running ? kRunning : kQuitting;
  j["pid"] = m.pid;
  j["started_unix"] = m.started_unix;
  j["boot_unix"] = m.boot_unix;
  j["app_version"] = m.app_version;
  // Invalid UTF-8 in the version is replaced; the default handler would throw during launch. The
  // -1 indent keeps the object on one line.
  return j.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

std::optional<Marker> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = util::parse_strict(*text);
  if (!parsed) return std::nullopt;
  const util::Json& j = *parsed;
  if (j.is_array()) {
    if (j.size() != 5) return std::nullopt;
    // Array values are taken by position, in the order serialize writes the keys.
    return from_values(j[0], j[1], j[2], j[3], j[4]);
  }
  if (!j.is_object()) return std::nullopt;
  // Checked up front because indexing a const object by an absent key is not allowed. Extra keys
  // are tolerated.
  for (const char* key : {"state", "pid", "started_unix", "boot_unix", "app_version"}) {
    if (!j.contains(key)) return std::nullopt;
  }
  return from_values(j["state"], j["pid"], j["started_unix"], j["boot_unix"], j["app_version"]);
}

std::optional<std::string> FileStore::read() {
  std::ifstream in(folder_ / kMarkerFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  // Text that is not valid UTF-8 is treated like a missing marker.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::expected<void, util::IoError> FileStore::write(std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected(util::IoError{ec.value(), "create " + folder_.string() + ": " + ec.message()});
  return util::atomic_write(folder_ / kMarkerFile, bytes, {.mode = 0600});
}

std::expected<void, util::IoError> FileStore::remove() {
  std::error_code ec;
  // Removing a marker that does not exist succeeds, since filesystem::remove sets no error for it.
  std::filesystem::remove(folder_ / kMarkerFile, ec);
  if (ec) return std::unexpected(util::IoError{ec.value(), "remove " + (folder_ / kMarkerFile).string() + ": " + ec.message()});
  return {};
}

// The order of the tests decides. A quitting marker is settled by boot time alone, without looking
// at panic files; for a running one, a panic outranks a reboot. Boot times 1000 and 1002 count as
// the same boot, 1000 and 1003 do not. An empty panic_check counts as no panic.
Verdict classify(const std::optional<Marker>& previous, uint64_t boot_unix, const PanicCheck& panic_check) {
  if (!previous) return Verdict::Normal;
  const bool same_boot = distance(previous->boot_unix, boot_unix) < kBootToleranceSeconds;
  if (previous->state == RunState::Quitting) return same_boot ? Verdict::HungQuit : Verdict::Reboot;
  if (panic_check && panic_check(previous->started_unix)) return Verdict::CrashWithPanic;
  return same_boot ? Verdict::ClosedUnexpectedly : Verdict::Reboot;
}

LaunchOutcome on_launch(MarkerStore& store, const LaunchFacts& facts, const PanicCheck& panic_check) {
  LaunchOutcome out;
  // Must happen before the write below, which destroys the only copy of the old marker.
  out.previous = parse(store.read());
  out.verdict = classify(out.previous, facts.boot_unix, panic_check);
  const Marker fresh{RunState::Running, facts.pid, facts.started_unix, facts.boot_unix, facts.app_version};
  if (auto written = store.write(serialize(fresh)); !written) {
    const std::string line = "crash: could not write the run marker: " + written.error().message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  return out;
}

void mark_quitting(MarkerStore& store) {
  auto current = parse(store.read());
  // Without a readable marker nothing is written, so quitting does not create one. A repeated call
  // stops here too and saves a write.
  if (!current || current->state == RunState::Quitting) return;
  // Changing the parsed copy keeps the session's start and boot times, which the next launch needs
  // to classify it.
  current->state = RunState::Quitting;
  (void)store.write(serialize(*current));
}

}  // namespace brindor::crash::marker
