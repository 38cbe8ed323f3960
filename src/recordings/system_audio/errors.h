#pragma once
// Why a meeting source did not open, and why an open one ended.
#include <cstdint>
#include <string>

#include "platform/system_audio.h"

namespace brindor::recordings::system_audio {

struct OpenError {
  enum class Kind { NoDevice, Format, Os, Unsupported, Deadline, Busy };
  Kind kind = Kind::Os;
  std::string step;    // Os: the failing step's word
  int32_t status = 0;  // Os: what the call answered
  std::string detail;  // Os and NoDevice: the audio server's words, when it gave any

  static OpenError no_device(std::string detail = {}) { return {Kind::NoDevice, {}, 0, std::move(detail)}; }
  static OpenError format() { return {Kind::Format, {}, 0, {}}; }
  static OpenError os(std::string step, int32_t status, std::string detail = {}) {
    return {Kind::Os, std::move(step), status, std::move(detail)};
  }
  static OpenError from(const platform::SourceError& error);
  // "no_device", "format", "os {step} {status}: {detail}", ...
  std::string describe() const;
  bool operator==(const OpenError&) const = default;
};

enum class Lost { Gone, Stalled };

std::string_view lost_word(Lost lost);

}  // namespace brindor::recordings::system_audio
