// Recently deleted, About and the developer panels of a running developer
// build's settings window, driven through WebKitWebDriver on a private Xvfb
// with its own voice-server: a dictation deleted from the history and a
// removed word come back through the pane and go for good, and so does a
// trashed sample meeting in the Meetings tab; About shows the
// embedded version and opens a model page with xdg-open (a stub first on
// PATH); Active rules and Edge cases read the live sidecar. Pictures, light
// and dark, go under the build folder's test-results/screens/settings/.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app_window_test.h"
#include "process_harness.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

// Both the seeded history line and the delete_history_entry calls use this value: the entry is
// found by its ts, so the two must stay the same.
constexpr int64_t kTs = 1767225600000;

// Shared setup for the pane cases. Each case calls launch(), sets its state up with commands from
// the manage window, then calls open_pane(), which leaves the driver in the settings window. Files
// are checked under data_, the program's own data folder, so a case compares what the page shows
// with what was really stored.
class SettingsPanesWindowTest : public AppWindowTest {
 protected:
  // The history is written before the program starts, so it is there at the first read. The text
  // holds a <b> tag on purpose: the trash pane must show it as plain characters. After a skip in
  // prepare() nothing is written.
  void SetUp() override {
    prepare("settings");
    if (IsSkipped()) return;
    brindor::testing::write_file(
        data_ / "history.jsonl",
        util::Json{{"ts", kTs}, {"text", "Ship the <b>quarterly</b> notes"}, {"latency_ms", 120.0}, {"backend", "local"}}.dump() + "\n");
  }

