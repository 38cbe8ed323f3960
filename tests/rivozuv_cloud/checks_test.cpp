// The real-word, word-list, dictionary, risk and exclusion checks.
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "platform/posix/hunspell_spell_check.h"
#include "platform/posix/process.h"
#include "platform/posix/queue_main_loop.h"
#include "platform/sim/sim_spell_check.h"
#include "rivozuv_cloud/exclusions.h"
#include "rivozuv_cloud/replacement.h"
#include "rivozuv_cloud/risk.h"
#include "rivozuv_cloud/words.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using words::Lexicon;

// An entry with a capital accepts that exact spelling alone, while a lower-case entry accepts any
// of the casings tried. An empty lexicon rejects words, but an unavailable one accepts whatever it
// is asked, so a missing spell checker must not be reported as an empty list.
TEST(Lexicon, CaseRules) {
  const Lexicon capital = Lexicon::known({"Paris"});
  const Lexicon lower = Lexicon::known({"paris"});
  const Lexicon empty = Lexicon::known({});
  const Lexicon none = Lexicon::unavailable();
  const std::tuple<const Lexicon*, const char*, bool> cases[] = {
      {&capital, "Paris", true}, {&capital, "paris", false}, {&capital, "PARIS", false},
      {&lower, "Paris", true},   {&lower, "paris", true},    {&lower, "PARIS", true},
      {&empty, "Paris", false},  {&empty, "", false},        {&none, "zzqx", true},
      {&none, "ice cream", true},
  };
  for (const auto& [lexicon, word, real] : cases) EXPECT_EQ(lexicon->is_real(word), real) << word;
}

TEST(CheckWords, FirstAvailableLanguageThatAcceptsMakesAWordReal) {
  platform::sim::SimSpellCheck check;
  EXPECT_EQ(words::check_words(check, {"bonjour"}), Lexicon::unavailable());  // neither language
  check.set_language("de", {"hallo"});
  EXPECT_EQ(words::check_words(check, {"hallo"}), Lexicon::unavailable());  // only languages we do not ask
  check.set_language("fr", {"bonjour", "Paris", "ice cream"});
  // "ice cream" is left out although the French list holds it, since an entry with a space in it
  // is not a single word. Blank entries drop out as well, and "hello" has no language yet that
  // accepts it.
  EXPECT_EQ(words::check_words(check, {"bonjour", "hello", "ice cream", " Paris", "Paris", "", "  "}),
            Lexicon::known({"Paris", "bonjour"}));
  check.set_language("en", {"hello"});
  auto both = words::check_words(check, {"bonjour", "hello", "zzqx", "a\u00a0b"});
  // With two languages the result is the union: a word that either one accepts is real.
  EXPECT_EQ(both, Lexicon::known({"bonjour", "hello"}));
  EXPECT_FALSE(both.is_real("ice cream"));
}

// Runs the main loop on a thread of its own for the test's lifetime.
struct RunningLoop {
  // Declared before the thread because members are built in order and the thread uses the loop as
  // soon as it starts.
  platform::posix::QueueMainLoop loop;
  std::thread thread{[this] { loop.run(); }};
  ~RunningLoop() { end(); }
  void end() {
    // Makes a second call harmless: the destructor runs this again after a test has already ended
    // the loop itself.
    if (!thread.joinable()) return;
    // Waits for the loop to be running, so that quit does not reach a loop that has yet to start.
    EXPECT_TRUE(brindor::testing::eventually([&] { return loop.is_running(); }))
        << "the main loop thread never ran its loop";
    loop.quit(0);
    thread.join();
  }
};

TEST(SpellChecker, OneHopToTheMainThreadBoundedByTheDeadline) {
  platform::sim::SimSpellCheck check;
  check.set_language("en", {"hello"});
  RunningLoop running;
  // The deadline is short because the stalled lookup below has to wait it out.
  words::SpellChecker checker(running.loop, check, std::chrono::milliseconds(200));
  // An empty request has a known, empty answer, so the spell checker is not called for it.
  EXPECT_EQ(checker.lookup({}), Lexicon::known({}));
  EXPECT_EQ(check.calls(), 0);
  EXPECT_EQ(checker.lookup({"hello", "zzqx"}), Lexicon::known({"hello"}));

  check.stall(true);
  // A late answer gives the unavailable lexicon, which accepts words, rather than an empty one
  // that would make them all look unreal.
  EXPECT_EQ(checker.lookup({"hello"}), Lexicon::unavailable());
  check.stall(false);

  // Asked on the main thread itself: answered there, without a hop.
  auto on_main = std::make_shared<std::promise<Lexicon>>();
  // A lookup that posted its work and waited here would block the very thread that has to run it,
  // and would end as unavailable at the deadline.
  ASSERT_TRUE(running.loop.post([&, on_main] { on_main->set_value(checker.lookup({"hello"})); }));
  EXPECT_EQ(on_main->get_future().get(), Lexicon::known({"hello"}));

  running.end();
  // Noted after the loop has ended, so any call made by the next lookup would show as a
  // difference.
  const int calls = check.calls();
  EXPECT_EQ(checker.lookup({"hello"}), Lexicon::unavailable());  // post answers false: no wait, no call
  EXPECT_EQ(check.calls(), calls);
}

