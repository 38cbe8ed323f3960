// The Dictionary and Snippets tabs of the real developer build, driven
// through WebKitWebDriver on a private Xvfb: words, corrections and snippets
// added through the pages land in dictionary.sqlite and vocab.json, an undone
// removal comes back in both, and a database that does not open leaves the
// tab listing the snapshot while refusing every change. Pictures of each
// state, light and dark, go under the build folder's
// test-results/screens/dictionary/.
#include <algorithm>
#include <sstream>
#include <thread>

#include "app_window_test.h"
#include "process_harness.h"
#include "util/json.h"

namespace brindor::shell::gtk::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::testing::eventually;

constexpr const char* kFailure = "Could not update your words. Try again.";

// What vocab.json holds, read with Python's json: the terms, the corrections, the snippet phrases.
constexpr const char* kReadVocab = R"py(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
print(json.dumps({"terms": sorted(d.get("global_terms", [])), "replacements": d.get("replacements", {}),
                  "snippets": sorted(s["trigger"] for s in d.get("snippets", []))}, sort_keys=True))
)py";

// A test prepares its files first and then calls launch, because the program should find them at
// its start. The helpers then act on the page through the driver, while sql and vocab read the
// results from disk with separate tools, independently of what the page claims.
class DictionaryTabTest : public AppWindowTest {
 protected:
  void SetUp() override {
    prepare("dictionary");
    // A skip inside prepare leaves only that function, so SetUp has to check for it and return by
    // itself.
    if (IsSkipped()) return;
    db_ = data_ / "dictionary" / "dictionary.sqlite";
    // The tab seeds the account's full name once; which name that is depends on the machine.
    brindor::testing::write_file(data_ / "secrets.toml",
                                 "[onboarding]\ncompleted = true\n\n[vocab]\nidentity_seeded = true\n");
  }

  // Starts the program with the manage window on the given tab.
  void launch(const std::string& tab, std::vector<std::pair<std::string, std::string>> env = {}) {
    // Files written after this point reach a running program, so tests put their own settings in
    // place before calling launch.
    start_program(std::move(env));
    // A failed assertion in a called function does not stop its caller. The same check therefore
    // stands here and again after launch in the tests.
    if (IsSkipped() || HasFatalFailure()) return;
    // The order matters: the driver moves to the HUD page, asks there for the manage window, and
    // then moves to that window so that later page checks run in it.
    ASSERT_TRUE(eventually([&] { return switch_to(is_hud_view); }, 20s));
    ASSERT_TRUE(invoke("open_manage", {{"tab", tab}}).contains("ok"));
    ASSERT_TRUE(eventually([&] { return switch_to(is_manage_view); }, 20s));
    // A fixed size and position keep the layout and the pictures comparable between runs.
    const auto rect = driver_->call("POST", "/session/" + driver_->session() + "/window/rect",
                                    util::Json{{"width", 1000}, {"height", 720}, {"x", 0}, {"y", 0}});
    EXPECT_EQ(rect.status, 200) << rect.value.dump();
  }

  // Turns text into a quoted literal that JavaScript reads back unchanged, with quotes and
  // backslashes escaped. Selectors and words put into scripts go through it, as a bare quote would
  // end the string early.
  static std::string q(const std::string& text) { return util::Json(text).dump(); }

  // Replaces the whole value rather than typing after it, so an empty text clears the field.
  // Assigning value raises no event by itself, hence the input event that tells the page. A
  // missing field is recorded as a failure but does not stop the test.
  void fill(const std::string& selector, const std::string& text) {
    EXPECT_EQ(run("const e = document.querySelector(" + q(selector) + "); if (!e) return false; e.focus(); e.value = " +
                  q(text) + "; e.dispatchEvent(new Event('input', {bubbles: true})); return true;"),
              true)
        << "no field at " << selector;
  }

  // Sends a keydown alone, made by script, so the page's own handlers react but the browser does
  // not insert a character or submit a form. With command set, the event carries the Ctrl key.
  void key(const std::string& selector, const std::string& name, bool command = false) {
    EXPECT_EQ(run("const e = document.querySelector(" + q(selector) + "); if (!e) return false;"
                  "e.dispatchEvent(new KeyboardEvent('keydown', {key: " + q(name) + ", ctrlKey: " +
                  (command ? "true" : "false") + ", bubbles: true, cancelable: true})); return true;"),
              true)
        << "nothing at " << selector;
  }

  // Joins the matches in document order, so the keycaps Enter, Ctrl and Enter read as
  // Enter|Ctrl|Enter. No match gives an empty string, as does an answer that is not a string.
  std::string texts(const std::string& selector) {
    auto value = run("return [...document.querySelectorAll(" + q(selector) + ")].map((e) => e.textContent).join('|');");
    return value.is_string() ? value.get<std::string>() : "";
  }

  // Compares the whole text of a row's main part, so Lin does not find Linus. Since it reads text
  // and not HTML, a word made of markup matches character for character.
  bool row_shown(const std::string& text) {
    return page_true("[...document.querySelectorAll('.list-row-main')].some((e) => e.textContent === " + q(text) + ")");
  }