  // Runs the program and drives the manage window, whose pages call the
  // history, dictionary and meeting commands the cases set their state up with.
  void launch(std::vector<std::pair<std::string, std::string>> env = {}) {
    // An ASSERT or a skip inside a helper ends only that helper, so the state is checked here, and
    // every caller of launch() has to check it again before going on.
    start_program(std::move(env));
    if (IsSkipped() || HasFatalFailure()) return;
    // Commands are sent from the page the driver is in, so it first has to reach the HUD's page,
    // which can open the manage window. The wait for .manage-tab then makes sure that page has
    // drawn before a case sends commands from it.
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    ASSERT_TRUE(invoke("open_manage", {{"tab", "home"}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('.manage-tab')", 20s));
  }

  // Opens the settings window on one pane, "trash" being asked for as the tab "settings:trash",
  // and waits until that pane's element exists. Afterwards the driver stays in the settings
  // window, so later commands and clicks go there. A failed ASSERT only leaves this helper;
  // callers test HasFatalFailure() before they continue.
  void open_pane(const std::string& pane) {
    auto opened = invoke("open_manage", util::Json{{"tab", "settings:" + pane}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_TRUE(eventually([&] { return switch_to([](const std::string& u) { return u.find("window=settings") != std::string::npos; }); }, 20s));
    ASSERT_TRUE(page_true("document.querySelector('#settings-pane-" + pane + "')", 20s)) << pane;
  }

  // True once an element matching the selector has exactly this text, with nothing before or after
  // it. Both strings go into the script as JSON, which is also a valid JavaScript literal, so
  // quotes or tags in them cannot break the expression: .trash-name becomes ".trash-name" with its
  // quotes.
  bool shows_text(const std::string& selector, const std::string& text, std::chrono::milliseconds within = 10s) {
    return page_true("[...document.querySelectorAll(" + util::Json(selector).dump() + ")].some((e) => e.textContent === " +
                         util::Json(text).dump() + ")",
                     within);
  }

  // The kind stands unquoted in the attribute selector, so it has to be a plain CSS identifier
  // such as words or recordings.
  void tab(const std::string& kind) { click(".trash-tab[data-tab=" + kind + "]"); }

  // A history file that does not exist reads as empty, so a wait for a text to be gone also ends
  // when the program removes the whole file.
  std::string history_file() const {
    const auto file = data_ / "history.jsonl";
    return fs::exists(file) ? brindor::testing::read_file(file) : "";
  }

  // Asks the dictionary database through the sqlite3 command. A successful answer keeps its line
  // end, so a count of one is "1\n". A failed call gives a text that matches no expected answer,
  // which lets a polling caller simply try again.
  std::string sql(const std::string& statement) {
    auto out = brindor::testing::run_tool({"sqlite3", (data_ / "dictionary" / "dictionary.sqlite").string(), statement},
                                          scratch_.path() / "sql.txt");
    return out.ok ? out.out : "sqlite3 failed";
  }
};

TEST_F(SettingsPanesWindowTest, DeletedItemsAreRestoredAndDeletedForever) {
  launch();
  if (IsSkipped() || HasFatalFailure()) return;
  // The dictation and the word are both removed before the pane opens, so its first load already
  // finds them.
  ASSERT_TRUE(invoke("delete_history_entry", {{"ts", kTs}}).contains("ok"));
  ASSERT_TRUE(eventually([&] { return history_file().find("quarterly") == std::string::npos; }, 10s)) << history_file();
  auto added = invoke("dict_add_word", {{"text", "Zorblax"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  // Words are removed by id, not by text, and the id is known only from the answer to the add.
  const std::string word_id = added["ok"]["word"]["id"].get<std::string>();
  ASSERT_TRUE(invoke("dict_remove_words", {{"ids", util::Json::array({word_id})}}).contains("ok"));

  open_pane("trash");
  if (HasFatalFailure()) return;
  // A developer build opens on Meetings.
  ASSERT_TRUE(page_true("document.querySelector('.trash-tab[data-tab=recordings][aria-selected=true]')"));
  tab("history");
  ASSERT_TRUE(shows_text(".trash-name", "Ship the <b>quarterly</b> notes")) << "the deleted dictation is not listed";
  // If the page had put the text in as HTML, the tag would have become a b element inside the
  // name. None may exist.
  EXPECT_EQ(run("return document.querySelectorAll('.trash-name b').length;"), 0);
  EXPECT_TRUE(shows_text(".trash-detail", "Dictation · Deleted today"));
  picture("trash-history");
  click(".trash-restore");
  // The seeded line was the only dictation in the trash, so the empty state means that its row has
  // gone. The file is checked next, as a row could vanish without the entry being written back.
  ASSERT_TRUE(page_true("document.querySelector('.trash-empty')")) << "the row stayed";
  EXPECT_TRUE(eventually([&] { return history_file().find("quarterly") != std::string::npos; }, 10s)) << history_file();

  // Deleted again, then for good.
  ASSERT_TRUE(invoke("delete_history_entry", {{"ts", kTs}}).contains("ok"));
  // This deletion came from a command and not from the pane, which still shows its empty state.
  // The focus event stands for the user coming back to the window, and the row is expected to
  // appear after it.
  run("window.dispatchEvent(new Event('focus')); return true;");
  ASSERT_TRUE(shows_text(".trash-name", "Ship the <b>quarterly</b> notes"));
  std::this_thread::sleep_for(500ms);  // past the guard that follows a row's vanishing
  // Deleting for good takes two clicks: this one only brings up the question, and .trash-yes
  // carries it out.
  click(".trash-purge");
  ASSERT_TRUE(page_true("document.querySelector('.trash-yes')"));
  picture("trash-question");
  click(".trash-yes");
  ASSERT_TRUE(page_true("document.querySelector('.trash-empty')"));
  // An empty pane alone would not prove the deletion. The program's own trash list must be empty
  // too, and the text must not have slipped back into the history file.
  EXPECT_EQ(invoke("history_trash_list")["ok"], util::Json::array());
  EXPECT_EQ(history_file().find("quarterly"), std::string::npos);

  tab("words");
  ASSERT_TRUE(shows_text(".trash-name", "Zorblax"));
  picture("trash-words");
  // Delete all is asked for and then refused. The word has to survive that, because the restore
  // just below needs its row.
  click(".trash-delete-all");
  ASSERT_TRUE(page_true("document.querySelector('.trash-all-no')"));
  picture("trash-delete-all");
  click(".trash-all-no");
  std::this_thread::sleep_for(500ms);
  click(".trash-restore");
  ASSERT_TRUE(page_true("document.querySelector('.trash-empty')"));
  // A removed word is told from a live one by removed_at, so a restored word has to have it null.
  // The exact count also rules out a second live copy, which would give 2.
  EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM word WHERE text = 'Zorblax' AND removed_at IS NULL;") == "1\n"; }, 5s));
  // Nothing was deleted of these two kinds, so only the switch to each tab is checked and
  // pictured.
  for (const char* kind : {"corrections", "snippets"}) {
    tab(kind);
    ASSERT_TRUE(page_true("document.querySelector('.trash-tab[data-tab=" + std::string(kind) + "][aria-selected=true]')"));
    picture(std::string("trash-") + kind);
  }
}

// The build's sample meeting, renamed to markup and moved to the trash, is
// restored into the store through the Meetings tab, then deleted forever.
TEST_F(SettingsPanesWindowTest, ATrashedMeetingIsRestoredAndDeletedForever) {
  launch();
  if (IsSkipped() || HasFatalFailure()) return;
  // The answer is a list of meeting ids; the first is used from here on. The shape is checked
  // first, since taking an element from an empty list would not be valid.
  auto loaded = invoke("recordings_dev_load_samples");
  ASSERT_TRUE(loaded.contains("ok") && loaded["ok"].is_array() && !loaded["ok"].empty()) << loaded.dump();
  const std::string id = loaded["ok"][0].get<std::string>();
  // A tag and an ampersand together: text that is put in as markup, or escaped twice, would no
  // longer equal this title.
  const std::string title = "<b>Plan</b> & review";
  ASSERT_TRUE(invoke("recordings_rename", {{"id", id}, {"title", title}}).contains("ok"));
  ASSERT_TRUE(invoke("recordings_delete", {{"id", id}}).contains("ok"));
  const fs::path root = data_ / "recordings";
  const fs::path manifest = root / id / "recording.json";
  // The manifest has to be gone from the meeting's folder now, otherwise reading it after the
  // restore would prove nothing.
  ASSERT_FALSE(fs::exists(manifest));

  open_pane("trash");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.trash-tab[data-tab=recordings][aria-selected=true]')"));
  ASSERT_TRUE(shows_text(".trash-name", title)) << text_of(".trash-rows");
  EXPECT_EQ(run("return document.querySelectorAll('.trash-name b').length;"), 0);
  EXPECT_EQ(text_of(".trash-tab[data-tab=recordings]"), "Meetings 1");
  EXPECT_TRUE(shows_text(".trash-detail", "Under a minute · Video call · Deleted today")) << text_of(".trash-rows");
  picture("trash-recordings");
  click(".trash-restore");
  ASSERT_TRUE(page_true("document.querySelector('.trash-empty')")) << text_of(".trash-pane");
  // Here the wait is meant to run out: a note has one second to appear, and none may.
  EXPECT_FALSE(page_true("document.querySelector('.trash-note')", 1s)) << text_of(".trash-note");
  // The title is read from the restored file itself, apart from the program. end='' leaves out the
  // line break so that the output can be compared exactly, and a missing or broken manifest makes
  // Python fail, which clears restored.ok.
  auto restored = brindor::testing::run_tool(
      {"python3", "-c", "import json, sys\nprint(json.load(open(sys.argv[1]))['title'], end='')", manifest.string()},
      scratch_.path() / "manifest.txt");
  EXPECT_TRUE(restored.ok && restored.out == title) << restored.out;

  // Deleted again (through the manage window, whose pages delete meetings), then for good.
  const auto settings_view = [](const std::string& u) { return u.find("window=settings") != std::string::npos; };
  ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
  ASSERT_TRUE(invoke("recordings_delete", {{"id", id}}).contains("ok"));
  // Back to the settings window before the focus event, which has to reach the page that holds the
  // trash list.
  ASSERT_TRUE(eventually([&] { return switch_to(settings_view); }, 20s));
  run("window.dispatchEvent(new Event('focus')); return true;");
  ASSERT_TRUE(shows_text(".trash-name", title));
  std::this_thread::sleep_for(500ms);  // past the guard that follows a row's vanishing
  click(".trash-purge");
  ASSERT_TRUE(page_true("document.querySelector('.trash-yes')"));
  picture("trash-recordings-question");
  click(".trash-yes");
  ASSERT_TRUE(page_true("document.querySelector('.trash-empty')"));
  EXPECT_EQ(invoke("recordings_trash_list")["ok"], util::Json::array());
  // Neither the meeting's own folder nor its place under .deleted may remain; checking only the
  // first would also pass for a meeting that is still in the trash.
  EXPECT_FALSE(fs::exists(root / id));
  EXPECT_FALSE(fs::exists(root / ".deleted" / id));
}

TEST_F(SettingsPanesWindowTest, AboutShowsTheVersionAndOpensAModelPage) {
  // A stand-in xdg-open first on PATH writes the address it was given.
  const fs::path bin = scratch_.path() / "bin";
  // The stub has to be in place before launch(), because the program receives its PATH when it
  // starts.
  fs::create_directories(bin);
  const fs::path opened = scratch_.path() / "opened.txt";
  // The stub appends, so each address it is given becomes a line of its own, ended by a line
  // break. The wait further down relies on that ending.
  brindor::testing::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The inherited PATH is kept behind the stub's folder so that other tools are still found: the
  // result reads like <scratch>/bin:/usr/bin:/bin. getenv answers null when PATH is unset, hence
  // the fallback.
  const char* path = std::getenv("PATH");
  launch({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  if (IsSkipped() || HasFatalFailure()) return;
  open_pane("about");
  if (HasFatalFailure()) return;
  const auto summary = invoke("bug_report_summary");
  ASSERT_TRUE(summary.contains("ok")) << summary.dump();
  // The expected version comes from the program, so the case need not change with each release. It
  // must not be empty, because an empty string would match an element that shows nothing.
  const std::string version = summary["ok"].value("app_version", "");
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(shows_text(".about-version", version)) << version;
  picture("about");
  // The list is the recogniser's catalog: read once it runs (a slow start shows "did not load").
  ASSERT_TRUE(recogniser_running()) << "the recogniser did not start: " << invoke("inference_status").dump();
  click(".about-acknowledgements");
  ASSERT_TRUE(page_true("document.querySelector('.ack-entry')", 20s))
      << "no acknowledgements; the pane shows: " << text_of(".acknowledgements");
  picture("acknowledgements");
  // The link is picked by its exact label, as entries may carry other links of the same class.
  // With no match the script answers null, which fails the comparison with true instead of raising
  // a script error.
  const auto link = run("const b = [...document.querySelectorAll('.ack-link')].find((e) => e.textContent === 'Model page');"
                        "if (!b) return null; b.click(); return true;");
  ASSERT_EQ(link, true) << "no model page link";
  // The stub creates the file before it writes the line: wait for the whole line.
  ASSERT_TRUE(eventually([&] { return brindor::testing::read_file(opened).ends_with('\n'); }, 10s))
      << "xdg-open did not run";
  // rfind with position 0 can match only at the very start, so this tests the prefix of the first
  // address opened.
  EXPECT_EQ(brindor::testing::read_file(opened).rfind("https://huggingface.co/", 0), 0u) << brindor::testing::read_file(opened);
}

TEST_F(SettingsPanesWindowTest, RivozuvTurnsOnWithItsLanguageModelRunsNowAfterAskingAndTurnsOff) {
  // A dictation of the last hour holding a name the local discovery proposes.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // Opened for appending, so the line from SetUp stays and this one follows it. It has to be
  // written before launch().
  std::ofstream(data_ / "history.jsonl", std::ios::app)
      << util::Json{{"ts", now.count() - 3600}, {"text", "the launch report goes to NASA"}, {"latency_ms", 120.0}, {"backend", "local"}}.dump() << "\n";
  launch();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(invoke("get_rivozuv_enabled")["ok"], false);
  // The language model that suits this machine's memory, as the pane chooses it.
  const auto profile = invoke("get_hardware_profile");
  ASSERT_TRUE(profile.contains("ok")) << profile.dump();
  const double ram = profile["ok"].value("ram_gb", 0.0);
  // With 24 GB or more the larger model is expected, from 8 GB the smaller, and below that none:
  // 16 GB gives gemma-4-e2b-it-4bit, 4 GB gives an empty name, and the model checks are then left
  // out. These limits must follow the pane's own choice.
  const std::string language_model = ram >= 24 ? "gemma-4-e4b-it-8bit" : ram >= 8 ? "gemma-4-e2b-it-4bit" : "";
  // Answers false while the catalog cannot be read or does not list the model, so it can be polled
  // until the install shows.
  const auto language_model_installed = [&] {
    auto catalog = invoke("models_catalog");
    if (!catalog.contains("ok") || !catalog["ok"]["llm"].is_array()) return false;
    for (const auto& m : catalog["ok"]["llm"]) {
      if (m.value("key", "") == language_model) return m.value("installed", false);
    }
    return false;
  };
  ASSERT_TRUE(recogniser_running()) << client_log();
  if (!language_model.empty()) {
    EXPECT_FALSE(language_model_installed());
  }
  open_pane("rivozuv");
  if (HasFatalFailure()) return;
  const std::string toggle = "#settings-rivozuv .settings-switch";
  ASSERT_TRUE(page_true("document.querySelector('" + toggle + "')", 20s)) << "the switch never showed";
  EXPECT_TRUE(page_true("document.querySelector('" + toggle + "').checked === false"));
  EXPECT_TRUE(page_true("document.querySelector('.rivozuv-run-now').disabled === true")) << "Run now while off";
  picture("rivozuv-off");

  // The engine here is the local one: on needs no consent, and asks for the language model that suits the memory.
  click(toggle);
  // The saved setting is awaited first and the checkbox is looked at after it, since a box can
  // flip on a click without anything being stored.
  ASSERT_TRUE(eventually([&] { return invoke("get_rivozuv_enabled")["ok"] == true; }, 10s)) << "the switch was not saved";
  EXPECT_TRUE(page_true("document.querySelector('" + toggle + "').checked === true"));
  EXPECT_FALSE(page_true("document.querySelector('.page-dialog, [role=dialog]')", 1s)) << "a consent dialog for the local engine";
  ASSERT_TRUE(page_true("document.querySelector('.rivozuv-run-now').disabled === false")) << "Run now stays off while on";
  picture("rivozuv-on");
  if (!language_model.empty()) {
    // The model arrives some time after the switch is saved, so the catalog is polled for up to a
    // minute. The file check that follows makes sure the catalog's word is matched on disk.
    EXPECT_TRUE(eventually(language_model_installed, 60s)) << "no " << language_model << " after turning on\n" << client_log();
    EXPECT_TRUE(fs::exists(data_ / "models" / language_model / "en-us.lm.bin")) << "not in the models folder";
  }

  click(".rivozuv-run-now");
  ASSERT_TRUE(page_true("document.querySelector('.rivozuv-run-dialog')")) << "Run now ran without asking";
  EXPECT_NE(text_of(".rivozuv-run-dialog h2"), "");
  EXPECT_TRUE(page_true("document.querySelector('.rivozuv-run-confirm').disabled === false"));
  picture("rivozuv-run-now");
  click(".rivozuv-run-dialog .role-secondary");
  ASSERT_TRUE(page_true("!document.querySelector('.rivozuv-run-dialog')")) << "Cancel left the dialog open";
  // Besides proving that Cancel started nothing, this shows that the suggestions file does not
  // exist yet, so the one awaited below must come from the confirmed run.
  EXPECT_FALSE(fs::exists(data_ / "vocab-suggestions.json")) << "Cancel ran it";

  // Asked again and confirmed, the run reads the history through the recogniser.
  click(".rivozuv-run-now");
  ASSERT_TRUE(page_true("document.querySelector('.rivozuv-run-confirm')"));
  click(".rivozuv-run-confirm");
  // The file's existence is not enough, as it may appear before its content. NASA occurs in the
  // dictation added above, so finding it shows that the run read that history.
  const auto queued = [&] {
    const auto file = data_ / "vocab-suggestions.json";
    return fs::exists(file) && brindor::testing::read_file(file).find("NASA") != std::string::npos;
  };
  ASSERT_TRUE(eventually(queued, 120s)) << "the run queued nothing\n" << text_of("#settings-rivozuv") << client_log();
  // Run now must become usable again after the run, and no failure may be shown. The scan state is
  // checked as well, because it records how far the history was read.
  EXPECT_TRUE(page_true("document.querySelector('.rivozuv-run-now').disabled === false", 20s)) << "Run now stays off after the run";
  EXPECT_FALSE(page_true("document.querySelector('.rivozuv-failed')", 1s)) << text_of("#settings-rivozuv");
  EXPECT_NE(brindor::testing::read_file(data_ / "vocab-scan-state.json").find("last_scanned_ts"), std::string::npos);
  picture("rivozuv-after-run");

  click(toggle);
  ASSERT_TRUE(eventually([&] { return invoke("get_rivozuv_enabled")["ok"] == false; }, 10s)) << "off was not saved";
  EXPECT_TRUE(page_true("document.querySelector('" + toggle + "').checked === false"));
  EXPECT_TRUE(page_true("document.querySelector('.rivozuv-run-now').disabled === true"));
  EXPECT_FALSE(page_true("document.querySelector('#settings-rivozuv .settings-status.error')", 1s))
      << text_of("#settings-rivozuv");
}

TEST_F(SettingsPanesWindowTest, TheDeveloperPanelsReadTheLiveSidecar) {
  launch();
  if (IsSkipped() || HasFatalFailure()) return;
  // The sidecar may still be starting when the windows are up, so its first good answer is awaited
  // before the pane opens. That answer then supplies the expected values for the panel.
  ASSERT_TRUE(eventually([&] { return invoke("active_rules").contains("ok"); }, 60s)) << invoke("active_rules").dump();
  const auto rules = invoke("active_rules")["ok"];
  open_pane("general");
  if (HasFatalFailure()) return;
  // The sidecar reports its model and its stages; the panel shows both beside the capture chain.
  ASSERT_TRUE(rules["model"].is_object()) << rules.dump();
  ASSERT_TRUE(page_true("document.querySelector('.sidecar-group .panel-model')", 20s)) << "no model line";
  const std::string model_line = text_of(".sidecar-group .panel-model");
  EXPECT_NE(model_line.find(rules["model"]["family"].get<std::string>()), std::string::npos) << model_line;
  EXPECT_NE(model_line.find(rules["model"]["backend"].get<std::string>()), std::string::npos) << model_line;
  EXPECT_TRUE(page_true("document.querySelector('.capture-group .panel-input')"));
  ASSERT_TRUE(rules["stages"].is_array() && !rules["stages"].empty()) << rules.dump();
  // The count and the ids work together: the count catches an extra or doubled line, and the loop
  // catches a stage whose name is missing. Three stages need exactly three lines, and each id must
  // occur in one of them.
  EXPECT_TRUE(page_true("document.querySelectorAll('.sidecar-group .panel-stage').length === " +
                        std::to_string(rules["stages"].size())));
  for (const auto& stage : rules["stages"]) {
    const std::string id = stage["id"].get<std::string>();
    EXPECT_TRUE(page_true("[...document.querySelectorAll('.sidecar-group .panel-stage')].some((e) => e.textContent.includes(" +
                          util::Json(id).dump() + "))"))
        << id;
  }
  EXPECT_FALSE(page_true("document.querySelector('.sidecar-group .panel-empty')", 1s)) << "an empty line beside the data";
  // The chip's text is compared whole, so the number has to agree with the sidecar's list: 12
  // global terms must read "12 words".
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.sidecar-group .panel-chips li')].some((e) => e.textContent === " +
                        util::Json(std::to_string(rules["dictionary"]["global_terms"].size()) + " words").dump() + ")"));
  run("document.querySelector('.active-rules').scrollIntoView(); return true;");
  picture("dev-active-rules");

  // Any of the three outcomes ends the wait: incidents, an empty list or an error. Which one was
  // right is decided afterwards from the sidecar's own answer.
  ASSERT_TRUE(page_true("document.querySelector('.panel-incident, .edge-cases .panel-empty, .edge-cases .panel-error')", 30s));
  const auto suite = invoke("list_edge_cases");
  ASSERT_TRUE(suite.contains("ok")) << suite.dump();
  // Without incidents there is nothing to run, so the case ends here as skipped. Expectations that
  // failed earlier still count as failures.
  if (suite["ok"].value("incidents", util::Json::array()).empty()) GTEST_SKIP() << "the sidecar lists no edge cases";
  EXPECT_TRUE(page_true("document.querySelectorAll('.panel-incident').length === " +
                        std::to_string(suite["ok"]["incidents"].size())));
  // The run may take minutes, hence the long wait for its summary. Only the presence of some text
  // is checked, not how the cases came out.
  click(".panel-run");
  ASSERT_TRUE(page_true("document.querySelector('.panel-summary')", 280s)) << "the run reported nothing";
  EXPECT_NE(text_of(".panel-summary"), "");
  run("document.querySelector('.edge-cases').scrollIntoView(); return true;");
  picture("dev-edge-cases");
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
