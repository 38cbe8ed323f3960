#pragma once
// The diagnostic bundle: a zip archive in the reports folder holding a text
// report, a manifest, a snapshot of the settings that matter, the logs within
// their budget and, when asked, the most recent failed clip's audio. Every
// text that comes from outside the bundle's own words (log lines, the
// sidecar's answers) passes the caller's sanitizer line by line.
//
// `assemble_bundle` is the blocking part: file work and the archiver. It runs
// one bundle at a time; a bundle whose name is taken waits for the next second.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secrets_document.h"
#include "platform/system_tools.h"
#include "report_intake/log_budget.h"
#include "util/json.h"
#include "util/time.h"

namespace brindor::report_intake::bundle {

inline constexpr std::string_view kFeedbackPrefix = "feedback-diagnostics-";
inline constexpr std::string_view kKeptPrefix = "brindor-report-";
inline constexpr std::string_view kSidecarLog = "inference.log";
inline constexpr size_t kLastErrorCodes = 5;

// What the settings snapshot shows.
struct SnapshotInputs {
  std::string model_key;
  std::string tier;
  std::string recording_hotkey;
  std::string paste_hotkey;
  std::string hud_anchor;
  std::string microphone;  // the authorization word
  std::vector<std::string> last_error_codes;
  uint32_t audio_retention_days = 30;
  bool native_pill = false;
  bool history_on = true;
  bool usage_statistics_on = false;
  bool accessibility = false;
  bool dictation_ready = false;
  bool system_proxy = false;
};

// The settings file's part of the inputs.
void fill_from_settings(SnapshotInputs& inputs, const core::secrets::Secrets& settings);

// Keys sorted at every level.
util::Json settings_snapshot(const SnapshotInputs& inputs);

// Whether a proxy text ("HTTPSEnable : 1" lines) turns any proxy on.
bool proxy_in_use(std::string_view text);

// The proxy settings of the environment (http_proxy, https_proxy, all_proxy)
// as "Key : value" lines that proxy_in_use reads; no address is written.
std::string proxy_text(const std::function<std::optional<std::string>(const char*)>& getenv);

struct RecentClip {
  std::string session_id;
  std::string error_code;
};

// What one bundle is asked for.
struct Request {
  std::string prefix;  // kFeedbackPrefix or kKeptPrefix
  bool include_audio = false;
  std::string app_version;
  std::string sidecar_version;  // the probes' texts, as they came
  std::string sidecar_diag;
  bool sidecar_ready = false;
  std::filesystem::path log_dir;
  std::filesystem::path reports_dir;
};

// What the bundle reads from the machine and the stores, gathered by the caller.
struct Sources {
  platform::SystemTools* tools = nullptr;  // the archiver
  std::string os_version;
  std::string arch;
  std::string proxy_text;
  std::vector<RecentClip> pending;  // the failed clips, newest first
  std::filesystem::path pending_dir;
  // Everything but last_error_codes, dictation_ready and system_proxy, which the bundle fills.
  SnapshotInputs snapshot;
  log_budget::LineSanitizer sanitize;    // one for the whole bundle
  log_budget::LineFilter client_filter;  // the application's logs
  log_budget::LineFilter sidecar_filter;  // inference.log
  std::function<util::SystemTime()> now = [] { return std::chrono::system_clock::now(); };
};

// "%Y%m%d-%H%M%SZ" in UTC.
std::string bundle_stamp(util::SystemTime t);

// The archive's path, or "create {}: {}", "write report.txt: {}",
// "write manifest.json: {}", "write settings.json: {}", "zip: {}", "zip exited {}".
std::expected<std::filesystem::path, std::string> assemble_bundle(const Request& request, const Sources& sources);

// The texts of the bundle, for its checks.
std::string report_text(const Request& request, const Sources& sources, std::string_view stamp, bool system_proxy);
util::Json manifest(const Request& request, const Sources& sources, std::string_view stamp);
// Each line of `text` through the sanitizer, joined again by newlines.
std::string sanitize_lines(std::string_view text, const log_budget::LineSanitizer& sanitize);
// A sidecar's answer: JSON keeps its shape with every key and text value
// through the sanitizer (a whole JSON line reads to it as one quoted run);
// anything else goes line by line.
std::string sanitize_probe(std::string_view text, const log_budget::LineSanitizer& sanitize);

}  // namespace brindor::report_intake::bundle
