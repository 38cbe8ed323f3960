// The rows a cloud vocabulary request sends and the body around them.
#include "rivozuv_cloud/request.h"

#include <gtest/gtest.h>

#include "app/commands/dictionary_commands.h"
#include "core/paths.h"
#include "dictionary/command_bodies.h"
#include "dictionary/route.h"
#include "history/history.h"
#include "paths_once.h"
#include "platform/posix/process.h"
#include "rivozuv_cloud/risk.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::TempHome;
using brindor::testing::write_file;
using util::Json;

// A fixed clock: rows are dated by their distance from it, so the edges of the time window are
// exact to the second.
constexpr int64_t kNow = 1'800'000'000;

// A row whose text starts with its label and is `chars` characters long.
Row row(const std::string& label, int64_t ts, size_t chars = 0, std::optional<std::string> app = std::nullopt) {
  // The filler puts a space at every fifth position and x elsewhere, so long rows have words as
  // well: row("A", ts, 8) gives "Axxx xxx". With chars at or below the label's length the text is
  // the label alone.
  std::string text = label;
  while (text.size() < chars) text += text.size() % 5 == 4 ? ' ' : 'x';
  return {text, std::move(app), ts};
}

std::vector<std::string> labels(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  // Undoes the filler by cutting at the first space or x; if there is neither, the whole text is
  // the label. A label must therefore hold no space and no lower-case x. The capital X used below
  // is fine.
  for (const auto& r : rows) out.push_back(r.text.substr(0, r.text.find_first_of(" x")));
  return out;
}

// `words` words of five characters each (the last one without its space).
Row worded(const std::string& label, int64_t ts, size_t words) {
  std::string text = label;
  // Starts at 1 because the label is itself the first word, so the row has exactly `words` words.
  for (size_t i = 1; i < words; ++i) text += " word";
  return {text, std::nullopt, ts};
}

// A floor of nullopt differs from a floor of 0: without a floor no earlier rows are chosen, while
// 0 lies below every time used here and so holds none back.
CloudState state_with(int64_t last_sent, std::optional<int64_t> floor) {
  CloudState state;
  state.last_sent_ts = last_sent;
  state.read_floor_ts = floor;
  return state;
}

