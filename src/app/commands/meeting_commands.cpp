/*
 * Fills the command table with the meeting recorder's commands, turning the arguments of a call
 * into a call on one shared Meetings object and its answer into a Reply. add_meeting_commands
 * picks that object and hands the same shared_ptr to the rows' lambdas, so the commands work on
 * common state and keep it alive as long as the table holds them. A body reads its arguments,
 * calls a function in live and passes the outcome through reply_of. Work that needs the background
 * runtime goes through with_runtime, which answers with an error when the application holds no
 * runtime.
 */
#include "app/commands/meeting_commands.h"

#include <array>

#include "recordings/capture/control.h"
#include "recordings/commands/bookmarks.h"
#include "recordings/commands/export.h"
#include "recordings/commands/library.h"
#include "recordings/commands/live.h"
#include "recordings/commands/transcribe.h"
#include "recordings/model/enums.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "meetings";

namespace live = recordings::commands;
using recordings::model::ExportFormat;
using recordings::model::LinkKind;
using recordings::model::LiveKind;
using recordings::model::LiveStream;
using recordings::model::Words;

constexpr auto kKindWords = Words<LiveKind>::list;
constexpr auto kStreamWords = Words<LiveStream>::list;
constexpr auto kFormatWords = Words<ExportFormat>::list;
constexpr auto kLinkWords = Words<LinkKind>::list;

// Only the key is set, so the remaining fields keep ArgSpec's defaults. The bodies read both ids
// with args.text, which means the default type has to stay one that args.text can read.
const ArgSpec kId{.key = "id"};
const ArgSpec kBookmarkId{.key = "bookmarkId"};

// A Word argument the dispatcher already checked against the enumeration's words.
template <class E>
E word_arg(Call& c, std::string_view key) {
  // The parse result is dereferenced unchecked. That holds only while the row behind key declares
  // a Word argument with the list of this same E, as "kind" with kKindWords does for LiveKind.
  // Pairing a row with another enumeration's list would let through words that parse_word<E> does
  // not know.
  return *recordings::model::parse_word<E>(c.args.word(key));
}

// An error keeps its structured value: it travels as the payload of the unexpected side instead of
// being flattened to a message, so callers receive the same shape that live produced.
Reply reply_of(const live::Answer& answer) {
  if (!answer) return std::unexpected(shell::Payload(answer.error()));
  return ok(shell::Payload(*answer));
}

// This overload takes answers whose success value is already serialised and wraps that text with
// from_serialised, while errors take the same route as in the other overload. Overload resolution
// picks between the two from the live function's return type, so the rows can call reply_of
// without caring which kind they got.
Reply reply_of(const live::SerialisedAnswer& answer) {
  if (!answer) return std::unexpected(shell::Payload(answer.error()));
  return ok(shell::Payload::from_serialised(*answer));
}

// The recorder's blocking work needs the runtime the dispatcher runs on.
Reply with_runtime(Call& c, const std::function<live::Answer(util::Runtime&)>& body) {
  // The runtime is looked up on each call, not captured when the table is built, so the rows can
  // be added before a runtime is managed.
  auto runtime = c.app.try_state<util::Runtime>();
  if (!runtime) {
    // The missing runtime is reported in the recorder's own error form, built with
    // RecError::failed and error_value, so a caller handles it like a failure that came from live.
    return reply_of(live::Answer(std::unexpected(
        live::error_value(recordings::model::RecError::failed(std::string(recordings::capture::kJoinFailed))))));
  }
  // The body runs to its end before this returns. The callers depend on that, because their
  // lambdas capture locals by reference; keeping the function and calling it later would leave
  // those references dangling.
  return reply_of(body(*runtime));
}

// Fixes what the meeting rows have in common: they are Async, carry kTopic, and pass false for the
// flag before the topic. The bodies here take what they need from c.args, c.app and their captures
// and do not read c.ctx.
CommandRow row(std::string_view name, std::vector<ArgSpec> args, Body body) {
  return {name, Mode::Async, std::move(args), false, kTopic, std::move(body)};
}

