// Importing rows from other applications: what is counted, held back and
// written, in which order, and that the dry run counts the same plan
// without leaving a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dict_fixture.h"
#include "dictionary/import_plan.h"
#include "dictionary/learned.h"
#include "dictionary/route.h"
#include "dictionary/snippets.h"
#include "dictionary/words.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::dictionary::testing {
namespace {

using dict_import::App;
using dict_import::ImportCounts;
using dict_import::ImportRows;

// The triggers of the two starter snippets, in the rank order in which they are stored when both
// land. The command test compares the snippet table with them.
constexpr std::string_view kKindergarten = "explain like I'm in kindergarten";
constexpr std::string_view kDeclining = "reply politely declining";

// Adds a temporary home and the application's paths to the dictionary fixture. The set-up helpers
// are public because the cases' lambdas receive the fixture as a plain ImportTest reference and
// could not call protected members.
class ImportTest : public DictTest {
 protected:
  void SetUp() override {
    DictTest::SetUp();
    core::paths::init("com.brindor.client");
  }

 public:
  // The cases' set-up steps use these.
  using DictTest::set_now;

  // Runs in a separate sqlite3 process on the file named by paths_, so it sees what was committed,
  // and its output ends with a newline that callers must allow for or strip.
  std::string sql(const std::string& statement) const { return sqlite3_cli(paths_.db_file, statement).out; }

  std::string add_word(Dictionary& d, const std::string& text) {
    auto added = d.add_word(text);
    EXPECT_TRUE(added && added->word) << text;
    return added && added->word ? added->word->id : std::string();
  }
  // The empty label matters to the case table: such a snippet is stored with a NULL label, which
  // the check query prints as '-'.
  std::string add_snippet(Dictionary& d, const std::string& trigger) {
    auto added = d.add_snippet({trigger, "text of " + trigger, ""});
    EXPECT_TRUE(added && added->snippet) << trigger;
    return added && added->snippet ? added->snippet->id : std::string();
  }
  // Adds the word at `at` and removes it at `removed`.
  void removed_word(Dictionary& d, const std::string& text, int64_t at, int64_t removed) {
    // The dictionary's clock reads the value set here, so moving it back and forth dates the
    // addition and the removal. It ends at kNoon, the moment of the import from which the age of a
    // removal is measured.
    set_now(at);
    const auto id = add_word(d, text);
    set_now(removed);
    ASSERT_TRUE(d.remove_words({id}));
    set_now(kNoon);
  }

  static dict_import::Starters starters() {
    auto body = util::Json::parse(learned::kStarterSnippetsBody);
    return vocab_text::snippets_from_body(body);
  }

