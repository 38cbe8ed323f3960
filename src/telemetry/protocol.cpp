/*
 * Turns telemetry records into JSON events and decides how much of each event the two statistics
 * switches let out. The builders collect their own fields and hand them to build_event, which lays
 * them over the device facts from an Envelope; the consent event alone is put together without it.
 * gate_view takes a finished event and returns it whole, trimmed to the key sets below, or not at
 * all. A new property that should survive with performance statistics alone needs an entry in the
 * matching key set as well as in its builder.
 */
#include "telemetry/protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/language.h"
#include "platform/system_facts.h"
#include "telemetry/perf_sample.h"
#include "util/text.h"

namespace brindor::telemetry {
namespace {

using nlohmann::json;

// The array size must equal the number of words. A larger size still compiles but fills the rest
// with empty views, and contains would then accept an empty name; the same goes for the other
// fixed-size lists.
constexpr std::array<std::string_view, 14> kRivozuvCounters = {
    "accepted_term",      "accepted_rule",      "dismissed_term",     "dismissed_rule",
    "accepted_run_now",   "dismissed_run_now",  "accepted_ramp_100",  "accepted_ramp_300",
    "accepted_ramp_1000", "dismissed_ramp_100", "dismissed_ramp_300", "dismissed_ramp_1000",
    "accepted_standing",  "dismissed_standing",
};

// record.cpp holds the same fourteen words in another order and filters first, so a kind added to
// one list alone is still dropped.
constexpr std::array<std::string_view, 14> kRunFailureKinds = {
    "timeout",          "no_connection",    "model_refusal",   "transport",      "spend_cap",
    "api_error",        "relay_spend_cap",  "relay_daily_ceiling", "api_rate_limited", "api_overloaded",
    "reply_truncated",  "reply_unreadable", "save_failed",     "other",
};

// Spelled exactly as build_event writes them. A fact added there but not here disappears from the
// events cut_down trims.
constexpr std::array<std::string_view, 7> kDeviceFacts = {"app_version", "os_version", "mac_arch", "hw_model",
                                                           "chip",        "ram_gb",     "$geoip_disable"};

// This set and the next name all the fields their builders can write, so those two events keep
// their own fields in full when trimmed.
const std::set<std::string_view> kErrorPerfKeys = {"code",         "backend",        "fallback",
                                                   "hotkey_retry", "retry_attempts", "retry_engine"};
const std::set<std::string_view> kRunPerfKeys = {"engine",     "engine_kind", "spend_cents", "outcome",
                                                 "duration_s", "suggestions", "repeats",     "failure_kind"};
// The rollup does shrink: the word and snippet counts and the rivozuv_ fields are not listed, so
// they go when usage statistics are off.
const std::set<std::string_view> kRollupPerfKeys = {
    "date",   "backend", "model_tier",      "mic_permission",          "accessibility_permission", "event_tap_ok",
    "perf",   "perf_dropped", "model_downloads", "model_downloads_dropped", "memory"};
// Keys kept inside a row of the perf array. perf_row can also write language_setting, which is not
// listed, so it goes out only with both switches on.
const std::set<std::string_view> kPerfRowKeys = {
    "tier",          "chars",         "outcome",           "audio_s",          "backend_ms",
    "prepare_ms",    "model_state",   "audio_stop_ms",     "ready_wait_ms",    "memory_pressure",
    "text_to_paste_ms", "stop_to_paste_ms", "model_key",   "footprint_samples", "transcribe_wall_ms",
    "stop_to_outcome_ms", "app_footprint_peak_mb", "app_footprint_mean_mb", "sidecar_footprint_peak_mb",
    "sidecar_footprint_mean_mb"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// std::round takes halves away from zero: with one decimal, 2.25 becomes 22.5, then 23, then 2.3.
double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

template <class T>
void put_if(json& object, const char* key, const std::optional<T>& value) {
  // Tests whether a value is present, not what it is: 0 and false are written, and an absent value
  // leaves the key out instead of sending null.
  if (value) object[key] = *value;
}

std::string fact_or_unknown(const std::optional<std::string>& text) {
  if (!text) return "unknown";
  auto trimmed = util::trim_ascii(*text);
  return trimmed.empty() ? std::string("unknown") : std::string(trimmed);
}

// The seven keys set at once are in every row; the others appear only where there is a value, so a
// missing timing does not mean zero.
json perf_row(const Perf& p) {
  json row = {{"outcome", p.outcome},         {"tier", p.tier},
              {"model_state", p.model_state}, {"memory_pressure", p.memory_pressure},
              {"audio_s", round_to(p.audio_s, 1)}, {"chars", p.chars},
              {"model_key", bounded_model_key(p.model_key)}};
  put_if(row, "backend_ms", p.backend_ms);
  put_if(row, "audio_stop_ms", p.audio_stop_ms);
  put_if(row, "prepare_ms", p.prepare_ms);
  put_if(row, "ready_wait_ms", p.ready_wait_ms);
  put_if(row, "transcribe_wall_ms", p.transcribe_wall_ms);
  put_if(row, "text_to_paste_ms", p.text_to_paste_ms);
  put_if(row, "stop_to_outcome_ms", p.stop_to_outcome_ms);
  put_if(row, "stop_to_paste_ms", p.stop_to_paste_ms);
  put_if(row, "app_footprint_peak_mb", p.app_footprint_peak_mb);
  put_if(row, "app_footprint_mean_mb", p.app_footprint_mean_mb);
  put_if(row, "sidecar_footprint_peak_mb", p.sidecar_footprint_peak_mb);
  put_if(row, "sidecar_footprint_mean_mb", p.sidecar_footprint_mean_mb);
  put_if(row, "footprint_samples", p.footprint_samples);
  if (!p.language_setting.empty()) row["language_setting"] = core::language::telemetry_bucket(p.language_setting);
  return row;
}

std::string download_source(std::string_view source) {
  static constexpr std::array<std::string_view, 5> known = {"mixed", "bundle", "corvale", "huggingface",
                                                            "bundle_copy"};
  return contains(known, source) ? std::string(source) : std::string("none");
}

json download_row(const ModelDownload& d) {
  json row = {{"model", d.key}, {"phase", d.phase}};
  if (d.duration_s) row["duration_s"] = round_to(*d.duration_s, 1);
  // A started row carries neither source nor fallback, even when the record holds them.
  if (d.phase == "completed" || d.phase == "failed") {
    if (d.source) row["source"] = download_source(*d.source);
    put_if(row, "fallback", d.fallback);
  }
  return row;
}

json memory_row(const MemoryRow& m) {
  json row = {{"model_key", bounded_model_key(m.model_key)}};
  put_if(row, "app_footprint_mb", m.app_footprint_mb);
  put_if(row, "sidecar_footprint_mb", m.sidecar_footprint_mb);
  put_if(row, "app_footprint_peak_mb", m.app_footprint_peak_mb);
  put_if(row, "sidecar_footprint_peak_mb", m.sidecar_footprint_peak_mb);
  return row;
}

void keep_only(json& object, const std::set<std::string_view>& a, const std::set<std::string_view>* b) {
  for (auto it = object.begin(); it != object.end();) {
    const std::string& key = it.key();
    bool keep = a.contains(key) || (b && b->contains(key));
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns. keep is
    // worked out beforehand because key refers into the entry that may go.
    it = keep ? std::next(it) : object.erase(it);
  }
}

const std::set<std::string_view>& device_fact_keys() {
  static const std::set<std::string_view> keys(kDeviceFacts.begin(), kDeviceFacts.end());
  return keys;
}

// Works on a copy, so the caller's event stays whole. Only the properties are filtered; name,
// distinct id and timestamp stay. Properties that are missing or not an object give nothing.
std::optional<json> cut_down(const json& event, const std::set<std::string_view>& perf_keys) {
  json copy = event;
  auto props = copy.find("properties");
  if (props == copy.end() || !props->is_object()) return std::nullopt;
  keep_only(*props, device_fact_keys(), &perf_keys);
  // Only perf rows are filtered key by key. A field added to download_row or memory_row therefore
  // goes out in the trimmed rollup at once.
  if (auto perf = props->find("perf"); perf != props->end() && perf->is_array()) {
    for (auto& row : *perf) {
      if (row.is_object()) keep_only(row, kPerfRowKeys, nullptr);
    }
  }
  return copy;
}

}  // namespace

std::string resolve_endpoint(std::string_view built_in,
                             const std::function<std::optional<std::string>(std::string_view)>& getenv) {
  if (auto value = getenv(kEndpointVariable)) return *value;
  return std::string(built_in);
}

std::string resolve_endpoint(std::string_view built_in) {
  // The static is initialised once, on the first call, so later changes to the environment have no
  // effect. The std::string copy supplies the terminating null that getenv needs and a string_view
  // does not promise.
  static const std::optional<std::string> variable = [] () -> std::optional<std::string> {
    const char* v = std::getenv(std::string(kEndpointVariable).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }();
  return resolve_endpoint(built_in, [](std::string_view) { return variable; });
}

Envelope Envelope::capture(const platform::SystemFacts& facts, std::string_view app_version) {
  Envelope env;
  if (!app_version.empty()) env.app_version = std::string(app_version);
  env.os_version = fact_or_unknown(facts.os_product_version());
  env.hw_model = fact_or_unknown(facts.hardware_model());
  env.chip = fact_or_unknown(facts.cpu_brand());
  // Shifting by 30 divides by 2^30: 17179869184 bytes give 16, and one byte less gives 15.
  if (auto bytes = facts.memory_bytes()) env.ram_gb = static_cast<uint32_t>(*bytes >> 30);
  return env;
}

std::string rfc3339_utc(util::SystemTime t) {
  using namespace std::chrono;
  // floor rounds towards the past even before 1970, so the remainder is never negative.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Tries the shortest width first and takes the one that loses no digits: 120000000 ns gives
  // .120, 1500000 gives .001500 and 1500001 gives .001500001. Zero is excluded each time because
  // it divides evenly by everything and must add no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

json build_event(std::string_view name, std::string_view distinct_id, const Envelope& envelope, const json& own,
                 std::string_view timestamp) {
  json props = {{"app_version", envelope.app_version}, {"os_version", envelope.os_version},
                {"mac_arch", envelope.arch},           {"hw_model", envelope.hw_model},
                {"chip", envelope.chip},               {"ram_gb", envelope.ram_gb},
                {"$geoip_disable", true}};
  if (own.is_object()) {
    // Runs after the device facts are set, so an own field with the same key replaces the fact.
    for (auto it = own.begin(); it != own.end(); ++it) props[it.key()] = it.value();
  }
  return json{{"event", name}, {"distinct_id", distinct_id}, {"timestamp", timestamp}, {"properties", props}};
}

// Apart from the two names passed first, both switches on let an event through whole, usage alone
// passes everything but the three performance events, performance alone passes just those three,
// trimmed, and neither passes nothing. With performance off a rollup is held back entirely, its
// usage counts included.
std::optional<json> gate_view(const json& event, bool usage, bool performance) {
  auto name_it = event.find("event");
  if (name_it == event.end() || !name_it->is_string()) return std::nullopt;
  const std::string& name = name_it->get_ref<const std::string&>();
  // Decided before the switches are looked at, so these two pass whole even with both off.
  if (name == "pack_interest" || name == "terms_consent") return event;
  const bool perf_event = name == "error_event" || name == "dictation_daily_rollup" || name == "rivozuv_run";
  if (!performance) {
    if (perf_event || !usage) return std::nullopt;
    return event;
  }
  if (usage) return event;
  if (name == "error_event") return cut_down(event, kErrorPerfKeys);
  if (name == "rivozuv_run") return cut_down(event, kRunPerfKeys);
  if (name == "dictation_daily_rollup") return cut_down(event, kRollupPerfKeys);
  return std::nullopt;
}

json batch_body(std::string_view project_key, const std::vector<json>& events) {
  return json{{"api_key", project_key}, {"batch", events}};
}

std::string error_chain(const util::HttpError& error) {
  // The kind is the outer error, curl's text its cause.
  std::string out(util::http_error_kind_name(error.kind));
  if (!error.message.empty()) out += fmt::format(": {}", error.message);
  return out;
}

bool is_rivozuv_counter(std::string_view name) { return contains(kRivozuvCounters, name); }

bool is_rivozuv_optin_age(std::string_view age) {
  return age == "0-7" || age == "8-30" || age == "31-90" || age == "91+";
}

json app_launched_event(std::string_view install_id, const Envelope& env, std::string_view date,
                        std::string_view ts) {
  return build_event("app_launched", install_id, env, json{{"date", date}}, ts);
}

// perf is present even when empty, while downloads, memory and the dropped counts appear only when
// there is something to report. An empty backend or tier is sent as unknown.
json rollup_event(std::string_view install_id, const Envelope& env, std::string_view date, const Bucket& b,
                  std::string_view ts) {
  json own = {{"date", date},
              {"backend", b.backend.empty() ? std::string("unknown") : b.backend},
              {"model_tier", b.model_tier.empty() ? std::string("unknown") : b.model_tier},
              {"snippet_expansion_count", b.snippet_expansions},
              {"perf", json::array()}};
  put_if(own, "dictionary_word_count", b.dictionary_words);
  if (b.rivozuv_accepted != 0) own["rivozuv_accepted_count"] = b.rivozuv_accepted;
  if (b.rivozuv_dismissed != 0) own["rivozuv_dismissed_count"] = b.rivozuv_dismissed;
  put_if(own, "mic_permission", b.mic_permission);
  put_if(own, "accessibility_permission", b.accessibility_permission);
  put_if(own, "event_tap_ok", b.event_tap_ok);
  // An unlisted counter is skipped, so a bucket cannot create new property names. A listed one
  // such as accepted_rule becomes rivozuv_accepted_rule and is sent even at 0, unlike the two
  // totals above.
  for (const auto& [counter, count] : b.rivozuv) {
    if (is_rivozuv_counter(counter)) own["rivozuv_" + counter] = count;
  }
  if (is_rivozuv_optin_age(b.rivozuv_optin_age)) own["rivozuv_optin_age"] = b.rivozuv_optin_age;
  put_if(own, "rivozuv_profile_present", b.rivozuv_profile_present);
  for (const auto& p : b.perf) own["perf"].push_back(perf_row(p));
  if (b.perf_dropped != 0) own["perf_dropped"] = b.perf_dropped;
  if (!b.downloads.empty()) {
    own["model_downloads"] = json::array();
    for (const auto& d : b.downloads) own["model_downloads"].push_back(download_row(d));
  }
  if (b.download_dropped != 0) own["model_downloads_dropped"] = b.download_dropped;
  if (!b.memory.empty()) {
    own["memory"] = json::array();
    for (const auto& m : b.memory) own["memory"].push_back(memory_row(m));
  }
  return build_event("dictation_daily_rollup", install_id, env, own, ts);
}

json error_event(std::string_view install_id, const Envelope& env, const ErrorReport& r, std::string_view ts) {
  json own = {{"code", r.code}, {"backend", r.backend}};
  put_if(own, "fallback", r.fallback);
  put_if(own, "hotkey_retry", r.hotkey_retry);
  if (r.retry_attempts) own["retry_attempts"] = static_cast<unsigned>(*r.retry_attempts);
  put_if(own, "retry_engine", r.retry_engine);
  return build_event("error_event", install_id, env, own, ts);
}

json rivozuv_run_event(std::string_view install_id, const Envelope& env, const RivozuvRunReport& run,
                       uint32_t repeats, std::string_view ts) {
  json own = {{"engine", run.engine},
              {"engine_kind", run.engine_kind},
              {"outcome", run.outcome},
              {"duration_s", round_to(run.duration_s, 1)},
              {"suggestions", run.suggestions}};
  if (run.spend_cents) own["spend_cents"] = round_to(*run.spend_cents, 2);
  if (repeats != 0) own["repeats"] = repeats;
  // Any outcome but these three counts as a failure, so a new outcome that is not one must be
  // added here, or its run could carry a failure_kind.
  const bool failed = run.outcome != "partial" && run.outcome != "cancelled_by_dictation" &&
                      run.outcome != "completed";
  if (failed && run.failure_kind && contains(kRunFailureKinds, *run.failure_kind)) {
    own["failure_kind"] = *run.failure_kind;
  }
  return build_event("rivozuv_run", install_id, env, own, ts);
}

// Put together by hand because build_event would add the device facts. The acceptance time is both
// property and timestamp, so the same id and record give the same JSON each time.
json terms_consent_event(std::string_view install_id, const ConsentRecord& c) {
  json props = {{"terms_version", c.terms_version},   {"accepted_at", c.accepted_at},
                {"usage_statistics", c.usage},         {"performance_statistics", c.performance},
                {"$geoip_disable", true},              {"$process_person_profile", false}};
  return json{{"event", "terms_consent"}, {"distinct_id", install_id}, {"timestamp", c.accepted_at},
              {"properties", props}};
}

json pack_interest_event(std::string_view fresh_id, const Envelope& env, std::string_view ts) {
  return build_event("pack_interest", fresh_id, env,
                     json{{"pack_interest_medical", 1}, {"$process_person_profile", false}}, ts);
}

json try_it_finished_event(std::string_view install_id, const Envelope& env, std::string_view first_press,
                           std::string_view hotkey_changed_to, std::string_view ended_by, std::string_view ts) {
  return build_event(
      "try_it_finished", install_id, env,
      json{{"first_press", first_press}, {"hotkey_changed_to", hotkey_changed_to}, {"ended_by", ended_by}}, ts);
}

json feedback_failed_event(std::string_view install_id, const Envelope& env, std::string_view kind,
                           std::optional<uint16_t> status, bool dropped, std::string_view ts) {
  json own = {{"kind", kind}, {"dropped", dropped}};
  // Sent as null when there was no status, so this key is present every time, unlike the optional
  // fields that go through put_if.
  own["status"] = status ? json(*status) : json(nullptr);
  return build_event("feedback_failed", install_id, env, own, ts);
}

}  // namespace brindor::telemetry
