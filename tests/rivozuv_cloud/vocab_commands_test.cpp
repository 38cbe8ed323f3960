// The vocabulary-learning rows of the command table, called as a page calls
// them through the headless shell, in a temporary HOME.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <fstream>

#include "app/app_context.h"
#include "app/commands/dictionary_commands.h"
#include "app/commands/vocab_commands.h"
#include "core/paths.h"
#include "dictionary/route.h"
#include "paths_once.h"
#include "rivozuv_cloud/review.h"
#include "rivozuv_cloud/suggestions.h"
#include "shell_fixture.h"
#include "core/config.h"
#include "history/history.h"
#include "platform/platform.h"
#include "support/scripted_http_server.h"
#include "support/temp_home.h"
#include "util/runtime.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using util::Json;

// Every file below the folder with its bytes, inode and modification time;
// not SQLite's shared-memory index, whose reader marks every read moves.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  // Keyed by path relative to the folder, so two states can be compared entry by entry.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().string().ends_with("-shm")) continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The inode reveals a file replaced by a rename even when its bytes are equal, and the
    // nanoseconds reveal a rewrite in place within the same second.
    std::string facts = std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_size);
    if (e.is_regular_file()) facts += " " + std::to_string(std::hash<std::string>{}(read_file(e.path())));
    files[fs::relative(e.path(), folder).string()] = facts;
  }
  return files;
}

// The first two rows mean the same word once case and outer spaces are folded, so turning off
// Kubernetes must drop both. The fourth names it only in term, beside a meant that is no text, and
// must stay, as must the row with no meant. The unknown x_field has to survive the filter.
constexpr std::string_view kQueue = R"({
  "candidates": [
    {"meant": "Kubernetes", "heard": "cube er net ease", "evidence_ts": [1], "row_kind": "replacement"},
    {"meant": " kubernetes ", "row_kind": "term"},
    {"meant": "Ada", "heard": "a da", "evidence_ts": [2], "x_field": {"kept": true}},
    {"meant": 5, "term": "Kubernetes"},
    {"heard": "nothing meant"}
  ],
  "summary": "", "model": "claude-sonnet-5-5", "generated_at": "2026-03-02T08:00:00+01:00",
  "schema_version": 3, "engine_kind": "cloud"
})";

class VocabCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_paths_once();
    // Asked for only after the paths are initialised. The temporary home is a member and thus
    // already exists when SetUp runs.
    data = core::paths::app_data_dir();
    fs::create_directories(data);
  }
  void TearDown() override {
    // A test that stops on a fatal assertion before start has no running shell to stop.
    if (running) shell.stop();
  }

  // Each test prepares its own route and then calls this once. The route is shared and not copied,
  // so the test and the commands see the same one. The table is filled before the dispatcher takes
  // it, and running is set last so that TearDown stops only a shell that did start.
  void start(std::shared_ptr<dictionary::route::Route> with_route) {
    route = std::move(with_route);
    app::commands::Services services;
    services.dictionary_route = route;
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_dictionary_commands(*table, services);
    app::commands::add_vocab_commands(*table, services);
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 1});
    shell::Builder builder;
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    shell.build(builder);
    shell.start();
    running = true;
  }

  // Blocks until the command has answered. An error fails the test but returns a null value, so
  // the remaining checks still run. The error text is only evaluated when the expectation fails,
  // so a good reply is never asked for its error.
  Json call(std::string name, Json args = Json::object()) {
    auto reply = shell.handle().invoke("manage", std::move(name), std::move(args)).get();
    EXPECT_TRUE(reply) << reply.error().text();
    return reply ? Json::parse(reply->text()) : Json();
  }
  // Returns the reply unparsed, for checks on the exact order and spelling of the JSON. An error
  // becomes text and does not fail the test by itself; the caller's comparison does that.
  std::string call_text(std::string name) {
    auto reply = shell.handle().invoke("manage", std::move(name), Json::object()).get();
    return reply ? reply->text() : "error: " + reply.error().text();
  }

  // The four replies, and that the data folder is exactly as it was before them.
  std::vector<std::string> read_all() {
    const auto before = folder_state(data);
    std::vector<std::string> replies;
    for (const char* name : {"get_user_vocab", "get_user_snippets", "get_user_replacements", "get_vocab_suggestions"}) {
      replies.push_back(call_text(name));
    }
    const auto after = folder_state(data);
    // A file that appeared during the calls is compared with the empty text and so fails under its
    // own name. One that vanished is not visited here; the size check after the loop catches it.
    for (const auto& [name, facts] : after) EXPECT_EQ(facts, before.count(name) ? before.at(name) : "") << name;
    EXPECT_EQ(after.size(), before.size());
    return replies;
  }

  // Returns each candidate printed whole, not just its meant, so a lost or altered field shows up
  // as well.
  static std::vector<std::string> meant_texts(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& c : doc["candidates"]) out.push_back(c.dump());
    return out;
  }

  // Members are destroyed in reverse order: the shell goes before the runtime its dispatcher uses,
  // and the temporary home goes last.
  TempHome home;
  fs::path data;
  std::shared_ptr<dictionary::route::Route> route;
  std::shared_ptr<util::Runtime> runtime;
  shell::test::RunningShell shell;
  bool running = false;
};