// The library, the placeholders and export.
void add_library_rows(CommandTable& table, const std::shared_ptr<live::Meetings>& m,
                      const std::shared_ptr<platform::Platform>& platform) {
  table.add(row("recordings_list", {}, [m](Call&) { return reply_of(live::list(*m)); }));
  table.add(row("recordings_trash_list", {}, [m](Call&) { return reply_of(live::trash_list(*m)); }));
  table.add(row("recordings_get_manifest", {kId},
                [m](Call& c) { return reply_of(live::get_manifest(*m, c.args.text("id"))); }));
  table.add(row("recordings_get_transcript", {kId},
                [m](Call& c) { return reply_of(live::get_transcript(*m, c.args.text("id"))); }));
  table.add(row("recordings_get_bookmarks", {kId},
                [m](Call& c) { return reply_of(live::get_bookmarks(*m, c.args.text("id"))); }));
  table.add(row("recordings_get_chat", {kId}, [m](Call& c) { return reply_of(live::get_chat(*m, c.args.text("id"))); }));
  table.add(row("recordings_rename", {kId, ArgSpec{.key = "title"}}, [m](Call& c) {
    return reply_of(live::rename(*m, c.args.text("id"), c.args.text("title")));
  }));
  table.add(row("recordings_delete", {kId},
                [m](Call& c) { return reply_of(live::delete_recording(*m, c.args.text("id"))); }));
  table.add(row("recordings_restore", {kId}, [m](Call& c) { return reply_of(live::restore(*m, c.args.text("id"))); }));
  table.add(row("recordings_purge", {kId}, [m](Call& c) { return reply_of(live::purge(*m, c.args.text("id"))); }));
  table.add(row("recordings_dev_load_samples", {}, [m](Call&) { return reply_of(live::dev_load_samples(*m)); }));

  // Read and unused: the features behind these are not built.
  table.add(row("recordings_ask", {kId, ArgSpec{.key = "chatId"}, ArgSpec{.key = "question"}},
                [m](Call&) { return reply_of(live::not_built_ask(*m)); }));
  table.add(row("recordings_chat_new", {kId}, [m](Call&) { return reply_of(live::not_built_ask(*m)); }));
  table.add(row("recordings_ask_notice_seen", {}, [m](Call&) { return reply_of(live::not_built_ask(*m)); }));
  table.add(row("recordings_ask_notice_accept", {}, [m](Call&) { return reply_of(live::not_built_ask(*m)); }));
  table.add(row("recordings_add_link",
                {ArgSpec{.key = "kind", .type = ArgType::Word, .words = kLinkWords}, ArgSpec{.key = "link"}},
                [m](Call&) { return reply_of(live::not_built_add_link(*m)); }));
  table.add(row("recordings_import_file", {ArgSpec{.key = "path"}},
                [m](Call&) { return reply_of(live::not_built_add(*m)); }));
  table.add(row("recordings_add_cancel", {kId}, [m](Call&) { return reply_of(live::not_built_add(*m)); }));

  // The lambda captures the platform as well as the Meetings, so the file dialog's owner lives as
  // long as the row does.
  table.add(row("recordings_export", {kId, ArgSpec{.key = "format", .type = ArgType::Word, .words = kFormatWords}},
                [m, platform](Call& c) {
                  // The arguments are read out before with_runtime is entered, so the inner lambda
                  // has plain locals to refer to and needs nothing more from the Call.
                  const auto format = word_arg<ExportFormat>(c, "format");
                  const std::string id = c.args.text("id");
                  // Without a platform the dialog pointer is null and is passed on as such;
                  // export_recording is still called. The raw pointer is borrowed from the
                  // captured platform for the length of this call.
                  platform::FileDialog* dialog = platform ? platform->file_dialog.get() : nullptr;
                  return with_runtime(c, [&](util::Runtime& r) {
                    return live::export_recording(*m, r, dialog, id, format);
                  });
                }));
}

