/*
 * Runs the archive comparison against a scripted HTTP server and checks what it emits, what it
 * answers and what it leaves in the archive folder. The server sends its event stream in chosen
 * pieces; the run turns finished frames into events, which the fixture collects, and the last
 * summary into its reply. History is asked about twice: the stored setting can refuse a run before
 * any request, while the callback passed with the run decides at its end whether comparison files
 * stay.
 */
#include "models/archive_comparison.h"

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/secrets.h"
#include "core/secrets_updates.h"
#include "dev_tools_fixture.h"
#include "support/scripted_http_server.h"

namespace brindor::models::archive_comparison {
namespace {

using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using namespace std::chrono_literals;

// The empty line at the end is what closes a frame; without it the reader must keep waiting.
std::string frame(std::string_view event, std::string_view data) {
  return fmt::format("event: {}\ndata: {}\n\n", event, data);
}

// Pieces are separate entries with no delay and need not line up with frames, so a frame can be
// split between them.
HttpRoute stream(std::vector<std::string> pieces) {
  HttpRoute route{.content_type = "text/event-stream"};
  for (auto& piece : pieces) route.pieces.emplace_back(0ms, std::move(piece));
  return route;
}

class ArchiveComparison : public models::testing::DevBuildTest {
 protected:
  // Without a model path a run is refused before its request, so one is in place before each test.
  void SetUp() override {
    ASSERT_TRUE(core::secrets::set_local_compare_model_path("/models/local"));
    archive = home.path() / "archive";
    std::filesystem::create_directories(archive);
  }

  // The history_at_end flag feeds only the callback; the stored history setting is changed
  // separately.
  std::expected<util::Json, std::string> run_against(const ScriptedHttpServer& server, bool history_at_end = true) {
    archive_comparison::Run run{server.address(), archive,
            [this](std::string_view event, util::OrderedJson payload) {
              events.emplace_back(std::string(event), std::move(payload));
            },
            [history_at_end] { return history_at_end; }};
    return run_archive_comparison(run);
  }

  // "archive_changed" as "!", every progress event as its compact JSON.
  std::vector<std::string> event_texts() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name == "archive_changed" ? "!" : payload.dump());
    return out;
  }

  std::filesystem::path archive;
  std::vector<std::pair<std::string, util::OrderedJson>> events;
};

TEST_F(ArchiveComparison, RelaysFramesInOrderAndAnswersTheLastSummary) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> events;
    std::expected<util::Json, std::string> reply;
  };
  const std::string start = frame("start", R"({"clips":3})");
  const std::string split = frame("progress", R"({"clip":"a"})");
  // Only progress frames get an index. A summary is followed by the archive_changed event, shown
  // as "!", and a run without a finished summary answers null. The split case sends 10 characters,
  // then all but the last newline, then that newline, and must yield one event. In the last case
  // [9] has no empty line after it, so that summary is dropped when the stream ends.
  const Case cases[] = {
      {"indexes count progress frames only",
       {start + frame("progress", "1") + frame("progress", "2"), frame("progress", "3") + frame("summary", R"({"n":3})")},
       {R"({"event":"start","payload":{"clips":3}})", R"({"event":"progress","index":1,"payload":1})",
        R"({"event":"progress","index":2,"payload":2})", R"({"event":"progress","index":3,"payload":3})",
        R"({"event":"summary","payload":{"n":3}})", "!"},
       util::Json{{"n", 3}}},
      {"a split frame waits for its blank line",
       {split.substr(0, 10), split.substr(10, split.size() - 11), split.substr(split.size() - 1)},
       {R"({"event":"progress","index":1,"payload":{"clip":"a"}})"},
       util::Json(nullptr)},
      {"two summaries: two reloads, the second answered",
       {frame("summary", "[1]") + frame("summary", "[2]")},
       {R"({"event":"summary","payload":[1]})", "!", R"({"event":"summary","payload":[2]})", "!"},
       util::Json{2}},
      {"an error after a summary fails the run",
       {frame("summary", "{}") + frame("error", R"({"message":"oom"})")},
       {R"({"event":"summary","payload":{}})", "!", R"({"event":"error","payload":{"message":"oom"}})"},
       std::unexpected(std::string(R"(sidecar error: {"message":"oom"})"))},
      {"message frames and unknown names are ignored; bad data is null",
       {"data: {\"x\":1}\n\n" + frame("other", "1") + frame("start", "not json") + "event: summary\ndata: [9]"},
       {R"({"event":"start","payload":null})"},
       util::Json(nullptr)},
  };
  for (const auto& c : cases) {
    // The collected events live in the fixture and would otherwise pile up over the cases.
    events.clear();
    ScriptedHttpServer server({{"/compare_archive", stream(c.pieces)}});
    auto reply = run_against(server);
    EXPECT_EQ(event_texts(), c.events) << c.name;
    EXPECT_EQ(reply, c.reply) << c.name << ": " << (reply ? reply->dump() : reply.error());
  }
}