TEST_F(VocabCommandsTest, EmptyWithoutSnapshotOrDatabase) {
  start(std::make_shared<dictionary::route::Route>());
  // Without a queue the suggestions are null, while the three dictionary lists are empty arrays.
  EXPECT_EQ(read_all(), (std::vector<std::string>{"[]", "[]", "[]", "null"}));
}

TEST_F(VocabCommandsTest, ReadOnlyRouteAnswersFromTheSnapshotUnfiltered) {
  // Words keep their stored order, but snippets and replacements come back sorted by their key:
  // zeta is stored first and answered last. The replacement whose value is 3 is dropped without
  // spoiling the others, and the unknown key is ignored.
  write_file(data / "vocab.json", R"({
    "global_terms": ["Kubernetes", "Ada"],
    "snippets": {"zeta": "last", "alpha": "first"},
    "replacements": {"post gres": "Postgres", "a da": "Ada", "bad": 3},
    "other": 1})");
  write_file(data / kSuggestionsFile, kQueue);
  auto ro = std::make_shared<dictionary::route::Route>();
  ASSERT_TRUE(ro->set_read_only(dictionary::Paths::make(data)));
  start(ro);
  auto replies = read_all();
  EXPECT_EQ(replies[0], R"(["Kubernetes","Ada"])");
  EXPECT_EQ(replies[1], R"([{"trigger":"alpha","expansion":"first"},{"trigger":"zeta","expansion":"last"}])");
  EXPECT_EQ(replies[2], R"([["a da","Ada"],["post gres","Postgres"]])");
  // No turned-off words off the database route: the document as it is stored.
  EXPECT_TRUE(json_strict_equal(Json::parse(replies[3]), Json::parse(kQueue)));
}

TEST_F(VocabCommandsTest, DatabaseRouteAnswersTheDictionaryAndFiltersTurnedOffWords) {
  auto db = std::make_shared<dictionary::route::Route>();
  // Opened with a fixed clock, so nothing here depends on the time of the run.
  dictionary::route::open_at_launch(*db, data, [] { return int64_t{1'772'366'400'000}; });
  ASSERT_TRUE(db->database());
  start(db);
  call("dict_add_word", {{"text", "Kubernetes"}});
  call("dict_add_word", {{"text", "Ada"}});
  call("dict_add_correction", {{"heard", "post gres"}, {"written", "Postgres"}});
  call("dict_add_snippet", {{"s", {{"trigger", "sign off"}, {"expansion", "Best, Ada"}}}});
  const auto listed = call("dict_list");
  // Two words were added by hand; the third is Postgres, which came in as the written side of the
  // correction.
  ASSERT_EQ(listed["words"].size(), 3u);
  // Relies on Kubernetes being listed first; the expectations below fail if another word is turned
  // off.
  call("dict_set_off", {{"id", listed["words"][0]["id"]}, {"off", true}});
  write_file(data / kSuggestionsFile, kQueue);

  auto replies = read_all();
  EXPECT_EQ(replies[0], R"(["Ada"])");  // Kubernetes is off, Postgres only a correction's target
  EXPECT_EQ(replies[1], R"([{"trigger":"sign off","expansion":"Best, Ada"}])");
  EXPECT_EQ(replies[2], R"([["post gres","Postgres"]])");
  Json expected = Json::parse(kQueue);
  auto& kept = expected["candidates"];
  kept.erase(kept.begin(), kept.begin() + 2);  // both Kubernetes rows; the one without a usable meant stays
  EXPECT_EQ(meant_texts(Json::parse(replies[3])), meant_texts(expected));
  // The filter applies to the reply only: the turned-off rows are still in the stored queue.
  EXPECT_EQ(read_file(data / kSuggestionsFile), kQueue);
}

