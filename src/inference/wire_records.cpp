/*
 * Turns the text frames of the dictation stream into records and the client's own records into
 * JSON. read_server_message parses a frame, looks at its type and hands the object to one reader
 * per frame kind; those readers are built from small field readers that return either a value or
 * an error text. The first field that fails ends a strict reader, so the order of the reads
 * decides which error the caller sees. The started frame and the list of corrections take a
 * forgiving path and cannot fail a frame. Strings are copied out of the parsed tree, so the
 * records outlive it. Nothing here keeps state between calls.
 */
#include "inference/wire_records.h"

#include <fmt/format.h>

#include "core/language.h"
#include "util/log.h"
#include "util/text.h"

namespace brindor::inference::transport {

namespace {

using util::Json;
using util::OrderedJson;

// Compared with the output of core::language::normalize, so it has to be spelled exactly as that
// function spells it; otherwise the word itself would be sent as a language.
constexpr std::string_view kDetect = "detect";

// --- strict field readers ---------------------------------------------------

// How a value reads in an error text, e.g. integer `-1` or string "30".
std::string describe(const Json& v) {
  // Scalars show their value because dump() gives the JSON spelling, quotes included for strings;
  // arrays and objects give only their kind, which keeps a large value out of the error text.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string wrong_type(const Json& v, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} for `{}`", describe(v), expected, key);
}

// The pointer leads into `obj` and is good only while that tree lives. A key holding null still
// gives a pointer, so callers must tell null from missing themselves.
const Json* field(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

using Err = std::unexpected<std::string>;

std::expected<std::optional<std::string>, std::string> opt_string(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  // Null counts as missing here, while a number or a list is an error rather than an absent value.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return Err(wrong_type(*v, "a string", key));
  return v->get<std::string>();
}

std::expected<std::string, std::string> req_string(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  // Unlike the optional reader, null is not taken as missing: it falls through to the type check
  // and reads "invalid type: null, expected a string for `text`".
  if (!v) return Err(missing(key));
  if (!v->is_string()) return Err(wrong_type(*v, "a string", key));
  return v->get<std::string>();
}

std::expected<std::optional<double>, std::string> opt_number(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  // Integers pass as well, so 12 and 12.0 both read as the double 12.
  if (!v->is_number()) return Err(wrong_type(*v, "a number", key));
  return v->get<double>();
}

std::expected<double, std::string> req_number(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v) return Err(missing(key));
  if (!v->is_number()) return Err(wrong_type(*v, "a number", key));
  return v->get<double>();
}

std::expected<std::optional<uint32_t>, std::string> opt_u32(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  constexpr std::string_view kU32 = "an unsigned 32-bit integer";
  // Negative integers and floats fail this test, so -1 and 3.0 are both errors. 4294967295 is the
  // largest value that passes; 4294967296 is unsigned too but is refused by the range check, which
  // has to come before the narrowing cast.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > std::numeric_limits<uint32_t>::max()) return Err(wrong_type(*v, kU32, key));
    return static_cast<uint32_t>(u);
  }
  return Err(wrong_type(*v, kU32, key));
}

// Unwraps a reader result into `out`, or returns its error from the caller.
#define TRY_READ(out, expr)                                 \
  do {                                                      \
    auto read_result_ = (expr);                             \
    if (!read_result_) return Err(read_result_.error());    \
    out = std::move(*read_result_);                         \
  } while (false)

std::expected<ServerMessage, std::string> read_transcript(const Json& obj) {
  TranscriptFrame f;
  TRY_READ(f.session_id, opt_string(obj, "session_id"));
  TRY_READ(f.text, req_string(obj, "text"));
  TRY_READ(f.latency_ms, req_number(obj, "latency_ms"));
  TRY_READ(f.backend, req_string(obj, "backend"));
  TRY_READ(f.model_state, opt_string(obj, "model_state"));
  TRY_READ(f.confidence, opt_number(obj, "confidence"));
  // Read outside TRY_READ because corrections_from_frame has no error result: a malformed list
  // costs the corrections, not the transcript.
  if (const Json* c = field(obj, "corrections")) f.corrections = corrections_from_frame(*c);
  return f;
}

std::expected<ServerMessage, std::string> read_error(const Json& obj) {
  ErrorFrame f;
  TRY_READ(f.code, req_string(obj, "code"));
  std::optional<std::string> message;
  TRY_READ(message, opt_string(obj, "message"));
  // A missing or null message becomes an empty text, but a message of another type still fails the
  // whole frame, since opt_string has already returned its error.
  f.message = message.value_or("");
  TRY_READ(f.engine, opt_string(obj, "engine"));
  TRY_READ(f.detail, opt_string(obj, "detail"));
  return f;
}

std::expected<ServerMessage, std::string> read_progress(const Json& obj) {
  ProgressFrame f;
  TRY_READ(f.session_id, opt_string(obj, "session_id"));
  // Both times stay optional at this level; a frame without them is still a valid ProgressFrame,
  // and progress_from_fields is what decides whether it is usable.
  TRY_READ(f.audio_s, opt_number(obj, "audio_s"));
  TRY_READ(f.total_s, opt_number(obj, "total_s"));
  TRY_READ(f.chunk, opt_u32(obj, "chunk"));
  TRY_READ(f.chunks, opt_u32(obj, "chunks"));
  TRY_READ(f.engine, opt_string(obj, "engine"));
  return f;
}

#undef TRY_READ

// Returns a plain ServerMessage, not an expected, because lenient_optional gives every bad field
// as absent. A started frame with only its type is therefore accepted, with all fields empty.
ServerMessage read_started(const Json& obj) {
  StartedFrame f;
  f.session_id = lenient_optional<std::string>(obj, "session_id");
  f.audio_s = lenient_optional<double>(obj, "audio_s");
  f.deadline_s = lenient_optional<double>(obj, "deadline_s");
  f.budget_s = lenient_optional<double>(obj, "budget_s");
  f.engine = lenient_optional<std::string>(obj, "engine");
  return f;
}

// A non-negative JSON integer (never a float such as 3.0).
std::optional<uint64_t> non_negative_integer(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  return std::nullopt;  // nlohmann reads every non-negative integer as unsigned
}


}  // namespace