// Final transcription and bookmarks.
void add_transcript_rows(CommandTable& table, const std::shared_ptr<live::Meetings>& m) {
  table.add(row("recordings_transcribe", {kId},
                [m](Call& c) { return reply_of(live::transcribe(*m, c.args.text("id"))); }));
  table.add(row("recordings_cancel_transcribe", {kId},
                [m](Call& c) { return reply_of(live::cancel_transcribe(*m, c.args.text("id"))); }));
  // Takes no recording id, unlike the other bookmark commands: what the press applies to has to
  // come from the shared Meetings, not from the caller.
  table.add(row("recordings_bookmark_press", {}, [m](Call&) { return reply_of(live::bookmark_press(*m)); }));
  table.add(row("recordings_bookmark_add", {kId, ArgSpec{.key = "atMs", .type = ArgType::NonNegative}},
                [m](Call& c) {
                  // atMs is declared NonNegative in the row and read with the matching accessor.
                  // The declared type and the accessor have to be changed together.
                  return reply_of(live::bookmark_add(*m, c.args.text("id"), c.args.non_negative("atMs")));
                }));
  table.add(row("recordings_bookmark_set_span",
                {kId, kBookmarkId, ArgSpec{.key = "startMs", .type = ArgType::NonNegative, .optional = true},
                 ArgSpec{.key = "endMs", .type = ArgType::NonNegative, .optional = true}},
                [m](Call& c) {
                  // Both bounds are optional in the row, so a call may send startMs alone, endMs
                  // alone, both or neither. The opt_ accessors pass that absence on, and
                  // bookmark_set_span decides what it means.
                  return reply_of(live::bookmark_set_span(*m, c.args.text("id"), c.args.text("bookmarkId"),
                                                          c.args.opt_non_negative("startMs"),
                                                          c.args.opt_non_negative("endMs")));
                }));
  table.add(row("recordings_bookmark_delete", {kId, kBookmarkId}, [m](Call& c) {
    return reply_of(live::bookmark_delete(*m, c.args.text("id"), c.args.text("bookmarkId")));
  }));
  table.add(row("recordings_bookmark_write", {kId, kBookmarkId},
                [m](Call&) { return reply_of(live::bookmark_write(*m)); }));
}

}  // namespace

// Entry point for the whole group. It adds the live recording rows itself, then hands the same
// Meetings to the two helpers for the library and the transcripts.
void add_meeting_commands(CommandTable& table, const Services& services) {
  // When no Meetings is supplied, one is created here, once, before any row is added. Creating it
  // inside the lambdas would give each command its own state, and a stop would not reach the
  // object that start had used.
  auto m = services.meetings ? services.meetings : std::make_shared<live::Meetings>();
  table.add(row("recordings_start",
                {ArgSpec{.key = "kind", .type = ArgType::Word, .words = kKindWords},
                 ArgSpec{.key = "voice", .type = ArgType::Boolean}},
                [m](Call& c) {
                  // The kind and the voice switch are copied into locals first, and the lambda
                  // refers to them; with_runtime calls it before these locals go out of scope.
                  const auto kind = word_arg<LiveKind>(c, "kind");
                  const bool voice = c.args.boolean("voice");
                  return with_runtime(c, [&](util::Runtime& r) { return live::start(*m, r, kind, voice); });
                }));
  // Start, stop, mute and the system-audio ask go through with_runtime, while the state and input
  // queries below call live directly and so still answer when no runtime is managed.
  table.add(row("recordings_stop", {}, [m](Call& c) {
    return with_runtime(c, [&](util::Runtime& r) { return live::stop(*m, r); });
  }));
  table.add(row("recordings_live_state", {}, [m](Call&) { return reply_of(live::live_state(*m)); }));
  table.add(row("recordings_inputs", {}, [m](Call&) { return reply_of(live::inputs(*m)); }));
  table.add(row("recordings_get_input", {}, [m](Call&) { return reply_of(live::get_input(*m)); }));
  table.add(row("recordings_set_input", {ArgSpec{.key = "name"}},
                [m](Call& c) { return reply_of(live::set_input(*m, c.args.text("name"))); }));
  table.add(row("recordings_open_sound_settings", {}, [m](Call&) { return reply_of(live::open_sound_settings(*m)); }));
  table.add(row("recordings_set_muted",
                {ArgSpec{.key = "stream", .type = ArgType::Word, .words = kStreamWords},
                 ArgSpec{.key = "muted", .type = ArgType::Boolean}},
                [m](Call& c) {
                  const auto stream = word_arg<LiveStream>(c, "stream");
                  const bool muted = c.args.boolean("muted");
                  return with_runtime(c, [&](util::Runtime& r) { return live::set_muted(*m, r, stream, muted); });
                }));
  table.add(row("recordings_ask_system_audio", {}, [m](Call& c) {
    return with_runtime(c, [&](util::Runtime& r) { return live::ask_system_audio(*m, r); });
  }));
  // Only the library helper receives the platform, since export is the one command here that opens
  // a file dialog.
  add_library_rows(table, m, services.platform);
  add_transcript_rows(table, m);
}

}  // namespace brindor::app::commands