// A main loop that takes every job and drops it unrun.
class DroppingLoop final : public platform::MainLoop {
 public:
  int run() override { return 0; }
  bool post(std::function<void()> job) override {
    // Destroys the closure and what it owns before post reports success, so the caller can learn
    // of the loss only through that destruction.
    job = nullptr;
    return true;
  }
  void quit(int) override {}
  // Answering false makes the checker hand its work to post instead of running it in place.
  bool is_main_thread() const override { return false; }
  bool is_running() const override { return true; }
};

TEST(SpellChecker, AJobDroppedUnrunGivesTheUnavailableLexiconAtOnce) {
  platform::sim::SimSpellCheck check;
  check.set_language("en", {"hello"});
  DroppingLoop loop;
  // With an hour's deadline, a checker that merely waited for its time to run out would hold up
  // the test, so it has to notice that the job is gone.
  words::SpellChecker checker(loop, check, std::chrono::hours(1));
  EXPECT_EQ(checker.lookup({"hello"}), Lexicon::unavailable());
  EXPECT_EQ(check.calls(), 0);
}

// What `hunspell -l` lists as misspelled with one dictionary.
std::set<std::string> hunspell_rejects(const std::string& dictionary, const std::vector<std::string>& list) {
  TempDir dir;
  std::string text;
  for (const auto& w : list) text += w + "\n";
  write_file(dir.path() / "words.txt", text);
  // The locale and the input encoding are both set to UTF-8, so the accented words do not depend
  // on the environment of the test run.
  auto run = platform::posix::run_tool("/usr/bin/hunspell", {"-i", "utf-8", "-d", dictionary, "-l",
                                                             (dir.path() / "words.txt").string()},
                                       {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, std::chrono::seconds(60));
  EXPECT_TRUE(run && run->status.code == 0) << "hunspell did not run";
  std::set<std::string> rejected;
  // The expectation above does not stop the function, so a run without a result must not be
  // dereferenced; it gives an empty set.
  std::istringstream lines(run ? run->output : "");
  for (std::string line; std::getline(lines, line);) rejected.insert(line);
  return rejected;
}

TEST(HunspellSpellCheck, AgreesWithTheHunspellTool) {
  if (!fs::exists("/usr/bin/hunspell") || !fs::exists("/usr/share/hunspell/en_US.dic") ||
      !fs::exists("/usr/share/hunspell/fr_FR.dic")) {
    GTEST_SKIP() << "hunspell with its English and French dictionaries is not installed (scripts/setup-deps)";
  }
  // Mixes accents, a ligature, apostrophes, capitals and misspellings, the places where a library
  // call and the tool could disagree about encoding or case.
  const std::vector<std::string> list = {"hello",     "colour",  "color",    "Kubernetes", "teh",   "bonjour",
                                         "château",   "chateau", "naïve",    "écrire",     "ecrire", "Montréal",
                                         "qwzx",      "Paris",   "paris",    "don't",      "ĳ",     "Postgres",
                                         "recevoir",  "recieve", "aujourd'hui", "APPLE",   "Ängström"};
  platform::posix::HunspellSpellCheck check;
  EXPECT_EQ(check.available_languages(), (std::vector<std::string>{"en", "fr"}));
  for (const auto& [language, dictionary] : {std::pair{"en", "en_US"}, std::pair{"fr", "fr_FR"}}) {
    auto unknown = check.unknown_words(language, list);
    // Compared as sets, since the order of the rejected words and any repeats do not matter.
    EXPECT_EQ(std::set<std::string>(unknown.begin(), unknown.end()), hunspell_rejects(dictionary, list)) << language;
  }
  const auto lexicon = words::check_words(check, list);
  EXPECT_TRUE(lexicon.is_real("bonjour"));
  EXPECT_TRUE(lexicon.is_real("hello"));
  EXPECT_FALSE(lexicon.is_real("qwzx"));

  // A folder without dictionaries offers no language, so the outcome is the unavailable lexicon
  // and not one that rejects the whole list.
  platform::posix::HunspellSpellCheck nowhere(TempDir().path());
  EXPECT_TRUE(nowhere.available_languages().empty());
  EXPECT_EQ(words::check_words(nowhere, list), Lexicon::unavailable());
}

TEST(WordList, LinesTrimmedLowerCasedAndAbsentWhenEmptyOrDamaged) {
  TempDir dir;
  const auto path = dir.path() / "words";
  struct Case {
    const char* text;
    bool present;
    std::vector<std::pair<const char*, bool>> lookups;
  };
  // Carriage returns and outer spaces are trimmed, and lower-casing reaches beyond ASCII, so "ÉTÉ"
  // is found as "été". Blank lines add no entry. A file of blank lines counts as absent, and one
  // byte that is not UTF-8 discards the whole file, even the good line before it. An absent list
  // says yes to any word.
  const Case cases[] = {
      {"Apple\r\n  banana \nÉTÉ\n\n", true, {{"apple", true}, {"APPLE", true}, {"Banana", true}, {"été", true},
                                             {"cherry", false}, {"", false}}},
      {"\n \r\n\t\n", false, {{"anything", true}}},
      {"ok\n\xff\n", false, {{"anything", true}}},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    const auto list = words::WordList::load(path);
    EXPECT_EQ(list.present(), c.present) << c.text;
    for (const auto& [word, has] : c.lookups) EXPECT_EQ(list.has(word), has) << c.text << " / " << word;
  }
  EXPECT_FALSE(words::WordList::load(dir.path() / "missing").present());
}

TEST(WordList, ConcurrentFirstUsersShareOneLoad) {
  TempDir dir;
  std::string text;
  // The long file stretches the load, which makes it likelier that other threads arrive while it
  // is still under way.
  for (int i = 0; i < 50'000; ++i) text += "word" + std::to_string(i) + "\n";
  write_file(dir.path() / "words", text);
  words::SharedWordList shared(dir.path() / "words");
  std::vector<std::shared_ptr<const words::WordList>> got(32);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector sized beforehand, so the results need no lock; i
  // is copied because the loop goes on changing it.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = shared.get(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.loads(), 1);
  for (const auto& list : got) {
    // Compares pointers, so equal copies would fail: the threads must hold the same object.
    EXPECT_EQ(list, got[0]);
    // This is the last line of the file, so finding it shows that no thread was given a
    // half-filled list.
    EXPECT_TRUE(list->has("WORD49999"));
  }
}

TEST(WordList, AMissingListIsLoggedOnceAndCountsEveryWord) {
  // Set up before the first get, which is where the load and its message happen.
  testing::LogCapture log;
  TempDir dir;
  words::SharedWordList shared(dir.path() / "none");
  EXPECT_TRUE(shared.get()->has("zzqx"));
  EXPECT_TRUE(shared.get()->has("anything"));
  // Stops the test on a mismatch because the next check reads the first line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("rivozuv_cloud: no word list at " + (dir.path() / "none").string() +
                                ", so only names and Dictionary terms keep a replacement"),
            std::string::npos)
      << log.lines()[0];
}

