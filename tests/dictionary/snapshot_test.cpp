/*
 * Tests the path from a dictionary write to the JSON snapshot derived from it. Writes go through
 * act(), which runs a body on the writer connection, commits, renders vocab.json when the change
 * calls for it, stores the file's SHA-256 in the meta table and then publishes the generation to
 * subscribers. The tests compare those results with one another, with a golden file and with a
 * second rendering read straight from the database. Later tests break a step on purpose (bad
 * UTF-8, a failed rename, dropped tables, racing writers) and check what is kept. Helpers that
 * take the writer lock must be called after a scoped lock has ended.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "dict_fixture.h"
#include "dictionary/rows.h"
#include "dictionary/snapshot.h"

namespace brindor::dictionary {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::write_file;
using rows::FormSource;
using rows::OriginSource;
using rows::Table;
using testing::DictTest;
using vocab_text::UserSnippet;
using Conn = sqlite::Connection;

// Digest of the golden vocab.json. It has to change together with that file, since the golden test
// compares both with the rendered output.
constexpr std::string_view kGoldenSha = "5bd0e639ce1bdf7cae46cbcbe34dccfd942cdc78927169355b889496148172ce";

// The exact bytes rendered for no rows: two-space indent, keys in sorted order, empty collections
// kept on one line, and no newline after the last brace. A change to the layout breaks this text
// and the golden file alike.
constexpr std::string_view kEmptySnapshot =
    "{\n"
    "  \"_generated\": \"Derived from dictionary/dictionary.sqlite. Edits here are overwritten.\",\n"
    "  \"format\": 2,\n"
    "  \"generation\": 0,\n"
    "  \"global_terms\": [],\n"
    "  \"replacements\": {},\n"
    "  \"snippets\": []\n"
    "}";

// Wraps a plain text as the failure side of an expected, so a write body can refuse with one
// return.
std::unexpected<Error> err(std::string text) { return std::unexpected(Error{std::move(text)}); }

std::string stored_hash(Dictionary& dict) {
  auto locked = dict.lock_writer();
  auto stmt = locked.conn().prepare("SELECT value FROM meta WHERE key = 'snapshot_sha256'");
  if (!stmt || !stmt->step().value_or(false)) return "<none>";
  return stmt->text(0);
}

// Every kind of row the snapshot takes or leaves out, in one write.
std::expected<void, Error> golden_rows(Conn& c, int64_t now) {
  // Maps each word's text to its generated id, so the forms and removals below can name their word
  // by text.
  std::map<std::string, std::string> word;
  // Returns a bool so the calls can be chained with &&: the first failed insert stops the rest,
  // and one check covers them all.
  auto add_word = [&](const std::string& text, int64_t rank, std::optional<double> bias = std::nullopt) {
    auto id = rows::insert_word(c, text, bias, rank, now, OriginSource::Typed);
    if (id) word[text] = *id;
    return id.has_value();
  };
  // The ranks run from -1 to 7, so Zed, inserted fifth, has the lowest rank. Target Only carries a
  // bias of 0.0, which keeps its forms but not its term. The control-character literal is split in
  // two because \x01 followed directly by "c" would be read as one longer hex escape.
  bool ok = add_word("Kubernetes", 0) && add_word("na\u00efve caf\u00e9", 1) && add_word("say \"hi\" \\ now", 2) &&
            add_word("tab\tand\x01" "ctl", 3) && add_word("Zed", -1) && add_word("Target Only", 4, 0.0) &&
            add_word("Switched Off", 5) && add_word("Gone", 6) && add_word("\u0395\u03bb\u03bb\u03ac\u03b4\u03b1", 7);
  if (!ok) return err("word insert failed");
  if (auto r = c.execute("UPDATE word SET disabled_at = 1 WHERE text = 'Switched Off'"); !r) return err(r.error().message);

  // The target must be a text that add_word has stored: operator[] on an absent key would quietly
  // yield an empty id.
  auto form = [&](const std::string& heard, const std::string& target, const std::string& written, int64_t rank) {
    return rows::insert_form(c, word[target], heard, written, FormSource::Typed, rank, now);
  };
  auto cube = form("cube er netties", "Kubernetes", "Kubernetes", 0);
  auto cuba = form("Cuba nets", "Kubernetes", "Kubernetes", 1);
  auto target = form("tar get only", "Target Only", "Target Only", 2);
  auto off = form("switched of", "Switched Off", "Switched Off", 3);
  auto gone = form("gon", "Gone", "Gone", 4);
  auto removed = form("cubanet", "Kubernetes", "Kubernetes", 5);
  auto eve = form("ny eve", "na\u00efve caf\u00e9", "na\u00efve caf\u00e9", 6);
  if (!cube || !cuba || !target || !off || !gone || !removed || !eve) return err("form insert failed");
  // Plain SQL gives this form a fixed id, the source 'takes' and an engine name, where the forms
  // above are all inserted as typed.
  auto learned = c.execute(
      "INSERT INTO heard_as (id, word_id, text, text_key, source, engine, created_at, legacy_rank, updated_at) "
      "VALUES ('00000000-0000-4000-8000-000000000001', '" + word["Kubernetes"] +
      "', 'koo ber', 'koo ber', 'takes', 'engine-a', 1, 9, 1)");
  if (!learned) return err(learned.error().message);
  // Removal is covered from both sides: the word Gone goes while its form "gon" is not removed
  // itself, and the form "cubanet" goes while its word Kubernetes stays.
  if (auto r = rows::remove_row(c, Table::Word, word["Gone"], now); !r) return r;
  if (auto r = rows::remove_row(c, Table::HeardAs, *removed, now); !r) return r;

  // The ranks differ from the insertion order: "my address" is inserted second but has rank 0,
  // ahead of "sign off" with rank 1.
  auto sign = rows::insert_snippet(c, UserSnippet{"sign off", "Best,\nAda", "Email"}, std::nullopt, 1, now, std::nullopt);
  auto address = rows::insert_snippet(c, UserSnippet{"my address", "1 Main St", ""}, std::nullopt, 0, now, std::nullopt);
  auto emoji = rows::insert_snippet(c, UserSnippet{"\u00e9moji", "\U0001F642", ""}, std::nullopt, 2, now, std::nullopt);
  auto old = rows::insert_snippet(c, UserSnippet{"old", "stale", ""}, std::nullopt, 3, now, std::nullopt);
  if (!sign || !address || !emoji || !old) return err("snippet insert failed");
  return rows::remove_row(c, Table::Snippet, *old, now);
}

TEST_F(DictTest, GoldenSnapshotIsReproducedByteForByte) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto written = dict->act(golden_rows);
  ASSERT_TRUE(written) << written.error().message;

  const auto golden = read_file(fs::path(DICTIONARY_GOLDEN_DIR) / "vocab.json");
  // Stops here on an empty golden file, which would otherwise match an empty render.
  ASSERT_FALSE(golden.empty());
  const auto file = read_file(paths_.vocab_file);
  EXPECT_EQ(file, golden);
  EXPECT_EQ(snapshot::sha256_hex(file), kGoldenSha);
  EXPECT_EQ(stored_hash(*dict), kGoldenSha);
  // An outside program hashes the same file, so a fault in sha256_hex cannot confirm itself. Its
  // output starts with 64 hex digits followed by the file name, hence the substr below.
  auto sum = testing::run_program({"sha256sum", paths_.vocab_file.string()});
  EXPECT_EQ(sum.out.substr(0, 64), kGoldenSha);
  // The generation counts row changes, not commits. One act() made 25 of them: 9 words, 1
  // disabling, 7 forms, 1 learned form, 2 removals, 4 snippets and 1 snippet removal.
  EXPECT_EQ(dict->published_generation(), 25);
  // file_generation looks in the first 512 bytes before it parses the whole file, so the key has
  // to stay near the top. If the key were missing, find would return npos and fail this check too.
  EXPECT_LT(file.find("\"generation\": "), 512u);
  EXPECT_FALSE(dict->render_failed());
}

TEST_F(DictTest, EmptyDictionaryRendersEmptyCollections) {
  auto dict = open();
  ASSERT_TRUE(dict);
  {
    // Nothing has been written through act(), so the render is asked for directly. The scope ends
    // before stored_hash, which takes the writer lock again.
    auto locked = dict->lock_writer();
    ASSERT_TRUE(dict->render_locked(locked.conn()));
  }
  EXPECT_EQ(read_file(paths_.vocab_file), kEmptySnapshot);
  EXPECT_EQ(stored_hash(*dict), snapshot::sha256_hex(kEmptySnapshot));
}

// The snapshot's own writer against the general serialiser: every byte that
// needs an escape, and some that do not, in each kind of text it writes.
TEST_F(DictTest, EveryEscapeIsWrittenAsTheSerialiserWritesIt) {
  auto dict = open();
  ASSERT_TRUE(dict);
  std::string controls;
  // Collects the control characters 1 to 31. NUL is left out.
  for (char c = 1; c < 0x20; ++c) controls.push_back(c);
  const std::vector<std::string> texts = {"a" + controls + "z", "quote \" back \\ slash / solidus", "del \x7f",
                                          "line \u2028 sep \u2029", "\U0001F642 \u00e9"};
  // Each text goes in as a word, as both sides of a form and as all three fields of a snippet, so
  // an escape is tried as an object key as well as a value.
  auto added = dict->act([&](Conn& c, int64_t now) -> std::expected<void, Error> {
    for (size_t i = 0; i < texts.size(); ++i) {
      auto id = rows::insert_word(c, texts[i], std::nullopt, int64_t(i), now, OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
      auto form = rows::insert_form(c, *id, "heard " + texts[i], texts[i], FormSource::Typed, int64_t(i), now);
      if (!form) return std::unexpected(form.error());
      auto snip = rows::insert_snippet(c, UserSnippet{"trigger " + texts[i], texts[i], texts[i]}, std::nullopt,
                                       int64_t(i), now, std::nullopt);
      if (!snip) return std::unexpected(snip.error());
    }
    return {};
  });
  ASSERT_TRUE(added) << added.error().message;
  const auto file = read_file(paths_.vocab_file);
  EXPECT_EQ(util::Json::parse(file).dump(2, ' ', false), file);
}

TEST_F(DictTest, TextThatIsNotUtf8FailsTheRenderAsTheSerialiserDoes) {
  auto dict = open();
  ASSERT_TRUE(dict);
  {
    auto locked = dict->lock_writer();
    // The bytes are 41 C3 28: C3 opens a two-byte sequence, but 28 is not a continuation byte.
    // SQLite does not check the encoding in a CAST to TEXT, so the row is stored. Running the
    // statement directly, not through act(), leaves the render to the call below.
    ASSERT_TRUE(locked.conn().execute(
        "INSERT INTO word (id, text, text_key, created_at, legacy_rank, updated_at) "
        "VALUES ('00000000-0000-4000-8000-0000000000aa', CAST(X'41C328' AS TEXT), 'bad', 1, 0, 1)"));
  }
  auto locked = dict->lock_reader();
  auto text = snapshot::render_text(locked.conn());
  ASSERT_FALSE(text.has_value());
  // 316 is the JSON library's error for invalid UTF-8 in a dump. Only the prefix is compared, as
  // the rest of the message gives details of the byte.
  EXPECT_TRUE(text.error().message.starts_with("[json.exception.type_error.316]")) << text.error().message;
}

// The rows kept in memory on the writer against a full read: after each kind
// of change, the file is what the database gives.
TEST_F(DictTest, TheSnapshotFromTheRowsInMemoryIsTheOneReadFromTheDatabase) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // Holds word, form and snippet ids in one map. The keys are case-sensitive: "Zed" is the word
  // and "zed" is its form.
  std::map<std::string, std::string> ids;
  // Renders from a reader connection and compares the result with the file the writer has just
  // left. The ASSERT leaves only this lambda, so later steps still run after a failed read.
  auto expect_in_step = [&](const std::string& step) {
    std::expected<std::string, Error> full;
    {
      auto reader = dict->lock_reader();
      full = snapshot::render_text(reader.conn());
    }
    ASSERT_TRUE(full) << step;
    EXPECT_EQ(read_file(paths_.vocab_file), *full) << step;
  };
  // Runs one change as its own write and then compares file and database. The step name goes into
  // the failure message, since the steps build on one another.
  auto act = [&](const std::string& step, std::function<std::expected<void, Error>(Conn&, int64_t)> body) {
    auto done = dict->act([&](Conn& c, int64_t now) { return body(c, now); });
    EXPECT_TRUE(done) << step << ": " << (done ? "" : done.error().message);
    expect_in_step(step);
  };
  auto sql = [](Conn& c, const std::string& text) -> std::expected<void, Error> {
    if (auto r = c.execute(text); !r) return std::unexpected(Error{r.error().message});
    return {};
  };

  // All ranks here are 0, so the rows in memory and the database query must also settle ties in
  // the same way.
  act("words, forms and snippets", [&](Conn& c, int64_t now) -> std::expected<void, Error> {
    for (const char* w : {"Ada", "Grace", "Linus", "Zed"}) {
      auto id = rows::insert_word(c, w, std::nullopt, 0, now, OriginSource::Typed);
      if (!id) return std::unexpected(id.error());
      ids[w] = *id;
    }
    for (const auto& [heard, word] : std::vector<std::pair<std::string, std::string>>{
             {"a da", "Ada"}, {"grays", "Grace"}, {"lie nus", "Linus"}, {"zed", "Zed"}}) {
      auto id = rows::insert_form(c, ids[word], heard, word, FormSource::Typed, 0, now);
      if (!id) return std::unexpected(id.error());
      ids[heard] = *id;
    }
    auto sn = rows::insert_snippet(c, UserSnippet{"sig", "Best,\nAda", "Email"}, std::nullopt, 0, now, std::nullopt);
    if (!sn) return std::unexpected(sn.error());
    ids["sig"] = *sn;
    return {};
  });
  // Only the word row is updated; the row of its form "grays" is untouched. Rows kept in memory
  // must therefore be judged by the state of their word, not just by their own.
  act("a word disabled takes its forms along",
      [&](Conn& c, int64_t) { return sql(c, "UPDATE word SET disabled_at = 5 WHERE id = '" + ids["Grace"] + "'"); });
  act("a zero bias keeps the forms but not the term",
      [&](Conn& c, int64_t) { return sql(c, "UPDATE word SET bias_weight = 0 WHERE id = '" + ids["Linus"] + "'"); });
  act("a form removed", [&](Conn& c, int64_t now) { return rows::remove_row(c, Table::HeardAs, ids["zed"], now); });
  // Zed lost its only form in the step before, so this adds a form to a word that has none left.
  act("a form for another word", [&](Conn& c, int64_t now) -> std::expected<void, Error> {
    auto id = rows::insert_form(c, ids["Zed"], "said", "Zed", FormSource::Typed, 7, now);
    if (!id) return std::unexpected(id.error());
    return {};
  });
  act("a snippet edited",
      [&](Conn& c, int64_t) { return sql(c, "UPDATE snippet SET label = NULL, expansion = 'Cheers' WHERE id = '" +
                                                 ids["sig"] + "'"); });
  act("a word re-enabled",
      [&](Conn& c, int64_t) { return sql(c, "UPDATE word SET disabled_at = NULL WHERE id = '" + ids["Grace"] + "'"); });
  // A new order alone does not move the generation; the next render shows it.
  auto reordered = dict->act([&](Conn& c, int64_t) {
    return sql(c, "UPDATE word SET legacy_rank = 9 WHERE id = '" + ids["Ada"] + "'");
  });
  EXPECT_TRUE(reordered);
  act("then a word", [&](Conn& c, int64_t now) -> std::expected<void, Error> {
    auto id = rows::insert_word(c, "After", std::nullopt, 3, now, OriginSource::Typed);
    if (!id) return std::unexpected(id.error());
    return {};
  });
  // Changes two rows and then refuses, so both changes are undone. Notes taken for them must be
  // dropped as well, or the next step would render "Rolled Back" or lose Zed.
  auto failed = dict->act([&](Conn& c, int64_t now) -> std::expected<void, Error> {
    (void)rows::insert_word(c, "Rolled Back", std::nullopt, 1, now, OriginSource::Typed);
    (void)sql(c, "DELETE FROM word WHERE id = '" + ids["Zed"] + "'");
    return std::unexpected(Error{"no"});
  });
  EXPECT_FALSE(failed);
  act("after a rollback", [&](Conn& c, int64_t) { return sql(c, "DELETE FROM word WHERE id = '" + ids["Linus"] + "'"); });
  {
    // Another connection's commit is not seen by the notes: everything is read again.
    auto other = sqlite::Connection::open(paths_.db_file, 0x00000002 /* SQLITE_OPEN_READWRITE */);
    ASSERT_TRUE(other);
    // This commit renders nothing, so the file still says "Ada" until the next act() on the
    // dictionary's own writer.
    ASSERT_TRUE(other->execute("UPDATE word SET text = 'Ada L', text_key = 'ada l' WHERE id = '" + ids["Ada"] + "'"));
  }
  act("after another connection's write", [&](Conn& c, int64_t now) -> std::expected<void, Error> {
    auto id = rows::insert_word(c, "Last", std::nullopt, 4, now, OriginSource::Typed);
    if (!id) return std::unexpected(id.error());
    return {};
  });
  // The step above shows only that file and database agree. This shows that the outside change is
  // really in what they agree on.
  EXPECT_NE(read_file(paths_.vocab_file).find("Ada L"), std::string::npos);
}