  // Takes the first row whose main text equals the given one; button is a CSS selector looked up
  // inside that row. A missing row and a missing button both return false and fail the
  // expectation.
  void click_row_button(const std::string& text, const std::string& button) {
    EXPECT_EQ(run("const r = [...document.querySelectorAll('.list-row')].find((e) => e.querySelector('.list-row-main').textContent === " +
                  q(text) + "); const b = r && r.querySelector(" + q(button) + "); if (!b) return false; b.click(); return true;"),
              true)
        << button << " of " << text;
  }

  // Runs the sqlite3 program on the database file, so it sees what has been committed there. Each
  // result row ends with a newline, which is why the expected values do too. A failed run returns
  // a text that matches no expected result.
  std::string sql(const std::string& statement) {
    auto out = brindor::testing::run_tool({"sqlite3", db_.string(), statement}, scratch_.path() / "sql.txt");
    return out.ok ? out.out : "sqlite3 failed";
  }

  // A failed read gives a null value instead of an exception, and looking up a key in that yields
  // null. A caller that polls can thus start before vocab.json exists and simply try again.
  util::Json vocab() {
    auto out = brindor::testing::run_tool({"python3", "-c", kReadVocab, (data_ / "vocab.json").string()},
                                          scratch_.path() / "vocab.txt");
    return out.ok ? util::Json::parse(out.out, nullptr, false) : util::Json();
  }

  // Set in SetUp. The test with the unusable database creates the file at this path itself, before
  // the program starts.
  fs::path db_;
};

