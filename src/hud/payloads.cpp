/*
 * Reads event payloads into typed records, or gives the first reason to refuse them.
 * `BusPayload::parse` notes repeated top-level keys while the text is being parsed, since the
 * parsed value no longer shows them. Each `read_` function then runs a FieldReader over the
 * payload, one call per field, and `finish` returns either the record or the refusal. The retry
 * offer's two spellings are brought together in a separate step, which the reader of error
 * payloads does not call itself.
 */
#include "hud/payloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace brindor::hud::copy {

namespace {

using util::Json;

// Parses like the lenient reader (the last of two equal keys wins) but notes
// which keys of the outermost object were repeated.
BusPayload parse_noting_repeats(std::string_view text) {
  // One set of seen keys per object still open, so the size of the stack tells how deep the parser
  // is.
  std::vector<std::set<std::string>> open_objects;
  std::set<std::string> repeated;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        // Only keys of the outermost object count: {"a":1,"a":2} notes "a", while
        // {"b":{"a":1,"a":2}} notes nothing.
        if (open_objects.size() != 1) break;
        auto key = parsed.get<std::string>();
        // `insert` copies the key, so it is still whole when moved into `repeated`. A key given
        // three times is noted once, as that is a set too.
        if (!open_objects.back().insert(key).second) repeated.insert(std::move(key));
        break;
      }
      default:
        break;
    }
    // True keeps the value just parsed; false would make the parser drop it from the result.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // With exceptions off, broken text comes back as a discarded value. The empty payload returned
  // for it holds null, which FieldReader refuses as NotObject.
  if (value.is_discarded()) return BusPayload{};
  return BusPayload{std::move(value), {repeated.begin(), repeated.end()}};
}

// Reads the listed fields of one payload object, remembering the first
// refusal; once refused, every later read is skipped.
class FieldReader {
 public:
  // Keeps a reference, so the payload must outlive the reader. A value that is no object is
  // refused here, before any field is looked up.
  explicit FieldReader(const BusPayload& payload) : payload_(payload) {
    if (!payload.value.is_object()) refusal_ = PayloadRefusal{PayloadRefusal::Kind::NotObject, ""};
  }

  // A null value counts as present and is refused as the wrong type, not as missing.
  void required_text(std::string_view key, std::string& out) {
    const Json* v = find(key);
    // `find` also returns null after an earlier refusal or for a repeated key; `refuse_missing`
    // then leaves the recorded refusal as it is.
    if (!v) return refuse_missing(key);
    if (!v->is_string()) return refuse_type(key);
    out = v->get<std::string>();
  }

  // An absent key leaves `out` at the record's own default. Unlike in `optional_text`, an explicit
  // null is refused.
  void text_or_default(std::string_view key, std::string& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_string()) return refuse_type(key);
    out = v->get<std::string>();
  }

  // Null and an absent key mean the same here: `out` stays empty.
  void optional_text(std::string_view key, std::optional<std::string>& out) {
    const Json* v = find(key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) return refuse_type(key);
    out = v->get<std::string>();
  }

  void flag_or_default(std::string_view key, bool& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return refuse_type(key);
    out = v->get<bool>();
  }

  void optional_flag(std::string_view key, std::optional<bool>& out) {
    const Json* v = find(key);
    if (!v || v->is_null()) return;
    if (!v->is_boolean()) return refuse_type(key);
    out = v->get<bool>();
  }

  // Integers pass as well and are converted, so 5 reads as 5.0.
  void number_or_default(std::string_view key, double& out) {
    const Json* v = find(key);
    if (!v) return;
    if (!v->is_number()) return refuse_type(key);
    out = v->get<double>();
  }

  // Only a non-negative integer: no fraction, no sign, nothing past 64 bits
  // (such a number has already been read as a float).
  void unsigned_or_default(std::string_view key, uint64_t& out) {
    const Json* v = find(key);
    if (!v) return;
    // Parsed text such as 3 arrives as unsigned. A value built in code from a signed int is stored
    // as signed, so the next test accepts it when it is not negative. 3.0 and -1 reach the
    // refusal.
    if (v->is_number_unsigned()) {
      out = v->get<uint64_t>();
      return;
    }
    if (v->is_number_integer() && v->get<int64_t>() >= 0) {
      out = static_cast<uint64_t>(v->get<int64_t>());
      return;
    }
    refuse_type(key);
  }

  // Fields read before a refusal may already be filled in; the record is dropped with them, so a
  // caller never sees a half-read one.
  template <class T>
  std::expected<T, PayloadRefusal> finish(T record) const {
    if (refusal_) return std::unexpected(*refusal_);
    return record;
  }

 private:
  // The field's value, or null when it is absent or reading already failed.
  const Json* find(std::string_view key) {
    if (refusal_) return nullptr;
    // Checked before the lookup, so a repeated key is refused even when its last value has the
    // right type. Only keys the reader asks for are tested; a repeated unknown key does no harm.
    if (payload_.repeats(key)) {
      refusal_ = PayloadRefusal{PayloadRefusal::Kind::RepeatedField, std::string(key)};
      return nullptr;
    }
    auto it = payload_.value.find(key);
    return it == payload_.value.end() ? nullptr : &*it;
  }

  void refuse_missing(std::string_view key) {
    if (!refusal_) refusal_ = PayloadRefusal{PayloadRefusal::Kind::MissingField, std::string(key)};
  }
  void refuse_type(std::string_view key) {
    if (!refusal_) refusal_ = PayloadRefusal{PayloadRefusal::Kind::WrongType, std::string(key)};
  }

  const BusPayload& payload_;
  std::optional<PayloadRefusal> refusal_;
};

}  // namespace

