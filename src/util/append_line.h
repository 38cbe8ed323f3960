#pragma once
// Appending one line to a lines file (JSON-lines stores). A crash in the
// middle of an append can leave a last line without its line feed; the next
// append then starts a fresh line first, so the torn line never swallows it.
#include <expected>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "util/error.h"

namespace brindor::util {

struct AppendFailure {
  enum class Step { Open, Write };
  Step step = Step::Open;
  IoError error;
};

// Opens `path` for appending (created with `mode` before the umask when
// missing) and writes `line` and a line feed, preceded by a line feed when
// the file does not end with one, then fsyncs the file (a failing fsync is a
// Write failure).
std::expected<void, AppendFailure> append_line_to(const std::filesystem::path& path, std::string_view line,
                                                  mode_t mode);

}  // namespace brindor::util