TEST_F(VocabCommandsTest, ReviewRowsAcceptSkipAndDecline) {
  auto db = std::make_shared<dictionary::route::Route>();
  dictionary::route::open_at_launch(*db, data, [] { return int64_t{1'772'366'400'000}; });
  ASSERT_TRUE(db->database());
  start(db);
  write_file(data / kSuggestionsFile, R"({"candidates": [
    {"heard": "teh", "meant": "the", "confidence": 0.9},
    {"heard": "teh", "meant": "ten", "confidence": 0.5},
    {"heard": "jason", "meant": "JSON"},
    {"meant": "Zoë", "row_kind": "term"}]})");
  // Both items correct the same heard text, and only one can hold. "ten" comes first in the
  // request, yet "the" wins, which stands first in the queue and has the higher confidence; the
  // loser is reported as skipped.
  const Json items = Json::array({Json{{"heard", "teh"}, {"meant", "ten"}}, Json{{"heard", "teh"}, {"meant", "the"}}});
  EXPECT_EQ(call("resolve_rivozuv_suggestions", {{"items", items}, {"accept", true}}),
            Json::parse(R"({"skipped": [{"heard": "teh", "meant": "ten"}]})"));
  EXPECT_EQ(call_text("get_user_replacements"), R"([["teh","the"]])");
  EXPECT_TRUE(call("resolve_rivozuv_suggestion", {{"heard", "jason"}, {"meant", "JSON"}, {"accept", false}}).is_null());
  // Accepts by bare text, and "zoë" matches the queue's "Zoë" without regard to case, since Zoë is
  // missing from the declined list below. This last review settles the queue, so its file goes
  // away.
  EXPECT_TRUE(call("resolve_vocab_suggestions", {{"accepted", Json::array({"zoë"})}}).is_null());
  EXPECT_FALSE(fs::exists(data / kSuggestionsFile));
  // Holds the pair refused by name and also "ten", which no call declined explicitly. The text is
  // compact and sorted, with the capitals of JSON before the small letters of ten.
  EXPECT_EQ(read_file(data / kDismissedFile),
            R"({"dismissed":["JSON","ten"],"dismissed_pairs":[{"heard":"jason","meant":"JSON"},)"
            R"({"heard":"teh","meant":"ten"}]})");

  // An accepted item is either a text or an object; a number is neither, and the whole call is
  // refused. The error is itself JSON text, hence the quotes inside the expected string.
  auto bad = shell.handle().invoke("manage", "resolve_vocab_suggestions", Json{{"accepted", Json::array({3})}}).get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "\"invalid args `accepted` for command `resolve_vocab_suggestions`: data did not match any variant of "
            "untagged enum AcceptedVocabSuggestion\"");

  // The command runs on the main thread: a list longer than any review is refused before it is read.
  write_file(data / kSuggestionsFile, R"({"candidates": [{"heard": "teh", "meant": "the"}]})");
  Json many = Json::array();
  // The loop includes the limit itself, so it builds 10001 items, term0 to term10000, one more
  // than is allowed.
  for (size_t i = 0; i <= rivozuv_cloud::review::kMaxAcceptedItems; ++i) many.push_back(fmt::format("term{}", i));
  auto refused = shell.handle().invoke("manage", "resolve_vocab_suggestions", Json{{"accepted", many}}).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "\"invalid args `accepted` for command `resolve_vocab_suggestions`: 10001 items is more than one review "
            "takes (at most 10000)\"");
  EXPECT_TRUE(fs::exists(data / kSuggestionsFile)) << "a refused review settled the queue";
  // Removing two and adding one gives 9999 + 1 = 10000, exactly the limit, which must be accepted.
  // The 9999 invented terms match nothing in the queue and do no harm.
  many.erase(many.end() - 2, many.end());
  many.push_back(Json{{"heard", "teh"}, {"meant", "the"}});
  ASSERT_EQ(many.size(), rivozuv_cloud::review::kMaxAcceptedItems);
  EXPECT_TRUE(call("resolve_vocab_suggestions", {{"accepted", many}}).is_null());
  EXPECT_FALSE(fs::exists(data / kSuggestionsFile));
  // The same pair was already accepted earlier in this test, and accepting it again adds no second
  // entry.
  EXPECT_EQ(call_text("get_user_replacements"), R"([["teh","the"]])");
}

