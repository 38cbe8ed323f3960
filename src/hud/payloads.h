#pragma once
// The payloads of the dictation events the HUD follows, read into typed
// records. Reading is lenient in keys and strict in types: unknown keys are
// skipped, but a wrong JSON type, a missing required field or a listed key
// given twice refuses the whole payload, and a refused payload yields no HUD
// event at all.
//
// Payloads arrive as JSON text so that a repeated key can still be seen;
// nlohmann keeps only the last of two equal keys once the text is parsed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brindor::hud::copy {

// One event payload: its JSON value (null when the text is not JSON) and the
// top-level keys that the text gave more than once.
struct BusPayload {
  util::Json value;
  std::vector<std::string> repeated_keys;

  static BusPayload parse(std::string_view text);
  static BusPayload from_value(util::Json value);

  bool repeats(std::string_view key) const;
};

// Why a payload was refused. `key` names the field concerned (empty for
// NotObject).
struct PayloadRefusal {
  enum class Kind { NotObject, MissingField, RepeatedField, WrongType };
  Kind kind = Kind::NotObject;
  std::string key;

  std::string message() const;  // "missing field `code`" and the like
  bool operator==(const PayloadRefusal&) const = default;
};

// "capture_cue", as the microphone rules, the meeting recorder and the
// gallery hand it to the one emitter.
struct CaptureCuePayload {
  std::string kind;
  std::optional<std::string> device_name;
  bool captured = false;
  std::optional<std::string> preferred;
  std::optional<std::string> transport;
  std::optional<std::string> connecting_signal;
  std::optional<std::string> continuity_device;

  bool operator==(const CaptureCuePayload&) const = default;
};

// "long_recording_prompt".
struct PromptPayload {
  std::string recording_id;
  uint64_t segment_index = 0;
  double elapsed_ms = 0;
  double segment_elapsed_ms = 0;
  double stops_in_ms = 0;
  std::optional<bool> disk_low;

  bool operator==(const PromptPayload&) const = default;
};

// "long_recording_cancelled", and the reply of the cancel command.
struct CancelReply {
  std::string recording_id;
  double retention_hours = 0;
  double undo_window_ms = 0;
  bool retained = false;

  bool operator==(const CancelReply&) const = default;
};

std::expected<CaptureCuePayload, PayloadRefusal> read_capture_cue(const BusPayload& payload);
std::expected<PromptPayload, PayloadRefusal> read_prompt(const BusPayload& payload);
std::expected<CancelReply, PayloadRefusal> read_cancel_reply(const BusPayload& payload);

}  // namespace brindor::hud::copy

namespace brindor::hud::controller {

// "voice_error": an error for the user, or the pipeline's retry offer.
struct ErrorPayload {
  std::string code;
  std::string message;
  std::optional<std::string> paste_hotkey;

  bool operator==(const ErrorPayload&) const = default;
};

std::expected<ErrorPayload, hud::copy::PayloadRefusal> read_error_payload(const hud::copy::BusPayload& payload);

// The code of the retry offer, whose banner names the chord that retries.
inline constexpr std::string_view kRetryOfferCode = "on_device_failed";

// The retry offer has travelled in two spellings: code "on_device_failed"
// with the stop's reason as its message, and the reverse (the reason word as
// the code, "on_device_failed" as the message). Both mean the same offer; the
// second is turned into the first so that the offer keeps its own banner,
// never times out and follows paste hotkey changes. Any other payload comes
// back unchanged.
ErrorPayload canonical_retry_offer(ErrorPayload payload);

}  // namespace brindor::hud::controller
