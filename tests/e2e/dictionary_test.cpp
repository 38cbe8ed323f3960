// Dictionary edits reaching dictation end to end: the developer build,
// headless, with a sentence spoken by flite, the stand-in recogniser started
// by the application, and a scripted run that edits the dictionary through
// its commands before a take. The recogniser rereads the rewritten vocab.json
// and applies it, so the front application receives the dictionary's text.
#include <gtest/gtest.h>

#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "spoken_take_runs.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test prepares the data folder, plays one or more scripted runs, and judges the outcome from
// what those runs leave behind: the text the front application got, the script's replies,
// client.log, vocab.json and the database. The data folder outlives a run, so a second run in the
// same test starts from what the first one stored.
class DictionaryEndToEnd : public SpokenTakeRuns {
 protected:
  // One run of the program with the steps between the recogniser's readiness and the exit.
  void run(const std::string& name, const std::string& steps) {
    // The closing steps are appended directly, so a non-empty steps string must end in a newline
    // or its last command would run together with "sleep 500".
    run_whole(name, "wait_ready 30000\n" + steps + "sleep 500\nquit 0\n");
  }

  // Asks the database through the sqlite3 command line tool. The result keeps the newline that
  // ends each row, which is why expected values are written like "Zorblax\n"; no matching row
  // gives an empty string.
  std::string sql(const std::string& statement) {
    return run_tool({"sqlite3", (data / "dictionary" / "dictionary.sqlite").string(), statement},
                    scratch.path() / "sql.out")
        .out;
  }
};

TEST_F(DictionaryEndToEnd, ACorrectionAddedBeforeATakeWritesItsWrittenForm) {
  // The "\n" stands outside the raw string because inside one it would be a backslash and an n,
  // not a line end. The correction comes before the take so that it is in force when the sentence
  // is recognised.
  run("correction", R"(invoke dict_add_correction {"heard":"report","written":"Zorblax"})" "\n" + take_steps() +
                        "invoke dict_list\n");
  const std::string front = front_text();
  EXPECT_NE(front.find("Zorblax"), std::string::npos) << front;
  // The heard word must be gone as well, which tells a replacement from a form merely added to the
  // text.
  EXPECT_EQ(front.find("report"), std::string::npos) << front;
  // The space after the colon is part of the match here, while the script log's JSON below is
  // compact.
  EXPECT_NE(read_file(data / "vocab.json").find(R"("report": "Zorblax")"), std::string::npos);
  // The list in the same script shows the word with its form.
  const std::string log = script_log();
  EXPECT_NE(log.find(R"("text":"Zorblax","forms":[{)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("text":"report","written":"Zorblax","source":"typed")"), std::string::npos) << log;
}

