// One local discovery run against the real recogniser, started by the test:
// dictations holding an acronym and a letter-digit name end up in the queue.
#include <gtest/gtest.h>

#include <fstream>

#include "dictionary/route.h"
#include "history/history.h"
#include "inference/sidecar_http.h"
#include "rivozuv_cloud/local_discovery.h"
#include "rivozuv_cloud/suggestions.h"
#include "sidecar_fixture.h"
#include "support/temp_home.h"

namespace brindor::rivozuv_cloud::local_discovery {
namespace {

using util::Json;

// Two dictations go through discovery as the app would run it, with a started recogniser, a
// history file on disk and an opened dictionary route, all in one temporary folder. The result is
// read back from the queue in that folder as well as from the returned summary, so a run that only
// reports proposals without storing them fails here.
TEST(LocalDiscoveryWithTheRecogniser, ProposalsForNasaAndQ3ReachTheQueue) {
  voice_server::testing_support::Sidecar sidecar;
  brindor::testing::TempDir dir;
  dictionary::route::Route route;
  dictionary::route::open_at_launch(route, dir.path(), [] { return int64_t{1'772'366'400'000}; });
  {
    // The stream lives in its own block so that it is flushed and closed before History is given
    // the file.
    std::ofstream out(dir.path() / "history.jsonl");
    int64_t ts = 1'772'000'000;
    for (const char* text : {"the launch report goes to NASA", "ship the Q3 numbers on friday"}) {
      history::HistoryEntry e;
      // Each row gets its own timestamp, 1772000000 and then 1772000001.
      e.ts = ts++;
      e.text = text;
      e.backend = "local";
      out << *history::history_line(e) << "\n";
    }
  }
  history::LaunchHooks hooks;
  hooks.keep_history = [] { return true; };
  const history::History history(dir.path() / "history.jsonl", hooks);
  std::vector<Json> events;
  std::vector<RunRecord> records;
  // The callbacks capture the fixture, events and records by reference, so those must be declared
  // before env and outlive the run.
  const Env env{dir.path(), route, history,
                [&]() -> std::expected<std::unique_ptr<Sidecar>, std::string> {
                  // The client must carry the token of the started process and the URL its port. A
                  // failed creation is passed on as the error text. The Sidecar returned here is
                  // this namespace's interface, not the fixture type of the same name above.
                  auto made = HttpSidecar::create(*inference::sidecar_client_builder_with(sidecar.token()),
                                                  suggest_url(sidecar.port()));
                  if (!made) return std::unexpected(made.error());
                  return std::unique_ptr<Sidecar>(std::move(*made));
                },
                [&](const util::OrderedJson& p) { events.push_back(Json::parse(p.dump())); },
                [&](const RunRecord& r) { records.push_back(r); }};
  auto out = run(env, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["batches_run"], 2);
  EXPECT_EQ((*out)["exhausted"], true);
  const auto queue = read_vocab_suggestions(dir.path());
  ASSERT_TRUE(queue);
  std::string meant;
  // A candidate may carry its word under "meant" or only under "term", so the second is the
  // fallback. The trailing space keeps neighbouring words from running together into a false
  // match.
  for (const auto& c : (*queue)["candidates"]) meant += c.value("meant", c.value("term", "")) + " ";
  EXPECT_NE(meant.find("NASA"), std::string::npos) << queue->dump();
  EXPECT_NE(meant.find("Q3"), std::string::npos) << queue->dump();
  EXPECT_EQ(events.size(), 2u);
  // This one must stop the test on failure, because records[0] is read next.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "completed");
  EXPECT_EQ(records[0].suggestions, 2u);
}

}  // namespace
}  // namespace brindor::rivozuv_cloud::local_discovery
