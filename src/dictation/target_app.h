#pragma once
// The application a transcript goes to, as the workspace reports it, and the
// record of where one paste actually landed.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/workspace.h"

namespace brindor::dictation::target_app {

// One running application as the workspace describes it.
struct RawApp {
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  std::optional<int32_t> pid;
  bool operator==(const RawApp&) const = default;
};

// An application fit to name in the history: a bundle id that is not blank.
struct TargetApp {
  std::string bundle_id;            // trimmed, never empty
  std::optional<std::string> name;  // trimmed, absent when empty
  bool operator==(const TargetApp&) const = default;
};

// Where one paste went. `confirmed` is true only when the application owning
// the focused element was also the frontmost one and could be resolved.
struct Delivery {
  std::optional<TargetApp> app;
  bool confirmed = false;
  bool operator==(const Delivery&) const = default;
};

std::optional<RawApp> describe(const std::optional<platform::RunningApp>& app);
std::optional<RawApp> read_frontmost(platform::Workspace& workspace);
std::optional<RawApp> read_app_for_pid(platform::Workspace& workspace, int32_t pid);
std::optional<TargetApp> resolve(const std::optional<RawApp>& raw);
std::optional<TargetApp> capture_frontmost(platform::Workspace& workspace);
// Called right after the paste keys went out, with the process that owns the
// focused element when the focus probe found one.
Delivery capture_delivery(platform::Workspace& workspace, std::optional<int32_t> focused_pid);

}  // namespace brindor::dictation::target_app