// Rows newer than last_sent_ts are new; those at or below it, but above the floor, are earlier.
// Both lists are filled from the newest row on and handed out oldest first, which is why the
// expected labels run against the order of the rows.
TEST(SelectRequest, SelectionTable) {
  struct Case {
    const char* name;
    std::vector<Row> rows;  // newest first, as the history lists them
    CloudState state;
    std::vector<std::string> fresh;
    std::vector<std::string> earlier;
  };
  // A row exactly this old is still sent, and one a second older is not.
  const int64_t window_edge = kNow - kReadWindowSeconds;
  // Filling stops at the first row that does not fit. 30,000 + 20,000 characters go, and another
  // 20,000 would be too many; behind a row that failed, even five characters are not tried. A
  // newest row above the limit goes whole and alone. New and earlier rows share the room: 59,990 +
  // 10 leaves none for "over". For earlier rows words count too: three of 600 make 1,800, a fourth
  // would make 2,400, and the 100 words of e5 are not tried. The check after the loop picks
  // cases[4] by index, so put new cases behind it.
  const std::vector<Case> cases = {
      {"30,000, 20,000 and 20,000 characters: the newest two",
       {row("A", kNow - 1, 30'000), row("B", kNow - 2, 20'000), row("C", kNow - 3, 20'000)},
       state_with(0, 0),
       {"B", "A"},
       {}},
      {"one row of 80,000 characters goes whole and leaves no room",
       {row("big", kNow - 1, 80'000), row("old", kNow - 100, 10)},
       state_with(kNow - 50, 0),
       {"big"},
       {}},
      {"a shorter row behind the one that does not fit is not tried",
       {row("A", kNow - 1, 50'000), row("B", kNow - 2, 20'000), row("C", kNow - 3, 5)},
       state_with(0, 0),
       {"A"},
       {}},
      {"the 30-day edge",
       {row("edge", window_edge), row("older", window_edge - 1)},
       state_with(0, 0),
       {"edge"},
       {}},
      {"a row at the watermark is earlier, not new",
       {row("new", kNow - 1), row("at", kNow - 10), row("before", kNow - 20)},
       state_with(kNow - 10, 0),
       {"new"},
       {"before", "at"}},
      {"no read floor: no earlier rows",
       {row("new", kNow - 1), row("at", kNow - 10)},
       state_with(kNow - 10, std::nullopt),
       {"new"},
       {}},
      {"earlier rows above the floor only",
       {row("new", kNow - 1), row("above", kNow - 10), row("floor", kNow - 20)},
       state_with(kNow - 10, kNow - 20),
       {"new"},
       {"above"}},
      {"earlier rows newest first until 2,000 words",
       {worded("new", kNow - 1, 10), worded("e1", kNow - 10, 600), worded("e2", kNow - 11, 600),
        worded("e3", kNow - 12, 600), worded("e4", kNow - 13, 600), worded("e5", kNow - 14, 100)},
       state_with(kNow - 10, 0),
       {"new"},
       {"e3", "e2", "e1"}},
      {"earlier rows only fill the characters the new rows leave",
       {row("new", kNow - 1, 59'990), row("fits", kNow - 10, 10), row("over", kNow - 11, 1)},
       state_with(kNow - 10, 0),
       {"new"},
       {"fits"}},
      {"equal time stamps keep list order, then come out reversed",
       {row("X", kNow - 5), row("Y", kNow - 5), row("Z", kNow - 9)},
       state_with(0, 0),
       {"Z", "Y", "X"},
       {}},
      {"excluded applications and blank rows are in neither list",
       {row("pw", kNow - 1, 0, "org.keepassxc.KeePassXC"), {" \t\u00a0 ", std::nullopt, kNow - 2},
        row("ok", kNow - 3, 0, "firefox"), row("self", kNow - 4, 0, "io.brindor.dev"),
        row("pwold", kNow - 20, 0, "Bitwarden"), {"   ", std::nullopt, kNow - 21}, row("old", kNow - 22)},
       state_with(kNow - 10, 0),
       {"ok"},
       {"old"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = select_request(c.rows, c.state, kNow, kEarlierWordBudget);
    EXPECT_EQ(labels(got.fresh), c.fresh);
    EXPECT_EQ(labels(got.earlier), c.earlier);
    // select_rows must choose the same new rows as select_request in every case, so the limits of
    // the two can't be changed separately.
    EXPECT_EQ(labels(select_rows(c.rows, c.state.last_sent_ts, kNow)), c.fresh);
  }
  // No word budget: no earlier rows.
  EXPECT_TRUE(select_request(cases[4].rows, cases[4].state, kNow, 0).earlier.empty());
}

// A risk term neither drops nor masks a row. The text goes out unchanged, and mentions_risk_term
// serves to count such rows.
TEST(SelectRequest, ARowMentioningAPasswordIsStillSentWholeAndCounted) {
  const std::vector<Row> rows = {{"my password is hunter2", std::string("firefox"), kNow - 1},
                                 {"nothing to see", std::nullopt, kNow - 2}};
  const auto chosen = select_request(rows, state_with(0, 0), kNow, kEarlierWordBudget);
  ASSERT_EQ(chosen.fresh.size(), 2u);
  const auto built = build_body_with(chosen.fresh, chosen.earlier, {});
  // The ids follow time order: the row at kNow - 2 is t-0001, so the newer password row becomes
  // t-0002.
  EXPECT_EQ(built.transcripts.at("t-0002"), "my password is hunter2");
  size_t mentions = 0;
  for (const auto& r : chosen.fresh) mentions += risk::mentions_risk_term(r.text) ? 1 : 0;
  EXPECT_EQ(mentions, 1u);
}

// Runs of white space shrink to one space, and dots and spaces at the end are cut, so the
// sentence's own full stop is not doubled. A part with nothing left loses its whole sentence. If
// both are empty the line is empty too, without a bare "About the user:". A no-break space counts
// as blank.
TEST(AboutLine, CleanedPartsInOrder) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"  nurse   practitioner.. ", "", "About the user: I am a nurse practitioner."},
      {"nurse", "charting notes", "About the user: I am a nurse. I dictate charting notes."},
      {"", " legal\tbriefs . ", "About the user: I dictate legal briefs."},
      {" . ", "\u00a0", ""},
      {"", "", ""},
  };
  for (const auto& [i_am, i_dictate, line] : cases) EXPECT_EQ(about_line({i_am, i_dictate}), line) << i_am;
}

// An empty section keeps its tags and says (none), so the model sees the same five sections each
// time. The about line is different: when empty it is left out together with its blank line.
TEST(ContextBlock, SectionsInOrderWithNoneForEmptyOnes) {
  VocabContext empty;
  EXPECT_EQ(prompt::build_context_block(empty),
            "<dictionary_terms>\n(none)\n</dictionary_terms>\n\n"
            "<correction_rules>\n(none)\n</correction_rules>\n\n"
            "<rejected>\nThe person dismissed these; do not propose them again.\n(none)\n</rejected>\n\n"
            "<diff_candidates>\nPairs a word-diff of the person's own edits produced. Give a verdict on any you have an "
            "opinion on.\n(none)\n</diff_candidates>\n\n"
            "<snippet_triggers>\nSpoken triggers the person already saved. The text each one types is not "
            "shown.\n(none)\n</snippet_triggers>");
  // Filled by position: terms, rules, rejected terms, rejected pairs, snippets, about. Several
  // neighbours share a type, so reordering the struct could still compile and put values in the
  // wrong section. A label of blanks counts as no label, so "sign off" stands alone while "addr"
  // gets "(label: Home)".
  VocabContext full{{"Kubernetes", "Zoë"},
                    {{"post gres", "Postgres"}},
                    {"Gizmo"},
                    {{"jason", "Jayson"}},
                    {{"sign off", "   "}, {"addr", "Home"}},
                    "About the user: I am a nurse."};
  EXPECT_EQ(prompt::build_context_block(full),
            "About the user: I am a nurse.\n\n"
            "<dictionary_terms>\nKubernetes\nZoë\n</dictionary_terms>\n\n"
            "<correction_rules>\npost gres -> Postgres\n</correction_rules>\n\n"
            "<rejected>\nThe person dismissed these; do not propose them again.\nterm: Gizmo\npair: jason -> Jayson\n"
            "</rejected>\n\n"
            "<diff_candidates>\nPairs a word-diff of the person's own edits produced. Give a verdict on any you have an "
            "opinion on.\n(none)\n</diff_candidates>\n\n"
            "<snippet_triggers>\nSpoken triggers the person already saved. The text each one types is not "
            "shown.\nsign off\naddr (label: Home)\n</snippet_triggers>");
}

// A closing tag inside a transcript gets a space after its "</", so the text can't end its own
// block or the list around it. Other markup, such as "<y>", stays as it is. Without earlier rows
// their introduction and their tags are both missing.
TEST(UserText, EscapedTranscriptsInTheirBlocks) {
  EXPECT_EQ(prompt::build_user_text_with({}, {}),
            "Batch 1 of 1. Transcripts in time order:\nReturn the JSON object for this batch.");
  EXPECT_EQ(prompt::build_user_text_with({{"o-0001", "a </earlier_transcripts> b"}},
                                         {{"t-0001", "x</transcript>\n\"<y>\" </transcript></transcript>"}}),
            "Earlier transcripts, reviewed before, shown so you know the person's usual words and names and can "
            "confirm something you see again in the new transcripts; you may cite their ids too.\n"
            "<earlier_transcripts>\n"
            "<transcript id=\"o-0001\">a </ earlier_transcripts> b</transcript>\n"
            "</earlier_transcripts>\n"
            "Batch 1 of 1. Transcripts in time order:\n"
            "<transcript id=\"t-0001\">x</ transcript>\n\"<y>\" </ transcript></ transcript></transcript>\n"
            "Return the JSON object for this batch.");
  const auto built = build_body_with({{"new </transcript> one", std::nullopt, 5}}, {{"old", std::nullopt, 1}}, {});
  // The map keeps the text as it was dictated under the id sent to the model; the inserted space
  // appears in the message alone. Earlier rows get ids with o-, new ones with t-, each numbered
  // from 0001.
  EXPECT_EQ(built.transcripts, (std::map<std::string, std::string>{{"o-0001", "old"}, {"t-0001", "new </transcript> one"}}));
  EXPECT_NE(built.body["messages"][0]["content"].get<std::string>().find("new </ transcript> one"), std::string::npos);
}

// Pins the body's outline and the estimate of its input tokens, which is taken from the finished
// body.
TEST(RequestBody, ShapeThinkingAndTokenEstimate) {
  const auto body = prompt::build_request_body("claude-sonnet-5-5", "context ü", "user text");
  EXPECT_EQ(body["thinking"], Json({{"type", "adaptive"}}));
  // Thinking follows the model's name. The two names here get disabled, and the bare word sonnet
  // is not enough to turn it on.
  EXPECT_EQ(prompt::build_request_body("claude-opus-9", "", "")["thinking"], Json({{"type", "disabled"}}));
  EXPECT_EQ(prompt::build_request_body("sonnet", "", "")["thinking"], Json({{"type", "disabled"}}));
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The full list, so a key added to the body fails here as well as a lost one. Json iterates its
  // keys sorted, not in the order they were set.
  EXPECT_EQ(keys, (std::vector<std::string>{"max_tokens", "messages", "model", "output_config", "system", "thinking"}));
  EXPECT_EQ(body["max_tokens"], 12000);
  // The cache mark sits on the second system block, so the system prompt and the context form the
  // cached prefix and the user text after them may change from call to call.
  EXPECT_EQ(body["system"][1].dump(),
            R"({"cache_control":{"type":"ephemeral"},"text":"context ü","type":"text"})");
  EXPECT_EQ(body["system"][0]["text"], std::string(prompt::system_prompt()));

  const std::string format = body["output_config"]["format"].dump();
  // Any change to the output schema alters this size and with it the token estimate of every
  // request.
  EXPECT_EQ(format.size(), 2082u);
  // The estimate takes one token per byte, so "context ü" counts 10, not 9. The 3 is one extra for
  // each of the three texts, and a flat 4,000 comes on top.
  EXPECT_EQ(prompt::body_input_tokens(body), prompt::system_prompt().size() + std::string("context ü").size() +
                                                 std::string("user text").size() + 3 + format.size() + 4000);
  EXPECT_EQ(prompt::body_input_tokens(Json::object()), 4u + 4000u);  // "null" for the missing format
  // Content that is not a text is counted by its dump: [1,2] has 5 bytes and the extra one makes
  // 6. The missing format adds the 4 of "null" again.
  EXPECT_EQ(prompt::body_input_tokens(Json{{"messages", {{{"content", {1, 2}}}}}}), 6u + 4u + 4000u);
}

// A second builder of the same schema and body, written in Python. With the extra argument
// "schema" it prints the schema, otherwise the body for the pieces in the file it is given.
fs::path oracle() { return brindor::testing::source_dir() / "tests/rivozuv_cloud/request_oracle.py"; }

// Runs the system's python3 for at most 60 seconds. A failed run is recorded here with its output,
// and if there was no run at all the empty answer makes the caller's comparison fail too.
std::string run_python(const std::vector<std::string>& args) {
  auto run = platform::posix::run_tool("/usr/bin/python3", args, platform::posix::minimal_environment(),
                                       std::chrono::seconds(60));
  EXPECT_TRUE(run && run->status.code == 0) << (run ? run->output : "python3 did not run");
  return run ? run->output : std::string();
}

TEST(OutputSchema, ValidAndCheckedByJsonSchema) {
  TempDir dir;
  // The oracle gets a file as its first argument in both uses; for the schema an empty object is
  // enough.
  write_file(dir.path() / "none.json", "{}");
  EXPECT_EQ(prompt::output_schema().dump(), run_python({oracle().string(), (dir.path() / "none.json").string(), "schema"}));

  write_file(dir.path() / "schema.json", prompt::output_schema().dump());
  // A reply that meets the schema, with one filled term and empty lists where they are allowed.
  // The bad replies are copies of it.
  const Json good = {{"schema", "cloud-learner-spike/2"},
                     {"dictionary_terms",
                      {{{"term", "Kubernetes"}, {"heard_forms", {"cube er net ease"}}, {"evidence_ids", {"t-0001"}},
                        {"confidence", 0.9}, {"reason", "A tool named in the sentence."}}}},
                     {"dictionary_pairs", Json::array()},
                     {"snippet_candidates", Json::array()},
                     {"format_rules", Json::array()},
                     {"other_observations", {{{"evidence_ids", Json::array()}, {"note", "cut off"}}}}};
  // Each bad reply differs from the good one in a single point: an unknown key inside a term,
  // another schema name, a list left out. A change in one verdict therefore points to one rule of
  // the schema.
  Json extra = good;
  extra["dictionary_terms"][0]["extra"] = 1;
  Json wrong = good;
  wrong["schema"] = "cloud-learner-spike/1";
  Json missing = good;
  missing.erase("format_rules");
  const std::pair<const char*, Json> replies[] = {{"good", good}, {"extra", extra}, {"wrong", wrong}, {"missing", missing}};
  std::string list;
  for (const auto& [name, reply] : replies) {
    write_file(dir.path() / (std::string(name) + ".json"), reply.dump());
    list += " " + (dir.path() / (std::string(name) + ".json")).string();
  }
  // check_schema raises on an invalid schema, so the script then exits with an error and
  // run_python reports it, before any reply is judged.
  const std::string script =
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "jsonschema.Draft202012Validator.check_schema(schema)\n"
      "out = []\n"
      "for path in sys.argv[2:]:\n"
      "    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(path))))\n"
      "    out.append('ok' if not errors else 'refused')\n"
      "sys.stdout.write(' '.join(out))\n";
  std::vector<std::string> args = {"-c", script, (dir.path() / "schema.json").string()};
  // Same order as in replies, since the script answers one word per file in the order of its
  // arguments.
  for (const auto& [name, reply] : replies) args.push_back((dir.path() / (std::string(name) + ".json")).string());
  EXPECT_EQ(run_python(args), "ok refused refused refused");
}

// A fixture history, dictionary and profile, through every step the run takes.
TEST(RequestBody, GoldenBodyForAFixture) {
  // The temporary home must stand before the paths are set up and asked for, so that the fixture's
  // history and dictionary land in it.
  TempHome home;
  testing::init_paths_once();
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data);
  std::string lines;
  auto add = [&](int64_t ts, std::string text, std::optional<std::string> app) {
    history::HistoryEntry entry;
    entry.ts = ts;
    entry.text = std::move(text);
    entry.backend = "local";
    entry.target_app_bundle_id = std::move(app);
    // history_line writes the fixture, so the file has the format that History reads back.
    lines += *history::history_line(entry) + "\n";
  };
  // history.jsonl runs oldest first; the list answers newest first.
  add(kNow - 40'000, "An earlier note about the cube er net ease cluster.", "firefox");
  add(kNow - 30'000, "Zoë's \"quoted\" <tag> and a </transcript> inside\nwith a second line.", std::nullopt);
  add(kNow - 20'000, "my password is hunter2", "org.keepassxc.KeePassXC");
  add(kNow - 10'000, "Deploy the post gres migration to the cube er net ease cluster.", "org.gnome.TextEditor");
  add(kNow - 5'000, "Send it to Jayson \u2014 caf\u00e9 at nine.", "firefox");
  write_file(data / "history.jsonl", lines);
  history::LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  const history::History history(data / "history.jsonl", hooks);

  dictionary::route::Route route;
  // The fixed clock keeps the real time out of what the dictionary stores.
  dictionary::route::open_at_launch(route, data, [] { return int64_t{1'772'366'400'000}; });
  ASSERT_TRUE(route.database());
  ASSERT_TRUE(dictionary::bodies::dict_add_word(route, "Kubernetes"));
  ASSERT_TRUE(dictionary::bodies::dict_add_word(route, "kubernetes"));  // same key: not added again
  auto off = dictionary::bodies::dict_add_word(route, "Gizmo");
  ASSERT_TRUE(off);
  ASSERT_TRUE(dictionary::bodies::dict_set_off(route, (*off)["word"]["id"].get<std::string>(), true));
  ASSERT_TRUE(dictionary::bodies::dict_add_correction(route, "post gres", "Postgres"));

  VocabContext context;
  context.terms = cloud_existing_terms(route);
  // Gizmo is listed although it was switched off, the second spelling of Kubernetes added nothing,
  // and Postgres comes from the meant side of the correction.
  EXPECT_EQ(context.terms, (std::vector<std::string>{"Kubernetes", "Gizmo", "Postgres"}));
  context.rules = {{"post gres", "Postgres"}};
  context.rejected_terms = {"Jayzon"};
  context.rejected_pairs = {{"jason", "Jaysen"}};
  context.snippets = {{"sign off", ""}, {"my address", "Home"}};
  context.about = about_line({"  nurse   practitioner.. ", "charting notes"});

  // The watermark is the time of the fourth line and the floor lies between the first and the
  // second. So the row at kNow - 5,000 is new, those at kNow - 10,000 and kNow - 30,000 are
  // earlier, and the oldest is out.
  const auto state = state_with(kNow - 10'000, kNow - 35'000);
  const auto rows = rows_from_history(history);
  // All five rows arrive, the password manager's too: leaving out applications is the work of
  // select_request, not of rows_from_history.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].ts, kNow - 5'000);
  const auto chosen = select_request(rows, state, kNow, kEarlierWordBudget);
  const auto built = build_body_with(chosen.fresh, chosen.earlier, context);
  const std::string body = built.body.dump();

  const fs::path golden = brindor::testing::source_dir() / "tests/rivozuv_cloud/golden/request_body.json";
  // With the variable set, the golden file is rewritten just before it is read, so the next
  // comparison passes by itself. The Python builder below still judges the body in such a run.
  if (std::getenv("BRINDOR_UPDATE_REQUEST_GOLDEN")) write_file(golden, body);
  EXPECT_EQ(body, read_file(golden));

  // The same body from the independent builder.
  Json pieces = {{"system_prompt", prompt::system_prompt()}, {"about", context.about}, {"terms", context.terms},
                 {"rules", context.rules},  {"rejected_terms", context.rejected_terms},
                 {"rejected_pairs", context.rejected_pairs}, {"snippets", context.snippets},
                 {"earlier", Json::array()}, {"fresh", Json::array()}};
  // The script gets bare texts, so the ids and the split closing tags in its body come from its
  // own code and not from the C++ being checked.
  for (const auto& r : chosen.earlier) pieces["earlier"].push_back(r.text);
  for (const auto& r : chosen.fresh) pieces["fresh"].push_back(r.text);
  TempDir dir;
  write_file(dir.path() / "pieces.json", pieces.dump());
  EXPECT_EQ(run_python({oracle().string(), (dir.path() / "pieces.json").string()}), body);
  EXPECT_EQ(pieces["earlier"].size(), 2u);  // the rows above the floor; the password manager's is skipped
  EXPECT_EQ(pieces["fresh"].size(), 1u);
  // rows runs newest first and the message oldest first, so the first earlier transcript is
  // rows[3], the one at kNow - 30,000. It contains a closing tag and must be kept here unescaped.
  EXPECT_EQ(built.transcripts.at("o-0001"), rows[3].text);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
