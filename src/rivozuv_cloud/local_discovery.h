#pragma once
// Local vocabulary discovery: the dictations not scanned yet go to the
// recogniser's /suggest_vocab one at a time, oldest first, and each reply is
// merged into the suggestion queue before the scan watermark moves on. Also
// the watermark file, the terms the recogniser is told not to propose, the
// release of its held engine and the path of its near-miss log.
//
// Every queue write happens under suggestions_lock(), merging the batch into
// the queue as it is on disk at that moment, so a review or a pruning made
// meanwhile stays. Once history_epoch() moved since the run began (rows
// deleted, history text cleared) the run writes nothing more and ends as
// partial with the watermark where it was, so nothing deleted comes back.
//
// Blocking: each request waits for the recogniser (up to 600 s); run it on the
// runtime's blocking pool.
//
// The recogniser is a local_discovery::Sidecar (HttpSidecar over the sidecar client with its token; tests
// script it); each reply is merged under suggestions_lock() into the queue as it is on disk then; once
// history_epoch() moved it writes nothing more. The watermark vocab-scan-state.json goes through
// util::atomic_write. HistoryHooks' clearing moves the epoch and removes the files under the same lock, so no
// batch write follows it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brindor::dictionary::route {
class Route;
}
namespace brindor::history {
class History;
}
namespace brindor::inference {
class ClientBuilder;
}

namespace brindor::rivozuv_cloud::local_discovery {

inline constexpr std::string_view kScanStateFile = "vocab-scan-state.json";
inline constexpr std::string_view kNearMissFile = "snippet-near-misses.jsonl";
inline constexpr std::string_view kSuggestPath = "/suggest_vocab";
inline constexpr std::string_view kProgressEvent = "vocab_scan_progress";
inline constexpr std::string_view kEngineKind = "local";
inline constexpr size_t kSilentBatchLimit = 60;
inline constexpr size_t kVisibleBatchLimit = 150;
inline constexpr std::chrono::seconds kAskTimeout{600};
inline constexpr std::chrono::seconds kReleaseTimeout{5};
inline constexpr int kDocumentSchema = 3;

// The watermark: the ts of the last dictation whose results reached the queue;
// 0 when the file is missing or holds no 64-bit integer there.
int64_t read_scan_watermark(const std::filesystem::path& data_dir);
// Through util::atomic_write, so a torn file never resends the whole history;
// a failure is logged "vocab: scan-state write failed: {}".
void write_scan_watermark(const std::filesystem::path& data_dir, int64_t ts);

// The live words (or the snapshot's global terms off the database route),
// the words turned off (database route only), then extra.
std::vector<std::string> discovery_existing_terms(const dictionary::route::Route& route,
                                                  const std::filesystem::path& data_dir,
                                                  std::vector<std::string> extra);

// snippet-near-misses.jsonl in the application data folder.
std::filesystem::path snippet_near_miss_path();

struct PendingRow {
  int64_t ts = 0;
  std::string text;  // as stored
  bool operator==(const PendingRow&) const = default;
};

// What one request to the recogniser gave.
struct SidecarReply {
  unsigned status = 0;
  std::string body;  // empty when it could not be read
};

class Sidecar {
 public:
  virtual ~Sidecar() = default;
  // One discovery request; the error is the transport's cause.
  virtual std::expected<SidecarReply, std::string> ask(const util::Json& body) = 0;
  // The release of the held engine (an empty request); its outcome is ignored.
  virtual void close_held_run() = 0;
};

// The recogniser over loopback HTTP with its token header: 600 s per request,
// 5 s for the release.
class HttpSidecar final : public Sidecar {
 public:
  // Fails with the client's build error.
  static std::expected<std::unique_ptr<HttpSidecar>, std::string> create(const inference::ClientBuilder& builder,
                                                                         std::string url);
  ~HttpSidecar() override;
  std::expected<SidecarReply, std::string> ask(const util::Json& body) override;
  void close_held_run() override;

 private:
  struct Clients;
  HttpSidecar(std::unique_ptr<Clients> clients, std::string url);
  std::unique_ptr<Clients> clients_;
  std::string url_;
};

// http://127.0.0.1:{port}/suggest_vocab
std::string suggest_url(uint16_t port);

// The run's statistics: engine, outcome, new suggestions, duration.
struct RunRecord {
  std::string engine;
  std::string outcome;
  uint32_t suggestions = 0;
  double duration_s = 0;
  bool operator==(const RunRecord&) const = default;
};

struct Env {
  std::filesystem::path data_dir;
  const dictionary::route::Route& route;
  const history::History& history;
  // Made only when there is something to send; its error text ends the run.
  std::function<std::expected<std::unique_ptr<Sidecar>, std::string>()> sidecar;
  // "vocab_scan_progress" to every window; a failure is ignored.
  std::function<void(const util::OrderedJson&)> progress;
  std::function<void(const RunRecord&)> record;
};

// The command's answer: {batches_run, exhausted, result}, or the error text.
// `silent` true allows 60 batches, otherwise 150.
std::expected<util::OrderedJson, std::string> run(const Env& env, bool silent);

}  // namespace brindor::rivozuv_cloud::local_discovery
