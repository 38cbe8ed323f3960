#pragma once
// The user's acceptance of the terms of use: `terms.toml` in the data folder,
// the acceptance of this session that could not be saved yet (it counts ahead
// of the file until a write lands), and the background writer that keeps
// trying to save it.
//
// Thread-safe. Writes of the file are serialised by one lock, so the command
// and the background writer never interleave their session updates; every
// write goes through util::atomic_write under a temporary name of its own.
//
// One app::settings::terms::Terms is built by start-up and shared by the commands (commands::Services::terms), the
// take's gate, the launch's statistics pass and the reopen; terms.toml goes through util::atomic_write,
// and the "terms-retry" thread keeps trying an unsaved acceptance.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/time.h"

namespace brindor::app::settings::terms {

inline constexpr std::string_view kCurrentVersion = "2026-11-20-1";
// Acceptances of these earlier versions still count.
inline constexpr std::string_view kEarlierHonoured = "2026-11-08-2";
inline constexpr std::string_view kFileName = "terms.toml";

inline constexpr std::string_view kNotSavedLine = "terms acceptance not saved, agreed for this session only: {}";
inline constexpr std::string_view kSavedOnRetryLine = "terms acceptance saved on retry";

struct TermsAcceptance {
  std::string version;
  std::string accepted_at;  // RFC 3339 in UTC, "+00:00"
  bool operator==(const TermsAcceptance&) const = default;
};

util::OrderedJson to_json(const TermsAcceptance& acceptance);
std::expected<std::string, std::string> to_toml(const TermsAcceptance& acceptance);
// None unless both keys are texts.
std::optional<TermsAcceptance> parse(std::string_view toml_text);
// The current version or an honoured earlier one, compared as whole texts.
bool is_current_version(std::string_view version);

// The background writer's waits: 5 s, then twice the previous wait counted at most 900 s.
std::chrono::seconds next_retry_wait(std::chrono::seconds previous);

class Terms : public std::enable_shared_from_this<Terms> {
 public:
  struct Options {
    std::function<std::filesystem::path()> path;  // of terms.toml, resolved on every use
    const util::Clock* clock = &util::system_clock();
    std::function<void(std::chrono::seconds)> sleep;  // the writer's wait; none: a real sleep
  };

  explicit Terms(Options options);
  // terms.toml in the application data folder, the real clock and sleep.
  static std::shared_ptr<Terms> in_data_folder();

  // The unsaved acceptance of this session, else the file read anew; none on any failure.
  std::optional<TermsAcceptance> in_force() const;
  bool current() const;
  // An acceptance is in force but of a version that no longer counts.
  bool older_on_file() const;

  // Writes `acceptance`; on failure keeps it for this session. Answers whether it was written.
  bool record_at(const TermsAcceptance& acceptance);
  // The acceptance of `version` now; an unsaved one starts the background writer.
  void record(std::string_view version);

  bool retry_running() const { return retry_running_.load(); }

 private:
  void start_retry();
  void retry_loop();
  std::optional<TermsAcceptance> session() const;

  Options options_;
  std::mutex write_mu_;
  mutable std::mutex session_mu_;
  std::optional<TermsAcceptance> session_;
  std::atomic<bool> retry_running_{false};
};

}  // namespace brindor::app::settings::terms
