#pragma once
// The telemetry store, telemetry.toml: the statistics switches, the install
// id, the heartbeat and failed-run bookkeeping, consents still to deliver and
// one rollup bucket per local day. Dates are "%Y-%m-%d" texts and compare as
// text. The store has no lock of its own: its owner holds the store lock
// around every operation.
//
// It holds the records, the typed reading (an unreadable file is the default store, a broken one is logged
// and also the default), pruning, the heartbeat and its undo, the send queue's bound and local_today.
// Counters saturate at 2^63-1, the largest TOML integer.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/time.h"

namespace brindor::telemetry {

// The word for an outcome, model state or memory pressure that is not known.
std::string_view unknown_string();

struct ConsentRecord {
  std::string terms_version;
  std::string accepted_at;  // RFC 3339 UTC; also the record's key
  bool usage = false;
  bool performance = false;
  bool operator==(const ConsentRecord&) const = default;
};

// One dictation of the day.
struct Perf {
  std::string outcome{unknown_string()};
  float audio_s = 0;
  uint32_t chars = 0;
  std::optional<uint32_t> backend_ms;
  std::optional<uint32_t> audio_stop_ms;
  std::optional<uint32_t> prepare_ms;
  std::optional<uint32_t> ready_wait_ms;
  std::optional<uint32_t> transcribe_wall_ms;
  std::optional<uint32_t> text_to_paste_ms;
  std::optional<uint32_t> stop_to_outcome_ms;
  std::optional<uint32_t> stop_to_paste_ms;
  std::string model_state{unknown_string()};
  std::string memory_pressure{unknown_string()};
  std::string tier;
  std::optional<uint32_t> app_footprint_peak_mb;
  std::optional<uint32_t> app_footprint_mean_mb;
  std::optional<uint32_t> sidecar_footprint_peak_mb;
  std::optional<uint32_t> sidecar_footprint_mean_mb;
  std::optional<uint32_t> footprint_samples;
  std::string model_key;
  std::string language_setting;
  bool operator==(const Perf&) const = default;
};

// One model download step: phase "started", "completed" or "failed".
struct ModelDownload {
  std::string key;
  std::string phase;
  std::optional<float> duration_s;
  std::optional<std::string> source;
  std::optional<bool> fallback;
  bool operator==(const ModelDownload&) const = default;
};

// One memory footprint reading, in MiB.
struct MemoryRow {
  std::optional<uint32_t> app_footprint_mb;
  std::optional<uint32_t> sidecar_footprint_mb;
  std::optional<uint32_t> app_footprint_peak_mb;
  std::optional<uint32_t> sidecar_footprint_peak_mb;
  std::string model_key;
  bool operator==(const MemoryRow&) const = default;
};

// One local day of the rollup.
struct Bucket {
  uint32_t snippet_expansions = 0;
  std::optional<uint32_t> dictionary_words;
  std::string backend;
  std::string model_tier;
  bool sent = false;
  uint32_t perf_dropped = 0;
  uint32_t download_dropped = 0;
  uint32_t rivozuv_accepted = 0;
  uint32_t rivozuv_dismissed = 0;
  std::optional<bool> mic_permission;
  std::optional<bool> accessibility_permission;
  std::optional<bool> event_tap_ok;
  std::string rivozuv_optin_age;
  std::optional<bool> rivozuv_profile_present;
  std::map<std::string, uint64_t> rivozuv;
  std::vector<Perf> perf;
  std::vector<ModelDownload> downloads;
  std::vector<MemoryRow> memory;
  bool operator==(const Bucket&) const = default;
};

// What queue_heartbeat changed, for revert_heartbeat.
struct HeartbeatUndo {
  std::string previous;  // the last_launch_date before
  bool added = false;    // today was appended to heartbeats
  bool operator==(const HeartbeatUndo&) const = default;
};

constexpr size_t kKeptBuckets = 14;

struct Store {
  bool enabled = false;
  bool performance_enabled = false;
  std::string install_id;
  bool install_reported = false;
  std::string install_date;
  std::string last_launch_date;
  std::vector<std::string> heartbeats;
  std::string rivozuv_failure_date;
  uint32_t rivozuv_failure_repeats = 0;
  std::vector<ConsentRecord> consent_pending;
  std::map<std::string, Bucket> rollup;  // by date; map order is date order
  bool operator==(const Store&) const = default;

  // Never fails: a file that cannot be read is the default store without a
  // word; one that does not parse or breaks a reading rule is logged and
  // also gives the default store.
  static Store load_from(const std::filesystem::path& path);

  // Drops sent buckets, then the oldest days beyond the 14 newest.
  void prune_buckets();
  // Nothing when today's heartbeat was already queued.
  std::optional<HeartbeatUndo> queue_heartbeat(std::string_view today);
  // Undoes queue_heartbeat after the store could not be written.
  void revert_heartbeat(std::string_view today, std::string_view previous, bool added);
};

// The file's text; an error names the first text that is not UTF-8.
std::expected<std::string, std::string> store_text(const Store& store);
// The store read from the file's text, or why it could not be.
std::expected<Store, std::string> parse_store(std::string_view text);

// An event in the worker's send queue; each bookkeeping field is set only on
// the kind of event it names.
struct Pending {
  std::optional<std::string> rollup_date;
  std::optional<std::string> heartbeat_date;
  std::optional<std::string> consent_key;
  nlohmann::json event;
};

constexpr size_t kPendingCap = 200;

// Appends `entry` and drops the oldest entries beyond 200.
void push_pending(std::deque<Pending>& queue, Pending entry);

// Today's local date, "%Y-%m-%d".
std::string local_today(const util::Clock& clock, const util::TimeZone& zone);
std::string local_today();

}  // namespace brindor::telemetry
