#pragma once
// The run marker: run-state.json in the data folder says whether the last
// session is still running or has begun to quit. What the next launch finds
// there, with the boot time and the panic files, tells how that session ended.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace brindor::crash::marker {

enum class RunState { Running, Quitting };

enum class Verdict { Normal, CrashWithPanic, ClosedUnexpectedly, Reboot, HungQuit };
std::string_view verdict_word(Verdict v);

struct Marker {
  RunState state = RunState::Running;
  uint32_t pid = 0;
  uint64_t started_unix = 0;
  uint64_t boot_unix = 0;
  std::string app_version;
  bool operator==(const Marker&) const = default;
};

struct LaunchFacts {
  std::string app_version;
  uint64_t started_unix = 0;
  uint64_t boot_unix = 0;
  uint32_t pid = 0;
};

// Boot times closer than this count as the same boot.
inline constexpr uint64_t kBootToleranceSeconds = 3;
inline constexpr std::string_view kMarkerFile = "run-state.json";

class MarkerStore {
 public:
  virtual ~MarkerStore() = default;
  virtual std::optional<std::string> read() = 0;
  virtual std::expected<void, util::IoError> write(std::string_view bytes) = 0;
  virtual std::expected<void, util::IoError> remove() = 0;
};

// run-state.json in one folder, replaced whole (0600) on every write.
class FileStore final : public MarkerStore {
 public:
  explicit FileStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<std::string> read() override;
  std::expected<void, util::IoError> write(std::string_view bytes) override;
  std::expected<void, util::IoError> remove() override;

 private:
  std::filesystem::path folder_;
};

// Compact object, keys in a fixed order.
std::string serialize(const Marker& m);
// None for none and for anything that is not a whole marker (the object in
// any key order, or the five values as an array; a repeated key refuses it).
std::optional<Marker> parse(const std::optional<std::string>& text);

// Answers whether a panic record was written at or after that second.
using PanicCheck = std::function<bool(uint64_t started_unix)>;

struct LaunchOutcome {
  Verdict verdict = Verdict::Normal;
  std::optional<Marker> previous;
};

// Classifies the previous session and writes this session's running marker;
// a failed write goes to standard error and the verdict stands.
LaunchOutcome on_launch(MarkerStore& store, const LaunchFacts& facts, const PanicCheck& panic_check);
Verdict classify(const std::optional<Marker>& previous, uint64_t boot_unix, const PanicCheck& panic_check);

// A running marker becomes quitting, all else kept; errors are ignored.
void mark_quitting(MarkerStore& store);

}  // namespace brindor::crash::marker
