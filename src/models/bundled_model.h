#pragma once
// The speech model shipped inside the package, made present and intact in
// the models folder once per launch on the thread "bundled-model": a folder
// whose marker names the registry revision is kept after a size check; any
// other folder gets the full SHA-256 check; a missing or failing one is
// replaced by a clone (or a copy) of the shipped copy, checked, marked and
// renamed into place. What the shipped copy cannot serve, the downloader does.
//
//   auto settle = std::make_shared<bundled_model::Settle>();
//   bundled_model::start_at_launch(*settle, inputs);   // returns at once
//   settle->wait_settled(std::chrono::seconds(120));    // before the sidecar spawns
//
// The clone goes through platform::FileCloner, with a copy of the manifest files when refused. Its Settle is
// managed state; the sidecar's spawn gate waits on it (app/models_launch), which also records its download
// steps through telemetry::record_model_download.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/registry.h"
#include "platform/file_cloner.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::models::bundled_model {

inline constexpr std::string_view kMarkerName = ".brindor-verified";
inline constexpr std::string_view kTmpPrefix = ".bundle-";
inline constexpr std::string_view kOldPrefix = ".bundle-old-";

enum class ServedBy { Folder, Bundle, BundleCopy, Download };
std::string_view served_word(ServedBy served);  // "folder", "bundle", "bundle_copy", "download"

// A manifest path is plain relative and its digest 64 lower-case hex digits.
using ManifestFile = registry::File;

struct BundledEntry {
  std::string key;
  std::string revision;
  std::vector<ManifestFile> files;
};

struct Outcome {
  std::string key;
  std::optional<std::string> refusal;  // why the shipped copy did not serve
  std::chrono::nanoseconds elapsed{};
  bool bad_folder_removed = false;
  ServedBy served = ServedBy::Download;
};

// The shipped entries of a registry text, or the reason none can be used.
std::expected<std::vector<BundledEntry>, std::string> parse_bundled(std::string_view registry);
// The same, with a failure logged and answered as no entry at all.
std::vector<BundledEntry> bundled_entries(std::string_view registry);

bool plain_relative(std::string_view path);
// Nothing when every manifest file has its size (links followed), else why not.
std::optional<std::string> sizes_match(const std::vector<ManifestFile>& files, const std::filesystem::path& folder);
// The size check, then every digest from 1 MiB reads.
std::optional<std::string> verify(const std::vector<ManifestFile>& files, const std::filesystem::path& folder);
std::expected<void, util::IoError> write_marker(const std::filesystem::path& folder, std::string_view revision,
                                                ServedBy served);

// <exe dir>/../share/brindor/models when that is a folder.
std::optional<std::filesystem::path> bundle_models_root();
std::optional<std::filesystem::path> bundle_models_root_of(const std::filesystem::path& executable);

// One model download record for the usage statistics.
struct DownloadRecord {
  std::string key;
  std::string phase;   // "completed" or "failed"
  std::string source;  // the served word, or "bundle" for a refused one
  std::optional<double> duration_secs;
  bool fallback = false;
};
using RecordDownload = std::function<void(const DownloadRecord&)>;
// The onboarding hand-over of a removed model; answers whether it handed over.
using HandOver = std::function<std::expected<bool, std::string>(std::string_view key)>;

struct Inputs {
  std::optional<std::filesystem::path> shipped_root;
  std::filesystem::path models_dir;
  std::string_view registry;
  platform::FileCloner* cloner = nullptr;
  RecordDownload record_download;
  HandOver hand_over;  // core::secrets::bundled_model_settled in the application
};

Outcome reconcile_entry(const BundledEntry& entry, const Inputs& inputs);
// The statistics records and the onboarding hand-over, before the settle is published.
void bundled_model_settled(const std::vector<Outcome>& outcomes, const Inputs& inputs);
// Every entry, the log lines, the settled hook: what the thread runs.
std::vector<Outcome> run_reconcile(const Inputs& inputs);

// Not started, running, then settled with the outcomes; never back.
class Settle {
 public:
  // False when it was started already.
  bool begin();
  void finish(std::vector<Outcome> outcomes);
  // The outcomes once settled; nothing at once when never started, or at the limit.
  std::optional<std::vector<Outcome>> wait_settled(std::chrono::milliseconds limit);

 private:
  enum class Phase { NotStarted, Running, Settled };
  std::mutex mu_;
  std::condition_variable settled_;
  Phase phase_ = Phase::NotStarted;
  std::vector<Outcome> outcomes_;
};

// What the sidecar runs before it spawns: the wait for the settle, at most `limit`.
std::function<void()> spawn_gate(std::shared_ptr<Settle> settle, std::chrono::milliseconds limit);

// Starts the thread once; a second call changes nothing.
void start_at_launch(std::shared_ptr<Settle> settle, Inputs inputs);

// The status command's answer: {"key", "served", "verified"} of the first outcome.
util::OrderedJson status_json(const std::optional<std::vector<Outcome>>& outcomes);

}  // namespace brindor::models::bundled_model
