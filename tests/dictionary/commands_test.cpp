// The dictionary rows of the command table, called as a page calls them.
#include <gtest/gtest.h>

#include "app/commands/dictionary_commands.h"
#include "app/commands/dispatcher.h"
#include "core/paths.h"
#include "dict_fixture.h"
#include "dictionary/route.h"
#include "shell_fixture.h"
#include "support/temp_home.h"

namespace brindor::dictionary {
namespace {

// Turns either outcome into one string, so a test can compare success and failure with the same
// EXPECT_EQ. An error whose value is a JSON string is unwrapped with get, which leaves out the
// quotes a dump would add; any other value goes in as its own text. The "error: " prefix keeps a
// refusal from passing as a normal reply.
std::string reply_text(const shell::InvokeReply& reply) {
  if (reply) return reply->text();
  const auto v = reply.error().value();
  return "error: " + (v.is_string() ? v.get<std::string>() : reply.error().text());
}

// Puts a real dictionary behind a running shell, so that a call travels by command name through
// the Dispatcher and the table to the route and its database. Googletest builds a new fixture for
// each test, so ids, ranks and trash do not carry over from one test to the next.
class DictionaryCommandsTest : public testing::DictTest {
 protected:
  // The order matters: the base comes first because open() relies on its set-up, the route has its
  // database before the table is filled, and the shell starts last, once its handler is complete.
  void SetUp() override {
    DictTest::SetUp();
    auto dict = open();
    ASSERT_TRUE(dict);
    route = std::make_shared<route::Route>();
    ASSERT_TRUE(route->set_database(std::move(dict)));
    app::commands::Services services;
    services.dictionary_route = route;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_dictionary_commands(*table, services);
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
  }
  // Undoes SetUp in reverse: the shell stops taking calls before the base cleans up beneath the
  // open database.
  void TearDown() override {
    shell.stop();
    DictTest::TearDown();
  }

  // Waits on the reply with get(), so the calls of a test run strictly one after another and each
  // sees what the one before it stored.
  std::string call(std::string name, util::Json args = util::Json::object()) {
    return reply_text(shell.handle().invoke("manage", std::move(name), std::move(args)).get());
  }
  // The reply with every UUID replaced by "ID", so that the whole text can be compared.
  std::string call_masked(std::string name, util::Json args) {
    auto reply = shell.handle().invoke("manage", std::move(name), std::move(args)).get();
    // An error reply is plain text, not JSON, so it goes back unmasked instead of into the parser.
    if (!reply) return reply_text(reply);
    // OrderedJson keeps the keys as they arrived, so dump() gives back the reply's own order and
    // the comparison checks that order too.
    auto value = util::OrderedJson::parse(reply->text());
    mask(value);
    return value.dump();
  }
  // Walks objects and arrays to any depth and changes the value in place, so the ids of forms
  // inside a word inside a list are masked as well. Only strings are replaced: an id that came
  // back as a number or null stays visible and fails the comparison.
  static void mask(util::OrderedJson& value) {
    if (value.is_object()) {
      for (auto& [key, member] : value.items()) {
        if ((key == "id" || key == "wordId" || key == "formId") && member.is_string()) member = "ID";
        mask(member);
      }
    } else if (value.is_array()) {
      for (auto& item : value) mask(item);
    }
  }

