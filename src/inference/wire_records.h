#pragma once
// The records of the sidecar's dictation stream: the start frame the client
// sends, the frames the sidecar answers with, and their readers. Pure data
// and parsing; the connection that carries them is transport.h.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace brindor::inference::transport {

inline constexpr std::string_view kTarget = "brindor::inference::transport";
inline constexpr uint32_t kSampleRate = 16000;
// The end frame, byte for byte.
inline constexpr std::string_view kEndFrame = R"({"type":"end"})";


// The first frame of a session.
struct StartMessage {
  std::string session_id;
  uint32_t sample_rate = kSampleRate;
  std::optional<std::string> language;         // left out for automatic detection
  std::optional<std::string> biasing_profile;  // never set by the dictation callers
  bool progress = false;                       // written only when true

  // The start frame for a clip: the language setting goes through
  // core::language::normalize and is left out when that gives "detect".
  static StartMessage create(std::string session_id, std::string_view language_setting);

  // {"type":"start","session_id":..,"sample_rate":..,["language"],["biasing_profile"],["progress":true]}
  // Fails with the encoder's reason (a text that is not UTF-8).
  std::expected<std::string, std::string> to_json() const;
};

// One correction the recogniser applied; stored with history rows.
struct Correction {
  std::string term;
  std::string kind;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<uint64_t> start;
  std::optional<uint64_t> end;

  // Keys in the order term, kind, from, to, start, end; absent ones left out.
  util::OrderedJson to_json() const;
  // The stored form: term and kind required (strings); from and to through
  // lenient_string; start and end only as non-negative integers.
  static std::expected<Correction, std::string> from_stored(const util::Json& value);

  bool operator==(const Correction&) const = default;
};

// The corrections of a transcript frame's `corrections` value: only an array
// yields any; unusable elements are dropped, the rest keep their order.
std::vector<Correction> corrections_from_frame(const util::Json& value);

struct TranscriptFrame {
  std::optional<std::string> session_id;
  std::string text;
  double latency_ms = 0;
  std::string backend;
  std::optional<std::string> model_state;
  std::optional<double> confidence;
  std::vector<Correction> corrections;
};

struct ErrorFrame {
  std::string code;
  std::string message;  // empty when missing
  std::optional<std::string> engine;
  std::optional<std::string> detail;
};

struct StartedFrame {
  std::optional<std::string> session_id;
  std::optional<double> audio_s;
  std::optional<double> deadline_s;
  std::optional<double> budget_s;
  std::optional<std::string> engine;
};

struct ProgressFrame {
  std::optional<std::string> session_id;
  std::optional<double> audio_s;
  std::optional<double> total_s;
  std::optional<uint32_t> chunk;
  std::optional<uint32_t> chunks;
  std::optional<std::string> engine;
};

// A frame whose type is none of the four; skipped.
struct UnknownFrame {
  std::string type;
};

using ServerMessage = std::variant<TranscriptFrame, ErrorFrame, StartedFrame, ProgressFrame, UnknownFrame>;

// Reads one text frame from the sidecar. Fails (with the reader's reason) on
// text that is not JSON, a key written twice, a missing `type` or required
// key, or a value of the wrong JSON type; the started frame alone is read
// leniently (a wrong-typed field reads as absent, with a warning).
std::expected<ServerMessage, std::string> read_server_message(std::string_view text);

// Lenient readers. lenient_optional: missing or null is absent; a value of
// another JSON type is absent too and logged at warning level. Numbers of any
// kind read as double. Instantiated for double and std::string.
template <class T>
std::optional<T> lenient_optional(const util::Json& frame, std::string_view key);
// Any value that is not a string reads as absent, without a log line.
std::optional<std::string> lenient_string(const util::Json& value);

}  // namespace brindor::inference::transport
