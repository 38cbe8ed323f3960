/*
 * Reads and writes the telemetry Store as TOML and keeps its daily buckets, heartbeats and pending
 * queue within their rules. On the way in, Reader and the read_ functions walk the parsed tree and
 * throw ReadFailure at the first value of the wrong kind; parse_store turns that into an error
 * text, and Store::load_from falls back to an empty Store. On the way out, store_text builds one
 * table per row and per day under the same key names, so a key changed on one side must change on
 * the other. Nothing here takes a lock.
 */
#include "telemetry/store.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "telemetry/local_date.h"
#include "util/log.h"
#include "util/toml_writer.h"
#include "util/utf8.h"

namespace brindor::telemetry {

namespace {

constexpr std::string_view kTarget = "brindor::telemetry::store";
constexpr std::string_view kUnknown = "unknown";

// ---------------------------------------------------------------- reading

// Thrown inside this file only: why the store could not be read.
struct ReadFailure {
  std::string reason;
};

// Being noreturn, it lets the typed readers end with a call to it instead of a return value.
[[noreturn]] void fail(const std::string& path, std::string_view what) {
  throw ReadFailure{fmt::format("{} {}", path, what)};
}

// Builds the dotted path used in error texts, such as consent_pending[2].usage. The root has an
// empty path, which must not leave a leading dot.
std::string child(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string element(const std::string& path, size_t index) { return fmt::format("{}[{}]", path, index); }

// The typed reading of one table: keys it does not ask for are ignored.
class Reader {
 public:
  Reader(const toml::node& node, std::string path) : path_(std::move(path)) {
    // The pointer refers into the parsed document, so a Reader must not outlive it; the read
    // functions copy values out before they return.
    table_ = node.as_table();
    if (!table_) fail(path_, "is not a table");
  }

  // A missing key leaves `out` at the default its struct gave it. A key that is present with the
  // wrong type is an error, not a default.
  template <class T>
  void get(std::string_view key, T& out) const {
    if (const auto* n = table_->get(key)) out = read<T>(*n, child(path_, key));
  }
  // Chosen over the general get for optional fields, so that T is the inner type. Without it the
  // call would ask for read of an optional, which has no definition.
  template <class T>
  void get(std::string_view key, std::optional<T>& out) const {
    if (const auto* n = table_->get(key)) out = read<T>(*n, child(path_, key));
  }
  template <class T>
  void require(std::string_view key, T& out) const {
    const auto* n = table_->get(key);
    if (!n) fail(path_, fmt::format("lacks {}", key));
    out = read<T>(*n, child(path_, key));
  }
  const toml::node* node(std::string_view key) const { return table_->get(key); }
  std::string path(std::string_view key) const { return child(path_, key); }

  // Has no general definition: only the types specialised below can be read, and a new field type
  // needs its own specialisation before its first use.
  template <class T>
  static T read(const toml::node& n, const std::string& path);

 private:
  const toml::table* table_ = nullptr;
  std::string path_;
};

template <>
bool Reader::read<bool>(const toml::node& n, const std::string& path) {
  if (const auto* b = n.as_boolean()) return b->get();
  fail(path, "is not a boolean");
}

template <>
std::string Reader::read<std::string>(const toml::node& n, const std::string& path) {
  if (const auto* s = n.as_string()) return s->get();
  fail(path, "is not a text");
}

template <>
uint64_t Reader::read<uint64_t>(const toml::node& n, const std::string& path) {
  const auto* i = n.as_integer();
  if (!i) fail(path, "is not an integer");
  // Must come before the cast, which would turn -1 into the largest 64-bit value.
  if (i->get() < 0) fail(path, "is negative");
  return static_cast<uint64_t>(i->get());
}

template <>
uint32_t Reader::read<uint32_t>(const toml::node& n, const std::string& path) {
  // Leaves the type and sign checks to the 64-bit reader and adds only the upper limit.
  const uint64_t v = read<uint64_t>(n, path);
  if (v > std::numeric_limits<uint32_t>::max()) fail(path, "is too large");
  return static_cast<uint32_t>(v);
}

template <>
float Reader::read<float>(const toml::node& n, const std::string& path) {
  // Takes TOML floats only: 3.0 is accepted, a bare 3 is an integer and fails.
  if (const auto* f = n.as_floating_point()) return static_cast<float>(f->get());
  fail(path, "is not a float");
}

template <class T, class ReadOne>
std::vector<T> read_array(const toml::node& n, const std::string& path, ReadOne read_one) {
  const auto* array = n.as_array();
  if (!array) fail(path, "is not an array");
  std::vector<T> out;
  out.reserve(array->size());
  // Keeps the file's order. One bad element throws out of the loop, so no partly filled array
  // comes back.
  for (size_t i = 0; i < array->size(); ++i) out.push_back(read_one(*array->get(i), element(path, i)));
  return out;
}

// All four fields are required: a consent record with a gap fails the whole load rather than
// passing with a default answer.
ConsentRecord read_consent(const toml::node& n, const std::string& path) {
  const Reader r(n, path);
  ConsentRecord c;
  r.require("terms_version", c.terms_version);
  r.require("accepted_at", c.accepted_at);
  r.require("usage", c.usage);
  r.require("performance", c.performance);
  return c;
}

Perf read_perf(const toml::node& n, const std::string& path) {
  const Reader r(n, path);
  Perf p;
  r.get("outcome", p.outcome);
  r.require("audio_s", p.audio_s);
  r.require("chars", p.chars);
  // Older files name the backend time latency_ms.
  if (r.node("backend_ms")) {
    // When a row holds both names this one wins and latency_ms is not looked at. perf_table writes
    // only backend_ms, so an older row takes the new name at the next save.
    r.get("backend_ms", p.backend_ms);
  } else {
    r.get("latency_ms", p.backend_ms);
  }
  r.get("audio_stop_ms", p.audio_stop_ms);
  r.get("prepare_ms", p.prepare_ms);
  r.get("ready_wait_ms", p.ready_wait_ms);
  r.get("transcribe_wall_ms", p.transcribe_wall_ms);
  r.get("text_to_paste_ms", p.text_to_paste_ms);
  r.get("stop_to_outcome_ms", p.stop_to_outcome_ms);
  r.get("stop_to_paste_ms", p.stop_to_paste_ms);
  r.get("model_state", p.model_state);
  r.get("memory_pressure", p.memory_pressure);
  // Together with audio_s and chars this is a field a row cannot lack; the others keep their
  // defaults or stay unset.
  r.require("tier", p.tier);
  r.get("app_footprint_peak_mb", p.app_footprint_peak_mb);
  r.get("app_footprint_mean_mb", p.app_footprint_mean_mb);
  r.get("sidecar_footprint_peak_mb", p.sidecar_footprint_peak_mb);
  r.get("sidecar_footprint_mean_mb", p.sidecar_footprint_mean_mb);
  r.get("footprint_samples", p.footprint_samples);
  r.get("model_key", p.model_key);
  r.get("language_setting", p.language_setting);
  return p;
}

ModelDownload read_download(const toml::node& n, const std::string& path) {
  const Reader r(n, path);
  ModelDownload d;
  r.require("key", d.key);
  r.require("phase", d.phase);
  r.get("duration_s", d.duration_s);
  r.get("source", d.source);
  r.get("fallback", d.fallback);
  return d;
}

MemoryRow read_memory(const toml::node& n, const std::string& path) {
  const Reader r(n, path);
  MemoryRow m;
  r.get("app_footprint_mb", m.app_footprint_mb);
  r.get("sidecar_footprint_mb", m.sidecar_footprint_mb);
  r.get("app_footprint_peak_mb", m.app_footprint_peak_mb);
  r.get("sidecar_footprint_peak_mb", m.sidecar_footprint_peak_mb);
  r.get("model_key", m.model_key);
  return m;
}

// The counter names are not known in advance, so this goes over whatever keys the table has
// instead of asking a Reader for fixed ones.
std::map<std::string, uint64_t> read_counters(const toml::node& n, const std::string& path) {
  const auto* table = n.as_table();
  if (!table) fail(path, "is not a table");
  std::map<std::string, uint64_t> out;
  for (const auto& [name, value] : *table) {
    const std::string key(name.str());
    out[key] = Reader::read<uint64_t>(value, child(path, key));
  }
  return out;
}

// No key is required, so a day written before a field existed still loads with that field's
// default. The rows inside the arrays do have required keys, and a failure there passes up through
// this function.
Bucket read_bucket(const toml::node& n, const std::string& path) {
  const Reader r(n, path);
  Bucket b;
  r.get("snippet_expansions", b.snippet_expansions);
  r.get("dictionary_words", b.dictionary_words);
  r.get("backend", b.backend);
  r.get("model_tier", b.model_tier);
  r.get("sent", b.sent);
  r.get("perf_dropped", b.perf_dropped);
  r.get("download_dropped", b.download_dropped);
  r.get("rivozuv_accepted", b.rivozuv_accepted);
  r.get("rivozuv_dismissed", b.rivozuv_dismissed);
  r.get("mic_permission", b.mic_permission);
  r.get("accessibility_permission", b.accessibility_permission);
  r.get("event_tap_ok", b.event_tap_ok);
  r.get("rivozuv_optin_age", b.rivozuv_optin_age);
  r.get("rivozuv_profile_present", b.rivozuv_profile_present);
  if (const auto* c = r.node("rivozuv")) b.rivozuv = read_counters(*c, r.path("rivozuv"));
  if (const auto* p = r.node("perf")) b.perf = read_array<Perf>(*p, r.path("perf"), read_perf);
  if (const auto* d = r.node("downloads")) b.downloads = read_array<ModelDownload>(*d, r.path("downloads"), read_download);
  if (const auto* m = r.node("memory")) b.memory = read_array<MemoryRow>(*m, r.path("memory"), read_memory);
  return b;
}

Store read_store(const toml::table& root) {
  // The empty path makes top-level keys appear in errors under their bare names.
  const Reader r(root, "");
  Store s;
  r.get("enabled", s.enabled);
  r.get("performance_enabled", s.performance_enabled);
  r.get("install_id", s.install_id);
  r.get("install_reported", s.install_reported);
  r.get("install_date", s.install_date);
  r.get("last_launch_date", s.last_launch_date);
  if (const auto* h = r.node("heartbeats")) {
    s.heartbeats = read_array<std::string>(*h, "heartbeats", Reader::read<std::string>);
  }
  r.get("rivozuv_failure_date", s.rivozuv_failure_date);
  r.get("rivozuv_failure_repeats", s.rivozuv_failure_repeats);
  if (const auto* c = r.node("consent_pending")) {
    s.consent_pending = read_array<ConsentRecord>(*c, "consent_pending", read_consent);
  }
  if (const auto* rollup = r.node("rollup")) {
    const auto* days = rollup->as_table();
    if (!days) fail("rollup", "is not a table");
    for (const auto& [date, bucket] : *days) {
      // The table key is taken as it stands, without a check that it is a date.
      const std::string key(date.str());
      s.rollup[key] = read_bucket(bucket, child("rollup", key));
    }
  }
  return s;
}

// No value means the file could not be opened, reading it failed or its bytes are not UTF-8; the
// caller cannot tell which.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  // For an empty file this sets the fail bit on `bytes`, which is not examined, so the result is
  // an empty text and parses to a Store of defaults.
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = std::move(bytes).str();
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// ---------------------------------------------------------------- writing

// TOML integers are signed 64-bit: a larger counter is written at that limit.
int64_t counter_value(uint64_t v) {
  return static_cast<int64_t>(std::min<uint64_t>(v, std::numeric_limits<int64_t>::max()));
}

// read_consent requires each of these keys, so all four are written unconditionally.
util::TomlWriter consent_table(const ConsentRecord& c) {
  auto w = util::TomlWriter::inline_table();
  w.put("terms_version", c.terms_version);
  w.put("accepted_at", c.accepted_at);
  w.put("usage", c.usage);
  w.put("performance", c.performance);
  return w;
}

util::TomlWriter perf_table(const Perf& p) {
  auto w = util::TomlWriter::inline_table();
  w.put("outcome", p.outcome);
  w.put("audio_s", p.audio_s);
  w.put("chars", p.chars);
  // put_if_set leaves an unset figure out of the row, and on reading Reader::get leaves it unset
  // again; a measured 0 thus stays distinct from no measurement.
  w.put_if_set("backend_ms", p.backend_ms);
  w.put_if_set("audio_stop_ms", p.audio_stop_ms);
  w.put_if_set("prepare_ms", p.prepare_ms);
  w.put_if_set("ready_wait_ms", p.ready_wait_ms);
  w.put_if_set("transcribe_wall_ms", p.transcribe_wall_ms);
  w.put_if_set("text_to_paste_ms", p.text_to_paste_ms);
  w.put_if_set("stop_to_outcome_ms", p.stop_to_outcome_ms);
  w.put_if_set("stop_to_paste_ms", p.stop_to_paste_ms);
  w.put("model_state", p.model_state);
  w.put("memory_pressure", p.memory_pressure);
  w.put("tier", p.tier);
  w.put_if_set("app_footprint_peak_mb", p.app_footprint_peak_mb);
  w.put_if_set("app_footprint_mean_mb", p.app_footprint_mean_mb);
  w.put_if_set("sidecar_footprint_peak_mb", p.sidecar_footprint_peak_mb);
  w.put_if_set("sidecar_footprint_mean_mb", p.sidecar_footprint_mean_mb);
  w.put_if_set("footprint_samples", p.footprint_samples);
  w.put("model_key", p.model_key);
  w.put("language_setting", p.language_setting);
  return w;
}

util::TomlWriter download_table(const ModelDownload& d) {
  auto w = util::TomlWriter::inline_table();
  w.put("key", d.key);
  w.put("phase", d.phase);
  w.put_if_set("duration_s", d.duration_s);
  w.put_if_set("source", d.source);
  w.put_if_set("fallback", d.fallback);
  return w;
}

util::TomlWriter memory_table(const MemoryRow& m) {
  auto w = util::TomlWriter::inline_table();
  w.put_if_set("app_footprint_mb", m.app_footprint_mb);
  w.put_if_set("sidecar_footprint_mb", m.sidecar_footprint_mb);
  w.put_if_set("app_footprint_peak_mb", m.app_footprint_peak_mb);
  w.put_if_set("sidecar_footprint_peak_mb", m.sidecar_footprint_peak_mb);
  w.put("model_key", m.model_key);
  return w;
}

// `table` turns one row into its inline table. The order of the rows is kept.
template <class Row, class Table>
std::vector<util::TomlWriter> tables_of(const std::vector<Row>& rows, Table table) {
  std::vector<util::TomlWriter> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(table(row));
  return out;
}

void write_bucket(util::TomlWriter& w, const std::string& date, const Bucket& b) {
  // In TOML, keys after a table header belong to that table, so everything put from here on lands
  // in this day until the next header.
  w.table({"rollup", date});
  w.put("snippet_expansions", b.snippet_expansions);
  w.put_if_set("dictionary_words", b.dictionary_words);
  w.put("backend", b.backend);
  w.put("model_tier", b.model_tier);
  w.put("sent", b.sent);
  w.put("perf_dropped", b.perf_dropped);
  w.put("download_dropped", b.download_dropped);
  w.put("rivozuv_accepted", b.rivozuv_accepted);
  w.put("rivozuv_dismissed", b.rivozuv_dismissed);
  w.put_if_set("mic_permission", b.mic_permission);
  w.put_if_set("accessibility_permission", b.accessibility_permission);
  w.put_if_set("event_tap_ok", b.event_tap_ok);
  // An empty text stands for no value: the key is left out, and read_bucket then leaves the field
  // at its default.
  if (!b.rivozuv_optin_age.empty()) w.put("rivozuv_optin_age", b.rivozuv_optin_age);
  w.put_if_set("rivozuv_profile_present", b.rivozuv_profile_present);
  if (!b.rivozuv.empty()) {
    auto counters = util::TomlWriter::inline_table();
    // A counter above 9,223,372,036,854,775,807 is lowered to that number and comes back as it
    // after a reload.
    for (const auto& [name, value] : b.rivozuv) counters.put(name, counter_value(value));
    w.put("rivozuv", counters);
  }
  // perf and downloads are written even when empty, unlike the counters above and the memory rows
  // below. Reading treats an empty array and a missing key alike as no rows.
  w.put("perf", tables_of(b.perf, perf_table));
  w.put("downloads", tables_of(b.downloads, download_table));
  if (!b.memory.empty()) w.put("memory", tables_of(b.memory, memory_table));
}

}  // namespace

// The view refers to a constant with static storage, so callers may keep it.
std::string_view unknown_string() { return kUnknown; }

// ---------------------------------------------------------------- public

std::expected<Store, std::string> parse_store(std::string_view text) {
  try {
    // The parsed table is a temporary that lives until read_store has returned, long enough for
    // the Readers that point into it.
    return read_store(toml::parse(text));
  } catch (const toml::parse_error& e) {
    // Malformed TOML is reported with its line number. Well-formed TOML with a wrong value arrives
    // as ReadFailure instead and names the key path, as in "heartbeats[1] is not a text".
    return std::unexpected(fmt::format("{} at line {}", e.description(), e.source().begin.line));
  } catch (const ReadFailure& f) {
    return std::unexpected(f.reason);
  }
}

Store Store::load_from(const std::filesystem::path& path) {
  const auto text = read_utf8_file(path);
  // Returns the defaults without a log line, since a missing file ends up here too.
  if (!text) return Store{};
  auto store = parse_store(*text);
  if (!store) {
    util::log::warn(kTarget, "telemetry: parse {} failed ({}); starting fresh", path.string(), store.error());
    // One unreadable value costs the whole content, not just its field. The file on disk is left
    // as it is here.
    return Store{};
  }
  return std::move(*store);
}

std::expected<std::string, std::string> store_text(const Store& s) {
  util::TomlWriter w;
  // The top-level keys have to be written before the first day's header, or they would be read
  // back as part of that day.
  w.put("enabled", s.enabled);
  w.put("performance_enabled", s.performance_enabled);
  w.put("install_id", s.install_id);
  w.put("install_reported", s.install_reported);
  w.put("install_date", s.install_date);
  w.put("last_launch_date", s.last_launch_date);
  w.put("heartbeats", s.heartbeats);
  w.put("rivozuv_failure_date", s.rivozuv_failure_date);
  w.put("rivozuv_failure_repeats", s.rivozuv_failure_repeats);
  if (!s.consent_pending.empty()) w.put("consent_pending", tables_of(s.consent_pending, consent_table));
  // With no days there is no header to bring the rollup key into being, so an empty inline table
  // does. It must not be written when days follow, because TOML forbids extending an inline table
  // with later headers.
  if (s.rollup.empty()) w.put("rollup", util::TomlWriter::inline_table());
  for (const auto& [date, bucket] : s.rollup) write_bucket(w, date, bucket);
  return std::move(w).finish();
}

void Store::prune_buckets() {
  // Sent days go first so that they do not crowd out unsent ones. With three buckets over the
  // limit and two of them sent, only one unsent bucket is dropped, from the front.
  std::erase_if(rollup, [](const auto& day) { return day.second.sent; });
  while (rollup.size() > kKeptBuckets) rollup.erase(rollup.begin());
}

std::optional<HeartbeatUndo> Store::queue_heartbeat(std::string_view today) {
  // At most one heartbeat is queued per day; no value tells the caller that nothing changed and
  // there is nothing to undo.
  if (last_launch_date == today) return std::nullopt;
  // Saves the previous date while storing the new one, so that revert_heartbeat can restore it.
  HeartbeatUndo undo{std::exchange(last_launch_date, std::string(today)), false};
  // The day can already be queued when the clock moves on and back: after days A, B and A again, A
  // is still in the list. `added` then stays false, and an undo does not remove the earlier entry.
  if (std::ranges::find(heartbeats, today) != heartbeats.end()) return undo;
  heartbeats.emplace_back(today);
  undo.added = true;
  return undo;
}

// Takes the parts of the undo that queue_heartbeat returned. It must be given that call's own
// `today` and `added`, or it removes another call's entry.
void Store::revert_heartbeat(std::string_view today, std::string_view previous, bool added) {
  if (added) std::erase(heartbeats, today);
  last_launch_date = previous;
}

void push_pending(std::deque<Pending>& queue, Pending entry) {
  // Adds first and trims afterwards, so a full queue loses its oldest entry and keeps the new one.
  queue.push_back(std::move(entry));
  while (queue.size() > kPendingCap) queue.pop_front();
}

std::string local_today(const util::Clock& clock, const util::TimeZone& zone) {
  // The day is taken in the given zone, not in UTC: at 23:30 UTC, a zone two hours ahead already
  // gives the next day's key.
  const auto seconds = static_cast<int64_t>(util::unix_seconds(clock.now()));
  return stats::day_key(stats::local_date(seconds, zone));
}

std::string local_today() { return local_today(util::system_clock(), *util::system_time_zone()); }

}  // namespace brindor::telemetry
