/*
 * Registers the rows through which the pages control a take, answer the long-recording prompt,
 * recover or discard a cancelled take and retry a pending clip. The bodies find the take context,
 * the retry host, the HUD and the sidecar in the call's own context, not in the services given at
 * registration. Ordinary refusals come back as failure replies, while a missing take context or
 * retry host throws. The HUD's shadow is told how a long cancel or a recovery ended, next to the
 * page's own reply.
 */
#include "app/commands/dictation_commands.h"

#include <future>
#include <memory>
#include <stdexcept>

#include "app/app_context.h"
#include "dictation/recovery.h"
#include "hud/window.h"
#include "app/hosts/segment_host.h"
#include "core/build_gate.h"
#include "dictation/cancel.h"
#include "dictation/delivery.h"
#include "dictation/long_dictation.h"
#include "dictation/segment_timer.h"
#include "dictation/paste.h"
#include "dictation/pending_retry.h"
#include "dictation/take.h"
#include "dictation/take_context.h"
#include "dictation/transcript_handler.h"
#include "history/command_bodies.h"
#include "inference/endpoints.h"
#include "inference/inference_process.h"
#include "util/ids.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "dictation_clipboard_hud";
// The take context the launch wired; a context without one is a wiring fault
// the dispatcher answers as the command's failure.
dictation::TakeContext& takes_of(const Call& c) {
  if (!c.ctx->takes) throw std::logic_error("the take context is not wired");
  return *c.ctx->takes;
}

dictation::attempt_ladder::RetryHost& retry_host_of(const Call& c) {
  if (!c.ctx->retry_host) throw std::logic_error("the retry host is not wired");
  return *c.ctx->retry_host;
}

// The clipboard destination of a retried clip: the take's paster, the text
// then being the last transcript.
std::function<bool(const std::string&)> clipboard_of(dictation::TakeContext& takes) {
  // The cast gives null for a handler of another kind. Then, or when the handler has no paster,
  // the function returned answers false for every text, so the retry hears that nothing was copied
  // instead of meeting an exception.
  auto handler = std::dynamic_pointer_cast<dictation::PasteIntoActiveApp>(takes.transcript_handler);
  if (!handler || !handler->paster()) return [](const std::string&) { return false; };
  // The paster is held by value but the take context by reference, so the function must not
  // outlive that context. retry_pending uses it within a single call.
  return [paster = handler->paster(), &takes](const std::string& text) {
    return dictation::paste::copy_to_clipboard_as_last_transcript(*paster, text, [&takes](const std::string& t) {
      dictation::note_pasted_transcript(takes, *takes.services.gates, t);
    });
  };
}

// The "continue" answer to the prompt: the new live segment's number, or the refusal's word.
Reply continue_long_recording(Call& c) {
  auto& takes = takes_of(c);
  auto host = std::dynamic_pointer_cast<app::hosts::AppSegmentHost>(takes.services.segments);
  if (!host) throw std::logic_error("the long-dictation host is not wired");
  // continue_recording answers through a callback, and the promise turns that into a value this
  // body can wait for. The callback shares ownership of the promise, so it does not depend on this
  // function's locals.
  auto answered = std::make_shared<std::promise<dictation::long_recording::CutOutcome>>();
  auto outcome = answered->get_future();
  dictation::long_recording::continue_recording(host, c.args.text("recordingId"), static_cast<uint32_t>(c.args.u32("segmentIndex")),
                                     [answered](dictation::long_recording::CutOutcome o) { answered->set_value(o); });
  // Holds the body's thread until the callback has run. The callback has to come exactly once: get
  // waits for it, and a second set_value would throw.
  const auto o = outcome.get();
  if (o.kind != dictation::long_recording::CutOutcome::Kind::Cut) {
    return fail(std::string(dictation::long_recording::ContinueRefused{o.kind}.code()));
  }
  return ok(util::Json(o.segment));
}

// The HUD's shadow hears the answer the page gets: the reply shows the undo toast, a refusal none.
Reply cancel_long_recording(Call& c) {
  auto reply = dictation::cancel_long_recording(c.app, takes_of(c), c.args.text("recordingId"));
  // Without a HUD or a shadow only this notice is skipped; the page's reply is the same. The event
  // is fed before the refusal check below, so a refusal reaches the shadow too, as an event whose
  // reply is left empty.
  if (auto shadow = c.ctx->hud ? c.ctx->hud->shadow() : nullptr) {
    hud::controller::events::CancelAnswered answered;
    if (reply) {
      answered.reply = hud::copy::CancelReply{reply->recording_id, static_cast<double>(reply->retention_hours),
                                              static_cast<double>(reply->undo_window_ms), reply->retained};
    }
    shadow->feed(answered);
  }
  if (!reply) return fail(reply.error());
  return ok(shell::Payload(reply->to_json()));
}

