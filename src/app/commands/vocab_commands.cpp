/*
 * Serves the vocabulary pages: lists of suggestions and user entries, the accept or reject
 * decisions on suggestions, and the discovery run. The rows share one dictionary route and one
 * statistics object, both kept alive by the closures that capture them. The review rows build a
 * fresh environment per call, while the discovery row assembles a larger one from the platform,
 * the history and the recorder state. Failures from the underlying modules are passed to the page
 * as text.
 */
#include "app/commands/vocab_commands.h"

#include <mutex>

#include <fmt/format.h>

#include "app/app_context.h"
#include "core/config.h"
#include "core/paths.h"
#include "dictionary/route.h"
#include "dictionary/store.h"
#include "history/history.h"
#include "inference/sidecar_http.h"
#include "rivozuv_cloud/discovery.h"
#include "rivozuv_cloud/endpoints.h"
#include "rivozuv_cloud/local_discovery.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"
#include "app/commands/rivozuv_settings_rows.h"
#include "rivozuv_cloud/words.h"
#include "telemetry/record.h"
#include "util/time.h"

namespace brindor::app::commands {

namespace {

constexpr std::string_view kTopic = "vocabulary_learning";
constexpr std::string_view kNoHistory = "the history is not open";

namespace review = rivozuv_cloud::review;

// The review's admission reads the build and the relay address only; no key is needed.
class NoKeys final : public rivozuv_cloud::KeySource {
 public:
  // Reports that no key is stored, so the admission check does not go to the real keychain.
  std::optional<std::string> keychain() override { return std::nullopt; }
};

// The key source and the endpoints are locals declared ahead of the sources built from them, so
// they are still alive while the check runs. The error text says why the review is refused.
std::expected<void, std::string> admit_review() {
  NoKeys keys;
  const auto endpoints = rivozuv_cloud::Endpoints::from_env();
  const rivozuv_cloud::RouteSources sources{core::paths::bundle_id(), keys, endpoints, core::config::env_text};
  return rivozuv_cloud::require_rivozuv(review::kFeature, sources);
}

// Converts the current time to milliseconds since the epoch, the unit passed to local_day, and
// takes the day from that.
std::string today() {
  using namespace std::chrono;
  return dictionary::local_day(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// For arguments that have the right outer type but the wrong content. For example, key "items" and
// command "resolve_rivozuv_suggestions" give "invalid args `items` for command
// `resolve_rivozuv_suggestions`: " followed by the parser's message.
Reply bad_args(std::string_view key, std::string_view command, std::string_view message) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message));
}

// The discovery run's view of the application, for one call.
rivozuv_cloud::discovery::Env discovery_env(Call& c, const Services& services,
                                            const dictionary::route::Route& route, review::ReviewStats& stats) {
  // Requires services.platform with its keychain, main loop, spell checker and system facts, all
  // of which are dereferenced for the run. The reference stays valid because the row's own copy of
  // the services holds the platform.
  platform::Platform& platform = *services.platform;
  shell::AppHandle app = c.app;
  // The idle test below captures this shared pointer, so the recorder state lives as long as the
  // environment and is read anew on each ask.
  std::shared_ptr<core::state::AppState> recorder = c.ctx->state;
  return rivozuv_cloud::discovery::Env{
      .data_dir = core::paths::app_data_dir(),
      .bundle_id = core::paths::bundle_id(),
      .keys = std::make_shared<rivozuv_cloud::SystemKeys>(*platform.keychain),
      .endpoints = rivozuv_cloud::Endpoints::from_env(),
      .env_lookup = core::config::env_text,
      .dev_build = core::config::is_dev_build(),
      .dictionary = route,
      .history = *c.ctx->history,
      .recorder_idle = [recorder] { return recorder->snapshot().state == core::state::RecorderState::Idle; },
      .idle_seconds = [&platform] { return platform.system_facts->idle_seconds(); },
      .clock = util::system_clock(),
      .zone = util::system_time_zone(),
      .word_source = std::make_shared<rivozuv_cloud::words::SpellChecker>(*platform.main_loop, *platform.spell_check),
      .stats = stats,
      .sidecar = []() -> std::expected<std::unique_ptr<rivozuv_cloud::local_discovery::Sidecar>, std::string> {
        // Runs only if the discovery asks for a sidecar, so other runs create no client. A failure
        // in either step comes back as text instead of an exception.
        auto builder = inference::sidecar_client_builder();
        if (!builder) return std::unexpected(builder.error());
        // The address is formed from the configured inference port at the time of the request, not
        // at registration.
        auto sidecar = rivozuv_cloud::local_discovery::HttpSidecar::create(
            *builder, rivozuv_cloud::local_discovery::suggest_url(core::config::inference_bind_port()));
        if (!sidecar) return std::unexpected(sidecar.error());
        // Moves the concrete client into a pointer to the interface, which is what the
        // environment's field promises.
        return std::unique_ptr<rivozuv_cloud::local_discovery::Sidecar>(std::move(*sidecar));
      },
      .progress = [app](const util::OrderedJson& payload) {
        // The payload is rebuilt from the dumped text, and the dereference relies on that text
        // parsing, which holds for JSON that has just been dumped. The captured handle is a copy,
        // so it does not refer to this function's locals.
        app.emit(rivozuv_cloud::local_discovery::kProgressEvent, *shell::Payload::from_text(payload.dump()));
      },
      .local_record = [](const rivozuv_cloud::local_discovery::RunRecord& r) {
        telemetry::record_rivozuv_run_engine(r.engine, r.outcome, r.suggestions,
                                             rivozuv_cloud::local_discovery::kEngineKind, std::nullopt, r.duration_s,
                                             std::nullopt);
      },
  };
}

// Success still names the suggestions that were passed over: the reply is an object whose
// "skipped" value lists them, so the page can tell them from the resolved ones.
Reply skipped_reply(const std::expected<std::vector<review::SuggestionRef>, std::string>& done) {
  if (!done) return fail(done.error());
  return ok(shell::Payload(util::Json{{"skipped", review::refs_json(*done)}}));
}

}  // namespace

