/*
 * Connects the model commands to the library, the speech sidecar, the history archive and the
 * calibration tools, and implements AppModelsHost, through which the model library reaches the
 * application. A command that needs the sidecar first checks that its handle exists and otherwise
 * answers with kNoSidecar. Library commands then build a short-lived AppModelsHost around the
 * call's context and one shared Library, so download state outlives any single call. Results come
 * back as std::expected and become a Reply through done, answered or an inline check. Rows whose
 * bodies read c.ctx pass true before the topic, and the others pass false.
 */
#include "app/commands/models_commands.h"

#include <chrono>
#include <exception>

#include "app/app_context.h"
#include "core/config.h"
#include "core/build_gate.h"
#include "core/secrets.h"
#include "core/secrets_replies.h"
#include "history/archive.h"
#include "history/history.h"
#include "history/retranscribe.h"
#include "inference/endpoints.h"
#include "inference/inference_process.h"
#include "inference/supervisor.h"
#include "models/archive_comparison.h"
#include "models/audio_pipeline_rules.h"
#include "models/backend_selection.h"
#include "models/bundled_model.h"
#include "models/calibration.h"
#include "models/calibration_scoring.h"
#include "models/edge_cases.h"
#include "models/machine_check.h"
#include "telemetry/record.h"
#include "util/fatal.h"
#include "util/runtime.h"
#include "util/text.h"
#include "util/time.h"