TEST(ReplacementDictionary, WordsOfTermsAndWrittenSidesTermsCollapsed) {
  EXPECT_EQ(replacement::collapse("  a \t  b  "), "a b");
  EXPECT_EQ(replacement::collapse("\u00a0x\u2028y\u202f"), "x y");
  EXPECT_EQ(replacement::collapse("   "), "");
  const std::vector<std::pair<std::string, std::string>> pairs = {{"post gres", "PostgreSQL 16!"},
                                                                   {"heard only", "—"}};
  // Words come from the terms and from the written side of each pair, but not from the heard side,
  // so "post" is absent. Outer punctuation falls away, while an underscore or an inner apostrophe
  // stays in the word; a lone dash yields nothing.
  const replacement::Dictionary dict({"  New  York ", "(C++)", "snake_case", "Zoë's"}, pairs);
  const std::set<std::string> words(dict.words().begin(), dict.words().end());
  EXPECT_EQ(words, (std::set<std::string>{"new", "york", "c", "snake_case", "zoë's", "postgresql", "16"}));
  EXPECT_TRUE(dict.has_word("york"));
  EXPECT_FALSE(dict.has_word("post"));
  EXPECT_TRUE(dict.has_term("new york"));
  // Terms compare as a whole after collapsing and ignoring case, and keep their punctuation. The
  // written side of a pair adds words but is not itself a term.
  EXPECT_TRUE(dict.has_term(" NEW\tYORK "));
  EXPECT_FALSE(dict.has_term("PostgreSQL 16!"));
  EXPECT_TRUE(dict.has_term("(c++)"));
}

