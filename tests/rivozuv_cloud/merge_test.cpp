// A model's answer merged into the review queue: one fixture answer over a
// queue holding settled, repeated and re-proposed candidates gives a golden
// document; and the merge without a queue, or without a new candidate.
#include "rivozuv_cloud/merge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log_capture.h"

#include "rivozuv_cloud/run.h"
#include "rivozuv_cloud/suggestions.h"
#include "run_fixture.h"

namespace brindor::rivozuv_cloud {
namespace {

using namespace testing;  // NOLINT: the run fixture
using util::Json;

constexpr int64_t kOld = kNow - 8 * kDay;  // before the watermark: the earlier rows
constexpr int64_t kNew = kNow - 2 * kDay;

// The answer cites these rows by position: t-0001 to t-0003 are the three new ones in this order
// and o-0001 is the old one. Reordering them changes which timestamps end up as evidence, and
// editing their words changes the counts in the expected log line.
std::vector<Row> history() {
  return {
      Row{"we moved the cooper netties cluster to the new region", std::nullopt, kNew},
      Row{"the cooper netties upgrade went fine and post gress too", std::nullopt, kNew + 60},
      Row{"I talked to Jon Doh about the post gress backups", std::nullopt, kNew + 120},
      Row{"the lucre report from last quarter is late", std::nullopt, kOld},
  };
}

CloudState state() {
  CloudState s = called_before();
  // One below kOld, so that the old row lies just above the floor and is still read as part of the
  // old window.
  s.read_floor_ts = kOld - 1;
  return s;
}

// What the queue held before the run.
Json queue() {
  // Only two of these rows survive a merge. "Post Gress" repeats the row before it apart from
  // case, and the earlier row wins although the repeat has the higher confidence. "react js" has
  // no trigger, which lets the test see one being filled in. The last two entries, one without a
  // meaning and one that is not an object, must be dropped without failing the run.
  return Json::parse(R"({
    "candidates": [
      {"heard": "graf ana", "meant": "Grafana", "row_kind": "replacement", "confidence": 0.9, "evidence_ts": [100]},
      {"heard": "sequel", "meant": "SQL", "row_kind": "replacement", "confidence": 0.9, "evidence_ts": [101]},
      {"heard": "post gress", "meant": "Postgres", "row_kind": "term", "confidence": 0.6, "evidence_ts": [102],
       "trigger": "standing", "why": "earlier run"},
      {"heard": "Post Gress", "meant": "POSTGRES", "row_kind": "replacement", "confidence": 0.99, "evidence_ts": [103]},
      {"heard": "react js", "meant": "React.js", "row_kind": "term", "confidence": 0.95, "evidence_ts": [104]},
      {"heard": "no meaning here"},
      "not an object"
    ],
    "engine_kind": "cloud", "generated_at": "2026-03-01T10:00:00+01:00", "schema_version": 3
  })");
}

std::string answer_text() {
  // Four proposals: "cooper netties" is new, "post gress" is already queued as a word and is now
  // cited by two dictations, "Jon Doe" is new, and "Looker" rests on the old row alone, which
  // makes it the one card counted as old-only.
  return Json{{"dictionary_pairs",
               {{{"heard", "cooper netties"}, {"meant", "Kubernetes"}, {"confidence", 0.8},
                 {"evidence_ids", {"t-0001", "t-0002"}}, {"reason", std::string(kReplyMarker) + " k8s"}},
                {{"heard", "post gress"}, {"meant", "Postgres"}, {"confidence", 0.7},
                 {"evidence_ids", {"t-0002", "t-0003"}}, {"reason", "database"}}}},
              {"dictionary_terms",
               {{{"term", "Jon Doe"}, {"heard_forms", {"Jon Doh"}}, {"confidence", 0.65},
                 {"evidence_ids", {"t-0003"}}, {"reason", "a colleague"}},
                {{"term", "Looker"}, {"heard_forms", {"lucre"}}, {"confidence", 0.4},
                 {"evidence_ids", {"o-0001"}}, {"reason", "a tool"}}}}}
      .dump();
}

// A press: a scheduled run would want 3,000 new words.
RunOutcome run(std::optional<Json> queued, std::string answer) {
  RunInputs in;
  in.rows = history();
  in.times = times_at(kNow);
  in.press = true;
  // An empty optional here means that there is no queue at all, which is a different case from a
  // queue without candidates.
  in.queue = std::move(queued);
  // Already in the vocabulary, so the queued "graf ana" row is settled and must go.
  in.context.terms = {"Grafana"};
  in.dismissed_pair_keys = {suggestion_pair_key("sequel", "sequel")};
  in.word_source = std::make_shared<InstantWords>();
  // The transport is scripted with a single successful reply, and the persist callback below
  // accepts the state without storing it.
  ScriptedTransport transport(CallReply{200, model_answer(answer, "end_turn", usage_40k())});
  return run_once(state(), std::move(in), transport, kKey,
                  [](const CloudState&, std::string_view) { return PersistResult{}; });
}

// A missing golden file gives an empty string rather than an exception, so the comparison with it
// fails and shows the actual document.
std::string golden() {
  std::ifstream in(std::string(BRINDOR_TEST_SOURCE_DIR) + "/tests/rivozuv_cloud/golden/merged_queue.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists the heard forms in document order, which lets one comparison check both membership and
// sorting. The document is const, so "candidates" and each "heard" must exist: indexing a missing
// key is not defined there.
std::vector<std::string> heards(const Json& document) {
  std::vector<std::string> out;
  for (const auto& c : document["candidates"]) out.push_back(c["heard"].get<std::string>());
  return out;
}

TEST(MergeAnswer, AQueueWithSettledRepeatedAndReProposedCandidates) {
  // Must exist before the run, since it only sees lines logged during its lifetime.
  LogCapture log;
  const auto out = run(queue(), answer_text());
  const auto lines = log.lines();
  // Exactly one line, even at debug level, so an additional log line anywhere in the run fails the
  // test.
  ASSERT_EQ(lines.size(), 1u);
  // The numbers follow from the fixtures: three new rows of 10 words each make 30, and the old row
  // has 8. The 5 queued are the 3 new cards plus the surviving "post gress" and "react js".
  EXPECT_NE(lines[0].find("rivozuv_cloud: run done, 3 rows sent (30 words), old window 1 rows (8 words), 0 new and 0 "
                          "old-window rows mention a risk term, 3 new, 1 from the old window only, 0 dropped by "
                          "grounding, 0 pairs dropped and 0 made terms by the replacement test, 5 queued, 40000 "
                          "micro-USD"),
            std::string::npos)
      << lines[0];
  ASSERT_TRUE(out.document);
  // The kind outranks the confidence: "react js" at 0.95 still sits behind "cooper netties" at 0.8
  // because it is a word and not a correction. Among the words the order is 0.95, 0.65, 0.4.
  const Json& doc = *out.document;
  // Corrections first, then words; the higher confidence first in each.
  EXPECT_EQ(heards(doc), (std::vector<std::string>{"cooper netties", "post gress", "react js", "Jon Doh", "lucre"}));
  const Json& postgres = doc["candidates"][1];
  // 102 comes from the queued row, the other two from t-0002 and t-0003. The 103 of the dropped
  // repeat is not carried over.
  EXPECT_EQ(postgres["evidence_ts"], Json::array({102, kNew + 60, kNew + 120}));  // merged, in order
  EXPECT_EQ(postgres["row_kind"], "replacement");                              // cited twice now
  EXPECT_EQ(postgres["trigger"], "standing");                                  // its own
  EXPECT_EQ(postgres["why"], "earlier run");
  EXPECT_EQ(doc["candidates"][2]["trigger"], "run_now");  // queued without one: this run's
  EXPECT_EQ(doc["candidates"][3]["trigger"], "run_now");
  ASSERT_TRUE(out.telemetry);
  // Four cards were proposed but only three count as suggestions, since "post gress" was merged
  // into the row already waiting.
  EXPECT_EQ(out.telemetry->suggestions, 3u);
  EXPECT_EQ(out.telemetry->cards_old_only, 1u);
  EXPECT_EQ(out.telemetry->queue_depth, 5u);
  EXPECT_EQ(out.telemetry->cards_proposed, 4u);
  EXPECT_EQ(suggestions_text(doc), golden());
  ASSERT_TRUE(out.reply);
  EXPECT_EQ((*out.reply)["result"].dump(), doc.dump());
}

TEST(MergeAnswer, WithoutAQueueOnlyThisCallsCandidates) {
  const auto out = run(std::nullopt, answer_text());
  ASSERT_TRUE(out.document);
  // "react js" existed only in the queue and is gone, while "post gress" now comes from the answer
  // itself and is a correction from the start.
  EXPECT_EQ(heards(*out.document), (std::vector<std::string>{"cooper netties", "post gress", "Jon Doh", "lucre"}));
}

TEST(MergeAnswer, AnAnswerWithoutCandidatesStillGivesTheSurvivingQueueReSorted) {
  // Nothing cites "post gress" again, so it stays a word at 0.6 and falls behind "react js" at
  // 0.95.
  const auto out = run(queue(), std::string(kEmptyObject));
  ASSERT_TRUE(out.document);
  // Both words now: the more confident first, against the queue's order.
  EXPECT_EQ(heards(*out.document), (std::vector<std::string>{"react js", "post gress"}));
  // The document takes this run's stamp even though nothing was added.
  EXPECT_EQ((*out.document)["generated_at"], kNowStamp);
  EXPECT_EQ(out.telemetry->suggestions, 0u);
}

// A pair the replacement test made a word to learn keeps a queued row of the
// same pair a word, even with two dictations citing it now.
TEST(MergeAnswer, APromotedPairDoesNotUpgradeTheQueuedRow) {
  const auto list_path = std::filesystem::path(::testing::TempDir()) / "merge-words.txt";
  // "dog" is in the list as an ordinary word and "dawg" is not, which is what the replacement test
  // has to notice. The temporary stream closes at the end of this statement, so the file is
  // complete before it is loaded.
  std::ofstream(list_path) << "a\ndog\n";
  candidates::Options options;
  options.word_list = std::make_shared<const words::WordList>(words::WordList::load(list_path));
  const Json queued = Json::parse(R"({"candidates": [{"heard": "dog", "meant": "dawg", "row_kind": "term",
                                      "confidence": 0.5, "evidence_ts": [1]}]})");
  ground::Grounded grounded;
  // The pair cites t-0001, the single new row with timestamp 500. Together with the queued
  // evidence 1 that makes two dictations, which would be a reason to upgrade the row if the pair
  // had not been promoted.
  grounded.kept_pairs = {ground::GroundedPair{"dog", "dawg", "why", {"t-0001"}, std::nullopt, std::nullopt, 0.9}};
  const RequestRows rows{{Row{"a dog", std::nullopt, 500}}, {}};
  const VocabContext context;
  const auto lexicon = words::Lexicon::unavailable();
  const auto merged = merge_answer(grounded, MergeInputs{.queue = &queued,
                                                         .context = context,
                                                         .rows = rows,
                                                         .lexicon = lexicon,
                                                         .options = options,
                                                         .now_stamp = kNowStamp});
  EXPECT_EQ(merged.counts.promoted, 1u);
  // The pair landed in the queued row, so it counts as promoted but not as added.
  EXPECT_EQ(merged.counts.added, 0u);
  const Json& row = merged.document["candidates"][0];
  EXPECT_EQ(row["evidence_ts"], Json::array({1, 500}));
  EXPECT_EQ(row["row_kind"], "term");
}

}  // namespace
}  // namespace brindor::rivozuv_cloud