// Compares with fixed digests, where the other tests mostly compare the function with values it
// helped to produce.
TEST(SnapshotHash, KnownDigests) {
  EXPECT_EQ(snapshot::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(snapshot::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One write and what it may move. The body runs after a first write has stored Ada and rendered
// her.
struct CycleCase {
  std::string name;
  Dictionary::Body body;
  // Covers four things that must move together: the file, the stored hash, the published
  // generation and the subscriber's signal.
  bool renders;
  // Whether a dated copy of the database appears. It is separate from renders: a change of rank
  // alone is copied but not rendered.
  bool copies;
  // The message act() must return, or nullopt where the write succeeds.
  std::optional<std::string> error;
};

TEST_F(DictTest, WriteCycleRendersOnlyForTheRecogniserAndCopiesOnlyForChanges) {
  // Declared before the cases because the rank body captures it by reference. Each round of the
  // loop fills it with the id of its own Ada before that body runs.
  std::string ada;
  const std::vector<CycleCase> cases = {
      {"a new word", [](Conn& c, int64_t now) -> std::expected<void, Error> {
         auto id = rows::insert_word(c, "Grace", std::nullopt, 1, now, OriginSource::Typed);
         if (!id) return std::unexpected(id.error());
         return {};
       }, true, true, std::nullopt},
      {"a rank only", [&](Conn& c, int64_t) -> std::expected<void, Error> {
         auto changed = rows::set_rank(c, Table::Word, ada, 42);
         if (!changed) return std::unexpected(changed.error());
         return {};
       }, false, true, std::nullopt},
      {"nothing", [](Conn&, int64_t) -> std::expected<void, Error> { return {}; }, false, false, std::nullopt},
      {"a failing body", [](Conn& c, int64_t now) -> std::expected<void, Error> {
         (void)rows::insert_word(c, "Rolled Back", std::nullopt, 1, now, OriginSource::Typed);
         return err("dictionary: refused");
       }, false, false, "dictionary: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brindor::testing::TempDir dir;
    // Each case gets its own folder, so a copy or snapshot from an earlier case cannot count for
    // this one. The dictionary is declared after the folder and is therefore destroyed first.
    paths_ = Paths::make(dir.path());
    set_now(testing::kNoon);
    auto dict = open();
    ASSERT_TRUE(dict);
    ada = *dict->act([](Conn& conn, int64_t now) { return rows::insert_word(conn, "Ada", std::nullopt, 0, now, OriginSource::Typed); });
    const auto file = read_file(paths_.vocab_file);
    const auto hash = stored_hash(*dict);
    const auto published = dict->published_generation();
    // Subscribes after the setup write, so has_changed reports only what the case itself
    // publishes.
    auto receiver = dict->subscribe();

    set_now(testing::kNoon + testing::kDayMs);  // a new day: any changing write is due a copy
    auto result = dict->act(c.body);

    EXPECT_EQ(result.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(result.error().message, *c.error);
      // The body had inserted "Rolled Back" before it refused, so finding Ada alone proves the
      // rollback.
      EXPECT_EQ(dict->words(), std::vector<std::string>{"Ada"});
    }
    EXPECT_EQ(receiver.has_changed(), c.renders);
    EXPECT_EQ(read_file(paths_.vocab_file) != file, c.renders);
    EXPECT_EQ(stored_hash(*dict) != hash, c.renders);
    EXPECT_EQ(dict->published_generation() != published, c.renders);
    // The name carries the day of the second write, so a copy made during setup, a day earlier,
    // does not satisfy the check.
    EXPECT_EQ(fs::exists(paths_.auto_dir / "dictionary-2026-03-02.sqlite"), c.copies);
    // Holds for the cases that do not render too: file and stored hash then both stay as they
    // were.
    EXPECT_EQ(stored_hash(*dict), snapshot::sha256_hex(read_file(paths_.vocab_file)));
  }
}

TEST_F(DictTest, RenderFailureKeepsTheRowAndTheNextWriteRendersAgain) {
  auto dict = open();
  ASSERT_TRUE(dict);
  testing::LogCapture log;
  // A folder in the snapshot's place: the rename over it fails.
  write_file(paths_.vocab_file / "blocker", "x");

  auto added = dict->act([](Conn& c, int64_t now) { return rows::insert_word(c, "Ada", std::nullopt, 0, now, OriginSource::Typed); });
  // The insert has committed and only the render failed, yet act() reports an error. An error from
  // act() is therefore no proof that nothing was stored.
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "vocab rename: Is a directory");
  EXPECT_TRUE(log.contains("dictionary: snapshot render failed after a commit: vocab rename: Is a directory"));
  EXPECT_TRUE(dict->render_failed());
  EXPECT_EQ(dict->words(), std::vector<std::string>{"Ada"}) << "the commit stands";
  // Generation and hash stay behind with the file: subscribers are not told of a snapshot that was
  // never put in place.
  EXPECT_EQ(dict->published_generation(), 0);
  EXPECT_EQ(stored_hash(*dict), "<none>");

  fs::remove_all(paths_.vocab_file);
  // An empty body normally renders nothing. Here it does, because the earlier failure is still
  // outstanding.
  auto nothing = dict->act([](Conn&, int64_t) -> std::expected<void, Error> { return {}; });
  ASSERT_TRUE(nothing) << nothing.error().message;
  EXPECT_FALSE(dict->render_failed());
  // The one insert of Ada accounts for this generation; the empty write adds none.
  EXPECT_EQ(dict->published_generation(), 1);
  EXPECT_EQ(vocab_text::vocab_from_body(dict->snapshot_body()), std::vector<std::string>{"Ada"});
  EXPECT_EQ(stored_hash(*dict), snapshot::sha256_hex(read_file(paths_.vocab_file)));
  auto leftovers = std::distance(fs::directory_iterator(paths_.data_dir), fs::directory_iterator());
  EXPECT_EQ(leftovers, 2) << "vocab.json and the dictionary folder, no temporary file";
}

TEST_F(DictTest, ReadersAnswerTheDatabaseAndFallBackToTheSnapshot) {
  auto dict = open();
  ASSERT_TRUE(dict);
  ASSERT_TRUE(dict->act([](Conn& c, int64_t now) -> std::expected<void, Error> {
    auto zed = rows::insert_word(c, "Zed", std::nullopt, 0, now, OriginSource::Typed);
    auto ada = rows::insert_word(c, "Ada", std::nullopt, 1, now, OriginSource::Typed);
    if (!zed || !ada) return err("insert failed");
    if (auto f = rows::insert_form(c, *zed, "zedd", "Zed", FormSource::Typed, 0, now); !f) return std::unexpected(f.error());
    if (auto f = rows::insert_form(c, *ada, "aida", "Ada", FormSource::Typed, 1, now); !f) return std::unexpected(f.error());
    auto s = rows::insert_snippet(c, UserSnippet{"sign off", "Best", ""}, std::nullopt, 0, now, std::nullopt);
    if (!s) return std::unexpected(s.error());
    return {};
  }));
  const std::vector<std::string> words{"Zed", "Ada"};
  // Pairs are not in rank order: "aida" has rank 1 but comes before "zedd" with rank 0. The words
  // above do follow rank, so Zed comes before Ada. Both sources must agree on these orders.
  const std::vector<vocab_text::CorrectionPair> pairs{{"aida", "Ada"}, {"zedd", "Zed"}};
  const std::vector<UserSnippet> snippets{{"sign off", "Best", ""}};
  EXPECT_EQ(dict->words(), words);
  EXPECT_EQ(dict->replacements(), pairs);
  EXPECT_EQ(dict->snippets(), snippets);

  // The tables go away behind the handle's back; the snapshot still holds the last render.
  {
    auto locked = dict->lock_writer();
    // Foreign keys are switched off first, since SQLite would otherwise check references while the
    // tables are dropped.
    for (const char* sql : {"PRAGMA foreign_keys = OFF", "DROP TABLE origin", "DROP TABLE take_result",
                            "DROP TABLE take_word", "DROP TABLE heard_as", "DROP TABLE snippet", "DROP TABLE word"}) {
      ASSERT_TRUE(locked.conn().execute(sql)) << sql;
    }
  }
  // Starts after the successful reads, so the messages found below come from the fallback.
  testing::LogCapture log;
  EXPECT_EQ(dict->words(), words);
  EXPECT_EQ(dict->replacements(), pairs);
  EXPECT_EQ(dict->snippets(), snippets);
  EXPECT_TRUE(log.contains("dictionary: words read failed, answering from the snapshot: dictionary: no such table: word"));
  EXPECT_TRUE(log.contains("dictionary: replacements read failed, answering from the snapshot: dictionary: no such table"));
  EXPECT_TRUE(log.contains("dictionary: snippets read failed, answering from the snapshot: dictionary: no such table"));

  // With neither tables nor snapshot left, the readers answer with empty lists and no error.
  fs::remove(paths_.vocab_file);
  EXPECT_TRUE(dict->words().empty());
  EXPECT_TRUE(dict->snippets().empty());
  EXPECT_TRUE(dict->replacements().empty());
}

TEST_F(DictTest, SnapshotBodyIsAnObjectOrEmpty) {
  auto dict = open();
  ASSERT_TRUE(dict);
  // A missing file, broken JSON and valid JSON that is not an object all give an empty object. The
  // fifth text lacks only its closing brace, and nothing is salvaged from it.
  const std::pair<std::optional<std::string>, util::Json> cases[] = {
      {std::nullopt, util::Json::object()},
      {"not json", util::Json::object()},
      {"[1, 2]", util::Json::object()},
      {"\"text\"", util::Json::object()},
      {"{\"global_terms\": [\"a\"]", util::Json::object()},
      {"{\"global_terms\": [\"a\"]}", util::Json{{"global_terms", {"a"}}}},
  };
  for (const auto& [text, expected] : cases) {
    fs::remove(paths_.vocab_file);
    if (text) write_file(paths_.vocab_file, *text);
    EXPECT_EQ(dict->snapshot_body(), expected) << text.value_or("<missing>");
    EXPECT_EQ(snapshot::parse_body(text.value_or("")), expected);
  }
}

TEST_F(DictTest, RacingWritersPublishGenerationsInCommitOrder) {
  auto dict = open();
  ASSERT_TRUE(dict);
  auto receiver = dict->subscribe();
  // Filled by the listener alone and read only after it has been joined, so it needs no lock.
  std::vector<int64_t> seen;
  std::atomic<bool> done{false};
  std::thread listener([&] {
    while (true) {
      auto changed = receiver.wait_changed_for(std::chrono::milliseconds(20));
      if (changed.value_or(false)) seen.push_back(receiver.borrow_and_update());
      // The order matters: done is set after both writers have ended, so once it is seen,
      // has_changed being false means the last generation has been taken. Testing it without
      // has_changed could lose generation 80.
      if (done.load() && !receiver.has_changed()) return;
    }
  });
  // The prefixes keep the texts apart, a0 to a39 and b0 to b39, so none of the 80 inserts meets a
  // duplicate.
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < 40; ++i) {
      auto r = dict->act([&](Conn& c, int64_t now) {
        return rows::insert_word(c, prefix + std::to_string(i), std::nullopt, i, now, OriginSource::Typed);
      });
      ASSERT_TRUE(r) << r.error().message;
    }
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  done = true;
  listener.join();

  ASSERT_FALSE(seen.empty());
  // The listener may miss generations when two are published between its reads, so the number seen
  // is not checked, only that they rise without repeats and end at 80.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "each generation once";
  EXPECT_EQ(seen.back(), 80);
  auto body = dict->snapshot_body();
  // The file must end at the last commit too: a slower writer may not put an older render over a
  // newer one.
  EXPECT_EQ(body.at("generation"), 80);
  EXPECT_EQ(vocab_text::vocab_from_body(body).size(), 80u);
  EXPECT_EQ(stored_hash(*dict), snapshot::sha256_hex(read_file(paths_.vocab_file)));
}

}  // namespace
}  // namespace brindor::dictionary

