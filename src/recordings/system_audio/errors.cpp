/*
 * Maps the platform's source errors onto OpenError, and turns OpenError and Lost into short words.
 * Conversion yields just NoDevice, Format or Os; the other kinds have to be set elsewhere.
 */
#include "recordings/system_audio/errors.h"

#include <fmt/format.h>

namespace brindor::recordings::system_audio {

OpenError OpenError::from(const platform::SourceError& error) {
  switch (error.kind) {
    case platform::SourceError::Kind::NoDevice:
      return no_device(error.detail);
    case platform::SourceError::Kind::Format:
      return format();
    case platform::SourceError::Kind::Os:
      // Leaves the switch for the return below, so a value that matches no case is reported as Os
      // too.
      break;
  }
  return os(error.step, error.status, error.detail);
}

std::string OpenError::describe() const {
  switch (kind) {
    case Kind::NoDevice:
      return detail.empty() ? "no_device" : fmt::format("no_device: {}", detail);
    case Kind::Format:
      return "format";
    case Kind::Os:
      // Step "start" with status -5 gives "os start -5", and with the detail "no reply" it gives
      // "os start -5: no reply".
      return detail.empty() ? fmt::format("os {} {}", step, status) : fmt::format("os {} {}: {}", step, status, detail);
    case Kind::Unsupported:
      return "unsupported";
    case Kind::Deadline:
      return "deadline";
    case Kind::Busy:
      break;
  }
  return "busy";
}

std::string_view lost_word(Lost lost) { return lost == Lost::Gone ? "gone" : "stalled"; }

}  // namespace brindor::recordings::system_audio
