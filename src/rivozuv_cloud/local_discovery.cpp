/*
 * Scans pending dictations for vocabulary by sending them one by one to a local HTTP service and
 * saving the suggestions after each reply. A run lists the rows from the watermark on, loads and
 * filters the queue once, then loops: ask, parse, merge under the lock, write the queue, write the
 * watermark. The run carries its candidates in memory between batches and compares them with the
 * disk before each write. Failure of the first request is an error for the caller, while most
 * later failures end the run early with what is already queued.
 */
#include "rivozuv_cloud/local_discovery.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/paths.h"
#include "dictionary/route.h"
#include "dictionary/store.h"
#include "history/history.h"
#include "inference/sidecar_http.h"
#include "rivozuv_cloud/settle.h"
#include "rivozuv_cloud/suggestions.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/read_file.h"
#include "util/text.h"
#include "vocab_text/vocab_text.h"

namespace brindor::rivozuv_cloud::local_discovery {

namespace {

namespace fs = std::filesystem;
using util::Json;
using util::OrderedJson;

constexpr std::string_view kTarget = "brindor::vocab";
constexpr std::string_view kWatermarkKey = "last_scanned_ts";
constexpr std::string_view kScanStateWriteFailed = "vocab: scan-state write failed: {}";
constexpr std::string_view kAskFailed = "POST /suggest_vocab failed: {}";
constexpr std::string_view kSidecarStatus = "sidecar {}: {}";
constexpr std::string_view kParseFailed = "suggestions parse: {}";
constexpr std::string_view kLaterTransport = "vocab: ask {} transport failed ({}); keeping partial scan";
constexpr std::string_view kLaterUnparseable = "vocab: ask {} reply unparseable ({}); keeping partial scan";
constexpr std::string_view kLaterStatus = "vocab: batch {} failed ({}); keeping partial scan";
constexpr std::string_view kHistoryMoved =
    "vocab: history changed during the scan; the queue is left as it was and the scan stops";
constexpr std::string_view kCancelledByDictation = "cancelled_by_dictation";
// Recorded when the run fails before a reply was parsed; "unknown" is for a run whose latest reply
// named no model.
constexpr std::string_view kNoEngine = "none";
constexpr std::string_view kUnknownEngine = "unknown";

// Pending rows oldest first: the rows at or after the watermark, blank ones left out.
std::vector<PendingRow> pending_rows(const history::History& history, int64_t watermark) {
  std::vector<PendingRow> rows;
  for (auto& entry : history.list(std::nullopt)) {
    // Stopping at the first older row relies on the list coming newest first. The test is strict:
    // with watermark 100 and rows 110, 100 and 90, both 110 and 100 are taken, so the row at the
    // watermark is sent again.
    if (entry.ts < watermark) break;
    if (util::trim(entry.text).empty()) continue;
    rows.push_back({entry.ts, std::move(entry.text)});
  }
  // Oldest first lets the watermark advance row by row; an interrupted run then leaves just the
  // newer rows to do.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// Each request carries a single row, so a reply belongs to one time stamp and the watermark can
// follow it.
Json request_body(const PendingRow& row, const std::vector<std::string>& existing, bool hold) {
  return Json{{"transcripts", Json::array({Json{{"ts", row.ts}, {"text", row.text}}})},
              {"existing_terms", existing},
              {"hold_engine", hold}};
}

std::string text_field(const Json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The "code" of an error body that is a JSON object with a text there.
std::optional<std::string> error_code(const std::string& body) {
  // With exceptions turned off, a malformed body parses to a discarded value, which fails the
  // object test below.
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("code");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The filters a candidate passes before it is written, read afresh for each write.
struct Filters {
  std::unordered_set<std::string> existing_keys;  // normalised terms
  std::unordered_set<std::string> blocked_pairs;  // declined pairs and the user's corrections
};

Filters filters_now(const fs::path& data_dir, const dictionary::route::Route& route,
                    const std::unordered_set<std::string>& existing_keys) {
  // Starts from the caller's keys and adds what the files and the route say now, so a suggestion
  // declined during a long request is already blocked when its reply is merged.
  Filters f{existing_keys, {}};
  for (auto& key : read_dismissed_pair_keys(data_dir)) f.blocked_pairs.insert(std::move(key));
  for (auto& key : read_user_replacement_pair_keys(route)) f.blocked_pairs.insert(std::move(key));
  for (const auto& term : read_dismissed_terms(data_dir)) f.existing_keys.insert(vocab_text::norm_vocab_part(term));
  return f;
}

// The held candidates, index-aligned with their pair keys.
struct Held {
  Json candidates = Json::array();
  // Entry i here belongs to candidate i, so both must be appended to together.
  std::vector<std::string> keys;

  std::optional<size_t> find(const std::string& key) const {
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return std::nullopt;
    return static_cast<size_t>(it - keys.begin());
  }
};

// The queue as it is on disk, through the carry-over filter.
Held carried(const std::optional<Json>& doc, const Filters& filters) {
  // A missing or misshapen document gives an empty set. Candidates without a pair key are dropped,
  // and of two with the same key the first stays.
  Held held;
  if (!doc || !doc->is_object()) return held;
  auto it = doc->find("candidates");
  if (it == doc->end() || !it->is_array()) return held;
  for (const Json& candidate : *it) {
    auto pair_key = suggestion_value_pair_key(candidate);
    if (!pair_key) continue;
    const std::string term_key = suggestion_legacy_term_key(candidate).value_or("");
    if (filters.existing_keys.contains(term_key) || filters.blocked_pairs.contains(*pair_key) ||
        held.find(*pair_key)) {
      continue;
    }
    held.keys.push_back(*pair_key);
    held.candidates.push_back(candidate);
  }
  return held;
}

// The held candidates that the queue on disk still has: what another writer
// took out meanwhile (a review, a deleted dictation, cleared files) stays
// out. Nothing is filtered again: the carry-over filter ran once, at the start.
Held still_queued(Held held, const std::optional<Json>& doc) {
  // Each batch is on disk before the next one is merged, because a failed write ends the run. A
  // held key absent from the disk was therefore taken out by someone else: with A, B and C held
  // and A and C on disk, B goes. If the file is gone, nothing held is kept.
  std::unordered_set<std::string> queued;
  if (doc && doc->is_object()) {
    if (auto it = doc->find("candidates"); it != doc->end() && it->is_array()) {
      for (const Json& candidate : *it) {
        if (auto key = suggestion_value_pair_key(candidate)) queued.insert(std::move(*key));
      }
    }
  }
  Held kept;
  for (size_t i = 0; i < held.keys.size(); ++i) {
    if (!queued.contains(held.keys[i])) continue;
    kept.keys.push_back(std::move(held.keys[i]));
    kept.candidates.push_back(std::move(held.candidates[i]));
  }
  return kept;
}

// The reply's candidates into the held ones; answers how many were new.
size_t merge_reply(Held& held, const Json& reply, const Filters& filters) {
  auto it = reply.find("candidates");
  if (it == reply.end() || !it->is_array()) return 0;
  size_t added = 0;
  for (const Json& candidate : *it) {
    auto pair_key = suggestion_value_pair_key(candidate);
    if (!pair_key || filters.blocked_pairs.contains(*pair_key)) continue;
    // A pair already held gains evidence instead of a second row and is not counted. The keys grow
    // inside the loop, so this also covers repeats within one reply: with A held, a reply of A, B,
    // B answers 1.
    if (auto at = held.find(*pair_key)) {
      merge_suggestion_evidence(held.candidates[*at], candidate);
      continue;
    }
    held.keys.push_back(*pair_key);
    held.candidates.push_back(candidate);
    ++added;
  }
  return added;
}

// Taken from the latest reply and written into the document beside the candidates of the whole
// run.
struct ReplyTexts {
  std::string summary, model, generated_at;
};

Json document_of(const Held& held, const ReplyTexts& texts) {
  return Json{{"candidates", held.candidates},
              {"summary", texts.summary},
              {"model", texts.model},
              {"generated_at", texts.generated_at},
              {"schema_version", kDocumentSchema}};
}

OrderedJson answer(size_t batches_run, bool exhausted, const std::optional<Json>& result) {
  OrderedJson out;
  out["batches_run"] = batches_run;
  out["exhausted"] = exhausted;
  // The two JSON types differ, so the document is converted by way of its text; no document
  // becomes null.
  out["result"] = result ? OrderedJson::parse(result->dump()) : OrderedJson(nullptr);
  return out;
}

OrderedJson progress_payload(size_t batch, size_t total, size_t found, size_t remaining) {
  OrderedJson p;
  p["batch"] = batch;
  p["found"] = found;
  p["remaining"] = remaining;
  p["total_batches"] = total;
  return p;
}

// Splits off the whole seconds and adds the rest as a fraction: 2.5 s gives 2 plus 500000000 /
// 1e9. The steady clock keeps the duration right when the system time is changed.
double seconds_since(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(ns.count()) / 1'000'000'000.0;
}

// What became of one batch: saved with its watermark, not saved, or not tried because the epoch
// had moved.
enum class Write { Done, Failed, HistoryMoved };

}  // namespace

// Whatever cannot be read answers 0, which makes the next run start from the oldest row rather
// than skip rows.
int64_t read_scan_watermark(const fs::path& data_dir) {
  auto text = util::read_file(data_dir / kScanStateFile);
  if (!text) return 0;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return 0;
  auto it = doc.find(kWatermarkKey);
  if (it == doc.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<uint64_t>();
    // A number past the signed range counts as unreadable; a plain cast would make it negative.
    return value <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(value) : 0;
  }
  return it->is_number_integer() ? it->get<int64_t>() : 0;
}

void write_scan_watermark(const fs::path& data_dir, int64_t ts) {
  const std::string text = Json{{kWatermarkKey, ts}}.dump();
  // A failure is logged and not passed on. The file then keeps an older mark, so the rows after it
  // are sent again by the next run and merge with what is queued.
  if (auto written = util::atomic_write(data_dir / kScanStateFile, text); !written) {
    util::log::warn(kTarget, kScanStateWriteFailed, written.error().message);
  }
}

// The list may hold duplicates and is not normalised; run builds its own set of normalised keys
// from it.
std::vector<std::string> discovery_existing_terms(const dictionary::route::Route& route, const fs::path& data_dir,
                                                  std::vector<std::string> extra) {
  std::vector<std::string> terms;
  if (auto* dict = route.database()) {
    terms = dict->words();
    auto off = dict->off_words();
    terms.insert(terms.end(), off.begin(), off.end());
  } else {
    terms = vocab_text::vocab_from_body(vocab_text::read_vocab_file(data_dir / "vocab.json"));
  }
  terms.insert(terms.end(), std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
  return terms;
}

fs::path snippet_near_miss_path() { return core::paths::app_data_dir() / kNearMissFile; }

std::string suggest_url(uint16_t port) { return fmt::format("http://127.0.0.1:{}{}", port, kSuggestPath); }

// Two clients because the timeout is fixed when a client is built: a release must give up after
// seconds, not wait as long as a scan request.
struct HttpSidecar::Clients {
  inference::SidecarClient ask;
  inference::SidecarClient release;
};

HttpSidecar::HttpSidecar(std::unique_ptr<Clients> clients, std::string url)
    : clients_(std::move(clients)), url_(std::move(url)) {}
// Defined here, where Clients is a complete type, as the unique_ptr member needs for its deletion.
HttpSidecar::~HttpSidecar() = default;

std::expected<std::unique_ptr<HttpSidecar>, std::string> HttpSidecar::create(const inference::ClientBuilder& builder,
                                                                             std::string url) {
  auto ask = builder.build(kAskTimeout);
  if (!ask) return std::unexpected(ask.error());
  auto release = builder.build(kReleaseTimeout);
  if (!release) return std::unexpected(release.error());
  auto clients = std::make_unique<Clients>(Clients{std::move(*ask), std::move(*release)});
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<HttpSidecar>(new HttpSidecar(std::move(clients), std::move(url)));
}

// An HTTP error status is still a reply, handed back with its body for run to judge; the
// unexpected side is kept for a broken transport.
std::expected<SidecarReply, std::string> HttpSidecar::ask(const Json& body) {
  auto reply = clients_->ask.post_json(url_, body);
  if (!reply) return std::unexpected(reply.error().message);
  // A success whose body broke off is a failed transport; an error's unreadable body reads as empty.
  if (reply->body_error && reply->success()) return std::unexpected(reply->body_error->message);
  return SidecarReply{reply->status, reply->body_error ? std::string() : std::move(reply->body)};
}

void HttpSidecar::close_held_run() {
  // No transcripts and hold_engine false ask for nothing but the release.
  const Json body = {{"transcripts", Json::array()}, {"existing_terms", Json::array()}, {"hold_engine", false}};
  (void)clients_->release.post_json(url_, body);
}

// Blocks the calling thread for the whole scan. The suggestions lock is taken for the first load
// and for each write but not during a request, so reviews and deletions can go on while the
// recogniser works. They are picked up at the next write, through the epoch and the comparison
// with the disk. An answer is returned for a partial scan too; the error text is for failures at
// the start and for a cancellation by a dictation.
std::expected<OrderedJson, std::string> run(const Env& env, bool silent) {
  const size_t limit = silent ? kSilentBatchLimit : kVisibleBatchLimit;
  const auto started = std::chrono::steady_clock::now();
  // Read before the history is listed. Taken afterwards, it would already include a deletion that
  // happened in between, and the rows listed earlier could be written back.
  const uint64_t epoch_at_start = history_epoch().load(std::memory_order_seq_cst);
  const int64_t watermark = read_scan_watermark(env.data_dir);

  const std::vector<PendingRow> rows = pending_rows(env.history, watermark);
  // Nothing pending ends the run before a client is made, and no statistics are recorded.
  if (rows.empty()) return answer(0, true, std::nullopt);
  // With 200 pending rows and a limit of 60, total is 60 and this is false, so the answer does not
  // claim that the history is exhausted.
  const bool all_fit = rows.size() <= limit;
  const size_t total = std::min(rows.size(), limit);

  auto sidecar = env.sidecar();
  if (!sidecar) return std::unexpected(sidecar.error());

  const std::vector<std::string> existing =
      discovery_existing_terms(env.route, env.data_dir, read_dismissed_terms(env.data_dir));
  std::unordered_set<std::string> existing_keys;
  for (const auto& term : existing) existing_keys.insert(vocab_text::norm_vocab_part(term));

  // The queue as it was when the run began, filtered once.
  Held held = [&] {
    // The lambda keeps the lock to this one load, so it is free again before the first request.
    std::lock_guard lock(suggestions_lock());
    return carried(read_vocab_suggestions(env.data_dir), filters_now(env.data_dir, env.route, existing_keys));
  }();
  size_t found = held.candidates.size();
  // Counts the candidates new in this run, for the statistics; found is the size of the whole held
  // set, for the progress display.
  size_t added = 0;
  size_t batches_run = 0;
  bool partial = false;
  ReplyTexts texts;
  std::optional<Json> last_document;

  auto record = [&](std::string engine, std::string outcome, size_t suggestions) {
    env.record({std::move(engine), std::move(outcome), static_cast<uint32_t>(suggestions), seconds_since(started)});
  };
  auto engine_now = [&] { return texts.model.empty() ? std::string(kUnknownEngine) : texts.model; };

  // The batch's reply merged into the run's own candidates, under the lock,
  // less what others removed from the queue since the run last looked.
  auto write_batch = [&](const Json& reply, int64_t batch_ts) {
    std::lock_guard lock(suggestions_lock());
    // Checked under the lock that row deletion also takes, so the epoch cannot be moved by a
    // deletion between this check and the write below.
    if (history_epoch().load(std::memory_order_seq_cst) != epoch_at_start) return Write::HistoryMoved;
    const Filters filters = filters_now(env.data_dir, env.route, existing_keys);
    // Must come before the merge: the reply's new candidates are not on disk yet and would be
    // dropped as removed.
    held = still_queued(std::move(held), read_vocab_suggestions(env.data_dir));
    added += merge_reply(held, reply, filters);
    Json doc = document_of(held, texts);
    found = held.candidates.size();
    const bool written = write_vocab_suggestions_doc(doc, env.data_dir);
    last_document = std::move(doc);
    if (!written) return Write::Failed;
    // The mark moves after the queue is saved. In the other order, a failed queue write would lose
    // this row's suggestions, since the next run would start past it.
    write_scan_watermark(env.data_dir, batch_ts);
    return Write::Done;
  };

  for (size_t i = 0; i < total; ++i) {
    const PendingRow& row = rows[i];
    // Batches count from 1, and remaining includes rows beyond the limit: with 200 rows and a
    // limit of 150, the first call reports batch 1 of 150 with 200 remaining, the last batch 150
    // with 51.
    if (env.progress) env.progress(progress_payload(i + 1, total, found, rows.size() - i));
    // True until a reply has been parsed. Since each failure leaves the loop, this holds for the
    // first row alone.
    const bool first = batches_run == 0;
    // Asks the engine to stay loaded between requests; for three rows the flags are true, true,
    // false, so the last request needs no separate release.
    auto sent = (*sidecar)->ask(request_body(row, existing, i + 1 < total));
    if (!sent) {
      if (first) {
        record(std::string(kNoEngine), "error", 0);
        return std::unexpected(fmt::format(kAskFailed, sent.error()));
      }
      util::log::warn(kTarget, kLaterTransport, i + 1, sent.error());
      (*sidecar)->close_held_run();
      partial = true;
      break;
    }
    if (sent->status < 200 || sent->status > 299) {
      const auto code = error_code(sent->body);
      const std::string failure = fmt::format(kSidecarStatus, inference::status_display(sent->status), sent->body);
      if (first) {
        // The recogniser's own code, when it sent one, becomes the recorded outcome.
        record(std::string(kNoEngine), code.value_or("error"), 0);
        return std::unexpected(failure);
      }
      // A dictation needing the engine ends the run with an error even after good batches. Those
      // stay in the queue and the watermark stands at the last one, so the next run resumes there.
      if (code == kCancelledByDictation) {
        record(engine_now(), std::string(kCancelledByDictation), added);
        return std::unexpected(failure);
      }
      util::log::warn(kTarget, kLaterStatus, i + 1, inference::status_display(sent->status));
      partial = true;
      break;
    }
    Json reply;
    try {
      reply = Json::parse(sent->body);
    } catch (const Json::parse_error& e) {
      if (first) {
        record(std::string(kNoEngine), "error", 0);
        return std::unexpected(fmt::format(kParseFailed, e.what()));
      }
      util::log::warn(kTarget, kLaterUnparseable, i + 1, e.what());
      (*sidecar)->close_held_run();
      partial = true;
      break;
    }
    if (reply.is_object()) {
      // Set before the write, because the document takes its summary, model and time from here.
      texts = {text_field(reply, "summary"), text_field(reply, "model"), text_field(reply, "generated_at")};
    } else {
      texts = {};
    }
    ++batches_run;
    // A reply that is valid JSON but no object counts as one without candidates: the row is done
    // and the watermark moves past it.
    const Write done = write_batch(reply.is_object() ? reply : Json::object(), row.ts);
    if (done == Write::Done) continue;
    if (done == Write::HistoryMoved) {
      util::log::info(kTarget, "{}", kHistoryMoved);
      // The last request was sent with the hold off, so a release is due just when more rows were
      // to follow.
      if (i + 1 < total) (*sidecar)->close_held_run();
    }
    partial = true;
    break;
  }

  record(engine_now(), partial ? "partial" : "completed", added);
  return answer(batches_run, all_fit && batches_run == total, last_document);
}

}  // namespace brindor::rivozuv_cloud::local_discovery
