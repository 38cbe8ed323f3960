#include "app/commands/dictionary_commands.h"

#include <fmt/format.h>

#include "dictionary/command_bodies.h"

namespace brindor::commands {

namespace {

namespace bodies = dictionary::bodies;

constexpr std::string_view kTopic = "dictionary";

Reply reply(bodies::Answer answer) {
  if (!answer) return fail(std::move(answer.error()));
  return ok(shell::Payload(std::move(*answer)));
}

}  // namespace

void add_dictionary_commands(CommandTable& table, const Services& services) {
  // Every body reaches the dictionary through the launch route, and nothing else.
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  table.add({"dict_list", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(bodies::dict_list(*route))); }});
  table.add({"dict_add_word", Mode::Sync, {{"text", ArgType::Text}}, false, kTopic,
             [route](Call& c) { return reply(bodies::dict_add_word(*route, c.args.text("text"))); }});
  table.add({"dict_add_correction", Mode::Sync, {{"heard", ArgType::Text}, {"written", ArgType::Text}}, false, kTopic,
             [route](Call& c) {
               return reply(bodies::dict_add_correction(*route, c.args.text("heard"), c.args.text("written")));
             }});
  table.add({"dict_save_word", Mode::Sync, {{"id", ArgType::Text}, {"text", ArgType::Text}, {"forms", ArgType::Json}},
             false, kTopic, [route](Call& c) {
               auto forms = dictionary::words::form_edits_from_json(c.args.json("forms"));
               if (!forms) {
                 return fail(fmt::format("invalid args `forms` for command `dict_save_word`: {}", forms.error().message));
               }
               return reply(bodies::dict_save_word(*route, c.args.text("id"), c.args.text("text"), *forms));
             }});
  table.add({"dict_set_off", Mode::Sync, {{"id", ArgType::Text}, {"off", ArgType::Boolean}}, false, kTopic,
             [route](Call& c) { return reply(bodies::dict_set_off(*route, c.args.text("id"), c.args.boolean("off"))); }});
}

}  // namespace brindor::commands