TEST_F(DictionaryEndToEnd, AnOlderJsonDictionaryMovesInAtLaunchAndItsCorrectionReachesDictation) {
  // One term and one replacement account for the counts expected in the log: "Brindor" is the 1
  // word, "Zorblax" the 1 correction target, and report to Zorblax the 1 correction.
  const std::string legacy = R"({"global_terms":["Brindor"],"replacements":{"report":"Zorblax"}})";
  // Must be in place before the launch, since the move happens as the program starts.
  write_file(data / "vocab.json", legacy);
  run("legacy", take_steps());
  const std::string log = read_file(logs / "client.log");
  EXPECT_NE(log.find("dictionary: migrated 1 words, 1 correction targets, 1 corrections, 0 snippets"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(data / "dictionary" / "dictionary.sqlite"));
  bool aside = false;
  // The backup folder's name continues after a fixed prefix, so it is found by scanning. The copy
  // inside must equal the old file byte for byte.
  for (const auto& entry : fs::directory_iterator(data)) {
    if (entry.path().filename().string().starts_with("dictionary-before-sqlite-")) {
      aside = read_file(entry.path() / "vocab.json") == legacy;
    }
  }
  EXPECT_TRUE(aside);
  // The old file had no such key, so finding it shows that vocab.json was rewritten after the
  // move.
  EXPECT_NE(read_file(data / "vocab.json").find("\"_generated\""), std::string::npos);
  EXPECT_EQ(sql("SELECT written FROM heard_as WHERE text = 'report'"), "Zorblax\n");
  const std::string front = front_text();
  EXPECT_NE(front.find("Zorblax"), std::string::npos) << front;
  EXPECT_EQ(front.find("report"), std::string::npos) << front;
}

TEST_F(DictionaryEndToEnd, AHandEditOfVocabJsonMadeWhileClosedIsMergedAtTheNextLaunch) {
  // A run without steps, just to have the program write the vocab.json that is edited next.
  run("first", "");
  util::Json body = util::Json::parse(read_file(data / "vocab.json"));
  // Only one replacement is added and the other keys stay as read, hence "0 words, 1 corrections"
  // in the merge message.
  body["replacements"]["report"] = "Zorblax";
  write_file(data / "vocab.json", body.dump(4));

  run("edited", take_steps());
  const std::string log = read_file(logs / "client.log");
  EXPECT_NE(log.find("dictionary: vocab.json was edited outside this build; merged 0 words, 1 corrections, "
                     "0 snippets, 0 edits"),
            std::string::npos)
      << log;
  // The removed_at condition leaves out rows marked as removed, so the correction has to be in
  // force and not just on record.
  EXPECT_EQ(sql("SELECT written FROM heard_as WHERE text = 'report' AND removed_at IS NULL"), "Zorblax\n");
  EXPECT_NE(read_file(data / "vocab.json").find("\"_generated\""), std::string::npos);
  const std::string front = front_text();
  EXPECT_NE(front.find("Zorblax"), std::string::npos) << front;
}

TEST_F(DictionaryEndToEnd, ASnippetExpandsItsPhraseUntilItIsRemoved) {
  run("snippet", R"(invoke dict_add_snippet {"s":{"trigger":"the team","expansion":"Team Rocket HQ"}})" "\n" +
                     take_steps());
  const std::string expanded = front_text();
  EXPECT_NE(expanded.find("Team Rocket HQ"), std::string::npos) << expanded;

  std::string id = sql("SELECT id FROM snippet WHERE trigger_key = 'the team'");
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // Stops here unless exactly one id came back: no row gives length 0, and two ids with a newline
  // between them give 73. The value is spliced into the next command's JSON.
  ASSERT_EQ(id.size(), 36u) << id;
  run("removed", R"(invoke dict_remove_snippets {"ids":[")" + id + R"("]})" "\n" + take_steps());
  const std::string spoken = front_text();
  EXPECT_NE(spoken.find("the team"), std::string::npos) << spoken;
  // "Rocket" occurs in the expansion but not in the spoken phrase, so its absence shows the
  // snippet no longer applies.
  EXPECT_EQ(spoken.find("Rocket"), std::string::npos) << spoken;
  EXPECT_NE(script_log().find("dict_remove_snippets"), std::string::npos);
}

// A vocabulary pack turned on through its command restarts the recogniser
// with it, and the next take is written as the pack writes it.
TEST_F(DictionaryEndToEnd, AVocabularyPackTurnedOnReachesTheNextTake) {
  // The pause lets the restart begin; without it wait_ready could be satisfied by the recogniser
  // that is about to be replaced.
  run("pack", R"(invoke set_vocab_pack_enabled {"id":"calendar","enabled":true})" "\n"
              "sleep 2000\nwait_ready 60000\ninvoke get_vocab_packs\n" + take_steps());
  const std::string front = front_text();
  // The search is case-sensitive, so the capital letter is the whole difference the pack makes
  // here.
  EXPECT_NE(front.find("Friday"), std::string::npos) << front;
  EXPECT_EQ(front.find("friday"), std::string::npos) << front;
  const std::string log = read_file(logs / "client.log");
  EXPECT_NE(log.find("vocab: pack 'calendar' enabled; restarting inference"), std::string::npos) << log;
  EXPECT_NE(log.find("inference: user-requested restart"), std::string::npos) << log;
  const std::string script = script_log();
  EXPECT_NE(script.find(R"("enabled":true,"id":"calendar")"), std::string::npos) << script;
  const std::string settings = read_file(data / "secrets.toml");
  EXPECT_NE(settings.find(R"(enabled_packs = ["calendar"])"), std::string::npos) << settings;
}

TEST_F(DictionaryEndToEnd, WisprRowsFoundUnderHomeAreImportedAndTheDictionaryIsSavedAsCsv) {
  // This path lies under the temporary home that the program is given as HOME below, so detection
  // never looks in the real one.
  const fs::path wispr = home.path() / "Library" / "Application Support" / "Wispr Flow" / "flow.sqlite";
  fs::create_directories(wispr.parent_path());
  // Four rows cover the cases: a plain word with a NULL replacement, a correction, a snippet, and
  // a deleted word that detection must leave out.
  ASSERT_TRUE(run_tool({"sqlite3", wispr.string(),
                        "CREATE TABLE Dictionary (phrase TEXT, replacement TEXT, isSnippet, isDeleted INTEGER, "
                        "createdAt INTEGER); INSERT INTO Dictionary VALUES ('Zorblax', NULL, 0, 0, 1), "
                        "('cube ctl', 'kubectl', 0, 0, 2), ('brb', 'be right back', 1, 0, 3), ('gone', NULL, 0, 1, 4);"})
                  .ok);
  // Only the parent is created; the export folder itself is left for the program to make.
  const fs::path folder = scratch.path() / "chosen" / "brindor_export_2026_03_07";
  fs::create_directories(folder.parent_path());
  // The text starts with a UTF-8 byte order mark and uses CRLF line ends. A hex escape takes in
  // every hex digit after it, so a header starting with a letter from a to f would need a split
  // literal.
  const std::string dictionary_csv = "\xEF\xBB\xBFword,heard_as\r\nZorblax,\r\nkubectl,cube ctl\r\n";
  const std::string snippets_csv = "\xEF\xBB\xBFphrase,text,label\r\nbrb,be right back,\r\n";
  const util::Json files = util::Json::array({util::Json{{"name", "dictionary.csv"}, {"text", dictionary_csv}},
                                              util::Json{{"name", "snippets.csv"}, {"text", snippets_csv}}});
  // The rows the page makes of the detection's answer.
  const std::string rows =
      R"({"words":["Zorblax"],"pairs":[["cube ctl","kubectl"]],"snippets":[{"trigger":"brb","expansion":"be right back"}]})";
  // The script holds one command per line, so files.dump() is called without indentation and the
  // line ends inside the CSV text stay escaped.
  const std::string steps = "invoke_as manage dict_import_detect\n"
                            "invoke_as manage dict_import {\"rows\":" + rows + ",\"app\":\"wispr\",\"dryRun\":true}\n"
                            "invoke_as manage dict_import {\"rows\":" + rows + ",\"app\":\"wispr\",\"dryRun\":false}\n"
                            "invoke_as manage dict_list\n"
                            "invoke_as manage dict_export_save {\"name\":\"brindor_export_2026_03_07\",\"files\":" +
                            files.dump() + "}\n";
  const fs::path script = scratch.path() / "import.txt";
  write_file(script, "wait_ready 30000\n" + steps + "quit 0\n");
  report = scratch.path() / "report-import";
  // Started directly instead of through run(), because this case needs its own HOME and a preset
  // answer for the save dialog.
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()},
                        {"BRINDOR_SIM_DIALOG_PATH", folder.string()}},
                       scratch.path() / "import");
  // An empty status means the time ran out, so it is asserted before its code is read.
  auto status = app.child.wait_for(scaled(150s));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << script_log() << read_file(logs / "client.log");

  const std::string log = script_log();
  EXPECT_NE(log.find(R"({"superwhisper":false,"wispr":{"status":"ok","rows":[{"phrase":"Zorblax","replacement":null,)"
                     R"("isSnippet":false},{"phrase":"cube ctl","replacement":"kubectl","isSnippet":false},)"
                     R"({"phrase":"brb","replacement":"be right back","isSnippet":true}]}})"),
            std::string::npos)
      << log;
  // The dry run and the real run count the same.
  const std::string counts = R"({"words":1,"pairs":1,"snippets":1,"already":0,"heldBack":0})";
  // The second search starts one character past the first match, so it needs a separate reply. Its
  // "already":0 also shows that the dry run stored nothing.
  const size_t first = log.find(counts);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(counts, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find(R"("text":"Zorblax")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("text":"cube ctl","written":"kubectl","source":"import")"), std::string::npos) << log;
  EXPECT_EQ(sql("SELECT source || ':' || app FROM origin WHERE word_id IN (SELECT id FROM word WHERE text = 'Zorblax')"),
            "import:wispr\n");
  // Compared as whole files, so the byte order mark and the CRLF line ends must survive the save.
  EXPECT_EQ(read_file(folder / "dictionary.csv"), dictionary_csv);
  EXPECT_EQ(read_file(folder / "snippets.csv"), snippets_csv);
}

}  // namespace
}  // namespace brindor::testing