// One run of the program carries all the steps, and later ones count on rows left by earlier ones.
// A step added or removed in the middle changes the counts that follow.
TEST_F(DictionaryTabTest, WordsCorrectionsAndSnippetsAddedInThePagesReachTheDatabaseAndTheSnapshot) {
  launch("dictionary");
  if (IsSkipped() || HasFatalFailure()) return;
  // The busy mark has to clear first; until then an empty list could mean that the words have not
  // arrived yet.
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[aria-busy=\"false\"]')", 20s)) << "the word list did not arrive";
  ASSERT_TRUE(page_true("document.querySelector('.dict-empty')"));
  picture("dictionary-empty");

  fill(".dict-composer-field", "Zorblax");
  key(".dict-composer-field", "Enter");
  ASSERT_TRUE(row_shown("Zorblax"));
  fill(".dict-composer-field", "lie nus");
  // Enter with Ctrl treats the typed text as what was heard and opens a second field for the word
  // it should become. Plain Enter, used above, adds the text as a word.
  key(".dict-composer-field", "Enter", true);
  ASSERT_TRUE(page_true("document.querySelector('.dict-correction-field')"));
  fill(".dict-correction-field", "Linus");
  picture("dictionary-correction-field");
  key(".dict-correction-field", "Enter");
  ASSERT_TRUE(row_shown("Linus"));
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.list-row-detail')].some((e) => e.textContent === 'heard as lie nus')"));

  // A word made of markup has to appear as its own characters: the row's text equals it in full,
  // and no img element comes into being.
  const std::string markup = "<img src=x onerror=alert(1)>";
  fill(".dict-composer-field", markup);
  key(".dict-composer-field", "Enter");
  ASSERT_TRUE(row_shown(markup));
  EXPECT_EQ(run("return document.querySelectorAll('.dictionary-tab img').length;"), 0);

  // The markup comes first because the default text order goes by byte value, and the < sign
  // stands before the capital letters.
  EXPECT_EQ(sql("SELECT text FROM word WHERE removed_at IS NULL ORDER BY text;"), markup + "\nLinus\nZorblax\n");
  EXPECT_EQ(sql("SELECT text FROM heard_as;"), "lie nus\n");
  // A correction's word goes out as the correction alone.
  ASSERT_TRUE(eventually([&] { return vocab()["terms"] == util::Json::array({markup, "Zorblax"}); }, 10s))
      << vocab().dump();
  // The snapshot maps the heard form to the right word, so Linus appears here as a value and not
  // among the terms above.
  EXPECT_EQ(vocab()["replacements"], (util::Json{{"lie nus", "Linus"}}));

  // Removed and put back.
  click_row_button("Zorblax", ".list-row-remove");
  ASSERT_TRUE(page_true("document.querySelector('.undo-toast')"));
  EXPECT_EQ(texts(".undo-toast-label"), "Zorblax deleted");
  // Counts rows that are not marked as removed, so deleting brings the number to 0 and undoing
  // brings it back to 1.
  ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM word WHERE text = 'Zorblax' AND removed_at IS NULL;") == "0\n"; }, 5s));
  // The snapshot gets a longer limit than the database and is polled separately, since the two
  // need not change at the same moment.
  ASSERT_TRUE(eventually([&] { return vocab()["terms"] == util::Json::array({markup}); }, 10s)) << vocab().dump();
  picture("dictionary-undo-toast");
  click(".undo-toast-button");
  ASSERT_TRUE(row_shown("Zorblax"));
  EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM word WHERE text = 'Zorblax' AND removed_at IS NULL;") == "1\n"; }, 5s));
  EXPECT_TRUE(eventually([&] { return vocab()["terms"] == util::Json::array({markup, "Zorblax"}); }, 10s))
      << vocab().dump();

  // Turned off through the edit panel.
  EXPECT_EQ(run("const r = [...document.querySelectorAll('.list-row')].find((e) => e.textContent.startsWith('Linus')); r.click(); return true;"), true);
  // The panel was opened by a click on the row itself, found by how its text begins, because the
  // row also holds the heard form.
  ASSERT_TRUE(page_true("document.querySelector('[role=dialog][aria-label=\"Edit word\"]')"));
  picture("dictionary-edit-panel");
  click(".dict-panel-toggle");
  ASSERT_TRUE(page_true("document.querySelector('.dict-off-header')"));
  // The rows that are off sit behind this header, so it has to be opened before they can be
  // counted.
  click(".dict-off-header");
  ASSERT_TRUE(page_true("document.querySelectorAll('.dict-off .list-row').length === 1"));
  // Turning a word off fills disabled_at, a column apart from the removed_at that deletion uses.
  EXPECT_TRUE(eventually([&] { return sql("SELECT disabled_at IS NOT NULL FROM word WHERE text = 'Linus';") == "1\n"; }, 5s));
  picture("dictionary-on-and-off");
  // The add field also searches the list while text stands in it. The letters occur in Zorblax and
  // in the onerror of the markup word.
  fill(".dict-composer-field", "or");
  ASSERT_TRUE(page_true("document.querySelector('.list-row mark')"));
  picture("dictionary-search");
  fill(".dict-composer-field", "");
  // Clearing the search brings back both rows still on, the markup word and Zorblax; Linus was
  // turned off above.
  ASSERT_TRUE(page_true("document.querySelectorAll('.dict-on .list-row').length === 2"));

  // Deleted with the real pointer: the tip names the word while the pointer
  // rests on its cross, and leaves with the row, so none stays over the row
  // that moves up beneath the pointer.
  const std::string first = texts(".dict-on .list-row:first-child .list-row-main");
  // The text is read before the click because the row will be gone afterwards, and an empty one
  // would make the later checks meaningless.
  ASSERT_FALSE(first.empty());
  // The middle of the cross, measured from the viewport's corner as the pointer move below
  // expects. It is rounded to whole pixels: a left edge of 900 and a width of 25 give 912.5, sent
  // as 913.
  const util::Json at = run("const b = document.querySelector('.dict-on .list-row:first-child .list-row-remove')"
                            ".getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];");
  ASSERT_TRUE(at.is_array()) << at.dump();
  // Sends real pointer steps through the driver and returns the HTTP status. Both calls use the id
  // mouse, so the driver keeps the position between them and the press lands where the move ended.
  const auto pointer = [&](util::Json steps) {
    return driver_->call("POST", "/session/" + driver_->session() + "/actions",
                         util::Json{{"actions", util::Json::array({util::Json{{"type", "pointer"},
                                                                               {"id", "mouse"},
                                                                               {"parameters", {{"pointerType", "mouse"}}},
                                                                               {"actions", std::move(steps)}}})}})
        .status;
  };
  EXPECT_EQ(pointer(util::Json::array({util::Json{{"type", "pointerMove"}, {"duration", 0}, {"origin", "viewport"},
                                                  {"x", at[0]}, {"y", at[1]}}})),
            200);
  // The tip must be up before the press, otherwise its absence after the deletion would prove
  // nothing.
  ASSERT_TRUE(page_true("document.querySelector('.tip')?.textContent === 'Delete ' + " + q(first), 5s))
      << texts(".tip");
  picture("dictionary-delete-tip");
  EXPECT_EQ(pointer(util::Json::array({util::Json{{"type", "pointerDown"}, {"button", 0}},
                                       util::Json{{"type", "pointerUp"}, {"button", 0}}})),
            200);
  // The pointer has not moved since the press, so the row that slid up now lies beneath it.
  ASSERT_TRUE(page_true("document.querySelectorAll('.dict-on .list-row').length === 1"));
  EXPECT_FALSE(row_shown(first));
  EXPECT_TRUE(page_true("!document.querySelector('.tip')")) << texts(".tip");
  picture("dictionary-deleted-under-pointer");

  // Snippets.
  click(".manage-nav-item[data-tab=\"snippets\"]");
  ASSERT_TRUE(page_true("document.querySelector('.snippets-tab[aria-busy=\"false\"]')", 20s));
  // The list may already hold snippets, so the empty picture is taken only when there are none.
  // For the same reason the checks below look for one phrase and not for the whole list.
  if (run("return document.querySelectorAll('.snippets-tab .list-row').length;") == 0) picture("snippets-empty");
  click(".snip-add");
  fill(".snip-phrase", "my address");
  fill(".snip-text", "1 Main Street, Springfield");
  click(".snip-save");
  ASSERT_TRUE(row_shown("my address"));
  // Read once, without polling, so the row must already be in the database when the page shows it.
  EXPECT_EQ(sql("SELECT trigger || '=' || expansion FROM snippet WHERE removed_at IS NULL AND trigger = 'my address';"),
            "my address=1 Main Street, Springfield\n");
  // The snapshot may follow a little later than the page and the database, hence the wait. The
  // type check covers a read that failed and came back as null.
  ASSERT_TRUE(eventually([&] {
    const auto phrases = vocab()["snippets"];
    return phrases.is_array() && std::find(phrases.begin(), phrases.end(), "my address") != phrases.end();
  }, 10s)) << vocab().dump();
  picture("snippets-list");

  click(".snip-add");
  // Differs from the stored phrase in its capital and its exclamation mark, yet counts as the same
  // one: the alert appears and saving is disabled.
  fill(".snip-phrase", "My address!");
  fill(".snip-text", "x");
  ASSERT_TRUE(page_true("document.querySelector('.snip-alert')"));
  EXPECT_EQ(run("return document.querySelector('.snip-save').disabled;"), true);
  picture("snippets-duplicate");
  fill(".snip-phrase", "long one");
  // Saving a text of 10,001 characters raises a warning with a way back. The test goes back and
  // cancels, which leaves the form closed.
  fill(".snip-text", std::string(10'001, 'y'));
  click(".snip-save");
  ASSERT_TRUE(page_true("document.querySelector('.snip-warning')"));
  picture("snippets-long-text");
  click(".snip-go-back");
  click(".snip-cancel");
}

// The updating note comes and goes beside a word added; the add field stays
// where it was, so a click aimed at it lands, and its hints name PC keys.
TEST_F(DictionaryTabTest, TheAddFieldHoldsStillWhileTheUpdatingNoteComesAndGoes) {
  launch("dictionary");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[aria-busy=\"false\"]')", 20s));
  // Rounded to whole pixels, so a shift of a fraction in the layout does not count as movement.
  const std::string top = "return Math.round(document.querySelector('.dict-composer-field').getBoundingClientRect().top);";
  const auto before = run(top);
  // Guards the later comparisons: had the field not been found, two failed measurements could look
  // equal.
  ASSERT_TRUE(before.is_number()) << before.dump();

  fill(".dict-composer-field", "Zorblax");
  // Two hints read as one list: Enter adds the word, and Ctrl with Enter starts a correction.
  EXPECT_EQ(texts(".dict-hints .keycap"), "Enter|Ctrl|Enter");
  key(".dict-composer-field", "Enter");
  ASSERT_TRUE(page_true("document.querySelector('.dict-note')", 10s)) << "no updating note after an add";
  EXPECT_EQ(texts(".dict-note"), "Dictation is updating with your changes. This takes a few seconds.");
  // Measured while the note is showing, and again after it has gone, so a jump in either direction
  // is caught.
  EXPECT_EQ(run(top), before) << "the field moved when the note came";
  picture("dictionary-updating-note");
  ASSERT_TRUE(page_true("!document.querySelector('.dict-note')", 30s)) << "the note stayed";
  EXPECT_EQ(run(top), before) << "the field moved when the note went";

  // The correction hint shows the pages' command key as a PC keyboard has it.
  fill(".dict-composer-field", "lie nus");
  ASSERT_TRUE(page_true("document.querySelector('.dict-correct-to')", 5s));
  EXPECT_EQ(texts(".dict-correct-to .keycap"), "Ctrl|Enter") << run("return document.querySelector('.dict-hints').outerHTML;").dump();
  // The class holds the Mac signs for Command, Option, Control and Return. C++ turns the escapes
  // into the characters themselves before the script is sent, and the whole page's text is
  // searched for them.
  EXPECT_EQ(run("return /[\u2318\u2325\u2303\u23ce]/.test(document.body.textContent);"), false);
}

