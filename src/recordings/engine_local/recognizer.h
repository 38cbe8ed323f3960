#pragma once
// Hearing one piece of a meeting stream through the local sidecar.
//
// Each call opens one WebSocket session of its own: the start frame (word
// timings asked for, no vocabulary rewriting), the piece in one binary frame
// (also when empty), the end frame, then frames until a transcript or an
// error. One deadline covers the whole session. Every outcome is a value:
// nothing is thrown out of `recognize` and nothing is logged here; the token
// goes only into the upgrade's header.
//
// Every outcome is a Heard or an Unheard code with its retry flag. Beast stays in the .cpp; the big frame is
// masked by inference/ws_frame, shared with the dictation client; the token goes to loopback addresses only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recordings/model/transcript.h"
#include "util/json.h"

namespace brindor::recordings::engine_local {

using Duration = std::chrono::nanoseconds;

// What the sidecar heard in one piece: words in the order sent, times in
// whole milliseconds from the piece's first sample.
struct Heard {
  std::vector<model::Word> words;
  std::optional<std::string> engine;  // absent when the frame had none or an empty one
  bool operator==(const Heard&) const = default;
};

enum class UnheardCode {
  SidecarNotLocal,
  Runtime,
  SidecarUnreachable,
  SidecarError,
  LocalSlow,
  EmptyAudio,
  WordsUnsupported,
  ModelMissing,
  Timeout,
  Cancelled,  // set by the engine for an abandoned piece, never here
};

// "sidecar_not_local", "runtime", ...
std::string_view code_word(UnheardCode code);

// Why a piece was not heard, and whether sending it again may succeed.
struct Unheard {
  UnheardCode code = UnheardCode::SidecarError;
  bool retry = true;
  bool operator==(const Unheard&) const = default;
};

// The code with its fixed retry flag.
Unheard unheard(UnheardCode code);

using Hearing = std::expected<Heard, Unheard>;

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // `audio` is 16 kHz mono 16-bit; an empty language or "auto" sends none.
  // Blocks the calling thread until the session ends; call it from a plain
  // thread, never from one that drives asynchronous work.
  virtual Hearing recognize(std::span<const int16_t> audio, std::string_view language) = 0;
};

// Whether `address` points at this machine: a ws or wss URL whose host is a
// 127.x.x.x address, the IPv6 loopback address or "localhost" in any case.
bool is_local_address(std::string_view address);

class SidecarRecognizer final : public Recognizer {
 public:
  // The limit the engine gives every piece.
  static constexpr Duration kLimit = std::chrono::seconds(180);

  SidecarRecognizer(std::string address, std::string token, Duration limit, bool local);

  Hearing recognize(std::span<const int16_t> audio, std::string_view language) override;

  // The start frame; its text (util::Json keeps keys sorted) is what is sent.
  static util::Json start_frame(std::string_view language);
  // Nothing for a frame that does not end the session.
  static std::optional<Hearing> read_frame(const util::Json& frame);

  const std::string& address() const { return address_; }
  Duration limit() const { return limit_; }
  bool local() const { return local_; }

 private:
  std::string address_;
  std::string token_;
  Duration limit_;
  bool local_;
};

}  // namespace brindor::recordings::engine_local