// ---------------------------------------------------------------------------
// StartMessage

StartMessage StartMessage::create(std::string session_id, std::string_view language_setting) {
  StartMessage m;
  m.session_id = std::move(session_id);
  std::string lang = core::language::normalize(language_setting);
  // The test is on the normalized text, not the raw setting, so every spelling that normalizes to
  // "detect" leaves the language out. `biasing_profile` and `progress` keep their defaults for the
  // caller to change.
  if (lang != kDetect) m.language = std::move(lang);
  return m;
}

std::expected<std::string, std::string> StartMessage::to_json() const {
  OrderedJson j;
  j["type"] = "start";
  j["session_id"] = session_id;
  j["sample_rate"] = sample_rate;
  // Unset values leave their key out instead of writing null, and a false `progress` is left out
  // too. OrderedJson keeps the keys in the order they are added here.
  if (language) j["language"] = *language;
  if (biasing_profile) j["biasing_profile"] = *biasing_profile;
  if (progress) j["progress"] = true;
  // dump() throws on a string that is not valid UTF-8; catching it here turns that into the error
  // result, so no exception reaches the caller.
  try {
    return j.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ---------------------------------------------------------------------------
// Correction

OrderedJson Correction::to_json() const {
  OrderedJson j;
  j["term"] = term;
  j["kind"] = kind;
  if (from) j["from"] = *from;
  if (to) j["to"] = *to;
  if (start) j["start"] = *start;
  if (end) j["end"] = *end;
  return j;
}

// Takes the values as they were stored: nothing is trimmed and the offsets are not compared, so a
// start of 9 with an end of 4 comes back unchanged. corrections_from_frame is where those rules
// are applied.
std::expected<Correction, std::string> Correction::from_stored(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a correction", describe(value)));
  }
  Correction c;
  auto term = req_string(value, "term");
  if (!term) return std::unexpected(term.error());
  auto kind = req_string(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  c.term = std::move(*term);
  c.kind = std::move(*kind);
  // A `from` or `to` of the wrong type is dropped on its own, while a bad term or kind above
  // rejects the whole correction.
  if (const Json* f = field(value, "from")) c.from = lenient_string(*f);
  if (const Json* t = field(value, "to")) c.to = lenient_string(*t);
  c.start = non_negative_integer(field(value, "start"));
  c.end = non_negative_integer(field(value, "end"));
  return c;
}

std::vector<Correction> corrections_from_frame(const Json& value) {
  std::vector<Correction> out;
  if (!value.is_array()) return out;
  for (const Json& el : value) {
    if (!el.is_object()) continue;
    const Json* term = field(el, "term");
    const Json* kind = field(el, "kind");
    if (!term || !term->is_string() || !kind || !kind->is_string()) continue;
    Correction c;
    // The emptiness test follows the trim, so a term of only blanks drops the element. The kind is
    // trimmed as well but may end up empty, and `from` and `to` keep their blanks.
    c.term = std::string(util::trim_ascii(term->get_ref<const std::string&>()));
    if (c.term.empty()) continue;
    c.kind = std::string(util::trim_ascii(kind->get_ref<const std::string&>()));
    if (const Json* f = field(el, "from"); f && f->is_string()) c.from = f->get<std::string>();
    if (const Json* t = field(el, "to"); t && t->is_string()) c.to = t->get<std::string>();
    auto start = non_negative_integer(field(el, "start"));
    auto end = non_negative_integer(field(el, "end"));
    // The offsets are kept as a pair or not at all. 3 and 7 are stored; 7 and 7, 7 and 3, or a
    // lone start leave both empty, and the correction itself is still added.
    if (start && end && *start < *end) {
      c.start = start;
      c.end = end;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// ---------------------------------------------------------------------------
// ServerMessage

std::expected<ServerMessage, std::string> read_server_message(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  const Json& obj = *parsed;
  if (!obj.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected a tagged frame", describe(obj)));
  const Json* type = field(obj, "type");
  if (!type) return std::unexpected(missing("type"));
  if (!type->is_string()) return std::unexpected(wrong_type(*type, "a string", "type"));
  // A reference into `parsed`, which must stay alive until the return; UnknownFrame copies the
  // text.
  const auto& tag = type->get_ref<const std::string&>();
  if (tag == "transcript") return read_transcript(obj);
  if (tag == "error") return read_error(obj);
  if (tag == "started") return read_started(obj);
  if (tag == "progress") return read_progress(obj);
  // An unfamiliar type is a successful read, so the caller can skip the frame instead of ending
  // the attempt. The comparison is exact, so "Error" lands here too.
  return UnknownFrame{tag};
}

template <class T>
std::optional<T> lenient_optional(const Json& frame, std::string_view key) {
  constexpr std::string_view kWrongType = "transport: started frame field of the wrong type read as absent: {} ({})";
  const Json* v = field(frame, key);
  if (!v || v->is_null()) return std::nullopt;
  // Every T other than double takes the string branch, so a further type needs a branch of its own
  // as well as an instantiation below.
  if constexpr (std::is_same_v<T, double>) {
    if (v->is_number()) return v->get<double>();
    util::log::warn(kTarget, kWrongType, v->dump(), wrong_type(*v, "a number", key));
  } else {
    if (v->is_string()) return v->get<std::string>();
    util::log::warn(kTarget, kWrongType, v->dump(), wrong_type(*v, "a string", key));
  }
  return std::nullopt;
}

// The template body lives in this file, so other files can link only against the types
// instantiated here.
template std::optional<double> lenient_optional<double>(const Json&, std::string_view);
template std::optional<std::string> lenient_optional<std::string>(const Json&, std::string_view);

std::optional<std::string> lenient_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace brindor::inference::transport
