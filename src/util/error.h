#pragma once
// A failed operating-system call: the errno value and what was being done.
#include <string>

namespace brindor::util {

struct IoError {
  int code = 0;          // errno, or 0 when the failure has no errno
  std::string message;   // "open /path: No such file or directory"

  static IoError from_errno(int err, std::string_view what);
};

}  // namespace brindor::util