// run_vocab_discovery as a page calls it: a developer build without a route
// runs locally against the scripted recogniser on the port the build reads,
// and its progress reaches the page's window on the event bus.
class DiscoveryRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_paths_once();
    data = core::paths::app_data_dir();
    fs::create_directories(data);
    ::unsetenv("BRINDOR_RIVOZUV_RELAY_URL");
    ::unsetenv("ANTHROPIC_API_KEY");
  }
  // The port variable belongs to the whole process, so it is removed after the shell has stopped,
  // lest a later test pick it up.
  void TearDown() override {
    if (running) shell.stop();
    ::unsetenv(std::string(core::config::kPortOverrideVariable).c_str());
  }
  // Takes the port of a server that is already listening, so the scripted one has to be created
  // first. The history file must also be written before this, as the History built here is given
  // the same path.
  void start(uint16_t sidecar_port) {
    ::setenv(std::string(core::config::kPortOverrideVariable).c_str(), std::to_string(sidecar_port).c_str(), 1);
    app::commands::Services services{platform::Platform::make_sim()};
    services.dictionary_route = std::make_shared<dictionary::route::Route>();
    auto table = std::make_shared<app::commands::CommandTable>();
    app::commands::add_vocab_commands(*table, services);
    runtime = std::make_shared<util::Runtime>(util::Runtime::Options{1, 2});
    auto ctx = std::make_shared<app::AppContext>();
    history::LaunchHooks hooks;
    hooks.keep_history = [] { return true; };
    ctx->history = std::make_shared<history::History>(data / "history.jsonl", hooks);
    ctx->state = std::make_shared<core::state::AppState>();
    shell::Builder builder;
    builder.manage(ctx);
    builder.invoke_handler(std::make_shared<app::commands::Dispatcher>(table, runtime));
    // The developer identifier makes this a developer build, and the window named "manage" has to
    // exist because the test reads the progress events delivered to it.
    shell.build(builder, shell::BuildContext{std::string(core::bundle::kDeveloperId), "Brindor", "0",
                                             {shell::WindowConfig{.label = "manage"}}});
    shell.start();
    running = true;
  }

  TempHome home;
  fs::path data;
  std::shared_ptr<util::Runtime> runtime;
  shell::test::RunningShell shell;
  bool running = false;
};

TEST_F(DiscoveryRowTest, ALocalRunAnswersItsRecordAndEmitsItsProgress) {
  {
    // The enclosing block closes the stream, so both rows are flushed to disk before start opens
    // the history.
    std::ofstream out(data / "history.jsonl");
    for (int64_t i = 0; i < 2; ++i) {
      history::HistoryEntry e;
      e.ts = 1'772'000'000 + i;
      e.text = "row " + std::to_string(i);
      e.backend = "local";
      out << *history::history_line(e) << "\n";
    }
  }
  brindor::testing::ScriptedHttpServer sidecar(
      {{"/suggest_vocab",
        brindor::testing::HttpRoute{.body = R"({"candidates":[{"heard":"nasa","meant":"NASA","evidence_ts":[1772000000]}],)"
                                            R"("model":"m","summary":"","generated_at":""})"}}});
  start(sidecar.port());
  auto reply = shell.handle().invoke("manage", "run_vocab_discovery", Json{{"silent", false}}).get();
  ASSERT_TRUE(reply) << reply.error().text();
  const Json record = Json::parse(reply->text());
  EXPECT_EQ(record["batches_run"], 2);
  EXPECT_EQ(record["exhausted"], true);
  EXPECT_EQ(record["result"]["candidates"][0]["meant"], "NASA");
  // The reply can be ready before the events have reached the window, so the shell is settled
  // before they are read.
  shell.settle();
  std::vector<Json> progress;
  for (const auto& e : shell.front.events_named("manage", "vocab_scan_progress")) progress.push_back(e.value());
  ASSERT_EQ(progress.size(), 2u);
  // Each event describes the state before its batch is answered: nothing is found yet and both
  // batches remain, the current one included. The second counts the candidate found by the first,
  // and no event follows the last batch.
  EXPECT_EQ(progress[0], (Json{{"batch", 1}, {"found", 0}, {"remaining", 2}, {"total_batches", 2}}));
  EXPECT_EQ(progress[1], (Json{{"batch", 2}, {"found", 1}, {"remaining", 1}, {"total_batches", 2}}));
  EXPECT_EQ(sidecar.requests().size(), 2u);

  // A text in place of a boolean is refused, not converted. Only the part naming the argument and
  // the command is checked.
  auto bad = shell.handle().invoke("manage", "run_vocab_discovery", Json{{"silent", "yes"}}).get();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("invalid args `silent` for command `run_vocab_discovery`"), std::string::npos);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
