#include "app/commands/vocab_commands.h"

#include <mutex>

#include <fmt/format.h>

#include "core/config.h"
#include "core/paths.h"
#include "dictionary/route.h"
#include "dictionary/store.h"
#include "rivozuv_cloud/endpoints.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/route.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"
#include "app/commands/rivozuv_settings_rows.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "vocabulary_learning";

namespace review = rivozuv_cloud::review;

// The review's admission reads the build and the relay address only; no key is needed.
class NoKeys final : public rivozuv_cloud::KeySource {
 public:
  std::optional<std::string> keychain() override { return std::nullopt; }
};

std::expected<void, std::string> admit_review() {
  NoKeys keys;
  const auto endpoints = rivozuv_cloud::Endpoints::from_env();
  const rivozuv_cloud::RouteSources sources{paths::bundle_id(), keys, endpoints, config::env_text};
  return rivozuv_cloud::require_rivozuv(review::kFeature, sources);
}

std::string today() {
  using namespace std::chrono;
  return dictionary::local_day(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

Reply bad_args(std::string_view key, std::string_view command, std::string_view message) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message));
}

Reply skipped_reply(const std::expected<std::vector<review::SuggestionRef>, std::string>& done) {
  if (!done) return fail(done.error());
  return ok(shell::Payload(util::Json{{"skipped", review::refs_json(*done)}}));
}

}  // namespace

void add_vocab_commands(CommandTable& table, const Services& services) {
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  if (!route) route = std::make_shared<const dictionary::route::Route>();
  add_rivozuv_settings_rows(table, services, route, kTopic);
  table.add({"get_vocab_suggestions", Mode::Sync, {}, false, kTopic, [route](Call&) {
               return ok(shell::Payload(rivozuv_cloud::vocab_suggestions_reply(*route, paths::app_data_dir())));
             }});
  table.add({"get_user_vocab", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_vocab_json(*route))); }});
  table.add({"get_user_snippets", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_snippets_json(*route))); }});
  table.add({"get_user_replacements", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_replacements_json(*route))); }});
  auto stats = std::make_shared<review::TelemetryStats>();
  auto env = [route, stats] {
    return review::ReviewEnv{paths::app_data_dir(), *route, *stats, admit_review, today()};
  };
  table.add({"resolve_vocab_suggestions", Mode::Sync, {{"accepted", ArgType::Json}}, false, kTopic, [env](Call& c) {
               auto accepted = review::accepted_list_from_json(c.args.json("accepted"));
               if (!accepted) return bad_args("accepted", "resolve_vocab_suggestions", accepted.error());
               // The producers rewrite the queue under the same lock; the review itself never takes it.
               std::lock_guard lock(rivozuv_cloud::suggestions_lock());
               auto done = review::resolve_vocab_suggestions(env(), *accepted);
               if (!done) return fail(done.error());
               return ok(shell::Payload(util::Json(nullptr)));
             }});
  table.add({"resolve_rivozuv_suggestion", Mode::Sync,
             {{"heard", ArgType::Text}, {"meant", ArgType::Text}, {"accept", ArgType::Boolean}}, false, kTopic,
             [env](Call& c) {
               auto done = review::resolve_rivozuv_suggestions(
                   env(), {{c.args.text("heard"), c.args.text("meant")}}, c.args.boolean("accept"));
               if (!done) return fail(done.error());
               return ok(shell::Payload(util::Json(nullptr)));
             }});
  table.add({"resolve_rivozuv_suggestions", Mode::Sync, {{"items", ArgType::Json}, {"accept", ArgType::Boolean}},
             false, kTopic, [env](Call& c) {
               auto items = review::refs_from_json(c.args.json("items"));
               if (!items) return bad_args("items", "resolve_rivozuv_suggestions", items.error());
               return skipped_reply(review::resolve_rivozuv_suggestions(env(), *items, c.args.boolean("accept")));
             }});
}

}  // namespace brindor::commands