namespace brindor::app::commands {

namespace {

namespace bm = models::bundled_model;
namespace dl = models::downloads;
namespace intent = models::onboarding_intent;
using Library = std::shared_ptr<dl::Library>;

constexpr std::string_view kTopic = "models";
// The limit handed to wait_settled by a single status call.
constexpr std::chrono::seconds kStatusWait{60};

// Waits on the blocking pool, so no command thread sits in the wait.
Reply bundled_model_status(Call& c) {
  auto settle = c.app.try_state<bm::Settle>();
  // No Settle in the application state is a normal answer, not a failure: the status is built from
  // an empty optional.
  if (!settle) return ok(bm::status_json(std::nullopt));
  auto runtime = c.app.state<util::Runtime>();
  try {
    // The job captures its own shared_ptr to the Settle, so the object outlives the wait even if
    // the application lets go of it meanwhile. An exception thrown while the outcome is fetched
    // becomes a failure reply below.
    auto outcomes = runtime->run_blocking([settle] { return settle->wait_settled(kStatusWait); }).get();
    return ok(bm::status_json(outcomes));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Reply retranscribe_archive(Call& c) {
  namespace rt = history::retranscribe;
  // Dereferenced without a check, as the row is registered with the flag that goes with bodies
  // reading c.ctx. The sidecar and history members are still optional and are tested one by one.
  const auto& ctx = *c.ctx;
  rt::Request request;
  request.session_id = c.args.text("sessionId");
  request.model_key = c.args.opt_text("modelKey");
  // The running model is known only through the sidecar's environment values. Without a sidecar
  // the field keeps its default and the request still goes ahead.
  if (ctx.sidecar) {
    request.running_model_key =
        rt::running_model_key([&](std::string_view name) { return ctx.sidecar->env_value(name); });
  }
  request.time = static_cast<int64_t>(util::unix_seconds(util::system_clock().now()));
  const rt::SidecarAddresses sidecar{ctx.config.server_url, ctx.sidecar ? ctx.sidecar->address() : std::string()};
  // The history object's own folder is preferred, so the new transcript lands in the archive that
  // object uses; archive_dir is the fallback when no history exists.
  const auto dir = ctx.history ? ctx.history->archive_folder() : history::archive::archive_dir();
  // keep_history_now is passed as a function, not as its result, so run_in can ask for the setting
  // at the moment it matters instead of using an answer taken before the transcription.
  auto stored = rt::run_in(dir, request, history::keep_history_now, sidecar);
  if (!stored) return fail(stored.error());
  // Sent only after run_in succeeded, so listeners are not told to expect a change that did not
  // happen.
  c.app.emit(history::archive::kArchiveChanged);
  return ok();
}

// For operations that return no value; answered does the same job for those that do.
Reply done(const std::expected<void, std::string>& result) { return result ? ok() : fail(result.error()); }

constexpr std::string_view kNoSidecar = "the speech sidecar is not set up";

// Runs `body` with the application's host; a context without its sidecar
// handle (a run whose launch has not built it) is answered, not a crash.
template <class Body>
Reply with_sidecar(Call& c, const Library& library, Body body) {
  if (!c.ctx || !c.ctx->sidecar) return fail(std::string(kNoSidecar));
  // The host lives on this stack frame and the body gets it by reference, so a body must finish
  // its work with it before returning. The check above also keeps these bodies clear of the fatal
  // path in sidecar_address.
  AppModelsHost host(c.app, c.ctx, library);
  return body(host);
}

// The rows capture the Library by shared_ptr and thus share one set of downloads: a pause acts on
// the same object that the running download reports to.
void add_library_rows(CommandTable& table, const Library& library) {
  const std::vector<ArgSpec> key_arg = {{"key", ArgType::Text}};
  table.add({"models_catalog", Mode::Async, {}, true, kTopic, [library](Call& c) {
               return with_sidecar(c, library, [](AppModelsHost& h) {
                 auto catalog = dl::models_catalog(h);
                 return catalog ? ok(std::move(*catalog)) : fail(catalog.error());
               });
             }});
  table.add({"download_model", Mode::Async, key_arg, true, kTopic, [library](Call& c) {
               return with_sidecar(c, library, [&](AppModelsHost& h) {
                 // The failure goes back to the caller as this command's reply, which is why the
                 // download is told not to announce it too.
                 return done(dl::run_model_download(h, c.args.text("key"), /*announce_failure=*/false));
               });
             }});
  table.add({"pause_model_download", Mode::Async, key_arg, true, kTopic, [library](Call& c) {
               return with_sidecar(c, library,
                                   [&](AppModelsHost& h) { return done(dl::pause_model_download(h, c.args.text("key"))); });
             }});
  table.add({"delete_model", Mode::Async, key_arg, true, kTopic, [library](Call& c) {
               return with_sidecar(c, library,
                                   [&](AppModelsHost& h) { return done(dl::delete_model(h, c.args.text("key"))); });
             }});
  // Reads the shared download state directly and builds no host, so it answers before the sidecar
  // exists.
  table.add({"model_downloads_snapshot", Mode::Sync, {}, false, kTopic,
             [library](Call&) { return ok(dl::downloads_snapshot(library->downloads)); }});
  table.add({"set_onboarding_model", Mode::Async, key_arg, true, kTopic, [library](Call& c) {
               // The host is built here without with_sidecar, so a missing sidecar does not by
               // itself turn the choice away.
               AppModelsHost h(c.app, c.ctx, library);
               auto word = intent::set_onboarding_model(h, c.args.text("key"));
               return word ? ok(std::move(*word)) : fail(word.error());
             }});
  table.add({"select_backend",
             Mode::Async,
             {{"backend", ArgType::Text}, {"tier", ArgType::Text}, {"modelKey", ArgType::Text, true}},
             true,
             kTopic,
             [library](Call& c) {
               AppModelsHost h(c.app, c.ctx, library);
               const core::secrets::BackendChoice choice{c.args.text("backend"), c.args.text("tier"),
                                                   c.args.opt_text("modelKey")};
               // The restart is passed as a callable that select_backend can invoke when it needs
               // to. It checks for the supervisor itself, so a missing one surfaces as an error
               // from the restart and not as an early refusal here.
               return done(models::backend_selection::select_backend(h, h.restart(), choice, core::config::flavour()));
             }});
  table.add({"get_backend_selection", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::get_backend_selection(core::config::flavour())); }});
}

// The developer evaluation tools; each body refuses other builds itself.
void add_evaluation_rows(CommandTable& table) {
  namespace compare = models::archive_comparison;
  table.add({"audio_pipeline_rules", Mode::Sync, {}, true, kTopic, [](Call& c) {
               auto rules = models::audio_pipeline_rules::rules(c.ctx->audio.get());
               return rules ? ok(std::move(*rules)) : fail(rules.error());
             }});
  table.add({"list_edge_cases", Mode::Async, {}, true, kTopic, [](Call& c) {
               // The build gate is tested before the sidecar, so another build gets the gate's
               // message whether or not a sidecar is present. The other gated rows keep the same
               // order.
               if (auto gate = core::build_gate::require_dev_build(models::edge_cases::kFeature); !gate) return fail(gate.error());
               if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
               auto suite = models::edge_cases::list(c.ctx->sidecar->address());
               return suite ? ok(std::move(*suite)) : fail(suite.error());
             }});
  table.add({"run_edge_cases", Mode::Async, {{"settings", ArgType::Text}}, true, kTopic, [](Call& c) {
               if (auto gate = core::build_gate::require_dev_build(models::edge_cases::kFeature); !gate) return fail(gate.error());
               if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
               auto verdicts = models::edge_cases::run(c.ctx->sidecar->address(), c.args.text("settings"));
               return verdicts ? ok(std::move(*verdicts)) : fail(verdicts.error());
             }});
  table.add({"run_archive_comparison", Mode::Async, {}, true, kTopic, [](Call& c) {
               if (auto gate = core::build_gate::require_dev_build(compare::kRunFeature); !gate) return fail(gate.error());
               if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
               compare::Run run;
               run.address = c.ctx->sidecar->address();
               run.archive_dir = c.ctx->history ? c.ctx->history->archive_folder() : history::archive::archive_dir();
               // The callback holds its own copy of the application handle, so it does not refer
               // back to the Call.
               run.emit = [app = c.app](std::string_view event, util::OrderedJson payload) {
                 app.emit(event, std::move(payload));
               };
               // Passed as a function so that the comparison can consult the setting during its
               // run, not just the value at its start.
               run.keep_history = history::keep_history_now;
               auto summary = compare::run_archive_comparison(run);
               return summary ? ok(std::move(*summary)) : fail(summary.error());
             }});
  table.add({"get_local_compare_model_path", Mode::Sync, {}, false, kTopic, [](Call&) {
               auto path = compare::get_local_compare_model_path();
               return path ? ok(std::move(*path)) : fail(path.error());
             }});
  table.add({"set_local_compare_model_path", Mode::Sync, {{"path", ArgType::Text}}, false, kTopic, [](Call& c) {
               return done(compare::set_local_compare_model_path(c.args.text("path")));
             }});
}

// Moves the value out of the expected, which is why it takes its argument by value: the results
// can be large JSON documents or lists.
template <class T>
Reply answered(std::expected<T, std::string> value) {
  return value ? ok(std::move(*value)) : fail(value.error());
}

Reply run_machine_check(Call& c, const std::shared_ptr<platform::Platform>& platform) {
  if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
  // The two missing pieces are treated differently. A sidecar may simply not be there yet and gets
  // a reply, while a platform without system facts is a broken launch and ends the program.
  if (!platform || !platform->system_facts) util::fatal("machine check: no system facts in the platform");
  return answered(models::machine_check::run_machine_check(c.ctx->sidecar->address(), *platform->system_facts));
}

// The take commands over the shared microphone, the recorder and the configured language.
models::calibration::Takes takes_of(const Call& c) {
  // A fresh Takes is built for each command, so the object that starts a take is gone before
  // another one stops it. Whatever links the two has to live in what they share, such as ctx.audio
  // or the calibration directory, and not in Takes.
  const auto& ctx = *c.ctx;
  // The callbacks capture copies of the context's members, not the Call. A context without a
  // recorder state counts as idle, so a missing state does not block a take.
  return models::calibration::Takes({
      .audio = ctx.audio,
      .recorder_idle = [state = ctx.state] { return !state || state->is_idle(); },
      .dir = models::calibration::calibration_dir(),
      .language = [config = ctx.config] { return core::config::language(config); },
      .passage_ids = [sidecar = ctx.sidecar]() -> std::expected<std::vector<std::string>, std::string> {
        // The passages are fetched from the sidecar only when Takes asks for their ids, so
        // building a Takes for a cancel makes no request here. A missing sidecar becomes an error
        // of the operation that needed the ids.
        if (!sidecar) return std::unexpected(std::string(kNoSidecar));
        auto listed = inference::endpoints::calibration_passages(sidecar->address());
        if (!listed) return std::unexpected(std::move(listed.error()));
        return models::calibration::passage_ids_of(*listed);
      },
  });
}

Reply run_calibration(Call& c) {
  namespace scoring = models::calibration_scoring;
  // Checked before the run is filled in, since the address is read from the handle on the next
  // lines.
  if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
  scoring::Run run;
  run.address = c.ctx->sidecar->address();
  run.dir = models::calibration::calibration_dir();
  run.emit = [app = c.app](std::string_view event, util::OrderedJson payload) { app.emit(event, std::move(payload)); };
  // The scoring code hands over a finished Report and knows nothing of telemetry; this callback
  // does the recording. The report is taken by value so its scores can be moved on.
  run.report = [](scoring::Report r) {
    telemetry::record_calibration_completed(r.clip_count, r.rankable, r.recalibration, std::move(r.scores));
  };
  return answered(scoring::run_calibration(run, c.args.text_list("models")));
}

// The machine check and the calibration tools.
void add_calibration_rows(CommandTable& table, const Services& services) {
  namespace cal = models::calibration;
  namespace scoring = models::calibration_scoring;
  table.add({"get_machine_check", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(models::machine_check::get_machine_check()); }});
  // The platform is captured when the table is built, while the sidecar is read from the context
  // on each call and can therefore appear later.
  table.add({"run_machine_check", Mode::Async, {}, true, kTopic,
             [platform = services.platform](Call& c) { return run_machine_check(c, platform); }});
  table.add({"calibration_passages", Mode::Async, {}, true, kTopic, [](Call& c) {
               if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
               return answered(inference::endpoints::calibration_passages(c.ctx->sidecar->address()));
             }});
  table.add({"calibration_record_start", Mode::Sync, {{"passageId", ArgType::Text}}, true, kTopic,
             [](Call& c) { return done(takes_of(c).start(c.args.text("passageId"))); }});
  table.add({"calibration_record_stop",
             Mode::Sync,
             {{"passageId", ArgType::Text}, {"groundTruth", ArgType::Text}},
             true,
             kTopic,
             [](Call& c) {
               // The caller gets the saved take as JSON; an error from stop goes back as plain
               // text.
               auto saved = takes_of(c).stop(c.args.text("passageId"), c.args.text("groundTruth"));
               return saved ? ok(saved->to_json()) : fail(saved.error());
             }});
  table.add({"calibration_record_cancel", Mode::Sync, {}, true, kTopic, [](Call& c) {
               takes_of(c).cancel();
               return ok();
             }});
  table.add({"calibration_recordings_status", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(cal::recordings_status(cal::calibration_dir())); }});
  table.add({"calibration_reset", Mode::Sync, {}, false, kTopic,
             [](Call&) { return done(cal::reset(cal::calibration_dir())); }});
  // Result and analysis are two documents in the calibration directory, read afresh on each
  // request, so both can be shown without a sidecar.
  table.add({"get_calibration_result", Mode::Sync, {}, false, kTopic, [](Call&) {
               return ok(scoring::read_document(cal::calibration_dir() / scoring::kResultName));
             }});
  table.add({"get_calibration_analysis", Mode::Sync, {}, false, kTopic, [](Call&) {
               return ok(scoring::read_document(cal::calibration_dir() / scoring::kAnalysisName));
             }});
  table.add({"run_calibration", Mode::Async, {{"models", ArgType::TextList}}, true, kTopic, run_calibration});
  // The analysis works on the calibration directory but is carried out with the sidecar, hence the
  // check that the read-only rows do not need.
  table.add({"run_calibration_analysis", Mode::Async, {}, true, kTopic, [](Call& c) {
               if (!c.ctx->sidecar) return fail(std::string(kNoSidecar));
               return answered(scoring::run_analysis(c.ctx->sidecar->address(), cal::calibration_dir()));
             }});
  table.add({"list_hidden_calibration_models", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(cal::read_hidden_models_from(cal::hidden_models_path())); }});
  table.add({"set_calibration_model_hidden",
             Mode::Sync,
             {{"model", ArgType::Text}, {"hidden", ArgType::Boolean}},
             false,
             kTopic,
             [](Call& c) {
               // The reply carries the value set_model_hidden returns, so a caller can update its
               // view without a second request.
               return answered(cal::set_model_hidden(cal::calibration_dir(), c.args.text("model"), c.args.boolean("hidden")));
             }});
}

}  // namespace

