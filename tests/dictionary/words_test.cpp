/*
 * Checks how words, corrections and their heard forms are added, saved, switched off and read from
 * request JSON, against a dictionary seeded with four words. Most tests are tables: each case
 * makes one call and compares the reply JSON or the error text. Where an answer is meant to write
 * nothing, a dump taken before the call must equal the one after it. Saving is tested in two
 * halves, first the planning of the steps and then their effect on the rows. Texts are compared by
 * a key that ignores case and outer blanks, while rows keep the casing they were given.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "dict_fixture.h"
#include "dictionary/import_plan.h"
#include "dictionary/words.h"
#include "vocab_text/vocab_text.h"

namespace brindor::dictionary {
namespace {

using testing::DictTest;
using words::AddCorrection;
using words::AddForm;
using words::AddWord;
using words::FormEdit;
using words::RemoveForm;
using words::RenameWord;
using words::RespellForm;
using words::SavePlan;
using words::SaveWord;

// Every test gets a dictionary with these rows:
//   Ada (on), Grace (off), Linus with the typed form "lie nus" (written "Linus")
//   and the learned form "line us" (engine "eng"), Bjarne with the typed form "be yarn".
class WordsTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    dict = open();
    ASSERT_TRUE(dict);
    // The words have ranks 0 to 3, so the first word a test adds gets rank 4. The learned form has
    // no written text of its own, unlike the typed ones.
    run_sql(*dict,
         "INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) VALUES "
         "('w-ada', 'Ada', 'ada', 100, 0, 100), ('w-grace', 'Grace', 'grace', 100, 1, 100), "
         "('w-linus', 'Linus', 'linus', 100, 2, 100), ('w-bjarne', 'Bjarne', 'bjarne', 100, 3, 100);"
         "UPDATE word SET disabled_at = 150, updated_at = 150 WHERE id = 'w-grace';"
         "INSERT INTO heard_as (id, word_id, text, text_key, written, source, engine, created_at, legacy_rank, "
         "updated_at) VALUES ('f-lie', 'w-linus', 'lie nus', 'lie nus', 'Linus', 'typed', NULL, 200, 0, 200), "
         "('f-line', 'w-linus', 'line us', 'line us', NULL, 'takes', 'eng', 300, 1, 300), "
         "('f-yarn', 'w-bjarne', 'be yarn', 'be yarn', 'Bjarne', 'typed', NULL, 200, 2, 200);");
  }

  std::unique_ptr<Dictionary> dict;
};

// Takes any of the outcome types; the matching to_json is chosen by the argument's type.
std::string json_of(const auto& outcome) { return words::to_json(outcome).dump(); }

TEST_F(WordsTest, AddWordOutcomes) {
  struct Case {
    std::string text;
    std::string outcome;  // the reply without the new word's id and times
    // Also decides how the reply is compared: in full when nothing is written, by its outcome
    // alone when it is, because a written word's reply carries generated values.
    bool writes;
  };
  const std::vector<Case> cases = {
      {"ada", R"({"outcome":"exists","id":"w-ada"})", false},
      {"  ADA ", R"({"outcome":"exists","id":"w-ada"})", false},
      {"Lie Nus", R"({"outcome":"isForm","id":"w-linus"})", false},
      {"line us", R"({"outcome":"isForm","id":"w-linus"})", false},
      {"grace", "turnedOn", true},
      {"  Dennis  ", "added", true},
  };
  // The cases share one dictionary and run in order, so the dump is taken anew before each one and
  // not once for the table.
  for (const auto& c : cases) {
    const std::string before = dump();
    auto added = dict->add_word(c.text);
    ASSERT_TRUE(added) << c.text << ": " << added.error().message;
    if (!c.writes) {
      EXPECT_EQ(json_of(*added), c.outcome) << c.text;
      EXPECT_EQ(dump(), before) << c.text;
      continue;
    }
    const auto reply = words::to_json(*added);
    EXPECT_EQ(reply["outcome"], c.outcome) << c.text;
    EXPECT_NE(dump(), before) << c.text;
  }
  // The turned-on word keeps its own casing; the new one is stored trimmed with a typed origin.
  EXPECT_EQ(first_value(*dict, "SELECT text || '/' || ifnull(disabled_at, 'on') FROM word WHERE id = 'w-grace'"), "Grace/on");
  // A word added for itself has no weight, unlike the target of a new correction, which gets 0.
  // Rank 4 follows Bjarne's 3.
  EXPECT_EQ(first_value(*dict, "SELECT text || '/' || ifnull(bias_weight, 'null') || '/' || legacy_rank FROM word "
                         "WHERE text_key = 'dennis'"),
            "Dennis/null/4");
  EXPECT_EQ(first_value(*dict, "SELECT o.source FROM origin o JOIN word w ON w.id = o.word_id WHERE w.text = 'Dennis'"),
            "typed");
}

TEST_F(WordsTest, AddWordRefusesBlankTextAndAddsBesideARemovedTwin) {
  const std::string before = dump();
  auto blank = dict->add_word(" \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "dictionary: a word needs text");
  EXPECT_EQ(dump(), before);

  // A removed word no longer holds its key. Adding "Ada" again makes a second row with a new id,
  // and the old row keeps its stamp of 500 instead of being brought back.
  run_sql(*dict, "UPDATE word SET removed_at = 500 WHERE id = 'w-ada'");
  auto again = dict->add_word("Ada");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, AddWord::Outcome::Added);
  EXPECT_NE(again->word->id, "w-ada");
  EXPECT_EQ(first_value(*dict, "SELECT removed_at FROM word WHERE id = 'w-ada'"), "500");
}

TEST_F(WordsTest, AddedWordRowCarriesItsFields) {
  set_now(5000);
  auto added = dict->add_word("Dennis");
  ASSERT_TRUE(added);
  auto reply = words::to_json(*added);
  // The id is generated, so it is replaced with a fixed text before the exact comparison.
  reply["word"]["id"] = "ID";
  // With no forms on the word, latestAdd is its own creation time, 5000.
  EXPECT_EQ(reply.dump(),
            R"({"outcome":"added","word":{"id":"ID","text":"Dennis","forms":[],"off":false,"addedAt":5000,)"
            R"("latestAdd":5000,"rank":4,"hasTakes":false}})");
}

// Runs each correction in turn on one dictionary and checks not only the reply but also the
// published vocab file and its generation number.
TEST_F(WordsTest, AddCorrectionOutcomes) {
  struct Case {
    std::string heard, written;
    std::string reply;  // exact for the answers that write nothing
    bool writes;
  };
  // The heard side is looked up first among typed forms: "lie nus" written as Linus is there
  // already, written as Linux it clashes with f-lie. In the "be yarn" pair the written side is
  // itself a form of Bjarne, so the answer points to that word and makes no new one.
  const std::vector<Case> cases = {
      {"lie nus", "linus", R"({"outcome":"exists","id":"w-linus"})", false},
      {" LIE NUS ", "LINUS", R"({"outcome":"exists","id":"w-linus"})", false},
      {"lie nus", "Linux", R"({"outcome":"formTaken","wordId":"w-linus","formId":"f-lie"})", false},
      {"Ada", "Ada", R"({"outcome":"exists","id":"w-ada"})", false},
      {"be yarn", "be yarn", R"({"outcome":"isForm","id":"w-bjarne"})", false},
      // A learned form does not hold a heard key against a typed one.
      {"line us", "Linus", "added", true},
      {"grays", "Grace", "turnedOn", true},
      {"kay", "Kay", "added", true},
  };
  for (const auto& c : cases) {
    const std::string before = dump();
    // The file and the generation are kept from before the call, because an answer that changes
    // nothing must not publish again either.
    const std::string snapshot = brindor::testing::read_file(paths_.vocab_file);
    const int64_t generation = dict->published_generation();
    auto added = dict->add_correction(c.heard, c.written);
    ASSERT_TRUE(added) << c.heard << ": " << added.error().message;
    if (!c.writes) {
      EXPECT_EQ(json_of(*added), c.reply) << c.heard;
      EXPECT_EQ(dump(), before) << c.heard;
      EXPECT_EQ(brindor::testing::read_file(paths_.vocab_file), snapshot) << c.heard;
      EXPECT_EQ(dict->published_generation(), generation) << c.heard;
      continue;
    }
    EXPECT_EQ(words::to_json(*added)["outcome"], c.reply) << c.heard;
    // A correction that writes must publish, so the generation has to grow, also when the call
    // only turns a word back on and gives it a form.
    EXPECT_GT(dict->published_generation(), generation) << c.heard;
  }
  // A new target is a correction target only (weight 0) and carries the form in the caller's casing.
  EXPECT_EQ(first_value(*dict, "SELECT bias_weight FROM word WHERE text = 'Kay'"), "0.0");
  EXPECT_EQ(first_value(*dict, "SELECT written FROM heard_as WHERE text = 'kay'"), "Kay");
  // Grace was off in the seed. Being the target of "grays" turned her on, just as adding her as a
  // word does.
  EXPECT_EQ(first_value(*dict, "SELECT disabled_at IS NULL FROM word WHERE id = 'w-grace'"), "1");
}

TEST_F(WordsTest, AddCorrectionReplyListsTheNewFormAndTheSnapshotHoldsIt) {
  set_now(7000);
  // Both sides carry outer blanks, and the reply and the file below must show them trimmed.
  auto added = dict->add_correction("  lin ux ", " Linux ");
  ASSERT_TRUE(added);
  auto reply = words::to_json(*added);
  reply["word"]["id"] = "ID";
  reply["word"]["forms"][0]["id"] = "FORM";
  EXPECT_EQ(reply.dump(),
            R"({"outcome":"added","word":{"id":"ID","text":"Linux","forms":[{"id":"FORM","text":"lin ux",)"
            R"("written":"Linux","source":"typed"}],"off":false,"addedAt":7000,"latestAdd":7000,"rank":4,)"
            R"("hasTakes":false}})");
  // Read from the published file and not from the database, so this shows that the new correction
  // has reached the snapshot by the time the call returns.
  const auto body = vocab_text::read_vocab_file(paths_.vocab_file);
  ASSERT_TRUE(body.contains("replacements"));
  EXPECT_EQ(body["replacements"].value("lin ux", ""), "Linux");
}

TEST_F(WordsTest, AddCorrectionRefusesABlankSide) {
  const std::string before = dump();
  // One pair has an empty side, the other a side of blanks only; both count as missing.
  for (auto [heard, written] : {std::pair{"", "x"}, std::pair{"x", "  "}}) {
    auto added = dict->add_correction(heard, written);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, "dictionary: a correction needs both sides");
  }
  EXPECT_EQ(dump(), before);
}

// A word, either side of a correction and a heard form are at most 1000 code
// points (not bytes): longer ones are refused with the sentence, or left out
// of an import, and nothing is written.
TEST_F(WordsTest, TextsLongerThanAWordAreRefusedAndNothingIsWritten) {
  // 1000 code points in 2000 bytes. A limit counted in bytes would refuse this text, so it tells
  // the two ways of counting apart.
  std::string limit;
  for (int i = 0; i < 1000; ++i) limit += "\u00e9";  // two bytes each
  // One more code point, 1001 in all, is the shortest text that must be refused.
  const std::string over = limit + "e";
  const std::string refused = "dictionary: a word or a heard form can be at most 1000 characters";
  struct Case {
    std::string name;
    // Hides the different result types behind one signature, so the same cases can run with the
    // text over the limit and with the one at it.
    std::function<std::optional<std::string>(const std::string& text)> act;  // the error, none when stored
  };
  auto error_of = [](const auto& r) { return r ? std::optional<std::string>() : std::optional(r.error().message); };
  const Case cases[] = {
      {"add word", [&](const std::string& t) { return error_of(dict->add_word(t)); }},
      {"correction heard", [&](const std::string& t) { return error_of(dict->add_correction(t, "Ada")); }},
      {"correction written", [&](const std::string& t) { return error_of(dict->add_correction("a da", t)); }},
      {"save word text", [&](const std::string& t) { return error_of(dict->save_word("w-ada", t, {})); }},
      {"save heard form", [&](const std::string& t) {
         return error_of(dict->save_word("w-ada", "Ada", {{std::nullopt, t}}));
       }},
  };
  // First pass: each case must give the exact sentence and leave the dump as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = dump();
    EXPECT_EQ(c.act(over), std::optional(refused));
    EXPECT_EQ(dump(), before);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " at the limit");
    EXPECT_EQ(c.act(limit), std::nullopt);
    // Puts the seeded rows back after each case, since at the limit the call does store its text.
    // Left in place, the long word or form would meet the next case, which uses the same text, and
    // change its answer.
    run_sql(*dict, "DELETE FROM heard_as WHERE text_key NOT IN ('lie nus', 'line us', 'be yarn');"
                   "DELETE FROM word WHERE id NOT IN ('w-ada', 'w-grace', 'w-linus', 'w-bjarne');"
                   "UPDATE word SET text = 'Ada', text_key = 'ada' WHERE id = 'w-ada';");
  }
  dict_import::ImportRows rows;
  // Of two words only "Turing" fits. Each pair has one side that is too long, the first the heard
  // side and the second the written one, so neither is counted.
  rows.words = {"Turing", over};
  rows.pairs = {{over, "Ada"}, {"kay", over}};
  auto imported = dict->import(rows, dict_import::App::Csv, false, std::nullopt);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->counts.words, 1u);
  EXPECT_EQ(imported->counts.pairs, 0u);
  // SQLite's length counts characters for text, so this applies the same measure as the limit.
  EXPECT_EQ(first_value(*dict, "SELECT count(*) FROM word WHERE length(text) > 1000"), "0");
}

// Switching off a word that is off already is a success that writes nothing: at 2000 both
// disabled_at and updated_at still read 1000. The first moment would be lost if the second call
// stamped again.
TEST_F(WordsTest, SetOffKeepsTheFirstMomentAndAnswersTheRow) {
  set_now(1000);
  auto off = dict->set_off("w-ada", true);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->off);
  set_now(2000);
  const std::string before = dump();
  auto again = dict->set_off("w-ada", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(first_value(*dict, "SELECT disabled_at || '/' || updated_at FROM word WHERE id = 'w-ada'"), "1000/1000");
  auto on = dict->set_off("w-ada", false);
  ASSERT_TRUE(on);
  EXPECT_FALSE(on->off);

  run_sql(*dict, "UPDATE word SET removed_at = 10 WHERE id = 'w-bjarne'");
  // A removed word and an id that never existed get the same error, as neither is a live word.
  for (const char* id : {"w-bjarne", "nope"}) {
    const std::string unchanged = dump();
    auto missing = dict->set_off(id, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, std::string("dictionary: no live word ") + id);
    EXPECT_EQ(dump(), unchanged);
  }
}

// The newest addition is the latest creation time among the word and its forms, with missing times
// passed over.
TEST_F(WordsTest, MustWordTakesTheNewestCreationAndTheTakesFlag) {
  run_sql(*dict,
       "INSERT INTO take (id, kind, line_text, recorded_at, app_version) VALUES ('t1', 'k', 'l', 1, 'v');"
       "INSERT INTO take_word (take_id, word_id) VALUES ('t1', 'w-linus');"
       "UPDATE word SET created_at = NULL WHERE id = 'w-bjarne';"
       "UPDATE heard_as SET created_at = NULL WHERE id = 'f-yarn';");
  auto locked = dict->lock_reader();
  auto linus = words::must_word(locked.conn(), "w-linus");
  ASSERT_TRUE(linus);
  // Linus was created at 100 and his forms at 200 and 300, so the learned form sets the value.
  EXPECT_EQ(linus->latest_add, 300);
  EXPECT_TRUE(linus->has_takes);
  ASSERT_EQ(linus->forms.size(), 2u);
  EXPECT_EQ(linus->forms[1].written, "Linus");  // a learned form writes its word
  EXPECT_EQ(linus->forms[1].source, "takes");
  auto bjarne = words::must_word(locked.conn(), "w-bjarne");
  ASSERT_TRUE(bjarne);
  EXPECT_EQ(bjarne->added_at, std::nullopt);
  // Bjarne and his one form both have no creation time, so there is nothing to take the latest of,
  // and the answer is none and not 0.
  EXPECT_EQ(bjarne->latest_add, std::nullopt);
}

// plan_save on the fixture's rows: the steps in their order, or the final answer, or the error.
TEST_F(WordsTest, PlanSaveSteps) {
  struct Case {
    std::string name;
    std::string id, text;
    std::vector<FormEdit> forms;
    // A case that wants text accepts it as a reply or as an error; the loop below finds out which
    // of the two came back.
    std::variant<SavePlan, std::string> want;  // a plan, or the reply / error text
  };
  // The steps come in a fixed order: removals, respellings, the rename, additions. Removing first
  // frees a key for a later step: when "LIE NUS" is listed ahead of f-lie, the new form wins the
  // key, f-lie is removed and only then is the new one added. Any form of the word that the
  // request leaves out is planned for removal, so the "unchanged" case has to list both of Linus's
  // forms.
  const std::vector<Case> cases = {
      {"unchanged", "w-linus", "Linus", {{"f-lie", "lie nus"}, {"f-line", "line us"}}, R"({"outcome":"unchanged"})"},
      {"a form left out is removed, learned ones too", "w-linus", "Linus", {{"f-lie", "lie nus"}},
       SavePlan{RemoveForm{"f-line"}}},
      {"a form sent blank is removed", "w-linus", "Linus", {{"f-lie", "  "}, {"f-line", "line us"}},
       SavePlan{RemoveForm{"f-lie"}}},
      {"two new forms with one key: the first wins", "w-ada", "Ada", {{std::nullopt, "ay da"}, {std::nullopt, "AY DA "}},
       SavePlan{AddForm{"ay da"}}},
      {"an existing form and a new one with its key: the first wins", "w-linus", "Linus",
       {{std::nullopt, "LIE NUS"}, {"f-lie", "lie nus"}, {"f-line", "line us"}},
       SavePlan{RemoveForm{"f-lie"}, AddForm{"LIE NUS"}}},
      {"removals, respells, the rename, the adds", "w-linus", "Linux",
       {{std::nullopt, "lin ux"}, {"f-lie", "lie nux"}},
       SavePlan{RemoveForm{"f-line"}, RespellForm{"f-lie", "lie nux"}, RenameWord{"Linus", "Linux"}, AddForm{"lin ux"}}},
      {"a rename in case only", "w-ada", "ADA", {}, SavePlan{RenameWord{"Ada", "ADA"}}},
      {"the swap of two form texts", "w-swap", "Swap", {{"f-foo", "bar"}, {"f-bar", "foo"}},
       SavePlan{RespellForm{"f-foo", "bar"}, RespellForm{"f-bar", "foo"}}},
      {"a learned form respelled", "w-linus", "Linus", {{"f-lie", "lie nus"}, {"f-line", "lineus"}},
       "dictionary: a learned form cannot be respelled"},
      {"a new form equal to the word", "w-ada", "Ada", {{std::nullopt, "Ada"}},
       "dictionary: a heard form cannot be its own word"},
      {"a respelled form equal to the new word", "w-linus", "Lie", {{"f-lie", "Lie"}},
       "dictionary: a heard form cannot be its own word"},
      {"a renamed word equal to its own unchanged form", "w-linus", "lie nus", {{"f-lie", "lie nus"}},
       R"({"outcome":"formTaken","formText":"lie nus","wordId":"w-linus"})"},
      {"a new form typed on another word", "w-ada", "Ada", {{std::nullopt, "Be Yarn"}},
       R"({"outcome":"formTaken","formText":"Be Yarn","wordId":"w-bjarne"})"},
      {"a new form learned on another word", "w-ada", "Ada", {{std::nullopt, "line us"}},
       SavePlan{AddForm{"line us"}}},
      {"a rename onto another word", "w-ada", " grace ", {}, R"({"outcome":"wordExists","id":"w-grace"})"},
      {"a rename onto another word's form", "w-ada", "Line Us", {}, R"({"outcome":"isForm","id":"w-linus"})"},
      {"a form of another word", "w-ada", "Ada", {{"f-yarn", "x"}}, "dictionary: form f-yarn is not on this word"},
      {"a blank text", "w-ada", " ", {}, "dictionary: a word needs text"},
      {"a removed word", "w-gone", "x", {}, "dictionary: no live word w-gone"},
  };
  // The swap row of the table: two typed forms on one word.
  run_sql(*dict, "INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) VALUES "
              "('w-swap', 'Swap', 'swap', 100, 9, 100);"
              "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, "
              "updated_at) VALUES ('f-foo', 'w-swap', 'foo', 'foo', 'Swap', 'typed', 400, 5, 400), "
              "('f-bar', 'w-swap', 'bar', 'bar', 'Swap', 'typed', 400, 6, 400)");
  // Planning only reads and returns the steps without applying them. So the cases can share the
  // rows, and Linus can be saved many ways without a reset.
  auto locked = dict->lock_reader();
  for (const auto& c : cases) {
    const std::vector<FormEdit>& forms = c.forms;
    auto planned = words::plan_save(locked.conn(), c.id, c.text, forms);
    if (const auto* text = std::get_if<std::string>(&c.want)) {
      if (!planned) {
        EXPECT_EQ(planned.error().message, *text) << c.name;
      } else if (const auto* answer = std::get_if<SaveWord>(&*planned)) {
        EXPECT_EQ(words::to_json(*answer).dump(), *text) << c.name;
      } else {
        // A plan where an answer was expected is the third possibility and has to fail here, or
        // the case would pass without any comparison.
        ADD_FAILURE() << c.name << ": planned steps instead of " << *text;
      }
      continue;
    }
    ASSERT_TRUE(planned) << c.name << ": " << planned.error().message;
    // Success can still mean a final answer such as "unchanged", so the plan is taken out with a
    // check before it is compared.
    const auto* plan = std::get_if<SavePlan>(&*planned);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_EQ(*plan, std::get<SavePlan>(c.want)) << c.name;
  }
}

// While the swap is written, one form takes a key that the other has not yet given up. Updating
// the rows one after the other passes through a state with two forms on "bar", and the save has to
// succeed all the same.
TEST_F(WordsTest, SavingASwapOfTwoFormTextsSucceeds) {
  run_sql(*dict, "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, "
              "updated_at) VALUES ('f-foo', 'w-ada', 'foo', 'foo', 'Ada', 'typed', 400, 5, 400), "
              "('f-bar', 'w-ada', 'bar', 'bar', 'Ada', 'typed', 400, 6, 400)");
  auto saved = dict->save_word("w-ada", "Ada", {{"f-foo", "Bar"}, {"f-bar", "Foo"}});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->outcome, SaveWord::Outcome::Saved);
  // The row keeps the caller's casing and the key is folded: "Bar" is stored under "bar".
  EXPECT_EQ(first_value(*dict, "SELECT text || '/' || text_key FROM heard_as WHERE id = 'f-foo'"), "Bar/bar");
  EXPECT_EQ(first_value(*dict, "SELECT text || '/' || text_key FROM heard_as WHERE id = 'f-bar'"), "Foo/foo");

  // A chain: one form takes the text another gives up for a third text.
  auto chained = dict->save_word("w-ada", "Ada", {{"f-foo", "baz"}, {"f-bar", "bar"}});
  // f-foo goes from "Bar" to "baz" and f-bar from "Foo" to "bar", the key that f-foo gives up in
  // the same save.
  ASSERT_TRUE(chained) << chained.error().message;
  // Sorted by id, f-bar comes before f-foo, which gives "bar,baz".
  EXPECT_EQ(first_value(*dict, "SELECT group_concat(text, ',') FROM (SELECT text FROM heard_as WHERE word_id = 'w-ada' "
                               "AND removed_at IS NULL ORDER BY id)"),
            "bar,baz");
}

// Applies all four kinds of step in one save: f-line is left out and so removed, f-lie is
// respelled, the word is renamed and "lin ux" is added.
TEST_F(WordsTest, SaveWordAppliesThePlanAndAnswersTheWord) {
  set_now(9000);
  auto saved = dict->save_word("w-linus", "Linux", {{std::nullopt, "lin ux"}, {"f-lie", "lie nux"}});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->outcome, SaveWord::Outcome::Saved);
  EXPECT_EQ(saved->word->text, "Linux");
  // Two forms: the respelled one and the new one. The reply puts the older form first, although
  // the request listed the new one ahead of it.
  ASSERT_EQ(saved->word->forms.size(), 2u);
  // The respelled form wrote the old text, so it follows the rename; the new form writes the new text.
  EXPECT_EQ(saved->word->forms[0].text, "lie nux");
  EXPECT_EQ(saved->word->forms[0].written, "Linux");
  EXPECT_EQ(saved->word->forms[1].text, "lin ux");
  EXPECT_EQ(saved->word->forms[1].written, "Linux");
  // The form that the request left out is stamped with the time of the save and stays in the table
  // as a removed row.
  EXPECT_EQ(first_value(*dict, "SELECT removed_at FROM heard_as WHERE id = 'f-line'"), "9000");
  EXPECT_EQ(first_value(*dict, "SELECT text_key FROM word WHERE id = 'w-linus'"), "linux");
}

// Forms are matched to the old text by exact casing. f-lie wrote "Linus" and follows to "LINUS";
// f-own wrote "LiNuS", a spelling of its own, and keeps it.
TEST_F(WordsTest, RenamingInCaseMovesOnlyTheFormsThatWroteTheOldText) {
  run_sql(*dict, "INSERT INTO heard_as (id, word_id, text, text_key, written, source, created_at, legacy_rank, "
              "updated_at) VALUES ('f-own', 'w-linus', 'lean us', 'lean us', 'LiNuS', 'typed', 400, 5, 400)");
  // All three forms are sent back unchanged, because one that is missing from the list would be
  // removed by the save.
  auto saved = dict->save_word("w-linus", "LINUS",
                               {{"f-lie", "lie nus"}, {"f-line", "line us"}, {"f-own", "lean us"}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(first_value(*dict, "SELECT written FROM heard_as WHERE id = 'f-lie'"), "LINUS");
  EXPECT_EQ(first_value(*dict, "SELECT written FROM heard_as WHERE id = 'f-own'"), "LiNuS");
  // The learned form still has no written text. It takes its word's text when it is read, so a
  // rename needs no change to its row.
  EXPECT_EQ(first_value(*dict, "SELECT ifnull(written, 'null') FROM heard_as WHERE id = 'f-line'"), "null");
}

// Sends answers that the planner can give without any steps through the full save, to show that
// neither a refusal nor an error leaves a trace in the rows.
TEST_F(WordsTest, SaveAnswersThatWriteNothingLeaveTheDatabaseAsItWas) {
  struct Case {
    std::string id, text;
    std::vector<FormEdit> forms;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"w-linus", "Linus", {{"f-lie", "lie nus"}, {"f-line", "line us"}}, R"({"outcome":"unchanged"})"},
      {"w-ada", "Grace", {}, R"({"outcome":"wordExists","id":"w-grace"})"},
      {"w-ada", "be yarn", {}, R"({"outcome":"isForm","id":"w-bjarne"})"},
      {"w-ada", "Ada", {{std::nullopt, "lie nus"}}, R"({"outcome":"formTaken","formText":"lie nus","wordId":"w-linus"})"},
      {"w-linus", "Linus", {{"f-line", "lime us"}}, "dictionary: a learned form cannot be respelled"},
      {"w-ada", "Ada", {{"f-lie", "x"}}, "dictionary: form f-lie is not on this word"},
  };
  for (const auto& c : cases) {
    const std::string before = dump();
    auto saved = dict->save_word(c.id, c.text, c.forms);
    // The expected text is the reply's JSON on success and the message on failure, so one column
    // covers both.
    EXPECT_EQ(saved ? words::to_json(*saved).dump() : saved.error().message, c.answer);
    EXPECT_EQ(dump(), before) << c.answer;
  }
}

TEST(FormEdits, ReadTheRequestList) {
  // A missing id and a null one both mean a new form, and the extra field "z" is ignored.
  auto good = words::form_edits_from_json(util::Json::parse(R"([{"text":"a"},{"text":"b","id":null},{"text":"c","id":"x","z":1}])"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (std::vector<FormEdit>{{std::nullopt, "a"}, {std::nullopt, "b"}, {"x", "c"}}));
  // In turn: an object where a list belongs, an entry without text, a text that is a number, an id
  // that is a number, and an entry that is no object. One bad entry refuses the whole list.
  for (const char* bad : {R"({"text":"a"})", R"([{"id":"x"}])", R"([{"text":1}])", R"([{"text":"a","id":2}])", "[3]"}) {
    EXPECT_FALSE(words::form_edits_from_json(util::Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace brindor::dictionary