// The program gets a database that is not its own and a readable vocab.json. It should show the
// words from the second and leave the contents of the first as they were.
TEST_F(DictionaryTabTest, ADatabaseThatDoesNotOpenListsTheSnapshotAndRefusesEveryChange) {
  // The preparation below runs before launch, so a skip from SetUp has to be noticed here as well.
  if (IsSkipped()) return;
  // sqlite3 creates a missing file but not a missing folder.
  fs::create_directories(db_.parent_path());
  // A valid SQLite file with a different application id and a table the program does not know. The
  // closing SELECT prints 1, which shows that the statements before it ran through.
  ASSERT_EQ(sql("PRAGMA application_id = 42; CREATE TABLE other (x); SELECT 1;"), "1\n");
  brindor::testing::write_file(data_ / "vocab.json", R"({"global_terms":["Ada","Bob"],"replacements":{"lie nus":"Linus"}})");
  // The dump holds the tables and rows as text, so one comparison at the end covers them all.
  const std::string before = sql(".dump");
  launch("dictionary");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[data-read-only]')", 20s));
  ASSERT_TRUE(row_shown("Ada"));
  EXPECT_TRUE(row_shown("Bob"));
  // Linus is the right side of the replacement in vocab.json, so corrections are listed as well as
  // plain terms.
  EXPECT_TRUE(row_shown("Linus"));
  // Rows without these buttons offer no removal and no turning on; adding and editing are tried
  // below.
  EXPECT_EQ(run("return document.querySelectorAll('.list-row-remove, .list-row-turn-on').length;"), 0);

  fill(".dict-composer-field", "Cy");
  key(".dict-composer-field", "Enter");
  // The add field still takes text here, so the refusal has to come as a message, compared word
  // for word.
  ASSERT_TRUE(page_true("document.querySelector('.dict-note') && document.querySelector('.dict-note').textContent === " + q(kFailure)));
  // The field also filters the list, so it is cleared before the row for Ada is looked up.
  fill(".dict-composer-field", "");
  EXPECT_EQ(run("const r = [...document.querySelectorAll('.list-row')].find((e) => e.textContent.startsWith('Ada')); r.click(); return true;"), true);
  ASSERT_TRUE(page_true("document.querySelector('.dict-panel-word')"));
  fill(".dict-panel-word", "Adah");
  click(".dict-panel-save");
  EXPECT_TRUE(page_true("document.querySelector('.dict-panel-word')")) << "the panel stays after a refused save";
  picture("dictionary-read-only");
  // Neither the refused add nor the refused edit may have left a trace in the tables.
  EXPECT_EQ(sql(".dump"), before);
}


