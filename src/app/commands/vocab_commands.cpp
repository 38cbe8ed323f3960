#include "app/commands/vocab_commands.h"

#include "core/paths.h"
#include "dictionary/route.h"
#include "rivozuv_cloud/suggestions.h"
#include "rivozuv_cloud/user_vocab.h"

namespace brindor::commands {

namespace {

constexpr std::string_view kTopic = "vocabulary_learning";

}  // namespace

void add_vocab_commands(CommandTable& table, const Services& services) {
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  if (!route) route = std::make_shared<const dictionary::route::Route>();
  table.add({"get_vocab_suggestions", Mode::Sync, {}, false, kTopic, [route](Call&) {
               return ok(shell::Payload(rivozuv_cloud::vocab_suggestions_reply(*route, paths::app_data_dir())));
             }});
  table.add({"get_user_vocab", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_vocab_json(*route))); }});
  table.add({"get_user_snippets", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_snippets_json(*route))); }});
  table.add({"get_user_replacements", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(rivozuv_cloud::user_replacements_json(*route))); }});
}

}  // namespace brindor::commands