// The HUD's shadow hears one outcome per call: stored, not stored, or abandoned on any refusal.
Reply recover_cancelled_recording(Call& c) {
  const auto& id = c.args.text("recordingId");
  // Built before the first check, so that every early return below, and an exception as well, ends
  // it without a call to stored(), which is what counts as abandoned.
  hud::controller::shadow::UndoReply undo(c.ctx->hud ? c.ctx->hud->shadow() : nullptr, id);
  // The id names files in the mirror's stores.
  if (!util::is_safe_record_id(id)) return fail(std::string(dictation::kInvalidRecordingId));
  // From here until the recovery ends, the sweeps leave the take's audio alone.
  auto asked = c.ctx->recoveries->mark(id);
  auto destination = dictation::recovery::Destination::parse(c.args.text("destination"));
  if (!destination) return fail(destination.error());
  auto& takes = takes_of(c);
  auto reply = dictation::recovery::recover({c.app, takes, *takes.services.recovery}, id, *destination);
  if (!reply) return fail(reply.error());
  // Reached only when the recovery succeeded. The flag can still be false, which tells the shadow
  // "not stored" and not "abandoned".
  undo.stored(reply->stored);
  return ok(shell::Payload(reply->to_json()));
}

}  // namespace

// The services are not used here, as the bodies take what they need from the call's context. Rows
// that may wait on a segment cut, a recovery, a retry or the sidecar are Async; the others run
// Sync.
void add_dictation_commands(CommandTable& table, const Services&) {
  table.add({"start_recording", Mode::Sync, {}, true, kTopic, [](Call& c) {
               dictation::start_recording(c.app, takes_of(c));
               return ok();
             }});
  table.add({"stop_recording", Mode::Sync, {}, true, kTopic, [](Call& c) {
               dictation::stop_recording(c.app, takes_of(c));
               return ok();
             }});
  table.add({"toggle_recording", Mode::Sync, {}, true, kTopic, [](Call& c) {
               dictation::toggle_recording(c.app, takes_of(c));
               return ok();
             }});
  table.add({"cancel_recording", Mode::Sync, {}, true, kTopic, [](Call& c) {
               dictation::cancel_listening(c.app, takes_of(c), dictation::CancelCause::PillX);
               return ok();
             }});
  table.add({"cancel_long_recording", Mode::Sync, {{"recordingId", ArgType::Text}}, true, kTopic,
             cancel_long_recording});
  table.add({"continue_long_recording", Mode::Async,
             {{"recordingId", ArgType::Text}, {"segmentIndex", ArgType::U32}}, true, kTopic,
             continue_long_recording});
  table.add({"discard_cancelled_recording", Mode::Sync, {{"recordingId", ArgType::Text}}, true, kTopic, [](Call& c) {
               auto done = dictation::discard_cancelled_recording(c.args.text("recordingId"), c.app, takes_of(c));
               if (!done) return fail(done.error());
               return ok();
             }});
  table.add({"recover_cancelled_recording", Mode::Async,
             {{"recordingId", ArgType::Text}, {"destination", ArgType::Text}}, true, kTopic, recover_cancelled_recording});
  // The sidecar's live rules, asked on its port; a stopped sidecar answers the failed request.
  table.add({"active_rules", Mode::Async, {}, true, kTopic, [](Call& c) {
               constexpr std::string_view kFeature = "Active rules";
               // The gate comes first: when it refuses, its own error is the answer and the
               // sidecar is neither looked up nor asked.
               if (auto gate = core::build_gate::require_dev_build(kFeature); !gate) return fail(gate.error());
               // This is the case of no sidecar object at all. One that exists but is stopped
               // passes this check and answers through the failed request below.
               if (!c.ctx->sidecar) return fail(std::string("the speech sidecar is not set up"));
               auto rules = inference::endpoints::active_rules(c.ctx->sidecar->port());
               return rules ? ok(std::move(*rules)) : fail(rules.error());
             }});
  table.add({"retry_pending", Mode::Async,
             {{"sessionId", ArgType::Text}, {"destination", ArgType::Text, true}}, true, kTopic, [](Call& c) {
               const auto& id = c.args.text("sessionId");
               // The id names the clip's files.
               if (!util::is_safe_record_id(id)) return fail(std::string(history::bodies::kInvalidId));
               // A destination that is null or left out arrives as an empty optional, and
               // parse_destination decides what that means; an error from it ends the call before
               // any clip is touched.
               auto destination = dictation::pending_retry::parse_destination(c.args.opt_text("destination"));
               if (!destination) return fail(destination.error());
               auto& takes = takes_of(c);
               // The id and destination are checked before this line, so a bad request gets its
               // own answer even where takes_of or retry_host_of would throw. The host bundle is
               // built for this one call, which keeps the reference inside clipboard_of's function
               // valid while it is used.
               auto reply = dictation::pending_retry::retry_pending({c.app, takes, retry_host_of(c), clipboard_of(takes)},
                                                                    id, *destination);
               if (!reply) return fail(reply.error());
               return ok(shell::Payload(std::move(*reply)));
             }});
}

}  // namespace brindor::app::commands
