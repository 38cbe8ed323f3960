/*
 * Registers the rows for the history and its trash, the pending, failed and cancelled clips, the
 * recovery audio and the archive. A body reads its arguments from c.args, calls into
 * history::bodies or a neighbouring module, and turns the std::expected it gets into a Reply;
 * several also emit an event so that pages can follow the change. Rows that read c.ctx must set
 * uses_context. That flag covers the context alone: ctx->history may still be null and has to be
 * tested.
 */
#include "app/commands/history_commands.h"

#include <fmt/format.h>

#include "app/app_context.h"
#include "app/hosts/mirror_host.h"
#include "app/startup/recovery_sweep.h"
#include "core/build_gate.h"
#include "core/paths.h"
#include "core/secrets.h"
#include "dictation/held_delete.h"
#include "dictation/take_context.h"
#include "history/archive.h"
#include "history/command_bodies.h"
#include "history/history.h"
#include "history/labels.h"
#include "history/vocab_hooks.h"
#include "inference/supervisor.h"
#include "kept_audio/command.h"
#include "mirror/pending_stores.h"
#include "mirror/readers.h"
#include "mirror/recovery_audio.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "history";
constexpr std::string_view kHistoryCleared = "history_cleared";
constexpr std::string_view kNoHistory = "the history is not open";
constexpr std::string_view kHeldDeleteFields[] = {"key"};
constexpr std::string_view kTarget = "brindor::app::history_commands";

Reply answer(const std::expected<void, std::string>& result) {
  if (!result) return fail(result.error());
  return ok();
}

// T must convert to util::Json. Whatever value comes back counts as success, so a false or an
// empty list is resolved and not rejected.
template <class T>
Reply answer_value(const std::expected<T, std::string>& result) {
  if (!result) return fail(result.error());
  return ok(util::Json(*result));
}

// After a change of the failed-clip store: the guard failure it consumed goes
// to the statistics, and the paste chord's retry offer is checked again.
void settle_store_change(app::AppContext& ctx, const std::optional<core::state::PendingGuardFailure>& consumed) {
  // Nothing in here can fail the command: without takes, telemetry or gates the matching step is
  // skipped. The paste chord is reconciled even when no guard failure was consumed.
  if (!ctx.takes) return;
  const auto& services = ctx.takes->services;
  if (consumed && services.telemetry) services.telemetry->record_guard_failure(*consumed);
  if (services.gates) services.gates->reconcile_paste_chord();
}

Reply clear_history(Call& c, history::trash::TakeStores& takes) {
  if (!c.ctx->history) return fail(std::string(kNoHistory));
  auto change = history::bodies::clear_history(*c.ctx->state, *c.ctx->history, takes);
  // Failure comes at two levels. Without a change there is nothing to settle and no event goes
  // out. An error inside the change may come with part of the clearing done, so the settling and
  // both events run first and the page is told of the failure last.
  if (!change) return fail(change.error());
  settle_store_change(*c.ctx, change->consumed);
  c.app.emit(history::archive::kArchiveChanged);
  c.app.emit(kHistoryCleared);
  if (change->error) return fail(*change->error);
  return ok();
}

// The checks go from the record's shape to its ids to the key's length, and the record is moved
// into hold only after the last of them, so a refused one never gets there. The row does not set
// uses_context, so c.ctx is null here.
Reply hold_history_delete(Call& c) {
  auto held = dictation::held_delete::from_json(c.args.json("hold"));
  if (!held) return fail(fmt::format("invalid args `hold` for command `hold_history_delete`: {}", held.error()));
  // The ids name files when the delete is carried out.
  if (dictation::held_delete::unsafe_id(*held)) return fail(std::string(history::bodies::kInvalidId));
  if (auto too_long = dictation::held_delete::oversized_key(*held)) return fail(std::move(*too_long));
  auto kept = dictation::held_delete::hold(std::move(*held));
  if (!kept) return fail(kept.error().message);
  return ok();
}

Reply release_history_delete(Call& c) {
  auto released = dictation::held_delete::release(c.args.text("key"));
  if (!released) return fail(released.error().message);
  return ok();
}