 protected:
  brindor::testing::TempHome home_;
};

// One row of the import table test. setup prepares the database, rows are imported first dry and
// then for real, and counts must match in both runs. check_sql runs after the real import only.
struct Case {
  std::string name;
  std::function<void(ImportTest&, Dictionary&)> setup;
  ImportRows rows;
  ImportCounts counts;
  // with_starters hands the starter snippets to both runs, while starters_land is what the real
  // run must report; the dry run has to report false in any case.
  bool with_starters = false;
  bool starters_land = false;
  std::string check_sql;
  std::string check_out;
};

TEST_F(ImportTest, EachCaseCountsAndWritesAsPlannedAndTheDryRunMatches) {
  const std::vector<Case> cases = {
      {"words already there, off, heard, repeated",
       [](ImportTest& t, Dictionary& d) {
         // Three rows are already there: "alpha " after trimming and ignoring case, "Beta"
         // although it is off, and "Gamma Ray" because it is a heard form of Gamma. "New" is the
         // one word added. Its repeat "NEW" and the blank row appear in no count, and Beta stays
         // off.
         t.add_word(d, "Alpha");
         const auto beta = t.add_word(d, "Beta");
         ASSERT_TRUE(d.set_off(beta, true));
         ASSERT_TRUE(d.add_correction("gamma ray", "Gamma"));
       },
       {{"alpha ", "Beta", "Gamma Ray", "New", "NEW", "  "}, {}, {}},
       {.words = 1, .already = 3},
       false,
       false,
       "SELECT w.text, w.disabled_at IS NOT NULL, ifnull(o.app, '-') FROM word w LEFT JOIN origin o ON "
       "o.word_id = w.id AND o.source = 'import' ORDER BY w.legacy_rank",
       "Alpha|0|-\nBeta|1|-\nGamma|0|-\nNew|0|wispr\n"},
      {"removed 29 days ago held back; 31 days ago and purged imported anew",
       [](ImportTest& t, Dictionary& d) {
         // The clock stands at kNoon, so Delta's removal is 29 days old and still holds the word
         // back, while Epsilon's, at 31 days, no longer does. Zeta was removed only 10 days ago
         // but purged as well, which lifts the hold. The table ends with five rows: the three
         // removed ones and new rows for epsilon and Zeta.
         t.removed_word(d, "Delta", kNoon - 40 * kDayMs, kNoon - 29 * kDayMs);
         t.removed_word(d, "Epsilon", kNoon - 40 * kDayMs, kNoon - 31 * kDayMs);
         t.removed_word(d, "Zeta", kNoon - 40 * kDayMs, kNoon - 10 * kDayMs);
         auto zeta = t.sql("SELECT id FROM word WHERE text = 'Zeta'");
         // Drops the newline that sqlite3 prints after the value; with it the id would match no
         // word.
         zeta.pop_back();
         ASSERT_TRUE(d.purge_words({zeta}));
       },
       {{"Delta", "epsilon", "Zeta"}, {}, {}},
       {.words = 2, .held_back = 1},
       false,
       false,
       "SELECT count(*), sum(removed_at IS NULL), group_concat(CASE WHEN removed_at IS NULL THEN text END) FROM word",
       "5|2|epsilon,Zeta\n"},
      {"pairs: same sides, case only, first heard wins, typed form there, off target",
       [](ImportTest& t, Dictionary& d) {
         // Three of the seven pairs land: "Case", whose sides differ only in case, "Heard One" and
         // "off heard". "heard one" loses to the earlier pair with the same heard form, and "old
         // heard" counts as already there although its meant word differs. Targets created for a
         // pair get a bias weight of 0.0. "Off Target" existed before, so it keeps its null
         // weight, gets no import origin and stays off.
         const auto off = t.add_word(d, "Off Target");
         ASSERT_TRUE(d.set_off(off, true));
         ASSERT_TRUE(d.add_correction("old heard", "Existing"));
       },
       {{},
        {{"same", " same "}, {"Case", "case"}, {"Heard One", "Target"}, {"heard one", "Other"}, {" ", "x"},
         {"old heard", "Else"}, {"off heard", "Off Target"}},
        {}},
       {.words = 1, .pairs = 3, .already = 1},
       false,
       false,
       "SELECT h.text, h.written, w.text, ifnull(w.bias_weight, 'null'), w.disabled_at IS NOT NULL, "
       "ifnull(o.app, '-') FROM heard_as h JOIN word w ON w.id = h.word_id LEFT JOIN origin o ON o.word_id = w.id "
       "AND o.source = 'import' WHERE h.source = 'import' ORDER BY h.legacy_rank",
       "Case|case|case|0.0|0|wispr\nHeard One|Target|Target|0.0|0|wispr\noff heard|Off Target|Off Target|null|1|-\n"},
      {"a word of the request is the target of a later pair",
       [](ImportTest&, Dictionary&) {},
       {{"Kubernetes"}, {{"cube and it is", "kubernetes"}}, {}},
       {.words = 1, .pairs = 1},
       false,
       false,
       "SELECT (SELECT count(*) FROM word), w.text, ifnull(w.bias_weight, 'null') FROM heard_as h JOIN word w ON "
       "w.id = h.word_id",
       "1|Kubernetes|null\n"},
      {"a pair whose meant word was removed recently is held back",
       [](ImportTest& t, Dictionary& d) { t.removed_word(d, "Gone", kNoon - 40 * kDayMs, kNoon - 29 * kDayMs + 1); },
       {{}, {{"gun", "gone"}}, {}},
       {.held_back = 1},
       false,
       false,
       "SELECT count(*) FROM heard_as",
       "0\n"},
      {"snippets go to the top in their order; repeats, refused, there and held back",
       [](ImportTest& t, Dictionary& d) {
         // "x ray" is live, so the starters given to this case must not land, and "X Ray" in the
         // import counts as already there. The three accepted snippets rank above it in the order
         // of the request. The repeated "Alpha One" and the snippet without text appear in no
         // count; "recently gone", removed 10 days ago, is the one held back.
         t.add_snippet(d, "x ray");
         const auto gone = t.add_snippet(d, "recently gone");
         t.set_now(kNoon - 10 * kDayMs);
         ASSERT_TRUE(d.remove_snippets({gone}));
         t.set_now(kNoon);
       },
       {{},
        {},
        {{"alpha one", "A", ""},
         {"bravo two", "B", "label b"},
         {"Alpha One", "again", ""},
         {"no text", "", ""},
         {"charlie three", "C", ""},
         {"X Ray", "other", ""},
         {"recently gone", "back", ""}}},
       {.snippets = 3, .already = 1, .held_back = 1},
       true,
       false,
       "SELECT s.trigger, s.expansion, ifnull(s.label, '-'), ifnull(o.app, '-') FROM snippet s LEFT JOIN origin o ON "
       "o.snippet_id = s.id AND o.source = 'import' WHERE s.removed_at IS NULL ORDER BY s.legacy_rank",
       "alpha one|A|-|wispr\nbravo two|B|label b|wispr\ncharlie three|C|-|wispr\nx ray|text of x ray|-|-\n"},
      {"starters join a first import into no snippets, less the triggers it brings",
       [](ImportTest&, Dictionary&) {},
       {{}, {}, {{"Reply politely declining", "No, thanks.", ""}}},
       {.snippets = 1},
       true,
       true,
       "SELECT s.trigger, group_concat(o.source || ':' || ifnull(o.app, '-')) FROM snippet s JOIN origin o ON "
       "o.snippet_id = s.id GROUP BY s.id ORDER BY s.legacy_rank",
       "Reply politely declining|import:wispr\nexplain like I'm in kindergarten|seed:-\n"},
  };

  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own and thus a new database. paths_ has to change before
    // open(), because open(), dump() and sql() all work on the file it names.
    paths_ = Paths::make(dir_.path() / ("case" + std::to_string(index++)));
    set_now(kNoon);
    auto dict = open();
    ASSERT_TRUE(dict);
    c.setup(*this, *dict);
    // A set-up step may leave the clock elsewhere. Both runs have to happen at the same moment, or
    // a removal could fall inside the hold for one and outside it for the other.
    set_now(kNoon);
    const dict_import::Starters given = c.with_starters ? starters() : std::nullopt;

    // Taken after the set-up and compared after the dry run, so any row, rank or stamp that the
    // dry run wrote would show as a difference.
    const std::string before = dump();
    auto dry = dict->import(c.rows, App::Wispr, true, given);
    ASSERT_TRUE(dry) << dry.error().message;
    EXPECT_EQ(dry->counts, c.counts);
    EXPECT_FALSE(dry->starters_landed);
    EXPECT_EQ(dump(), before) << "the dry run left a trace";

    // The real run has to come second: once its rows are stored, a dry run would count them as
    // already there and the two results could not be compared.
    auto real = dict->import(c.rows, App::Wispr, false, given);
    ASSERT_TRUE(real) << real.error().message;
    EXPECT_EQ(real->counts, dry->counts);
    EXPECT_EQ(real->starters_landed, c.starters_land);
    EXPECT_EQ(sql(c.check_sql), c.check_out);
  }
}