// The host takes shared ownership of the context and library. The context may be null, because two
// rows build a host without checking it, so each method that uses ctx_ tests it first.
AppModelsHost::AppModelsHost(shell::AppHandle app, std::shared_ptr<app::AppContext> ctx, Library library)
    : app_(std::move(app)), ctx_(std::move(ctx)), library_(std::move(library)) {}

// A missing handle ends the program because this method can only return an address and has no way
// to report an error. Commands that go through with_sidecar have already been turned back by then.
std::string AppModelsHost::sidecar_address() {
  if (!ctx_ || !ctx_->sidecar) util::fatal("model library used before the sidecar handle exists");
  return ctx_->sidecar->address();
}

void AppModelsHost::download_started() {
  if (!ctx_ || !ctx_->supervisor) return;
  // The lock is held for the notification alone, so it cannot overlap with sidecar work that
  // another thread does under sidecar_op. It is released on return, before the download goes on.
  std::lock_guard op(ctx_->supervisor->sidecar_op());
  ctx_->supervisor->model_download_started();
}

models::backend_selection::Restart AppModelsHost::restart() const {
  // The closure captures the context, not this host, so it stays valid after the host is
  // destroyed. The supervisor is looked up when the restart is invoked.
  return [ctx = ctx_]() -> std::expected<void, std::string> {
    if (!ctx || !ctx->supervisor) return std::unexpected(std::string(kNoSidecar));
    return ctx->supervisor->restart_inference_now();
  };
}