Reply set_keep_history(Call& c, history::vocab_hooks::Learner& learner) {
  const auto& history = c.ctx->history;
  // Weak, so that a copy of the restart hook cannot keep the supervisor alive. It is locked only
  // when the hook runs; with no supervisor in the context, or one destroyed since, the hook logs a
  // warning and restarts nothing.
  std::weak_ptr<inference::Supervisor> supervisor = c.ctx->supervisor;
  // With the history open the scrub is pointed at that history's own folders, otherwise at the
  // default ones, so this command does not need an open history.
  history::bodies::HistoryOffScrub scrub{
      .archive_dir = history ? history->archive_folder() : history::archive::archive_dir(),
      .trash_audio_dir = history ? history->trash_audio_dir() : history::trash::default_audio_dir(),
      .learner = learner,
      .restart_sidecar =
          [supervisor] {
            if (auto sup = supervisor.lock()) {
              sup->history_off_restart_sidecar();
            } else {
              util::log::warn(kTarget, "privacy: no sidecar supervisor to restart after History off");
            }
          },
  };
  return answer(history::bodies::set_keep_history(c.args.boolean("value"), scrub));
}

// Used by both the label and the comparison command, so that a label is written to the same folder
// the comparisons are read from.
std::filesystem::path archive_folder(const app::AppContext& ctx) {
  return ctx.history ? ctx.history->archive_folder() : history::archive::archive_dir();
}

Reply set_label(Call& c) {
  if (auto dev = core::build_gate::require_dev_build("Transcript labeling"); !dev) return fail(dev.error());
  // Asked for on each call and not captured in the row, so the label is stored under the setting
  // as it is loaded at that moment.
  const bool keep = core::secrets::load().privacy.keep_history;
  const auto now = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  auto labeled = history::archive::set_label_in(archive_folder(*c.ctx), c.args.text("sessionId"),
                                                c.args.text("groundTruth"), keep, now);
  if (!labeled) return fail(labeled.error());
  c.app.emit(history::archive::kArchiveChanged);
  return ok();
}

Reply list_archive_comparisons(Call& c) {
  if (auto dev = core::build_gate::require_dev_build("Archive comparison"); !dev) return fail(dev.error());
  return ok(history::archive::list_comparisons_in(archive_folder(*c.ctx)));
}

constexpr std::string_view kClearIncomplete =
    "Brindor could not delete all audio kept for recovery. Try again in a moment.";

Reply clear_recovery_audio(Call& c) {
  mirror::TakeMirrorStores stores;
  // The 0 is only a start value: the closure below overwrites it, and when mutate_pending refuses,
  // the body returns before reading it.
  std::expected<uint64_t, util::IoError> cleared = 0;
  auto trash_audio = c.ctx->history ? c.ctx->history->trash_audio_dir() : history::trash::default_audio_dir();
  auto leftovers = history::trash::default_leftovers_dir();
  app::hosts::AppSweepHost host(c.app, *c.ctx);
  // False means the pending store may not be changed now: the page gets the busy text and no event
  // is sent. The closure borrows locals by reference and its result is read straight afterwards,
  // so it has to run before mutate_pending returns.
  if (!host.mutate_pending(std::nullopt,
                           [&] { cleared = app::startup::recovery_sweep::clear_audio_pile(stores, trash_audio, leftovers); })) {
    return fail(std::string(history::bodies::kBusyTranscribing));
  }
  // Both events go out before the result is looked at. A clear that failed partway may already
  // have deleted files, and pages that heard nothing would go on showing clips that are gone.
  c.app.emit(app::startup::recovery_sweep::kRecoveryAudioCleared);
  c.app.emit(history::archive::kArchiveChanged);
  if (!cleared) {
    util::log::warn(kTarget, "recovery audio clear incomplete: {}", cleared.error().message);
    return fail(std::string(kClearIncomplete));
  }
  util::log::info(kTarget, "recovery audio cleared by the user: {} recordings, and the archive", *cleared);
  return ok(*cleared);
}