TEST(Risk, FoldedTermsAtWordBoundariesWithOneS) {
  size_t terms = 0;
  // The fixed total makes any change to the term lists show up here.
  for (const auto& category : risk::categories()) terms += category.terms.size();
  EXPECT_EQ(terms, 42u);
  // Folding lowers case, strips French accents and turns the curly apostrophe into a plain one,
  // but keeps ñ as a letter of its own.
  EXPECT_EQ(risk::fold("Ça ÉTÉ n’est pas Ñ á"), U"ca ete n'est pas ñ á");
  // One added s is allowed and two are not. The underscore counts as part of a word, so "my_pin"
  // has no boundary before "pin". Spaces inside a term must match exactly, which is why the
  // doubled one in "clé  API" fails.
  const std::pair<const char*, bool> cases[] = {
      {"My PASSWORDS are here", true},
      {"passwords: none", true},
      {"passwordless login", false},
      {"passwordss", false},
      {"Clé API", true},
      {"CLE API", true},
      {"cle api", true},
      {"clé  API", false},
      {"my driver\u2019s licence expired", true},
      {"drivers licenses", true},
      {"pinned", false},
      {"PINs", true},
      {"my_pin", false},
      {"pin_code", false},
      {"NIP: 1234", true},
      {"le numéro d\u02bcassurance sociale", true},
      {"NUMERO D'ASSURANCE SOCIALE", true},
      {"carte de crédits", true},
      {"transit numbers.", true},
      {"the ibans", true},
      {"nothing sensitive at all", false},
      {"", false},
      {"spinach", false},
      {"tokens, tokenize", true},
      {"tokenize", false},
  };
  for (const auto& [text, mentions] : cases) EXPECT_EQ(risk::mentions_risk_term(text), mentions) << text;

  const std::u32string text = risk::fold("a pin");
  // In "a pin" the p is at index 2. "pins" would need indexes 2 to 5 and the text ends at 4, and a
  // start of 9 lies past the end; both must give false without reading outside the text.
  EXPECT_TRUE(risk::term_at(text, 2, U"pin"));
  EXPECT_FALSE(risk::term_at(text, 3, U"in"));   // no boundary inside the word
  EXPECT_FALSE(risk::term_at(text, 2, U"pins"));  // does not fit
  EXPECT_FALSE(risk::term_at(text, 9, U"pin"));
}

TEST(Exclusions, OwnFlavoursAndPasswordManagersByIdentifierOrWindowClass) {
  EXPECT_EQ(exclusions::excluded_apps().size(), 13u);
  // Identifiers are trimmed and compared without regard to case, and an absent or blank one is not
  // skipped. The program's own identifier also covers dotted extensions such as ".dev" but not
  // "io.brindorx". A dotted ending is not accepted everywhere, as the ".helper" case shows. Plain
  // window class names stand beside the reverse-domain identifiers.
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false},
      {"   ", false},
      {" COM.1Password.mac ", true},
      {"com.1password", false},
      {"com.agilebits.onepassword7", true},
      {"COM.APPLE.PASSWORDS", true},
      {"com.apple.Passwords.helper", false},
      {"com.nordsec.nordpass.mac", false},
      {"com.nordpass.mac", true},
      {"com.markmcguill.strongbox", true},
      {"com.markmcguill.strongbox.mac", true},
      {"com.markmcguill.strongboxx", false},
      {"io.brindor", true},
      {"io.brindor.dev", true},
      {"IO.BRINDOR.AUDIT", true},
      {"io.brindorx", false},
      {"KeePassXC", true},
      {"org.keepassxc.KeePassXC", true},
      {"Bitwarden", true},
      {"1Password", true},
      {"Proton Pass", true},
      {"NordPass", true},
      {"Enpass", true},
      {"keepass", false},
      {"firefox", false},
      {"org.gnome.TextEditor", false},
  };
  for (const auto& [id, skipped] : cases) {
    EXPECT_EQ(exclusions::rivozuv_skips(id), skipped) << (id ? std::string(*id) : "none");
  }
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
