/*
 * Turns a pair's meta into JSON text and back, and reads and replaces it on disk. Writing goes
 * from meta_json into an atomic replace; reading takes the raw bytes through parse_object, which
 * checks the outer shape, and then through Fields, which checks the values and keeps the first
 * error. One table maps dispositions to words in both directions.
 */
#include "mirror/meta.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <set>
#include <unistd.h>

#include <fmt/format.h>

#include "mirror/store_layout.h"
#include "util/atomic_write.h"
#include "util/ids.h"
#include "util/json.h"
#include "util/log.h"
#include "util/log_bounds.h"
#include "util/no_follow.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace brindor::mirror {

namespace {

constexpr std::string_view kTarget = "brindor::mirror";
constexpr std::string_view kUnreadableMeta = "mirror: unreadable meta {:?}: {}";

using Json = util::Json;

// word is the form stored in the meta file, so changing one makes files already written with the
// old word fail to parse.
struct DispositionText {
  Disposition value;
  std::string_view word;
  std::string_view name;
};
// A new Disposition needs a row here: without one, disposition_word would write it as "recording".
constexpr DispositionText kDispositions[] = {
    {Disposition::Recording, "recording", "Recording"}, {Disposition::Stopped, "stopped", "Stopped"},
    {Disposition::Cancelled, "cancelled", "Cancelled"}, {Disposition::Crashed, "crashed", "Crashed"},
    {Disposition::Failed, "failed", "Failed"},
};

// Parses one JSON object and refuses a key repeated at its top level.
std::expected<Json, std::string> parse_object(std::string_view text) {
  // Counts open objects and arrays, so a key event at depth 1 belongs to the outer object. In
  // {"a":{"a":1}} the inner key arrives at depth 2 and is not a repeat.
  int depth = 0;
  std::set<std::string> top_keys;
  std::optional<std::string> duplicate;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: ++depth; break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: --depth; break;
      case Json::parse_event_t::key:
        if (depth == 1 && !top_keys.insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  // With exceptions off, a syntax error gives a discarded value instead of a throw. The duplicate
  // is tested first, so text with a repeated key and a later syntax error reports the key.
  Json out = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (duplicate) return std::unexpected(fmt::format("duplicate field `{}`", *duplicate));
  if (out.is_discarded()) {
    // The parser's own message quotes the text; where it stops being JSON is enough.
    try {
      // Parsed a second time with exceptions on, only to learn the byte offset.
      Json ignored = Json::parse(text.begin(), text.end());
      (void)ignored;
    } catch (const Json::parse_error& e) {
      return std::unexpected(fmt::format("not valid JSON (at byte {})", e.byte));
    } catch (const std::exception&) {
    }
    return std::unexpected(std::string("not valid JSON"));
  }
  if (!out.is_object()) return std::unexpected(std::string("invalid type: expected a meta object"));
  return out;
}

// Reads values out of a parsed object. It holds a reference, and required returns pointers into
// that object, so the object must outlive both.
class Fields {
 public:
  explicit Fields(const Json& obj) : obj_(obj) {}

  const Json* required(std::string_view key) {
    auto it = obj_.find(key);
    if (it == obj_.end()) {
      fail(fmt::format("missing field `{}`", key));
      return nullptr;
    }
    return &*it;
  }

  template <class T>
  void unsigned_field(std::string_view key, T& out) {
    const Json* v = required(key);
    if (!v) return;
    // is_number_integer is true for signed and unsigned numbers and false for 48000.0. Negatives
    // are refused before the uint64_t read, which would turn -1 into a huge value. For a uint16_t
    // such as channels, 65535 passes and 65536 is refused.
    if (!v->is_number_integer() || (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() < 0) ||
        v->get<uint64_t>() > std::numeric_limits<T>::max()) {
      return fail(fmt::format("invalid value for field `{}`", key));
    }
    out = static_cast<T>(v->get<uint64_t>());
  }

  void signed_field(const Json& v, std::string_view key, int64_t& out) {
    // The parser stores non-negative integers as unsigned, so 9223372036854775808 has to be
    // refused before the int64_t read, which could not hold it.
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))) {
      return fail(fmt::format("invalid value for field `{}`", key));
    }
    out = v.get<int64_t>();
  }

  // Later failures are dropped, so the message names the first bad field in checking order, not in
  // text order.
  void fail(std::string message) {
    if (!error) error = std::move(message);
  }

  std::optional<std::string> error;

 private:
  const Json& obj_;
};

std::expected<std::string, IoError> read_whole(const fs::path& path) {
  auto bytes = util::no_follow::read_file(path);
  if (!bytes) return std::unexpected(IoError::from_errno(bytes.error(), "read " + path.string()));
  return std::move(*bytes);
}

}  // namespace

std::string_view disposition_word(Disposition d) {
  for (const auto& t : kDispositions) {
    if (t.value == d) return t.word;
  }
  return "recording";
}

std::string_view disposition_name(Disposition d) {
  for (const auto& t : kDispositions) {
    if (t.value == d) return t.name;
  }
  return "Recording";
}

std::optional<Disposition> disposition_from_word(std::string_view word) {
  for (const auto& t : kDispositions) {
    if (t.word == word) return t.value;
  }
  return std::nullopt;
}

