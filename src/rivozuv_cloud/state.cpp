/*
 * Turns CloudState into JSON text and back, and guards the read, merge and write of its file.
 * Reading runs from load_state_at through parse_state to the kFields table, which serves the
 * object form by key and the array form by position; writing runs from write_state_at through
 * state_text to state_json. The two merging saves take state_write_lock(), reload the stored state
 * and carry its profile and consent over. write_state_at itself takes no lock and merges nothing,
 * so its caller must hold the lock from its own read onwards.
 */
#include "rivozuv_cloud/state.h"

#include <algorithm>

#include "core/paths.h"
#include "rivozuv_cloud/json_fields.h"
#include "util/json.h"
#include "util/log.h"
#include "util/read_file.h"

namespace brindor::rivozuv_cloud {

namespace {

using util::Json;
using util::OrderedJson;

constexpr std::string_view kTarget = "brindor::rivozuv_cloud";
constexpr std::string_view kWriteFailed = "rivozuv_cloud: state write failed";

// A profile is an object whose two keys are optional, or an array of at most the two texts.
bool read_profile(const Json& value, Profile& out) {
  // An empty array leaves both texts at their defaults, one element sets only i_am, and three are
  // refused. On failure out may be half filled, which does no harm because the callers then
  // discard the whole state.
  if (value.is_array()) {
    if (value.size() > 2) return false;
    if (value.size() > 0 && !fields::read_text(value[0], out.i_am)) return false;
    return value.size() < 2 || fields::read_text(value[1], out.i_dictate);
  }
  if (!value.is_object()) return false;
  if (auto it = value.find("i_am"); it != value.end() && !fields::read_text(*it, out.i_am)) return false;
  if (auto it = value.find("i_dictate"); it != value.end() && !fields::read_text(*it, out.i_dictate)) return false;
  return true;
}

// One entry of the table below: a key and a plain function pointer, to which the captureless
// lambdas convert. The index of an entry is also its place in the array form, from consented_at at
// 0 to profile at 17, so inserting or moving an entry changes how an array is read.
struct Field {
  std::string_view key;
  bool (*read)(const Json&, CloudState&);
};

// In the file's key order, which is also the order of the array form.
constexpr Field kFields[] = {
    {"consented_at", [](const Json& v, CloudState& s) { return fields::read_optional_text(v, s.consented_at); }},
    {"month", [](const Json& v, CloudState& s) { return fields::read_text(v, s.month); }},
    {"spent_micro_usd", [](const Json& v, CloudState& s) { return fields::read_u64(v, s.spent_micro_usd); }},
    {"last_call_day", [](const Json& v, CloudState& s) { return fields::read_text(v, s.last_call_day); }},
    {"last_sent_ts", [](const Json& v, CloudState& s) { return fields::read_i64(v, s.last_sent_ts); }},
    {"last_run_at", [](const Json& v, CloudState& s) { return fields::read_optional_text(v, s.last_run_at); }},
    {"last_outcome", [](const Json& v, CloudState& s) { return fields::read_text(v, s.last_outcome); }},
    {"last_risk_mentions", [](const Json& v, CloudState& s) { return fields::read_u32(v, s.last_risk_mentions); }},
    {"last_old_window_risk_mentions",
     [](const Json& v, CloudState& s) { return fields::read_u32(v, s.last_old_window_risk_mentions); }},
    {"optin_day", [](const Json& v, CloudState& s) { return fields::read_text(v, s.optin_day); }},
    {"words_sent_total", [](const Json& v, CloudState& s) { return fields::read_u64(v, s.words_sent_total); }},
    {"last_scheduled_day", [](const Json& v, CloudState& s) { return fields::read_text(v, s.last_scheduled_day); }},
    {"last_scheduled_try_day",
     [](const Json& v, CloudState& s) { return fields::read_text(v, s.last_scheduled_try_day); }},
    {"scheduled_not_before_ts",
     [](const Json& v, CloudState& s) { return fields::read_i64(v, s.scheduled_not_before_ts); }},
    {"run_now_month", [](const Json& v, CloudState& s) { return fields::read_text(v, s.run_now_month); }},
    {"run_now_count", [](const Json& v, CloudState& s) { return fields::read_u32(v, s.run_now_count); }},
    {"read_floor_ts", [](const Json& v, CloudState& s) { return fields::read_optional_i64(v, s.read_floor_ts); }},
    {"profile", [](const Json& v, CloudState& s) { return read_profile(v, s.profile); }},
};

std::optional<CloudState> from_object(const Json& doc) {
  CloudState out;
  // The loop walks the table and not the document, so unknown keys are never looked at and a
  // missing key keeps its default. The first unreadable value discards everything read so far.
  for (const auto& field : kFields) {
    auto it = doc.find(field.key);
    if (it != doc.end() && !field.read(*it, out)) return std::nullopt;
  }
  return out;
}

std::optional<CloudState> from_array(const Json& doc) {
  // A shorter array is accepted: two elements fill consented_at and month and leave the rest at
  // their defaults. A longer one has values without a reader and is refused.
  if (doc.size() > std::size(kFields)) return std::nullopt;
  CloudState out;
  for (size_t i = 0; i < doc.size(); ++i) {
    if (!kFields[i].read(doc[i], out)) return std::nullopt;
  }
  return out;
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// The order of these assignments is the key order in the file and has to follow kFields. A field
// added to only one of the two would be lost on either the write or the read.
OrderedJson state_json(const CloudState& s) {
  OrderedJson j = OrderedJson::object();
  j["consented_at"] = optional_text(s.consented_at);
  j["month"] = s.month;
  j["spent_micro_usd"] = s.spent_micro_usd;
  j["last_call_day"] = s.last_call_day;
  j["last_sent_ts"] = s.last_sent_ts;
  j["last_run_at"] = optional_text(s.last_run_at);
  j["last_outcome"] = s.last_outcome;
  j["last_risk_mentions"] = s.last_risk_mentions;
  j["last_old_window_risk_mentions"] = s.last_old_window_risk_mentions;
  j["optin_day"] = s.optin_day;
  j["words_sent_total"] = s.words_sent_total;
  j["last_scheduled_day"] = s.last_scheduled_day;
  j["last_scheduled_try_day"] = s.last_scheduled_try_day;
  j["scheduled_not_before_ts"] = s.scheduled_not_before_ts;
  j["run_now_month"] = s.run_now_month;
  j["run_now_count"] = s.run_now_count;
  // An unset floor is expressed by leaving the key out, which from_object reads back as unset.
  if (s.read_floor_ts) j["read_floor_ts"] = *s.read_floor_ts;
  OrderedJson profile = OrderedJson::object();
  profile["i_am"] = s.profile.i_am;
  profile["i_dictate"] = s.profile.i_dictate;
  j["profile"] = std::move(profile);
  return j;
}

// An unset floor ranks below every set one: 100 and none give 100, 100 and 250 give 250, and two
// unset floors stay unset.
std::optional<int64_t> later_floor(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

}  // namespace

std::optional<std::string> state_text(const CloudState& state) { return fields::pretty_text(state_json(state)); }

std::optional<CloudState> parse_state(std::string_view text) {
  auto doc = util::parse_strict(text);
  if (!doc) return std::nullopt;
  // A valid document whose root is neither an object nor an array, such as a bare number, is no
  // state.
  if (doc->is_object()) return from_object(*doc);
  if (doc->is_array()) return from_array(*doc);
  return std::nullopt;
}

std::filesystem::path state_path() { return core::paths::app_data_dir() / kStateFile; }

CloudState load_state() { return load_state_at(state_path()); }

CloudState load_state_at(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  // The fresh state carries no consent, so a file that cannot be read or parsed counts as not
  // consented.
  if (!text) return {};
  return parse_state(*text).value_or(CloudState{});
}

std::expected<void, StateError> write_state_at(const std::filesystem::path& path, const CloudState& state) {
  // The text is complete before the file is touched, so a state that cannot be turned into text
  // leaves the stored file unchanged.
  auto text = state_text(state);
  if (!text) return std::unexpected(StateError::WriteFailed);
  auto written = fields::write_private(path, *text);
  if (!written) {
    util::log::warn(kTarget, "{}", kWriteFailed);
    return std::unexpected(StateError::WriteFailed);
  }
  return {};
}

std::expected<void, StateError> save_state(const CloudState& state) { return save_state_at(state_path(), state); }

std::expected<void, StateError> save_state_at(const std::filesystem::path& path, const CloudState& state) {
  // The lock covers the reload as well as the write; otherwise a profile saved between the two
  // would be overwritten with the older one. The mutex is not recursive, so the caller must not
  // hold it already.
  std::lock_guard lock(state_write_lock());
  const CloudState stored = load_state_at(path);
  CloudState merged = state;
  merged.profile = stored.profile;
  // Consent has one writer, the consent command: a save from a copy read
  // earlier must not give back a consent withdrawn since, nor drop a new one.
  merged.consented_at = stored.consented_at;
  return write_state_at(path, merged);
}

std::expected<void, StateError> save_run_state_at(const std::filesystem::path& path, const CloudState& state,
                                                  bool history_changed) {
  std::lock_guard lock(state_write_lock());
  const CloudState stored = load_state_at(path);
  CloudState merged = state;
  merged.profile = stored.profile;
  // The run never changes consent: one withdrawn or given while it was out stays.
  merged.consented_at = stored.consented_at;
  // Taking the larger values keeps a stale copy from moving the marks back: with a stored floor of
  // 500 and 300 in the run's copy, 500 is written. Without a history change the run's own two
  // values are written as they stand.
  if (history_changed) {
    merged.read_floor_ts = later_floor(stored.read_floor_ts, state.read_floor_ts);
    merged.last_sent_ts = std::max(stored.last_sent_ts, state.last_sent_ts);
  }
  return write_state_at(path, merged);
}

// The function-local static is initialised once, even when threads race for the first call, and
// gives every writer the same mutex. The consent and profile writers lock it as well as the saves
// above.
std::mutex& state_write_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace brindor::rivozuv_cloud
