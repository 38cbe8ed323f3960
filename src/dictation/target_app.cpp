/*
 * Reduces the workspace's view of an application to a name fit for the history, and judges whether
 * a paste can be attributed to it. Raw readings pass an absent application through as none, and
 * resolve then drops any without a usable bundle id.
 */
#include "dictation/target_app.h"

#include "core/secrets_document.h"
#include "util/text.h"

namespace brindor::dictation::target_app {

std::optional<RawApp> describe(const std::optional<platform::RunningApp>& app) {
  if (!app) return std::nullopt;
  return RawApp{app->bundle_id, app->name, app->pid};
}

std::optional<RawApp> read_frontmost(platform::Workspace& workspace) { return describe(workspace.frontmost()); }

std::optional<RawApp> read_app_for_pid(platform::Workspace& workspace, int32_t pid) {
  return describe(workspace.app_for_pid(pid));
}

std::optional<TargetApp> resolve(const std::optional<RawApp>& raw) {
  if (!raw || !raw->bundle_id) return std::nullopt;
  const auto bundle_id = util::trim(*raw->bundle_id);
  if (bundle_id.empty()) return std::nullopt;
  TargetApp target{std::string(bundle_id), std::nullopt};
  if (raw->name) {
    const auto name = util::trim(*raw->name);
    if (!name.empty()) target.name = std::string(name);
  }
  return target;
}

std::optional<TargetApp> capture_frontmost(platform::Workspace& workspace) {
  return resolve(read_frontmost(workspace));
}

Delivery capture_delivery(platform::Workspace& workspace, std::optional<int32_t> focused_pid) {
  const auto by_pid = focused_pid ? read_app_for_pid(workspace, *focused_pid) : std::nullopt;
  const auto front = read_frontmost(workspace);
  if (!by_pid) return {resolve(front), false};
  // Both pids must be known to compare. Focus 412 with front 412 can be confirmed; focus 412 with
  // front 90 names 412's application, unconfirmed.
  if (front && front->pid && by_pid->pid && *front->pid == *by_pid->pid) {
    auto app = resolve(by_pid);
    // Both readings describe the same process, so the front one may supply a bundle id the lookup
    // by pid lacked.
    if (!app) app = resolve(front);
    const bool confirmed = app.has_value();
    return {std::move(app), confirmed};
  }
  return {resolve(by_pid), false};
}

}  // namespace brindor::dictation::target_app