// False also covers the case of no context or no supervisor, as the chain stops at the first
// missing piece.
bool AppModelsHost::download_ended() { return ctx_ && ctx_->supervisor && ctx_->supervisor->model_download_ended(); }

void AppModelsHost::emit(std::string_view event, util::OrderedJson payload) { app_.emit(event, std::move(payload)); }

std::optional<std::string> AppModelsHost::onboarding_pending_key() {
  const std::string stored = core::secrets::load().onboarding.pending_model_key;
  // Surrounding blanks do not count: a stored " small " gives "small", and a value made only of
  // blanks gives nullopt, the same as no pending model.
  const auto key = util::trim_ascii(stored);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

void AppModelsHost::record_download(const dl::DownloadRecord& record) {
  // The duration travels as a flag and a number, so an unknown time is not mistaken for a zero
  // one: a record without a duration sends false and 0, one of 12 seconds sends true and 12.
  telemetry::record_model_download(record.key, record.phase, record.duration_s.has_value(), record.source,
                                   record.fallback, record.duration_s.value_or(0));
}

void add_models_commands(CommandTable& table, const Services& services) {
  // A missing library is replaced by a new one, created once here so that all the library rows
  // still share it.
  add_library_rows(table, services.model_library ? services.model_library : std::make_shared<dl::Library>());
  table.add({"bundled_model_status", Mode::Async, {}, false, kTopic, bundled_model_status});
  table.add({"inference_status", Mode::Sync, {}, true, kTopic, [](Call& c) {
               // No sidecar and a sidecar that is not ready look alike to the caller: both give
               // "starting". The message key is present as null in either state, which keeps the
               // reply's shape constant.
               const bool ready = c.ctx->sidecar && c.ctx->sidecar->is_ready();
               util::OrderedJson reply;
               reply["status"] = ready ? "running" : "starting";
               reply["message"] = nullptr;
               return ok(std::move(reply));
             }});
  // Answers from the stored settings alone, so the switch can be shown before there is a sidecar.
  table.add({"get_keep_warm_plugged", Mode::Sync, {}, false, kTopic,
             [](Call&) { return ok(core::secrets::load().inference.keep_warm_plugged); }});
  table.add({"retranscribe_archive", Mode::Async, {{"sessionId", ArgType::Text}, {"modelKey", ArgType::Text, true}},
             true, kTopic, retranscribe_archive});
  add_evaluation_rows(table);
  add_calibration_rows(table, services);
}

}  // namespace brindor::app::commands