TEST_F(ImportTest, TheSameRowsTwiceAreAllAlreadyThereTheSecondTime) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // The first run reports two words and one pair, yet stores three words, because "Three" is
  // created as the target of the pair and not counted as a word. The second run counts the four
  // rows given: two words, a pair and a snippet. The four import origins are a different four,
  // namely One, Two, Three and the snippet.
  const ImportRows rows{{"One", "Two"}, {{"free", "Three"}}, {{"sig", "Best regards", ""}}};
  auto first = dict->import(rows, App::Csv, false, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->counts, (ImportCounts{.words = 2, .pairs = 1, .snippets = 1}));
  const std::string after_first = dump();
  auto second = dict->import(rows, App::Csv, false, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->counts, (ImportCounts{.already = 4}));
  EXPECT_EQ(sql("SELECT count(*) FROM word; SELECT count(*) FROM heard_as; SELECT count(*) FROM snippet;"),
            "3\n1\n1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM origin WHERE source = 'import' AND app = 'csv'"), "4\n");
}

// One unholdable row (texts of NUL characters only, which SQLite's length
// rule reads as empty) is refused alone; a large import, dry or real, lands
// every other row.
TEST_F(ImportTest, ARowOfNulCharactersIsRefusedAndTheRestOfALargeImportLands) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // The request holds exactly this many rows: 50,000 good words and one of NULs, one pair, and
  // 49,997 good snippets with one more whose text is NULs.
  constexpr size_t kRows = 100'000;
  ImportRows rows;
  for (size_t i = 0; i < kRows / 2; ++i) rows.words.push_back(fmt::format("word{}", i));
  // Built from a length and a character, since a string literal would end at its first NUL and
  // give an empty word.
  rows.words.push_back(std::string(2, '\0'));
  rows.pairs.push_back({std::string(2, '\0'), "meant"});
  for (size_t i = 0; i < kRows / 2 - 3; ++i) {
    rows.snippets.push_back({fmt::format("snippet number {}", i), fmt::format("text {}", i), ""});
  }
  rows.snippets.push_back({"only nul", std::string(4, '\0'), ""});
  // The dry run goes first and must leave nothing behind; otherwise the real run would find its
  // rows already there. The two rows held back are the word and the pair. The refused snippet is
  // in no count, like the one without text in the case table.
  for (bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    auto done = dict->import(rows, App::Csv, dry_run, std::nullopt);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->counts, (ImportCounts{.words = kRows / 2, .snippets = kRows / 2 - 3, .held_back = 2}));
  }
  // Exactly 50,000 words also shows that "meant" was not created: a refused pair leaves no target
  // word behind.
  EXPECT_EQ(sql("SELECT count(*) FROM word; SELECT count(*) FROM snippet WHERE trigger = 'only nul';"), "50000\n0\n");
}