// What a CSV file holds, read with Python's csv module.
constexpr const char* kReadCsv = R"py(
import csv, json, sys
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    print(json.dumps(list(csv.reader(f))))
)py";

// Enough use for the invitation: 24 dictations over three days.
constexpr const char* kStats = R"({"lifetime_words": 480, "lifetime_dictations": 24, "lifetime_speaking_ms": 240000,
  "version": 2, "backfilled": true, "days": {
  "2026-12-01": {"words": 160, "dictations": 8, "speaking_ms": 80000, "timed_words": 0},
  "2026-12-02": {"words": 160, "dictations": 8, "speaking_ms": 80000, "timed_words": 0},
  "2026-12-03": {"words": 160, "dictations": 8, "speaking_ms": 80000, "timed_words": 0}}})";

// A queue as a finished run leaves it: a term, a heard-as pair, and a term holding markup.
constexpr const char* kQueue = R"({"schema_version": 1, "generated_at": "2026-12-03T10:00:00Z", "model": "local",
  "summary": "Three new words", "candidates": [
  {"term": "Zorblax", "why": "said five times"},
  {"meant": "Kubernetes", "heard": "cooper netties", "kind": "replacement"},
  {"term": "<i>Quill</i>"}]})";

TEST_F(DictionaryTabTest, TheLocalInvitationTurnsRivozuvOnAndItsSuggestionsAreAddedAndDismissed) {
  // Each of the three days holds 8 dictations and 160 words, which agree with the lifetime totals
  // of 24 and 480. Keep the two in step when changing the numbers.
  brindor::testing::write_file(data_ / "stats.json", kStats);
  brindor::testing::write_file(data_ / "vocab-suggestions.json", kQueue);
  // One pack on, so the popover's packs list has a card.
  brindor::testing::write_file(data_ / "secrets.toml",
                               "[onboarding]\ncompleted = true\n\n[vocab]\nidentity_seeded = true\nenabled_packs = [\"calendar\"]\n");
  launch("dictionary");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[aria-busy=\"false\"]')", 20s)) << "the word list did not arrive";
  // The review is still off although a queue is already on disk, so what appears later comes from
  // accepting the invitation.
  ASSERT_EQ(invoke("get_rivozuv_enabled")["ok"], false);

  // The engine here is the local one, so the invitation takes its local form; nothing is reviewed while off.
  ASSERT_TRUE(page_true("document.querySelector('.rivozuv-invite')", 20s)) << "no invitation";
  EXPECT_TRUE(page_true("document.querySelector('.rivozuv-invite-local')")) << "not the local form";
  // Asks for something that should not appear, so the limit is short: a passing check has to wait
  // it out in full.
  EXPECT_FALSE(page_true("document.querySelector('.suggestion-review')", 1s)) << "suggestions reviewed while off";
  picture("dictionary-invite-local");
  click(".rivozuv-accept");
  // Accepting has two effects, both asked of the program itself: the review is on, and the
  // invitation counts as answered.
  ASSERT_TRUE(eventually([&] { return invoke("get_rivozuv_enabled")["ok"] == true; }, 10s)) << "accepting did not turn it on";
  EXPECT_TRUE(eventually([&] { return invoke("get_rivozuv_invited")["ok"] == true; }, 10s)) << "the invitation would come back";
  EXPECT_FALSE(page_true("document.querySelector('.rivozuv-invite')", 1s));

  ASSERT_TRUE(page_true("document.querySelectorAll('.suggestion-row').length === 3", 10s)) << texts(".suggestion-term");
  // The pair is listed under its meant word, Kubernetes, and not under the heard form.
  EXPECT_EQ(texts(".suggestion-term"), "Zorblax|Kubernetes|<i>Quill</i>");
  // The third term contains an i tag. It has to stay text, so the review may hold no such element.
  EXPECT_EQ(run("return document.querySelectorAll('.suggestion-review i').length;"), 0) << "markup was drawn";
  EXPECT_TRUE(page_true("document.querySelector('.suggestion-bulk .suggestion-add-all')")) << "no bulk bar";

  // Works as click_row_button does, but on the suggestion rows, which have their own classes. The
  // term has to match in full, and button is a selector inside the row.
  const auto row_button = [&](const std::string& term, const std::string& button) {
    EXPECT_EQ(run("const r = [...document.querySelectorAll('.suggestion-row')].find((e) => e.querySelector('.suggestion-term').textContent === " +
                  q(term) + "); const b = r && r.querySelector(" + q(button) + "); if (!b) return false; b.click(); return true;"),
              true)
        << button << " of " << term;
  };
  row_button("<i>Quill</i>", ".suggestion-no");
  // The undo toast appears inside the bulk bar, so the selector asks for it there and not just
  // anywhere on the page.
  ASSERT_TRUE(page_true("document.querySelector('.suggestion-bulk .undo-toast')")) << "no undo toast";
  EXPECT_TRUE(page_true("document.querySelectorAll('.suggestion-row').length === 2"));
  picture("dictionary-review-bulk-toast");

  row_button("Zorblax", ".suggestion-add");
  // Added suggestions take the same road as typed words: a live row in the word table. The row
  // must also leave the review, which the next check covers.
  EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM word WHERE text = 'Zorblax' AND removed_at IS NULL;") == "1\n"; }, 10s))
      << sql("SELECT text FROM word;");
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.suggestion-term')].every((e) => e.textContent !== 'Zorblax')"));

  click(".profile-button");
  ASSERT_TRUE(page_true("document.querySelector('.profile-popover .profile-section')")) << "no profile popover";
  // The settings name the pack calendar in lower case, while its card shows Calendar. The cards
  // get their own limit because they may arrive after the popover has opened.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.profile-popover .pack-cards .pack-name')].some((e) => e.textContent === 'Calendar')", 10s))
      << "the pack that is on has no card: " << texts(".profile-popover .pack-cards");
  // The whole popover lies inside the tab, under the sidebar nowhere.
  EXPECT_EQ(run("const p = document.querySelector('.profile-popover').getBoundingClientRect();"
                "const t = document.querySelector('.dictionary-tab').getBoundingClientRect();"
                "return p.left >= t.left && p.right <= window.innerWidth;"),
            true);
  picture("dictionary-profile-popover");
}