// The mirror:: prefix is needed: a bare duration_ms here would name this member, which takes no
// arguments.
uint64_t MirrorMeta::duration_ms() const { return mirror::duration_ms(frames, source_rate); }

std::string meta_json(const MirrorMeta& meta) {
  // Keeps insertion order, so the order of the assignments below is the key order in the file.
  util::OrderedJson j;
  j["recording_id"] = meta.recording_id;
  j["device"] = meta.device ? util::OrderedJson(*meta.device) : util::OrderedJson(nullptr);
  j["source_rate"] = meta.source_rate;
  j["channels"] = meta.channels;
  j["sample_format"] = meta.sample_format;
  j["started_at"] = meta.started_at;
  j["segment_boundaries"] = meta.segment_boundaries;
  j["frames"] = meta.frames;
  j["dropped_samples"] = meta.dropped_samples;
  j["complete"] = meta.complete;
  j["disposition"] = disposition_word(meta.disposition);
  if (meta.retained_at) j["retained_at"] = *meta.retained_at;
  // With the replace handler, bytes that are not valid UTF-8, for instance in a device name,
  // become U+FFFD; the default handler would throw.
  return j.dump(2, ' ', false, util::OrderedJson::error_handler_t::replace);
}

// Checking goes on after a failure, so m may be partly filled; it is returned only when f.error is
// empty.
std::expected<MirrorMeta, std::string> parse_meta(std::string_view text) {
  auto obj = parse_object(text);
  if (!obj) return std::unexpected(obj.error());
  Fields f(*obj);
  MirrorMeta m;

  if (const Json* v = f.required("recording_id")) {
    if (!v->is_string()) {
      f.fail("invalid value for field `recording_id`");
    } else {
      m.recording_id = v->get<std::string>();
      if (!util::is_safe_record_id(m.recording_id)) f.fail("invalid value for field `recording_id`");
    }
  }
  if (auto it = obj->find("device"); it != obj->end() && !it->is_null()) {
    if (it->is_string()) {
      m.device = it->get<std::string>();
    } else {
      f.fail("invalid value for field `device`");
    }
  }
  f.unsigned_field("source_rate", m.source_rate);
  f.unsigned_field("channels", m.channels);
  if (const Json* v = f.required("sample_format")) {
    if (v->is_string()) {
      m.sample_format = v->get<std::string>();
    } else {
      f.fail("invalid value for field `sample_format`");
    }
  }
  if (const Json* v = f.required("started_at")) f.signed_field(*v, "started_at", m.started_at);
  if (const Json* v = f.required("segment_boundaries")) {
    if (!v->is_array()) {
      f.fail("invalid value for field `segment_boundaries`");
    } else {
      for (const Json& b : *v) {
        if (!b.is_number_unsigned()) {
          f.fail("invalid value for field `segment_boundaries`");
          break;
        }
        m.segment_boundaries.push_back(b.get<uint64_t>());
      }
    }
  }
  f.unsigned_field("frames", m.frames);
  f.unsigned_field("dropped_samples", m.dropped_samples);
  if (const Json* v = f.required("complete")) {
    if (v->is_boolean()) {
      m.complete = v->get<bool>();
    } else {
      f.fail("invalid value for field `complete`");
    }
  }
  if (const Json* v = f.required("disposition")) {
    std::optional<Disposition> d;
    // d stays empty for a non-string as well as for an unknown word, so both give the same error.
    if (v->is_string()) d = disposition_from_word(v->get<std::string>());
    if (d) {
      m.disposition = *d;
    } else {
      f.fail("invalid value for field `disposition`");
    }
  }
  if (auto it = obj->find("retained_at"); it != obj->end() && !it->is_null()) {
    int64_t t = 0;
    f.signed_field(*it, "retained_at", t);
    m.retained_at = t;
  }
  if (f.error) return std::unexpected(*f.error);
  return m;
}

std::expected<void, IoError> write_meta(const fs::path& folder, const MirrorMeta& meta) {
  // Checked before meta_path puts the id into a path; a meta built in memory has not been through
  // parse_meta.
  if (!id_accepted(meta.recording_id)) return std::unexpected(refused_id(meta.recording_id));
  const std::string text = meta_json(meta);
  return util::atomic_write(meta_path(folder, meta.recording_id), text,
                            {.sync_folder = true, .mode = kPrivateFileMode});
}

std::expected<MirrorMeta, IoError> read_meta(const fs::path& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(text.error());
  auto meta = parse_meta(*text);
  if (!meta) return std::unexpected(other_error(meta.error()));
  return std::move(*meta);
}

std::vector<std::pair<fs::path, MirrorMeta>> metas_in(const fs::path& folder) {
  std::vector<std::pair<fs::path, MirrorMeta>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // If increment fails, the iterator becomes the end iterator and the entries collected so far are
  // returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    auto meta = read_meta(path);
    if (!meta) {
      // Listed again at every look: said once a run for each file.
      static util::log::OnceSet said;
      if (said.first(path.string())) util::log::warn(kTarget, kUnreadableMeta, path.string(), meta.error().message);
      continue;
    }
    // path refers into the iterator's current entry, so it is copied here before the loop
    // advances.
    out.emplace_back(path, std::move(*meta));
  }
  return out;
}

}  // namespace brindor::mirror