// Rows left out for a text the dictionary cannot hold are counted in the reply
// as held back, dry or real; the import says how many it left out, and why the
// first was, in one line.
TEST_F(ImportTest, WordsAndCorrectionsItCannotHoldAreSaidOnceAndCountedAsHeldBack) {
  auto dict = open();
  ASSERT_TRUE(dict);
  LogCapture log;
  using namespace std::string_literals;
  // The s suffix keeps the characters after an embedded NUL, which a plain literal would cut off.
  // Three rows cannot be held: the word with the NUL, the word of 3,000 characters and the pair
  // with a NUL in its heard form. "fine" lands as a word. The pair "said" and "Said" lands too,
  // since a difference in case is enough for a correction.
  const ImportRows rows{{"fine", "nul\0inside"s, std::string(3000, 'w')}, {{"he\0ard"s, "meant"}, {"said", "Said"}}, {}};
  auto done = dict->import(rows, App::Csv, false, std::nullopt);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->counts, (ImportCounts{.words = 1, .pairs = 1, .held_back = 3}));
  const auto messages = log.messages();
  // Counted on the messages taken after the single real run, so the dry run below cannot add to
  // them.
  const auto left_out = std::ranges::count_if(messages, [](const std::string& m) { return m.find("left out") != std::string::npos; });
  EXPECT_EQ(left_out, 1) << ::testing::PrintToString(messages);
  EXPECT_TRUE(log.contains("dictionary: import from csv left out 3 words and corrections it cannot hold (the first: a "
                           "word or a heard form cannot hold a NUL character)"))
      << ::testing::PrintToString(messages);
  // The dry run counts the same; the rows that landed are there now.
  auto dry = dict->import(rows, App::Csv, true, std::nullopt);
  ASSERT_TRUE(dry) << dry.error().message;
  // The two already there are the word "fine" and the correction for "said". The unholdable rows
  // were never stored, so they are held back again and not counted as present.
  EXPECT_EQ(dry->counts, (ImportCounts{.already = 2, .held_back = 3}));
  EXPECT_EQ(to_json(dry->counts)["heldBack"], 3);
}