  // Members are destroyed in reverse order of declaration, so the shell goes first, while the
  // runtime and the route that its handler uses still exist.
  std::shared_ptr<route::Route> route;
  std::shared_ptr<util::Runtime> runtime;
  shell::test::RunningShell shell;
};

// One running story: each call depends on what the earlier ones stored, so moving a line changes
// the ranks and outcomes after it. The clock is set to 1000, which is why each addedAt and
// latestAdd is 1000.
TEST_F(DictionaryCommandsTest, RepliesInTheirKeyOrder) {
  set_now(1000);
  EXPECT_EQ(call_masked("dict_add_word", {{"text", " Ada "}}),
            R"({"outcome":"added","word":{"id":"ID","text":"Ada","forms":[],"off":false,"addedAt":1000,)"
            R"("latestAdd":1000,"rank":0,"hasTakes":false}})");
  // The match ignores case: "ada" finds the stored "Ada", and the reply carries only the id of
  // that word.
  EXPECT_EQ(call_masked("dict_add_word", {{"text", "ada"}}), R"({"outcome":"exists","id":"ID"})");
  // No word "Linus" exists yet, so the correction creates it together with its heard form. It gets
  // rank 1 because Ada already has 0.
  EXPECT_EQ(call_masked("dict_add_correction", {{"heard", "lie nus"}, {"written", "Linus"}}),
            R"({"outcome":"added","word":{"id":"ID","text":"Linus","forms":[{"id":"ID","text":"lie nus",)"
            R"("written":"Linus","source":"typed"}],"off":false,"addedAt":1000,"latestAdd":1000,"rank":1,)"
            R"("hasTakes":false}})");
  // A heard form can lead to one word only. "lie nus" already belongs to Linus, so the reply
  // points to that word and form, and no word "Linux" is added.
  EXPECT_EQ(call_masked("dict_add_correction", {{"heard", "lie nus"}, {"written", "Linux"}}),
            R"({"outcome":"formTaken","wordId":"ID","formId":"ID"})");

  auto listed = util::Json::parse(call("dict_list"));
  // Two words prove that the "exists" and "formTaken" calls above added nothing. It is an ASSERT
  // because the lines below index into the list.
  ASSERT_EQ(listed["words"].size(), 2u);
  // These ids come from an unmasked call, since the later commands need the real values. Positions
  // 0 and 1 follow the ranks 0 and 1.
  const std::string ada = listed["words"][0]["id"];
  const std::string linus = listed["words"][1]["id"];
  const std::string form = listed["words"][1]["forms"][0]["id"];
  EXPECT_EQ(call_masked("dict_set_off", {{"id", ada}, {"off", true}}),
            R"({"id":"ID","text":"Ada","forms":[],"off":true,"addedAt":1000,"latestAdd":1000,"rank":0,"hasTakes":false})");
  EXPECT_EQ(call_masked("dict_save_word", {{"id", linus}, {"text", "Linus"}, {"forms", {{{"id", form}, {"text", "lie nus"}}}}}),
            R"({"outcome":"unchanged"})");
  // Ada was switched off just above, yet it still holds its text, so another word cannot be
  // renamed to it.
  EXPECT_EQ(call_masked("dict_save_word", {{"id", linus}, {"text", "Ada"}, {"forms", util::Json::array()}}),
            R"({"outcome":"wordExists","id":"ID"})");
  // The list of forms replaces the old one: "lin ux" has no id and is stored as a new form, while
  // "lie nus" is missing from the list and is dropped. The written text follows the new word, and
  // the rank and addedAt stay as they were.
  EXPECT_EQ(call_masked("dict_save_word", {{"id", linus}, {"text", "Linux"}, {"forms", {{{"text", "lin ux"}}}}}),
            R"({"outcome":"saved","word":{"id":"ID","text":"Linux","forms":[{"id":"ID","text":"lin ux",)"
            R"("written":"Linux","source":"typed"}],"off":false,"addedAt":1000,"latestAdd":1000,"rank":1,)"
            R"("hasTakes":false}})");
  // 27 is the length of the expected prefix; the two have to change together.
  EXPECT_EQ(call_masked("dict_list", util::Json::object()).substr(0, 27), R"({"readOnly":false,"words":[)");
  EXPECT_EQ(call("dict_set_off", {{"id", "nope"}, {"off", true}}), "error: dictionary: no live word nope");
}

// The ids used here belong to no word, yet the replies speak of arguments: the arguments are
// checked before the dictionary is asked. In the last case the fault lies inside an entry of
// forms, and the message still names the outer argument `forms`.
TEST_F(DictionaryCommandsTest, ArgumentErrors) {
  const std::vector<std::pair<std::string, util::Json>> cases = {
      {"dict_add_word", util::Json::object()},
      {"dict_add_word", {{"text", 3}}},
      {"dict_add_correction", {{"heard", "a"}}},
      {"dict_set_off", {{"id", "a"}, {"off", "yes"}}},
      {"dict_save_word", {{"id", "a"}, {"text", "b"}}},
      {"dict_save_word", {{"id", "a"}, {"text", "b"}, {"forms", {{{"id", "x"}}}}}},
  };
  // Paired with the cases by position. The loop indexes this list without a check, so a new case
  // needs its text at the same place.
  const std::vector<std::string> want = {
      "error: invalid args `text` for command `dict_add_word`: command dict_add_word missing required key text",
      "error: invalid args `text` for command `dict_add_word`: invalid type: integer `3`, expected a string",
      "error: invalid args `written` for command `dict_add_correction`: command dict_add_correction missing required key written",
      "error: invalid args `off` for command `dict_set_off`: invalid type: string \"yes\", expected a boolean",
      "error: invalid args `forms` for command `dict_save_word`: command dict_save_word missing required key forms",
      "error: invalid args `forms` for command `dict_save_word`: missing field `text`",
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(call(cases[i].first, cases[i].second), want[i]) << i;
}

TEST_F(DictionaryCommandsTest, SnippetAndTrashReplies) {
  set_now(2000);
  // The trigger is trimmed as a word is, and a label that was left out is stored as an empty text.
  EXPECT_EQ(call_masked("dict_add_snippet", {{"s", {{"trigger", " brb "}, {"expansion", "be right back"}}}}),
            R"({"outcome":"added","snippet":{"id":"ID","trigger":"brb","expansion":"be right back","label":"",)"
            R"("addedAt":2000,"rank":0}})");
  // Triggers also match without regard to case. A null label is accepted like a missing one, so
  // the answer is "duplicate" and not an argument error.
  EXPECT_EQ(call_masked("dict_add_snippet", {{"s", {{"trigger", "BRB"}, {"expansion", "x"}, {"label", nullptr}}}}),
            R"({"outcome":"duplicate","id":"ID"})");
  auto listed = util::Json::parse(call("dict_snippet_list"));
  ASSERT_EQ(listed["snippets"].size(), 1u);
  const std::string snippet = listed["snippets"][0]["id"];
  // The label is left out again and still counts as equal to the stored empty one, hence
  // "unchanged".
  EXPECT_EQ(call_masked("dict_save_snippet", {{"id", snippet}, {"s", {{"trigger", "brb"}, {"expansion", "be right back"}}}}),
            R"({"outcome":"unchanged"})");
  auto word = util::Json::parse(call("dict_add_word", {{"text", "Ada"}}));
  const std::string ada = word["word"]["id"];

  // A command with nothing to return answers with the JSON text null.
  EXPECT_EQ(call("dict_remove_words", {{"ids", {ada}}}), "null");
  EXPECT_EQ(call("dict_remove_snippets", {{"ids", {snippet}}}), "null");
  EXPECT_EQ(call_masked("dict_trash_list", util::Json::object()),
            R"({"words":[{"id":"ID","text":"Ada","forms":[],"correction":false,"removedAt":2000}],)"
            R"("snippets":[{"id":"ID","trigger":"brb","expansion":"be right back","removedAt":2000}]})");
  // The id is given twice but the word comes back once, with the rank and addedAt it had before
  // its removal.
  EXPECT_EQ(call_masked("dict_unremove_words", {{"ids", {ada, ada}}}),
            R"([{"id":"ID","text":"Ada","forms":[],"off":false,"addedAt":2000,"latestAdd":2000,"rank":0,"hasTakes":false}])");
  EXPECT_EQ(call("dict_unremove_snippets", {{"ids", util::Json::array()}}), "[]");
  // Purging answers with the number of rows deleted. The snippet is still in the trash, so it
  // counts as 1; Ada was restored above, so purging her id below counts 0 and is no error.
  EXPECT_EQ(call("dict_purge_snippets", {{"ids", {snippet}}}), "1");
  EXPECT_EQ(call("dict_purge_words", {{"ids", {ada}}}), "0");
  EXPECT_EQ(call("dict_remove_words", {{"ids", {"nope"}}}), "error: dictionary: no word nope");

  EXPECT_EQ(call("dict_add_snippet", {{"s", {{"trigger", 3}, {"expansion", "x"}}}}),
            "error: invalid args `s` for command `dict_add_snippet`: field `trigger`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(call("dict_add_snippet", {{"s", {{"trigger", "x"}}}}),
            "error: invalid args `s` for command `dict_add_snippet`: missing field `expansion`");
  // A single text is not taken as a list of one.
  EXPECT_EQ(call("dict_remove_words", {{"ids", "x"}}),
            "error: invalid args `ids` for command `dict_remove_words`: invalid type: string \"x\", expected a sequence");
}

TEST_F(DictionaryCommandsTest, ImportRepliesWithItsCountsAndRefusesRowsOfTheWrongShape) {
  brindor::testing::TempHome home;  // the import reads the settings
  core::paths::init("com.brindor.client");
  // "Zorblax" and "zorblax" differ only in case, so the import counts them as one word.
  util::Json rows = util::Json::parse(R"({"words": ["Zorblax", "zorblax"], "pairs": [["cube ctl", "kubectl"]]})");
  EXPECT_EQ(call("dict_import", {{"rows", rows}, {"app", "csv"}, {"dryRun", true}}),
            R"({"words":1,"pairs":1,"snippets":0,"already":0,"heldBack":0})");
  // A word and a pair with a NUL are left out, and the reply counts them.
  const util::Json with_nul = util::Json::parse(R"({"words": ["Zorblax", "nul\u0000word"], "pairs": [["cube\u0000ctl", "kubectl"]]})");
  // "already" is still 0 although Zorblax was in the import above: a dry run counts but stores
  // nothing.
  EXPECT_EQ(call("dict_import", {{"rows", with_nul}, {"app", "csv"}, {"dryRun", true}}),
            R"({"words":1,"pairs":0,"snippets":0,"already":0,"heldBack":2})");
  EXPECT_EQ(call("dict_import", {{"rows", util::Json::parse(R"({"pairs": [["only one"]]})")}, {"app", "csv"}, {"dryRun", true}}),
            "error: invalid args `rows` for command `dict_import`: field `pairs`: expected a list of [heard, meant] "
            "texts");
  // dryRun has no default, so a page that forgets it gets an error and not a real import.
  EXPECT_EQ(call("dict_import", {{"rows", rows}, {"app", "csv"}}),
            "error: invalid args `dryRun` for command `dict_import`: command dict_import missing required key dryRun");
  EXPECT_EQ(call("dict_export_save", {{"name", "x"}, {"files", {{{"name", "dictionary.csv"}}}}}),
            "error: invalid args `files` for command `dict_export_save`: expected a list of ExportFile with texts "
            "`name` and `text`");
}

}  // namespace
}  // namespace brindor::dictionary

namespace brindor::dictionary {
namespace {

// What SQLite itself refuses reaches the page in the Dictionary's own words,
// never as SQLite's text.
TEST_F(DictionaryCommandsTest, WhatTheDatabaseRefusesIsAnsweredInTheDictionarysWords) {
  struct Case {
    std::string command;
    util::Json args;
  };
  // The length is given because the constructor without it would stop at the leading NUL and yield
  // an empty string.
  const std::string nul("\0Ada", 4);
  const std::string refused = "error: dictionary: a word or a heard form cannot hold a NUL character";
  const Case cases[] = {
      {"dict_add_word", {{"text", nul}}},
      {"dict_add_correction", {{"heard", nul}, {"written", "Ada"}}},
      {"dict_add_correction", {{"heard", "a da"}, {"written", nul}}},
  };
  for (const auto& c : cases) {
    // The cases share one EXPECT line, so the trace tells which of them failed; dump() writes the
    // NUL as an escape, which keeps the message readable.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(call(c.command, c.args), refused);
  }
  // A word that did land: its id, then a save that would give it a NUL.
  auto word = util::Json::parse(call("dict_add_word", {{"text", "Ada"}}));
  const std::string id = word.at("word").at("id").get<std::string>();
  // Saving is a separate way in for the same character, checked once in the word's own text and
  // once in a heard form.
  EXPECT_EQ(call("dict_save_word", {{"id", id}, {"text", nul}, {"forms", util::Json::array()}}), refused);
  EXPECT_EQ(call("dict_save_word", {{"id", id}, {"text", "Ada"}, {"forms", {{{"text", nul}}}}}), refused);
  // Snippets: whatever the answer, it is not SQLite's text.
  for (const auto& s : {util::Json{{"trigger", nul}, {"expansion", "x"}}, util::Json{{"trigger", "brb"}, {"expansion", nul}}}) {
    const std::string got = call("dict_add_snippet", {{"s", s}});
    // SQLite's messages for a broken constraint contain this word. The check leaves open whether
    // the snippet is accepted or refused.
    EXPECT_EQ(got.find("constraint"), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace brindor::dictionary