BusPayload BusPayload::parse(std::string_view text) { return parse_noting_repeats(text); }

// A ready-made value carries no trace of repeated keys, so none are reported for it.
BusPayload BusPayload::from_value(util::Json value) { return BusPayload{std::move(value), {}}; }

bool BusPayload::repeats(std::string_view key) const {
  return std::find(repeated_keys.begin(), repeated_keys.end(), key) != repeated_keys.end();
}

std::string PayloadRefusal::message() const {
  switch (kind) {
    case Kind::NotObject:
      return "payload is not a JSON object";
    case Kind::MissingField:
      return fmt::format("missing field `{}`", key);
    case Kind::RepeatedField:
      return fmt::format("duplicate field `{}`", key);
    case Kind::WrongType:
      return fmt::format("invalid type for field `{}`", key);
  }
  return "payload refused";
}

// The order of the reads decides which refusal is reported when several fields are bad: here a
// missing `kind` comes before a wrong `captured`.
std::expected<CaptureCuePayload, PayloadRefusal> read_capture_cue(const BusPayload& payload) {
  FieldReader r(payload);
  CaptureCuePayload out;
  r.required_text("kind", out.kind);
  r.optional_text("device_name", out.device_name);
  r.flag_or_default("captured", out.captured);
  r.optional_text("preferred", out.preferred);
  r.optional_text("transport", out.transport);
  r.optional_text("connecting_signal", out.connecting_signal);
  r.optional_text("continuity_device", out.continuity_device);
  return r.finish(std::move(out));
}

std::expected<PromptPayload, PayloadRefusal> read_prompt(const BusPayload& payload) {
  FieldReader r(payload);
  PromptPayload out;
  r.required_text("recording_id", out.recording_id);
  r.unsigned_or_default("segment_index", out.segment_index);
  r.number_or_default("elapsed_ms", out.elapsed_ms);
  r.number_or_default("segment_elapsed_ms", out.segment_elapsed_ms);
  r.number_or_default("stops_in_ms", out.stops_in_ms);
  r.optional_flag("disk_low", out.disk_low);
  return r.finish(std::move(out));
}

std::expected<CancelReply, PayloadRefusal> read_cancel_reply(const BusPayload& payload) {
  FieldReader r(payload);
  CancelReply out;
  r.required_text("recording_id", out.recording_id);
  r.number_or_default("retention_hours", out.retention_hours);
  r.number_or_default("undo_window_ms", out.undo_window_ms);
  r.flag_or_default("retained", out.retained);
  return r.finish(std::move(out));
}

}  // namespace brindor::hud::copy

namespace brindor::hud::controller {

// FieldReader sits in an unnamed namespace inside `copy`, so this function can use it only from
// the same source file.
std::expected<ErrorPayload, hud::copy::PayloadRefusal> read_error_payload(const hud::copy::BusPayload& payload) {
  hud::copy::FieldReader r(payload);
  ErrorPayload out;
  r.required_text("code", out.code);
  r.text_or_default("message", out.message);
  r.optional_text("paste_hotkey", out.paste_hotkey);
  return r.finish(std::move(out));
}

// Code "timeout" with message "on_device_failed" becomes code "on_device_failed" with message
// "timeout". A second call changes nothing, as the message is then no longer the offer's code.
// Both halves must match: with any other code the payload stays as it came.
ErrorPayload canonical_retry_offer(ErrorPayload payload) {
  static constexpr std::array<std::string_view, 3> kStopReasons = {"not_enough_memory", "memory_watchdog", "timeout"};
  const bool reversed = payload.message == kRetryOfferCode &&
                        std::find(kStopReasons.begin(), kStopReasons.end(), payload.code) != kStopReasons.end();
  if (!reversed) return payload;
  // `exchange` stores the offer's code and hands back the old one in a single step, so the reason
  // is not lost before it reaches the message.
  payload.message = std::exchange(payload.code, std::string(kRetryOfferCode));
  return payload;
}

}  // namespace brindor::hud::controller