// The listings show the stores as the sweep leaves them.
template <class List>
Reply swept_listing(Call& c, List list) {
  // The rows that use this helper are Sync, so the sweep runs on the main thread at each listing.
  // It dereferences c.ctx, so a new row built on it must set uses_context.
  app::hosts::sweep_recovery_stores(c.app, *c.ctx);
  mirror::TakeMirrorStores stores;
  return ok(list(stores));
}

}  // namespace

void add_history_commands(CommandTable& table, const Services& services) {
  namespace bodies = history::bodies;
  std::shared_ptr<history::vocab_hooks::Learner> learner = services.vocabulary;
  // FileRemovals stands in when no vocabulary service was given, so the bodies can take a Learner
  // by reference without a null test. The closures of delete_history_entry and set_keep_history
  // share this one object and keep it alive after this function returns.
  if (!learner) learner = std::make_shared<history::vocab_hooks::FileRemovals>();
  auto takes = std::make_shared<app::hosts::MirrorTakeStores>();

  // The true after an argument's type marks it optional, and the body reads it through an opt_
  // accessor. A history that is not open is listed as empty here, while clear_history and
  // delete_history_entry fail with kNoHistory.
  table.add({"list_history", Mode::Sync, {{"limit", ArgType::Integer, true}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return ok(util::Json::array());
               return ok(bodies::list_history(*c.ctx->history, c.args.opt_integer("limit")));
             }});
  table.add({"clear_history", Mode::Sync, {}, true, kTopic, [takes](Call& c) { return clear_history(c, *takes); }});
  table.add({"delete_history_entry",
             Mode::Sync,
             {{"ts", ArgType::Integer}, {"archiveSession", ArgType::Text, true}},
             true,
             kTopic,
             [learner](Call& c) {
               if (!c.ctx->history) return fail(std::string(kNoHistory));
               return answer_value(bodies::delete_history_entry(*c.ctx->history, c.args.integer("ts"),
                                                                c.args.opt_text("archiveSession"), *learner));
             }});
  table.add({"hold_history_delete", Mode::Sync, {{"hold", ArgType::Record, false, "HeldDelete", kHeldDeleteFields}},
             false, kTopic, hold_history_delete});
  table.add({"release_history_delete", Mode::Sync, {{"key", ArgType::Text}}, false, kTopic, release_history_delete});
  table.add({"history_trash_list", Mode::Sync, {}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return ok(util::Json::array());
               return ok(bodies::history_trash_list(*c.ctx->history));
             }});
  table.add({"history_trash_restore", Mode::Sync, {{"id", ArgType::Text}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return fail(std::string(kNoHistory));
               auto restored = bodies::history_trash_restore(*c.ctx->history, c.args.text("id"));
               // There are three outcomes: an error is rejected without an event, false is
               // resolved as false without an event, and true is resolved after the event.
               if (restored && *restored) c.app.emit(history::archive::kArchiveChanged);
               return answer_value(restored);
             }});
  table.add({"history_trash_purge", Mode::Sync, {{"id", ArgType::Text}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return fail(std::string(kNoHistory));
               return answer_value(bodies::history_trash_purge(*c.ctx->history, c.args.text("id")));
             }});
  table.add({"history_trash_restore_all", Mode::Sync, {{"ids", ArgType::TextList}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return fail(std::string(kNoHistory));
               auto restored = bodies::history_trash_restore_all(*c.ctx->history, c.args.text_list("ids"));
               // The same rule for a list: of two ids, one restored entry is enough for the event,
               // and an empty result is resolved as an empty list without it.
               if (restored && !restored->empty()) c.app.emit(history::archive::kArchiveChanged);
               return answer_value(restored);
             }});
  table.add({"history_trash_purge_all", Mode::Sync, {{"ids", ArgType::TextList}}, true, kTopic, [](Call& c) {
               if (!c.ctx->history) return fail(std::string(kNoHistory));
               return answer_value(bodies::history_trash_purge_all(*c.ctx->history, c.args.text_list("ids")));
             }});
  table.add({"get_keep_history", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(bodies::get_keep_history()); }});
  table.add({"set_keep_history", Mode::Sync, {{"value", ArgType::Boolean}}, true, kTopic,
             [learner](Call& c) { return set_keep_history(c, *learner); }});
  // Works on the shared state and not on the history, so it does not test ctx->history and runs
  // with the history closed too.
  table.add({"discard_pending", Mode::Sync, {{"sessionId", ArgType::Text}}, true, kTopic, [](Call& c) {
               auto discarded = bodies::discard_pending(*c.ctx->state, c.args.text("sessionId"));
               if (!discarded) return fail(discarded.error());
               return ok();
             }});
  table.add({"list_pending", Mode::Sync, {}, true, kTopic, [](Call& c) {
               return swept_listing(c, [](auto& stores) { return bodies::list_pending(stores); });
             }});
  table.add({"list_failed_recordings", Mode::Sync, {}, true, kTopic, [](Call& c) {
               return swept_listing(c, [](auto& stores) { return bodies::list_failed_recordings(stores); });
             }});
  // The lambda ignores the stores, as list_cancelled takes none; the row goes through
  // swept_listing for the sweep alone.
  table.add({"list_cancelled_recordings", Mode::Sync, {}, true, kTopic, [](Call& c) {
               return swept_listing(c, [](auto&) { return mirror::rows_json(mirror::list_cancelled()); });
             }});
  table.add({"get_keep_recovery_audio", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::load().privacy.keep_recovery_audio); }});
  table.add({"set_keep_recovery_audio", Mode::Sync, {{"value", ArgType::Boolean}}, false, kTopic, [](Call& c) {
               return answer(mirror::recovery_audio::set_keep_recovery_audio(c.args.boolean("value")));
             }});
  table.add({"clear_recovery_audio", Mode::Sync, {}, true, kTopic, clear_recovery_audio});
  // Does not sweep first, unlike the three listings above, so it needs no context and measures the
  // stores as they lie.
  table.add({"recovery_audio_usage", Mode::Sync, {}, false, kTopic, [](Call&) {
               mirror::TakeMirrorStores stores;
               return ok(app::startup::recovery_sweep::usage_bytes(stores));
             }});
  table.add({"list_archive", Mode::Sync, {}, false, kTopic, [](Call&) { return ok(bodies::list_archive()); }});
  table.add({"discard_archive", Mode::Sync, {{"sessionId", ArgType::Text}}, false, kTopic, [](Call& c) {
               auto discarded = bodies::discard_archive(c.args.text("sessionId"));
               if (!discarded) return fail(discarded.error());
               // Sent only once the discard has succeeded, so a failed one does not make pages
               // reload the archive.
               c.app.emit(history::archive::kArchiveChanged);
               return ok();
             }});
  table.add({"archive_disk_usage", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(bodies::archive_disk_usage()); }});
  table.add({"get_archive_retention_days", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(bodies::get_archive_retention_days()); }});
  table.add({"set_archive_retention_days", Mode::Sync, {{"days", ArgType::U32}}, false, kTopic,
             [](Call& c) { return answer(bodies::set_archive_retention_days(c.args.u32("days"))); }});
  // At nine bytes this is the shortest name the table takes; one byte less and add would refuse
  // it.
  table.add({"set_label", Mode::Sync, {{"sessionId", ArgType::Text}, {"groundTruth", ArgType::Text}}, true, kTopic,
             set_label});
  table.add({"list_archive_comparisons", Mode::Sync, {}, true, kTopic, list_archive_comparisons});
  // Runs on the runtime, so a save dialog the user leaves open does not hold up the main thread.
  // Two exports may overlap, which is why the panel is a local of the call.
  table.add({"export_kept_recording_audio", Mode::Async, {{"source", ArgType::Text}, {"id", ArgType::Text}}, false,
             kTopic, [platform = services.platform](Call& c) {
               kept_audio::DialogSavePanel panel(*platform->file_dialog);
               auto word = kept_audio::export_kept_recording_audio(
                   kept_audio::Layout::production(), panel, *c.app.state<util::Runtime>(), c.args.text("source"),
                   c.args.text("id"), kept_audio::export_start_folder());
               if (!word) return fail(word.error());
               return ok(shell::Payload(*word));
             }});
}

}  // namespace brindor::app::commands