TEST_F(DictionaryTabTest, ASuperwhisperSettingsFileIsReviewedAppliedAndExportedAsCsv) {
  // The other application's sign and its settings file where the import looks.
  brindor::testing::write_file(home_ / "Library" / "Preferences" / "com.superduper.superwhisper.plist", "");
  // The plist written above is empty, so its presence alone can serve as the sign. This file
  // begins with a UTF-8 byte order mark, which the import has to skip before the JSON. The brace
  // after \xBF ends the escape, since it is not a hex digit.
  brindor::testing::write_file(home_ / "Documents" / "superwhisper" / "settings" / "settings.json",
                               "\xEF\xBB\xBF{\"vocabulary\": [\"Zorblax\", \"Quuxly\", \"<b>Markup</b>\"],"
                               " \"replacements\": [{\"original\": \"lie nus\", \"with\": \"Linus\"}]}");
  launch("dictionary");
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[aria-busy=\"false\"]')", 20s)) << "the word list did not arrive";

  click(".import-button");
  // The menu entry can start out disabled, and a click on it then would do nothing.
  ASSERT_TRUE(page_true("document.querySelector('.import-item:not([disabled])')"));
  click(".import-item");
  ASSERT_TRUE(page_true("document.querySelector('.import-superwhisper button')", 20s)) << "Superwhisper was not detected";
  picture("dictionary-import-detect");
  click(".import-superwhisper button");
  ASSERT_TRUE(page_true("document.querySelector('[role=dialog][aria-label=\"Import from Superwhisper\"]')", 20s));
  EXPECT_EQ(texts(".import-segment"), "Words 3|Corrections 1");
  // The button counts both segments together: 3 words and 1 correction make 4.
  EXPECT_TRUE(page_true("document.querySelector('.import-apply').textContent === 'Add 4'"));
  EXPECT_EQ(run("return document.querySelectorAll('.import-items b').length;"), 0);
  picture("dictionary-import-review");
  // Leaving out is done within the chosen segment. The one correction goes, its count drops to 0,
  // and the button falls from 4 to 3.
  click(".import-segment[data-segment=pairs]");
  click(".import-leave-out");
  ASSERT_TRUE(page_true("document.querySelector('.import-nothing-left')"));
  EXPECT_EQ(texts(".import-segment-zero"), "Corrections 0");
  ASSERT_TRUE(page_true("document.querySelector('.import-apply').textContent === 'Add 3'"));
  picture("dictionary-import-zero-segment");
  click(".import-apply");
  ASSERT_TRUE(row_shown("Zorblax"));
  EXPECT_TRUE(row_shown("<b>Markup</b>"));
  EXPECT_TRUE(eventually(
      [&] { return sql("SELECT text FROM word WHERE removed_at IS NULL ORDER BY text;") == "<b>Markup</b>\nQuuxly\nZorblax\n"; },
      5s))
      << sql("SELECT text FROM word;");
  // Counts removed rows too, so the correction left out must never have been written at all.
  EXPECT_EQ(sql("SELECT count(*) FROM heard_as;"), "0\n");

  // The export through GTK's save panel, answered with a typed folder.
  fill(".dict-composer-field", "lie nus");
  // A correction added by hand gives the export a row with a heard form, as the imported one was
  // left out.
  key(".dict-composer-field", "Enter", true);
  ASSERT_TRUE(page_true("document.querySelector('.dict-correction-field')"));
  fill(".dict-correction-field", "Linus");
  key(".dict-correction-field", "Enter");
  ASSERT_TRUE(row_shown("Linus"));
  // The folder does not exist yet, so any file found in it comes from this export.
  const fs::path target = scratch_.path() / "exported";
  click(".import-button");
  click(".export-item");
  std::string panel;
  // The save panel is a native GTK window outside the page, so it is reached through the X server
  // instead of the web driver. xdotool prints one window id per line and the first is kept; with
  // no line break, the whole answer is taken.
  ASSERT_TRUE(eventually([&] {
    auto found = server_->tool("xdotool", {"search", "--onlyvisible", "--name", "^Save$"});
    if (!found || found->empty()) return false;
    panel = found->substr(0, found->find('\n'));
    return true;
  }, 20s)) << "no save panel";
  // The keys that follow name no window and go to whichever has the focus, so the panel must hold
  // it first.
  ASSERT_TRUE(server_->tool("xdotool", {"windowfocus", "--sync", panel}));
  std::this_thread::sleep_for(300ms);  // the chooser settles its focus widget after mapping
  // Selects the name already in the field, so the typed path replaces it instead of being added to
  // it.
  ASSERT_TRUE(server_->tool("xdotool", {"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(server_->tool("xdotool", {"type", "--delay", "20", target.string()}));
  ASSERT_TRUE(server_->tool("xdotool", {"key", "Return"}));
  // Stands for the finished export: once this file exists, both CSV files are read without another
  // wait.
  ASSERT_TRUE(eventually([&] { return fs::exists(target / "snippets.csv"); }, 20s)) << "the export wrote nothing";

  // Returns the file as an array of rows, each an array of texts. A file that cannot be read gives
  // null, which the is_array checks after each call turn into a failure.
  auto read_csv = [&](const std::string& name) {
    auto out = brindor::testing::run_tool({"python3", "-c", kReadCsv, (target / name).string()}, scratch_.path() / "csv.txt");
    return out.ok ? util::Json::parse(out.out, nullptr, false) : util::Json();
  };
  auto rows = read_csv("dictionary.csv");
  ASSERT_TRUE(rows.is_array() && !rows.empty()) << rows.dump();
  EXPECT_EQ(rows[0], util::Json::array({"word", "heard_as"}));
  std::vector<std::string> lines;
  // Starts at 1 to pass over the heading. A plain word becomes Quuxly| and a correction becomes
  // Linus|lie nus, the same form the query below builds.
  for (size_t i = 1; i < rows.size(); ++i) lines.push_back(rows[i][0].get<std::string>() + "|" + rows[i][1].get<std::string>());
  std::sort(lines.begin(), lines.end());
  // The database's own rows: each word, then each heard form with its word.
  std::vector<std::string> want;
  // The first half lists words without a live heard form and the second lists the pairs. Linus
  // therefore appears once, as Linus|lie nus, and not a second time alone.
  std::istringstream db(sql("SELECT w.text || '|' FROM word w WHERE removed_at IS NULL AND NOT EXISTS (SELECT 1 FROM heard_as h WHERE h.word_id = w.id AND h.removed_at IS NULL)"
                            " UNION ALL SELECT w.text || '|' || h.text FROM heard_as h JOIN word w ON w.id = h.word_id"
                            " WHERE h.removed_at IS NULL AND w.removed_at IS NULL;"));
  for (std::string line; std::getline(db, line);) want.push_back(line);
  // Both sides are sorted because the order of rows in the export is not what is being checked.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  // The snippets against the database's own, read as JSON so texts keep their line breaks.
  auto snippets = read_csv("snippets.csv");
  ASSERT_TRUE(snippets.is_array() && !snippets.empty()) << snippets.dump();
  EXPECT_EQ(snippets[0], util::Json::array({"phrase", "text", "label"}));
  auto stored = brindor::testing::run_tool(
      {"sqlite3", "-json", db_.string(),
       "SELECT trigger, expansion, ifnull(label, '') AS label FROM snippet WHERE removed_at IS NULL;"},
      scratch_.path() / "snippets.txt");
  ASSERT_TRUE(stored.ok);
  // sqlite3 prints nothing at all in JSON mode when no row matches, and empty text is not valid
  // JSON, so that case becomes an empty array.
  auto stored_rows = stored.out.empty() ? util::Json::array() : util::Json::parse(stored.out, nullptr, false);
  ASSERT_TRUE(stored_rows.is_array()) << stored.out;
  // Leaves out the heading row; the check above that the array is not empty keeps begin() + 1
  // within bounds.
  std::vector<util::Json> got(snippets.begin() + 1, snippets.end());
  std::vector<util::Json> want_snippets;
  // The values follow the order of the CSV heading: phrase, text, label. A missing label was read
  // as an empty text, because a CSV cell cannot hold null.
  for (const auto& r : stored_rows) want_snippets.push_back(util::Json::array({r["trigger"], r["expansion"], r["label"]}));
  std::sort(got.begin(), got.end());
  std::sort(want_snippets.begin(), want_snippets.end());
  EXPECT_EQ(got, want_snippets);
}

// Rivozuv on with the local engine, no queue yet.
constexpr const char* kRivozuvOn = "[onboarding]\ncompleted = true\n\n[vocab]\nidentity_seeded = true\nrivozuv_enabled = true\n";

TEST_F(DictionaryTabTest, ADiscoveryRunAfterRealTakesShowsItsSuggestionAndAddingItReachesTheDatabase) {
  if (IsSkipped()) return;
  // The sentence contains the words the team, which the snippet below turns into the Q3 team. The
  // two have to be changed together.
  const fs::path wav = speak("please send the report to the team by friday morning");
  // An empty path means there is no speech to play, which skips the test instead of failing it.
  if (wav.empty()) GTEST_SKIP() << "flite cannot speak the sentence here";
  // Replaces the settings from SetUp completely, so the onboarding and identity lines have to be
  // repeated in it.
  brindor::testing::write_file(data_ / "secrets.toml", kRivozuvOn);
  launch("dictionary", {{"MERLOW_FAKE_INPUT_WAV", wav.string()}});
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(page_true("document.querySelector('.dictionary-tab[aria-busy=\"false\"]')", 20s)) << "the word list did not arrive";
  // Checked before the takes, so a recogniser that did not start shows up here and not as a
  // missing text later.
  ASSERT_TRUE(recogniser_running()) << client_log();

  // The recogniser writes what it hears in lower case, which the discovery
  // never proposes; a snippet puts a name it does into the takes' text.
  click(".manage-nav-item[data-tab=\"snippets\"]");
  ASSERT_TRUE(page_true("document.querySelector('.snippets-tab[aria-busy=\"false\"]')", 20s));
  click(".snip-add");
  fill(".snip-phrase", "the team");
  fill(".snip-text", "the Q3 team");
  click(".snip-save");
  ASSERT_TRUE(row_shown("the team"));
  // The takes wait until the phrase is in vocab.json, so that the expansion can apply to both of
  // them.
  ASSERT_TRUE(eventually([&] {
    const auto phrases = vocab()["snippets"];
    return phrases.is_array() && std::find(phrases.begin(), phrases.end(), "the team") != phrases.end();
  }, 10s)) << vocab().dump();

  ASSERT_TRUE(take(wav)) << client_log();
  ASSERT_TRUE(take(wav)) << client_log();
  // Gives an empty text while the file does not exist, which lets the wait below begin before the
  // first row is written.
  const auto history = [&] {
    const fs::path file = data_ / "history.jsonl";
    return fs::exists(file) ? brindor::testing::read_file(file) : std::string();
  };
  // Exactly two line ends are expected, one for each take; a third row would fail the check as
  // surely as a missing one.
  ASSERT_TRUE(eventually([&] {
    const std::string text = history();
    return std::count(text.begin(), text.end(), '\n') == 2;
  }, 30s)) << history() << client_log();
  // Tells the two possible causes apart: if the name never reached the history, the discovery had
  // nothing to find.
  ASSERT_NE(history().find("Q3"), std::string::npos) << "the snippet did not reach the takes: " << history();

  // The run the pinger starts when the user is away, asked for at once.
  const auto ran = invoke("run_vocab_discovery", {{"silent", false}});
  ASSERT_TRUE(ran.contains("ok")) << ran.dump() << client_log();
  // The queue file is read as soon as the command answers, without polling, so the answer has to
  // come after the file is written.
  EXPECT_NE(brindor::testing::read_file(data_ / "vocab-suggestions.json").find("Q3"), std::string::npos);

  // Coming back to the tab reads the queue again.
  click(".manage-nav-item[data-tab=\"dictionary\"]");
  // The term must match in full: the discovery has to propose Q3 by itself, not the surrounding
  // words.
  ASSERT_TRUE(page_true("[...document.querySelectorAll('.suggestion-term')].some((e) => e.textContent === 'Q3')", 20s))
      << texts(".suggestion-term") << text_of(".dictionary-tab");
  picture("dictionary-review-discovered");
  EXPECT_EQ(run("const r = [...document.querySelectorAll('.suggestion-row')].find((e) => e.querySelector('.suggestion-term').textContent === 'Q3');"
                "const b = r && r.querySelector('.suggestion-add'); if (!b) return false; b.click(); return true;"),
            true);
  EXPECT_TRUE(eventually([&] { return sql("SELECT count(*) FROM word WHERE text = 'Q3' AND removed_at IS NULL;") == "1\n"; }, 10s))
      << sql("SELECT text FROM word;");
  // Also true when no suggestion is left, which is the expected end if this was the only one.
  EXPECT_TRUE(page_true("[...document.querySelectorAll('.suggestion-term')].every((e) => e.textContent !== 'Q3')"));
  EXPECT_TRUE(row_shown("Q3"));
}

}  // namespace
}  // namespace brindor::shell::gtk::testing
