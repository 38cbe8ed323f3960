#pragma once
// The running applications as the desktop reports them: the frontmost one,
// one by process id, and bringing one to the front. Thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace brindor::platform {

struct RunningApp {
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;  // the localized name
  int32_t pid = 0;
  bool operator==(const RunningApp&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  virtual std::optional<RunningApp> frontmost() = 0;
  virtual std::optional<RunningApp> app_for_pid(int32_t pid) = 0;
  // False when no such application runs.
  virtual bool activate(int32_t pid) = 0;
};

}  // namespace brindor::platform