TEST_F(ImportTest, TheRealRunMovesTheGenerationAndRendersTheSnapshotAndLogs) {
  auto dict = open();
  ASSERT_TRUE(dict);
  LogCapture log;
  // Read before the import, because the check is that the number grows, not that it reaches a
  // certain value.
  const int64_t before = dict->published_generation();
  auto done = dict->import({{"Zorblax"}, {}, {}}, App::Superwhisper, false, std::nullopt);
  ASSERT_TRUE(done);
  EXPECT_GT(dict->published_generation(), before);
  // The snapshot file must hold the new word as soon as import returns, without a further call to
  // render it.
  EXPECT_NE(brindor::testing::read_file(paths_.vocab_file).find("Zorblax"), std::string::npos);
  EXPECT_TRUE(log.contains(
      "dictionary: import from superwhisper added 1 words, 0 corrections, 0 snippets (0 already there, 0 held back)"));
}

TEST_F(ImportTest, NoStartersWhenALiveSnippetExists) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // One live snippet is enough to keep the starters out. The final count of two is this one and
  // the imported one.
  add_snippet(*dict, "mine");
  auto done = dict->import({{}, {}, {{"new one", "N", ""}}}, App::Wispr, false, starters());
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->starters_landed);
  EXPECT_EQ(sql("SELECT count(*) FROM snippet"), "2\n");
}

namespace fs = std::filesystem;

// The command body: the app word, the route and the settings flag.
class ImportCommandTest : public ImportTest {
 protected:
  fs::path secrets_file() const { return core::paths::app_data_dir() / "secrets.toml"; }
  // The [vocab] table as Python's tomllib reads the file.
  std::string python_vocab() const {
    // Python's own TOML parser reads the file, so the flag is checked independently of the code
    // that wrote it. An absent table or key prints null and a set flag prints true, each with a
    // newline.
    const auto out = run_program({"python3", "-c",
                                  "import sys, tomllib, json; d = tomllib.load(open(sys.argv[1], 'rb')); "
                                  "print(json.dumps(d.get('vocab', {}).get('snippets_seeded')))",
                                  secrets_file().string()});
    EXPECT_EQ(out.status, 0);
    return out.out;
  }
};

