#include "app/commands/dictionary_commands.h"

#include <fmt/format.h>

#include "dictionary/command_bodies.h"
#include "dictionary/route.h"

namespace brindor::commands {

namespace {

namespace bodies = dictionary::bodies;

constexpr std::string_view kTopic = "dictionary";

constexpr std::string_view kSnippetFields[] = {"trigger", "expansion"};

Reply reply(bodies::Answer answer) {
  if (!answer) return fail(std::move(answer.error()));
  return ok(shell::Payload(std::move(*answer)));
}

// The snippet of a request: trigger and expansion must be text, and the label when it is given.
std::expected<dictionary::snippets::SnippetInput, std::string> snippet_input(const Call& c, std::string_view command) {
  const util::Json& s = c.args.json("s");
  auto text_field = [&](std::string_view field, bool required) -> std::expected<std::string, std::string> {
    auto it = s.find(field);
    if (it == s.end() || (!required && it->is_null())) return std::string();
    if (it->is_string()) return it->get<std::string>();
    return std::unexpected(fmt::format("invalid args `s` for command `{}`: field `{}`: {}", command, field,
                                       invalid_type(*it, ArgSpec{field, ArgType::Text})));
  };
  auto trigger = text_field("trigger", true);
  if (!trigger) return std::unexpected(trigger.error());
  auto expansion = text_field("expansion", true);
  if (!expansion) return std::unexpected(expansion.error());
  auto label = text_field("label", false);
  if (!label) return std::unexpected(label.error());
  return dictionary::snippets::SnippetInput{std::move(*trigger), std::move(*expansion), std::move(*label)};
}

const ArgSpec kIds{"ids", ArgType::TextList};
const ArgSpec kSnippet{"s", ArgType::Record, false, "SnippetInput", kSnippetFields};

}  // namespace

void add_dictionary_commands(CommandTable& table, const Services& services) {
  // Every body reaches the dictionary through the launch route, and nothing else.
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  if (!route) route = std::make_shared<const dictionary::route::Route>();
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

  table.add({"dict_snippet_list", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(bodies::dict_snippet_list(*route))); }});
  table.add({"dict_add_snippet", Mode::Sync, {kSnippet}, false, kTopic, [route](Call& c) {
               auto input = snippet_input(c, "dict_add_snippet");
               if (!input) return fail(input.error());
               return reply(bodies::dict_add_snippet(*route, *input));
             }});
  table.add({"dict_save_snippet", Mode::Sync, {{"id", ArgType::Text}, kSnippet}, false, kTopic, [route](Call& c) {
               auto input = snippet_input(c, "dict_save_snippet");
               if (!input) return fail(input.error());
               return reply(bodies::dict_save_snippet(*route, c.args.text("id"), *input));
             }});
  using ListBody = bodies::Answer (*)(const dictionary::route::Route&, const std::vector<std::string>&);
  const std::pair<std::string_view, ListBody> list_rows[] = {
      {"dict_remove_words", bodies::dict_remove_words},       {"dict_unremove_words", bodies::dict_unremove_words},
      {"dict_purge_words", bodies::dict_purge_words},         {"dict_remove_snippets", bodies::dict_remove_snippets},
      {"dict_unremove_snippets", bodies::dict_unremove_snippets}, {"dict_purge_snippets", bodies::dict_purge_snippets},
  };
  for (const auto& [name, body] : list_rows) {
    table.add({name, Mode::Sync, {kIds}, false, kTopic,
               [route, body](Call& c) { return reply(body(*route, c.args.text_list("ids"))); }});
  }
  table.add({"dict_trash_list", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(bodies::dict_trash_list(*route))); }});
}

}  // namespace brindor::commands
