/*
 * Registers the rows that list and change words, corrections, snippets and the trash, and those
 * that import and export them. Bodies that reach the dictionary share one route captured at
 * registration, which therefore lives as long as the rows. A body decodes what the declared
 * parameters leave open, calls a dictionary function and wraps the answer; errors from changes
 * pass through page_error, which keeps database wording from the page. Rows that detect, pick or
 * save files look up the shared runtime at call time.
 */
#include "app/commands/dictionary_commands.h"

#include <fmt/format.h>

#include "dictionary/command_bodies.h"
#include "dictionary/csv_export.h"
#include "dictionary/import_plan.h"
#include "dictionary/import_sources.h"
#include "dictionary/route.h"
#include "platform/platform.h"
#include "util/log.h"
#include "util/runtime.h"

namespace brindor::app::commands {

namespace {

namespace bodies = dictionary::bodies;

constexpr std::string_view kTopic = "dictionary";

// ArgSpec keeps only a span over this array, so it needs static storage. The label is absent
// because it may be left out; snippet_input checks it when it is given.
constexpr std::string_view kSnippetFields[] = {"trigger", "expansion"};

constexpr std::string_view kNotSaved = "dictionary: the change could not be saved";

// SQLite's own refusal names tables and rules: the log keeps it, the page
// hears the Dictionary's words.
std::string page_error(std::string error) {
  // The match is on the text of the message. "UNIQUE constraint failed: t.c" contains the phrase,
  // so it is logged and the page gets kNotSaved; an error such as "not found" does not, and passes
  // through unchanged.
  if (error.find(" constraint failed") == std::string::npos) return error;
  util::log::warn(kTopic, "dictionary: a change was refused by the database: {}", error);
  return std::string(kNotSaved);
}

// The shared ending of the changing rows: an error goes through page_error and a value becomes the
// payload.
Reply reply(bodies::Answer answer) {
  if (!answer) return fail(page_error(std::move(answer.error())));
  return ok(shell::Payload(std::move(*answer)));
}

// The snippet of a request: trigger and expansion must be text, and the label when it is given.
std::expected<dictionary::snippets::SnippetInput, std::string> snippet_input(const Call& c, std::string_view command) {
  // Decoding has already made sure that `s` is an object with its required fields, but not that
  // these are text, which is checked here. The command name is printed in the error, so callers
  // must pass their own row's name.
  const util::Json& s = c.args.json("s");
  auto text_field = [&](std::string_view field, bool required) -> std::expected<std::string, std::string> {
    auto it = s.find(field);
    // A missing field gives empty text, and so does null when the field is not required. A null
    // label is therefore "", while a null trigger falls through to the error below, worded as
    // "invalid args `s` for command `dict_add_snippet`: field `trigger`: invalid type: ...".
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

// Shared by the rows that act on a list of ids. The key must stay the one their bodies read with
// text_list, since reading an undeclared key is a programming error.
const ArgSpec kIds{"ids", ArgType::TextList};

// The import and export rows: detection and the superwhisper pick read other
// applications' files on the blocking pool; the export shows its save panel there.
void add_import_export_commands(CommandTable& table, const Services& services,
                                std::shared_ptr<const dictionary::route::Route> route) {
  namespace di = dictionary::dict_import;
  namespace ce = dictionary::csv_export;
  // Without the shared runtime the blocking work cannot run: each row answers as when that work failed.
  table.add({"dict_import_detect", Mode::Async, {}, false, kTopic, [](Call& c) {
               auto runtime = c.app.try_state<util::Runtime>();
               // A success reply even so: detection_failed is a result in the same form as a real
               // detection, unlike the pick row below, which answers a failure.
               if (!runtime) return ok(shell::Payload(di::to_json(di::detection_failed())));
               di::DetectPlaces places;
               places.home = di::home_for_import();
               return ok(shell::Payload(di::to_json(di::detect_on(*runtime, places))));
             }});
  table.add({"dict_import_pick_superwhisper", Mode::Async, {{"direct", ArgType::Boolean, true}}, false, kTopic,
             [platform = services.platform](Call& c) {
               auto runtime = c.app.try_state<util::Runtime>();
               if (!runtime || !platform || !platform->file_dialog) return fail("unreadable");
               // The result is an optional inside an expected, which gives three answers: an error
               // fails, a success without text is JSON null, and a text is sent as a string, hence
               // the double dereference. A "direct" that is null or left out counts as false.
               auto text = di::pick_superwhisper(*platform->file_dialog, *runtime,
                                                 di::home_for_import(), c.args.opt_boolean("direct").value_or(false));
               if (!text) return fail(std::move(text.error()));
               if (!*text) return ok(shell::Payload(util::OrderedJson(nullptr)));
               return ok(shell::Payload(util::OrderedJson(std::move(**text))));
             }});
  table.add({"dict_import", Mode::Sync, {{"rows", ArgType::Json}, {"app", ArgType::Text}, {"dryRun", ArgType::Boolean}},
             false, kTopic, [route](Call& c) {
               // A Json parameter is passed through decoding as it is, so its shape is checked
               // here, before the dictionary is reached. The message is built in the form that
               // argument decoding uses, so the page sees one style of error.
               auto rows = di::import_rows_from_json(c.args.json("rows"));
               if (!rows) return fail(fmt::format("invalid args `rows` for command `dict_import`: {}", rows.error()));
               auto counts = di::dict_import(*route, *rows, c.args.text("app"), c.args.boolean("dryRun"));
               if (!counts) return fail(page_error(std::move(counts.error())));
               return ok(shell::Payload(di::to_json(*counts)));
             }});
  table.add({"dict_export_save", Mode::Async, {{"name", ArgType::Text}, {"files", ArgType::Json}}, false, kTopic,
             [platform = services.platform](Call& c) {
               // Checked before the runtime and the dialog, so a malformed list gets its own
               // message even where saving is impossible, and no save panel opens for it.
               auto files = ce::export_files_from_json(c.args.json("files"));
               if (!files) {
                 return fail(fmt::format("invalid args `files` for command `dict_export_save`: {}", files.error()));
               }
               auto runtime = c.app.try_state<util::Runtime>();
               if (!runtime || !platform || !platform->file_dialog) return fail(std::string(ce::kWriteFailed));
               auto saved = ce::dict_export_save(*platform->file_dialog, *runtime,
                                                 c.args.text("name"), *files, ce::export_start_folder());
               if (!saved) return fail(std::move(saved.error()));
               return ok(shell::Payload(util::OrderedJson(*saved)));
             }});
}
// One declaration for adding and saving, so both rows require the same fields. The false makes the
// record itself required.
const ArgSpec kSnippet{"s", ArgType::Record, false, "SnippetInput", kSnippetFields};

}  // namespace

void add_dictionary_commands(CommandTable& table, const Services& services) {
  // Every body reaches the dictionary through the launch route, and nothing else.
  std::shared_ptr<const dictionary::route::Route> route = services.dictionary_route;
  // The bodies dereference the route without a check, so a default-built one stands in when the
  // launch supplied none.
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
               // The forms are converted before the save is called, so a malformed list is refused
               // with nothing changed.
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
  // These rows differ only in name and function, so they are registered from a table. A function
  // added here must have exactly the ListBody signature and take its ids from the "ids" parameter.
  const std::pair<std::string_view, ListBody> list_rows[] = {
      {"dict_remove_words", bodies::dict_remove_words},       {"dict_unremove_words", bodies::dict_unremove_words},
      {"dict_purge_words", bodies::dict_purge_words},         {"dict_remove_snippets", bodies::dict_remove_snippets},
      {"dict_unremove_snippets", bodies::dict_unremove_snippets}, {"dict_purge_snippets", bodies::dict_purge_snippets},
  };
  // The table is local and ends with this function, so the lambda copies the function pointer and
  // the route. The names are views of string literals, which stay valid for the whole run.
  for (const auto& [name, body] : list_rows) {
    table.add({name, Mode::Sync, {kIds}, false, kTopic,
               [route, body](Call& c) { return reply(body(*route, c.args.text_list("ids"))); }});
  }
  table.add({"dict_trash_list", Mode::Sync, {}, false, kTopic,
             [route](Call&) { return ok(shell::Payload(bodies::dict_trash_list(*route))); }});
  add_import_export_commands(table, services, route);
}

}  // namespace brindor::app::commands