namespace brindor::dictionary::testing {
namespace {

TEST(FileGeneration, ReadsTheHeadFirstAndFallsBackToTheWholeFile) {
  // The 600 filler bytes push the generation key past the first 512 bytes.
  const std::string long_head = "{\"_generated\": \"" + std::string(600, 'x') + "\", \"generation\": 12}";
  // "é" split by the 512-byte cut: the head is cut back, not searched as broken text.
  const std::string split = std::string(511, ' ') + "\xC3\xA9";
  struct Case {
    std::string bytes;
    std::optional<int64_t> generation;
  };
  // The result must be an integer that fits in int64_t under that key of an object. A quoted 7, a
  // twenty-digit number and an array that merely contains the word "generation" all give nullopt.
  const std::vector<Case> cases = {
      {R"({"_generated": "x", "generation": 41, "global_terms": []})", 41},
      {R"({"generation": -3})", -3},
      {long_head, 12},                                  // beyond the head: the whole file parsed
      {R"({"generation":7})", 7},                       // no space after the colon: parsed
      {R"({"generation": "7"})", std::nullopt},
      {R"({"generation": 99999999999999999999})", std::nullopt},
      {R"(["generation", 3])", std::nullopt},
      {"not json", std::nullopt},
      {split, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot::file_generation(c.bytes), c.generation) << c.bytes;
}

}  // namespace
}  // namespace brindor::dictionary::testing
