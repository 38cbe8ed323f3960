/*
 * Binds the held history deletes to the running application's stores. held_delete_steps builds one
 * callable for each kind of delete, and complete_held_deletes hands them to the shared routine
 * that carries them out. Success from a step also covers an item that is not there or cannot
 * exist; an error means the delete could not be done.
 */
#include "app/startup/held_deletes.h"

#include <memory>

#include "app/app_context.h"
#include "dictation/cancel.h"
#include "dictation/take_context.h"
#include "history/command_bodies.h"
#include "rivozuv_cloud/history_hooks.h"
#include "util/ids.h"
#include "util/log.h"

namespace brindor::app::startup {

namespace {

constexpr std::string_view kTarget = "brindor::app::held_deletes";
constexpr std::string_view kNoHistory = "the history is not open";
constexpr std::string_view kNoTakes = "the take context is not wired";

// A name that cannot be a stored item names nothing to delete: done, never retried.
bool names_nothing(const std::string& id) {
  if (util::is_safe_record_id(id)) return false;
  // The debug format quotes and escapes the name, so an odd one cannot break up the log line.
  util::log::warn(kTarget, "held history delete: {:?} names no stored item; dropped", id);
  return true;
}

}  // namespace

// The steps hold `ctx` by reference, so it must outlive them. They look at its history and take
// context when they run, not when they are built.
dictation::held_delete::Steps held_delete_steps(const shell::AppHandle& app, AppContext& ctx) {
  namespace bodies = history::bodies;
  // Shared, so that it lives as long as any copy of the step that uses it.
  auto learner = std::make_shared<rivozuv_cloud::HistoryHooks>();
  dictation::held_delete::Steps steps;
  steps.delete_history_entry = [&ctx, learner](int64_t ts, const std::optional<std::string>& archive)
      -> std::expected<void, std::string> {
    // A closed history is an error, unlike a missing row, because nothing could be looked up.
    if (!ctx.history) return std::unexpected(std::string(kNoHistory));
    // No row with that ts any more counts as done.
    auto moved = bodies::delete_history_entry(*ctx.history, ts, archive, *learner);
    if (!moved) return std::unexpected(moved.error());
    return {};
  };
  steps.discard_archive = [](const std::string& id) -> std::expected<void, std::string> {
    if (names_nothing(id)) return {};
    return bodies::discard_archive(id);
  };
  steps.discard_pending = [&ctx](const std::string& id) -> std::expected<void, std::string> {
    if (names_nothing(id)) return {};
    auto consumed = bodies::discard_pending(*ctx.state, id);
    if (!consumed) return std::unexpected(consumed.error());
    // The first dereference opens the result, the second the optional failure inside it. Without a
    // take context the failure goes unrecorded, but the discard still counts as done.
    if (*consumed && ctx.takes) ctx.takes->services.telemetry->record_guard_failure(**consumed);
    return {};
  };
  steps.discard_cancelled_recording = [app, &ctx](const std::string& id) -> std::expected<void, std::string> {
    if (names_nothing(id)) return {};
    // Here the take context is needed for the discard itself, so its absence is an error.
    if (!ctx.takes) return std::unexpected(std::string(kNoTakes));
    return dictation::discard_cancelled_recording(id, app, *ctx.takes);
  };
  return steps;
}

size_t complete_held_deletes(const shell::AppHandle& app, AppContext& ctx) {
  return dictation::held_delete::complete(held_delete_steps(app, ctx));
}

}  // namespace brindor::app::startup
