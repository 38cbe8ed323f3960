// Vocabulary learning through the real developer build, headless: a queued
// correction accepted through its command reaches the next take, and (below)
// the discovery command's runs, through a loopback relay and through the
// recogniser the application started.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "core/bundle.h"
#include "core/paths.h"
#include "history/history_entry.h"
#include "https_peer.h"
#include "process_harness.h"
#include "spoken_take_runs.h"
#include "support/temp_home.h"
#include "util/json.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the developer build from a script, then checks what it leaves behind: the front window's
// text, the script log and the JSON files in `data`. Each test writes its starting files before it
// calls run and reads the results after, since the script ends in a quit. The first test starts
// with a queued suggestion and accepts it; the other two start from dictation history and expect a
// discovery run to propose something.
class VocabEndToEnd : public SpokenTakeRuns {
 protected:
  void run(const std::string& name, const std::string& steps,
           std::map<std::string, std::optional<std::string>> extra_env = {}) {
    // `steps` is glued between fixed lines, so it must end in a newline; otherwise its last
    // command would run into "sleep 500".
    run_whole(name, "wait_ready 30000\n" + steps + "sleep 500\nquit 0\n", std::move(extra_env));
  }

  // Dictations of the last hour, oldest first.
  void history_of(const std::vector<std::string>& texts) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::ofstream out(data / "history.jsonl");
    for (size_t i = 0; i < texts.size(); ++i) {
      history::HistoryEntry e;
      // One minute apart, starting an hour ago: two texts get now - 3600 and now - 3540. More than
      // 61 texts would reach into the future.
      e.ts = now - 3600 + static_cast<int64_t>(i) * 60;
      e.text = texts[i];
      e.backend = "local";
      out << *history::history_line(e) << "\n";
    }
  }
  // Consent given, the switch on.
  void opted_in() {
    write_file(data / "rivozuv-cloud.json", R"({"consented_at": "2026-01-05T09:00:00+01:00", "optin_day": "2026-01-05"})");
    write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n\n[vocab]\nrivozuv_enabled = true\n");
  }

};

TEST_F(VocabEndToEnd, AnAcceptedCorrectionReachesTheNextTakeAndEmptiesTheQueue) {
  const util::Json queue = {
      {"candidates",
       {{{"heard", "team"}, {"meant", "crew"}, {"row_kind", "replacement"}, {"confidence", 0.9},
         {"evidence_ts", {1'772'366'400}}}}},
      {"schema_version", 3}};
  write_file(data / "vocab-suggestions.json", queue.dump(2));
  // The accept stands before the take's steps, so the replacement is in place when the take is
  // spoken. A raw literal would keep \n as two characters, hence the ordinary literal after it.
  run("accept",
      R"(invoke resolve_rivozuv_suggestions {"items":[{"heard":"team","meant":"crew"}],"accept":true})" "\n" +
          take_steps());
  const std::string front = front_text();
  EXPECT_NE(front.find("crew"), std::string::npos) << front << script_log();
  // An empty window would pass this alone; it counts together with the check for "crew".
  EXPECT_EQ(front.find("team"), std::string::npos) << front;
  const util::Json vocab = util::Json::parse(read_file(data / "vocab.json"));
  EXPECT_EQ(vocab["replacements"].value("team", ""), "crew") << vocab.dump();
  EXPECT_FALSE(fs::exists(data / "vocab-suggestions.json"));
}

TEST_F(VocabEndToEnd, ARunNowGoesThroughTheRelayAndItsProposalIsQueued) {
  fs::create_directories(scratch.path() / "relay");
  rivozuv_cloud::testing::HttpsPeer relay(scratch.path() / "relay");
  if (!relay.failure().empty()) GTEST_SKIP() << "no loopback HTTPS peer: " << relay.failure();
  history_of({"we deploy to the cooper netties cluster today", "the cooper netties pods restarted"});
  opted_in();
  const util::Json object = {{"dictionary_pairs",
                              {{{"heard", "cooper netties"},
                                {"meant", "Kubernetes"},
                                {"confidence", 0.9},
                                {"evidence_ids", {"t-0001"}},
                                {"reason", "a product name"}}}},
                             {"dictionary_terms", util::Json::array()}};
  // The proposal travels as text: `object` is dumped to a string inside the content block, JSON
  // escaped within JSON.
  const util::Json answer = {{"id", "msg_01"},
                             {"type", "message"},
                             {"role", "assistant"},
                             {"content", {{{"type", "text"}, {"text", object.dump()}}}},
                             {"stop_reason", "end_turn"},
                             {"usage", {{"input_tokens", 1000}, {"output_tokens", 200}}}};
  relay.script(200, answer.dump());
  run("relay", "invoke run_vocab_discovery {\"silent\":false}\ninvoke get_vocab_suggestions\n",
      {{"BRINDOR_RIVOZUV_RELAY_URL", relay.base() + "/script/relay"},
       {"BRINDOR_RIVOZUV_CA_FILE", relay.ca_file().string()}});
  const auto requests = relay.requests();
  // Asserted, since requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u) << script_log();
  EXPECT_NE(requests[0].body.find("cooper netties pods restarted"), std::string::npos);
  const std::string log = script_log();
  EXPECT_NE(log.find("invoke run_vocab_discovery ok"), std::string::npos) << log;
  const auto listed = log.find("invoke get_vocab_suggestions ok");
  ASSERT_NE(listed, std::string::npos) << log;
  // Searching from `listed` leaves out earlier log text, so a mention during the discovery step
  // cannot satisfy this.
  EXPECT_NE(log.find("Kubernetes", listed), std::string::npos) << log;
}

TEST_F(VocabEndToEnd, WithoutARouteTheRunAsksTheRecogniserTheApplicationStarted) {
  history_of({"the launch report goes to NASA", "ship the numbers on friday"});
  // The same steps as the relay test, but without opted_in and the relay variables.
  run("local", "invoke run_vocab_discovery {\"silent\":false}\ninvoke get_vocab_suggestions\n");
  const std::string log = script_log();
  EXPECT_NE(log.find("invoke run_vocab_discovery ok"), std::string::npos) << log;
  // With exceptions off, text that does not parse gives a discarded value, which fails is_object
  // and prints the script log.
  const util::Json queue = util::Json::parse(read_file(data / "vocab-suggestions.json"), nullptr, false);
  ASSERT_TRUE(queue.is_object()) << log;
  bool nasa = false;
  // The name may come as a replacement's "meant" or as a "term"; a missing key reads as "". One
  // match among the candidates is enough.
  for (const auto& c : queue["candidates"]) nasa |= c.value("meant", "") == "NASA" || c.value("term", "") == "NASA";
  EXPECT_TRUE(nasa) << queue.dump();
  EXPECT_NE(read_file(data / "vocab-scan-state.json").find("last_scanned_ts"), std::string::npos);
}

}  // namespace
}  // namespace brindor::testing