TEST_F(ArchiveComparison, PostsTheArchiveTheTrimmedPathAndTheBackendInKeyOrder) {
  ASSERT_TRUE(set_local_compare_model_path("  /models/local \t"));
  EXPECT_EQ(get_local_compare_model_path(), "/models/local");
  ScriptedHttpServer server({{"/compare_archive", stream({frame("summary", "{}")})}});
  ASSERT_TRUE(run_against(server));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(seen[0].body, util::Json({{"archive_dir", archive.string()}, {"backend", "mlx_local"},
                                      {"model_path", "/models/local"}})
                              .dump());
  EXPECT_TRUE(seen[0].headers.contains("x-brindor-token"));
}

TEST_F(ArchiveComparison, RefusesBeforeAnyRequest) {
  ScriptedHttpServer server({{"/compare_archive", stream({frame("summary", "{}")})}});
  // A path of blanks is trimmed to nothing and refused like a missing one.
  ASSERT_TRUE(set_local_compare_model_path("   "));
  EXPECT_EQ(get_local_compare_model_path(), "");
  EXPECT_EQ(run_against(server), std::unexpected(std::string(kNoModelPath)));

  // A real path again, so the history setting is the only reason left to refuse.
  ASSERT_TRUE(set_local_compare_model_path("/m"));
  ASSERT_TRUE(core::secrets::set_keep_history(false));
  EXPECT_EQ(run_against(server), std::unexpected(std::string(kHistoryOff)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(ArchiveComparison, AStatusRefusalCarriesTheBody) {
  ScriptedHttpServer server({{"/compare_archive", HttpRoute{.status = 409, .body = "busy"}}});
  EXPECT_EQ(run_against(server), std::unexpected(std::string("sidecar 409 Conflict: busy")));
}

TEST_F(ArchiveComparison, HistoryOffAtTheEndRemovesEveryComparisonFile) {
  // The two files without the .comparison.json ending share the stem s1 with one that has it, so
  // removal has to go by the full ending.
  for (const char* name : {"s1.comparison.json", "s2.comparison.json", "s1.wav", "s1.json"}) {
    std::ofstream(archive / name) << "{}";
  }
  const std::vector<std::string> pieces = {frame("summary", "{}")};
  // True must come first: it shows the files surviving, and the second run then needs them there
  // to remove.
  for (bool on : {true, false}) {
    ScriptedHttpServer server({{"/compare_archive", stream(pieces)}});
    ASSERT_TRUE(run_against(server, on));
    EXPECT_EQ(std::filesystem::exists(archive / "s1.comparison.json"), on);
    EXPECT_EQ(std::filesystem::exists(archive / "s2.comparison.json"), on);
    EXPECT_TRUE(std::filesystem::exists(archive / "s1.wav"));
    EXPECT_TRUE(std::filesystem::exists(archive / "s1.json"));
  }
  // A failed run cleans up too.
  std::ofstream(archive / "s3.comparison.json") << "{}";
  ScriptedHttpServer failing({{"/compare_archive", stream({frame("error", "1")})}});
  EXPECT_FALSE(run_against(failing, false));
  EXPECT_FALSE(std::filesystem::exists(archive / "s3.comparison.json"));
}

}  // namespace
}  // namespace brindor::models::archive_comparison