void add_vocab_commands(CommandTable& table, const Services& services) {
  // Without a supplied route, an empty one is created once and shared, so the rows below can
  // dereference it without a test.
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  if (!route) route = std::make_shared<const dictionary::route::Route>();
  add_rivozuv_settings_rows(table, services, route, kTopic);
  table.add({"get_vocab_suggestions", Mode::Sync, {}, false, kTopic, [route](Call&) {
               return ok(shell::Payload(rivozuv_cloud::vocab_suggestions_reply(*route, core::paths::app_data_dir())));
             }});
  table.add({"get_user_vocab", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_vocab_json(*route))); }});
  table.add({"get_user_snippets", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_snippets_json(*route))); }});
  table.add({"get_user_replacements", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_replacements_json(*route))); }});
  // One statistics object for the review rows and the discovery run; the closures hold it by
  // shared pointer after this function returns.
  auto stats = std::make_shared<review::TelemetryStats>();
  // Called once per review command, so the data folder and the day are current: a table built on
  // Monday still dates a Tuesday decision as Tuesday. admit_review is passed as a function and is
  // not run here.
  auto env = [route, stats] {
    return review::ReviewEnv{core::paths::app_data_dir(), *route, *stats, admit_review, today()};
  };
  table.add({"resolve_vocab_suggestions", Mode::Sync, {{"accepted", ArgType::Json}}, false, kTopic, [env](Call& c) {
               // The argument is parsed before the lock is taken, so malformed input is refused
               // without holding up the producers.
               auto accepted = review::accepted_list_from_json(c.args.json("accepted"));
               if (!accepted) return bad_args("accepted", "resolve_vocab_suggestions", accepted.error());
               // The producers rewrite the queue under the same lock; the review itself never takes it.
               std::lock_guard lock(rivozuv_cloud::suggestions_lock());
               auto done = review::resolve_vocab_suggestions(env(), *accepted);
               if (!done) return fail(done.error());
               // An explicit JSON null is the success value here.
               return ok(shell::Payload(util::Json(nullptr)));
             }});
  table.add({"resolve_rivozuv_suggestion", Mode::Sync,
             {{"heard", ArgType::Text}, {"meant", ArgType::Text}, {"accept", ArgType::Boolean}}, false, kTopic,
             [env](Call& c) {
               // A single pair goes through the same call as the batch row, as a list of one;
               // success answers null instead of a skipped list.
               auto done = review::resolve_rivozuv_suggestions(
                   env(), {{c.args.text("heard"), c.args.text("meant")}}, c.args.boolean("accept"));
               if (!done) return fail(done.error());
               return ok(shell::Payload(util::Json(nullptr)));
             }});
  table.add({"resolve_rivozuv_suggestions", Mode::Sync, {{"items", ArgType::Json}, {"accept", ArgType::Boolean}},
             false, kTopic, [env](Call& c) {
               auto items = review::refs_from_json(c.args.json("items"));
               if (!items) return bad_args("items", "resolve_rivozuv_suggestions", items.error());
               // One `accept` value applies to the whole list, so a page with mixed decisions
               // needs one call for the accepted items and one for the rejected.
               return skipped_reply(review::resolve_rivozuv_suggestions(env(), *items, c.args.boolean("accept")));
             }});
  table.add({"run_vocab_discovery", Mode::Async,
             {{"trigger", ArgType::Text, true}, {"silent", ArgType::Boolean, true}}, true, kTopic,
             [route, stats, services](Call& c) {
               // Both are set at start-up; a context without them has nothing to scan.
               if (!c.ctx->history || !c.ctx->state) return fail(std::string(kNoHistory));
               // Must follow the test above, because building the environment dereferences the
               // history. It is a local that lasts until the run has returned.
               const auto env = discovery_env(c, services, *route, *stats);
               // Missing arguments are handed on as empty optionals, not replaced by false or an
               // empty text, so the run can tell "not given" from a given value.
               auto reply = rivozuv_cloud::discovery::run_vocab_discovery(env, c.args.opt_boolean("silent"),
                                                                          c.args.opt_text("trigger"));
               if (!reply) return fail(reply.error());
               return ok(*shell::Payload::from_text(reply->dump()));
             }});
}

}  // namespace brindor::app::commands
