#include "util/fatal.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "util/log.h"

namespace brindor::util {

void fatal(std::string_view message) {
  log::error("brindor::fatal", "{}", message);
  std::string line = "fatal: " + std::string(message) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace brindor::util