TEST_F(ImportCommandTest, StartersLandOnceAndOnlyTheRealRunSetsTheFlag) {
  route::Route route;
  ASSERT_TRUE(route.set_database(open()));
  ASSERT_TRUE(core::secrets::set_rivozuv_enabled(true));  // a settings file to compare
  const std::string settings_before = brindor::testing::read_file(secrets_file());
  const std::string vocab_before = python_vocab();
  EXPECT_NE(vocab_before, "true\n");
  // The request brings a word and no snippet, so no starter trigger is taken and both starters are
  // due to land.
  const ImportRows rows{{"Zorblax"}, {}, {}};

  // The settings file is compared byte for byte, since a dry run that set the flag would stop the
  // starters from ever landing in the real one.
  auto dry = dict_import::dict_import(route, rows, "wispr", true);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_EQ(brindor::testing::read_file(secrets_file()), settings_before);
  EXPECT_EQ(python_vocab(), vocab_before);
  EXPECT_EQ(sql("SELECT count(*) FROM snippet"), "0\n");

  auto real = dict_import::dict_import(route, rows, "wispr", false);
  ASSERT_TRUE(real) << real.error();
  // The replies are equal although the real run also added two snippets: starters are not part of
  // what the command reports as imported.
  EXPECT_EQ(*real, *dry);
  EXPECT_EQ(python_vocab(), "true\n");
  EXPECT_EQ(sql("SELECT trigger FROM snippet ORDER BY legacy_rank"),
            std::string(kKindergarten) + "\n" + std::string(kDeclining) + "\n");

  // Removed again, the starters stay away: the flag is set.
  ASSERT_TRUE(route.database()->remove_snippets({sql("SELECT id FROM snippet LIMIT 1").substr(0, 36)}));
  // The snippet removed just above still has its row, so this query must ask for live ones or it
  // could return the same id. An id is 36 characters long, and the cut drops the newline after it.
  ASSERT_TRUE(route.database()->remove_snippets({sql("SELECT id FROM snippet WHERE removed_at IS NULL").substr(0, 36)}));
  ASSERT_TRUE(dict_import::dict_import(route, {{"Other"}, {}, {}}, "csv", false));
  // There is no live snippet at this point, the very state in which the starters landed before, so
  // only the flag can have kept them away.
  EXPECT_EQ(sql("SELECT count(*) FROM snippet WHERE removed_at IS NULL"), "0\n");
}

TEST_F(ImportCommandTest, RefusesAnUnknownAppAndTheReadOnlyRoute) {
  // A route that was given nothing answers like one set to read-only, and even a dry run is
  // refused on it.
  route::Route unset;
  EXPECT_EQ(dict_import::dict_import(unset, {}, "wispr", true).error(), route::kReadOnly);
  route::Route read_only;
  ASSERT_TRUE(read_only.set_read_only(paths_));
  EXPECT_EQ(dict_import::dict_import(read_only, {}, "csv", false).error(), route::kReadOnly);

  route::Route route;
  ASSERT_TRUE(route.set_database(open()));
  // App words are matched by exact case, so "CSV" is unknown although "csv" is accepted. The
  // refusal applies to a dry run as well.
  EXPECT_EQ(dict_import::dict_import(route, {}, "CSV", true).error(), "dictionary: unknown import app \"CSV\"");
  // The name is quoted in the message with its quote, backslash and newline escaped, which keeps
  // the error on one line.
  EXPECT_EQ(dict_import::dict_import(route, {}, "a\"b\\c\n", true).error(),
            "dictionary: unknown import app \"a\\\"b\\\\c\\n\"");
}

TEST(ImportRowsFromJson, MissingKeysAreEmptyAndWrongShapesAreRefused) {
  // The absent "pairs" key gives an empty list, the unknown key "other" is ignored, and a null
  // label becomes an empty string.
  auto rows = dict_import::import_rows_from_json(util::Json::parse(
      R"({"words": ["a"], "snippets": [{"trigger": "t", "expansion": "e", "label": null}], "other": 1})"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->words, std::vector<std::string>{"a"});
  EXPECT_TRUE(rows->pairs.empty());
  ASSERT_EQ(rows->snippets.size(), 1u);
  EXPECT_EQ(rows->snippets[0].label, "");
  // One element of the wrong shape refuses the whole request and is not skipped. A pair needs two
  // strings, and a snippet needs its expansion as well as its trigger.
  for (const char* bad : {R"([])", R"({"words": "a"})", R"({"words": [1]})", R"({"pairs": [["a"]]})",
                          R"({"pairs": [["a", 2]]})", R"({"snippets": [{"trigger": "t"}]})", R"({"snippets": [1]})"}) {
    EXPECT_FALSE(dict_import::import_rows_from_json(util::Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace brindor::dictionary::testing
