/*
 * Exercises the machine check from the POST to the sidecar, through the checks on its reply and
 * the merge with facts about the machine, to the stored JSON file and the reader that answers it.
 * Most tests script the reply: check_with starts a new server for each call, while the stored file
 * carries over between calls of one test. The fixture supplies simulated system facts and a
 * captured log. The last test starts a real voice-server process and is skipped when the recording
 * is absent or the server does not start.
 */
#include "models/machine_check.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "dev_tools_fixture.h"
#include "inference/sidecar_token.h"
#include "platform/sim/sim_system_facts.h"
#include "support/scripted_http_server.h"
#include "util/log.h"
#include "util/read_file.h"
#include "voice-server/testkit/server_process.h"

namespace brindor::models::machine_check {
namespace {

namespace fs = std::filesystem;
using brindor::testing::HttpRoute;
using brindor::testing::ScriptedHttpServer;
using util::Json;

constexpr uint64_t kGiB = uint64_t{1} << 30;

class MachineCheckTest : public models::testing::DevBuildTest {
 protected:
  // Members are initialised before this body runs, so log and facts already exist although they
  // are declared further down.
  MachineCheckTest() {
    util::log::install({log});
    facts.set({.memory_bytes = 16 * kGiB, .cpu_brand = std::string("Test CPU 9000")});
  }
  // Installing an empty list takes this test's sink out of the process-wide log before the member
  // holding it is released.
  ~MachineCheckTest() override { util::log::install({}); }
  std::expected<Json, std::string> check_with(unsigned status, std::string body) {
    ScriptedHttpServer server({{"/machine_check", HttpRoute{.status = status, .body = std::move(body)}}});
    return run_machine_check(server.address(), facts);
  }
  // The marker stands for a file that cannot be read, so a before-and-after comparison also
  // notices a stored result that has disappeared.
  std::string stored() const { return util::read_file(store_path()).value_or("<missing>"); }

  std::shared_ptr<util::log::CaptureSink> log = std::make_shared<util::log::CaptureSink>();
  platform::sim::SimSystemFacts facts;
};

// ram_gb is 17 here while the fixture reports 16 GiB, so a value that slipped through the merge
// would show. The field extra, with its nested keys out of order, must pass through unchanged.
constexpr std::string_view kGoodReply =
    R"({"version":2,"rtf":0.05,"median_ms":6000,"audio_s":120,"ram_gb":17,"model_key":"m-1","extra":[1,{"b":2,"a":1}]})";

TEST_F(MachineCheckTest, AGoodReplyIsMergedStoredAndAnswered) {
  auto result = check_with(200, std::string(kGoodReply));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["ram_gb"], 16) << "the machine's memory replaces the reply's";
  EXPECT_EQ((*result)["chip"], "Test CPU 9000");
  // The bound is in milliseconds: a clock value written in seconds, about 1.7 billion, would fall
  // far below it.
  EXPECT_GT((*result)["checked_at_ms"].get<uint64_t>(), 1'700'000'000'000u);
  for (std::string key : {"version", "rtf", "median_ms", "audio_s", "model_key", "extra"}) {
    EXPECT_EQ((*result)[key], Json::parse(kGoodReply)[key]) << key;
  }
  const std::string text = stored();
  EXPECT_EQ(text, result->dump(2)) << "pretty, keys sorted";
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(get_machine_check(), *result);
  // For a path, += appends text without a separator, so this names a sibling of the stored file,
  // which must be gone once the write is complete.
  EXPECT_FALSE(fs::exists(fs::path(store_path()) += ".tmp"));
  EXPECT_TRUE(log->contains("machine check: model=m-1 rtf=0.05 median_ms=6000 ram_gb=16"));
}

TEST_F(MachineCheckTest, BadRepliesFailAndLeaveTheStoredResult) {
  // The ASSERT guarantees that the text kept in before is a real result and not the "<missing>"
  // marker.
  ASSERT_TRUE(check_with(200, std::string(kGoodReply)));
  const std::string before = stored();
  struct Case {
    unsigned status;
    std::string body;
    std::string error;  // a prefix
  };
  // The version must be the integer 2: the float 2.0 and the string "2" are refused along with 1
  // and an absent field. The speed must be a number above zero. Each of these replies breaks one
  // rule, so the expected text shows which check refused it; the array holds an otherwise good
  // object to show that it is not looked into.
  const Case cases[] = {
      {200, R"({"version":1,"rtf":0.05})", "machine check: unexpected check version"},
      {200, R"({"version":2.0,"rtf":0.05})", "machine check: unexpected check version"},
      {200, R"({"version":"2","rtf":0.05})", "machine check: unexpected check version"},
      {200, R"({"rtf":0.05})", "machine check: unexpected check version"},
      {200, R"({"version":2,"rtf":0})", "machine check: reply has no speed"},
      {200, R"({"version":2,"rtf":-1})", "machine check: reply has no speed"},
      {200, R"({"version":2,"rtf":"0.05"})", "machine check: reply has no speed"},
      {200, R"({"version":2})", "machine check: reply has no speed"},
      {200, R"([{"version":2,"rtf":0.05}])", "machine check: reply is not an object"},
      {200, "not json", "machine check parse: "},
      {503, "", "sidecar 503 Service Unavailable: "},
      {500, "boom", "sidecar 500 Internal Server Error: boom"},
  };
  for (const auto& c : cases) {
    auto result = check_with(c.status, c.body);
    ASSERT_FALSE(result) << c.body;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.body << " -> " << result.error();
    // A parse error ends in the parser's own words, but a status error can be compared whole: 500
    // ends in its body, "boom", and 503 with an empty body stops at the blank after the colon.
    if (c.status != 200) {
      EXPECT_EQ(result.error(), c.error) << "nothing after the colon and blank";
    }
    EXPECT_EQ(stored(), before) << c.body;
  }
  std::string address;
  {
    // Destroyed at the end of this scope, before the call below, so the address has lost its
    // server.
    ScriptedHttpServer gone({});
    address = gone.address();
  }
  auto down = run_machine_check(address, facts);
  ASSERT_FALSE(down);
  // The transport error quotes the full URL, scheme included.
  EXPECT_TRUE(down.error().starts_with("POST http://" + address + "/machine_check failed: ")) << down.error();
}

TEST_F(MachineCheckTest, TheReaderAnswersOnlyACurrentResult) {
  // Nothing has been stored yet in this test, so the folder has to exist before the stream below
  // can create the file.
  fs::create_directories(store_path().parent_path());
  // Each pair is a file's text and whether the reader must answer it. The rules match those for a
  // reply: integer version 2 and a numeric rtf above zero. Anything else, broken JSON included,
  // reads as a JSON null and not as an error.
  const std::pair<std::string, bool> cases[] = {
      {R"({"version":2,"rtf":0.1})", true},      {R"({"version":1,"rtf":0.1})", false},
      {R"({"version":2.0,"rtf":0.1})", false},   {R"({"version":2,"rtf":0})", false},
      {R"({"version":2,"rtf":"fast"})", false},  {R"({"version":2})", false},
      {"not json", false},                       {"[]", false},
  };
  for (const auto& [text, valid] : cases) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(store_path(), std::ios::trunc) << text;
    EXPECT_EQ(get_machine_check().is_null(), !valid) << text;
  }
  fs::remove(store_path());
  EXPECT_TRUE(get_machine_check().is_null());
}

TEST_F(MachineCheckTest, AStoreThatFailsStillAnswersTheResult) {
  // A folder in the temporary file's place fails the write even for root.
  fs::create_directories(fs::path(store_path()) += ".tmp");
  auto result = check_with(200, std::string(kGoodReply));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["ram_gb"], 16);
  // The result goes to the ".tmp" path first, so when that write fails the final path is not
  // created, while the caller still gets the merged result.
  EXPECT_FALSE(fs::exists(store_path()));
  EXPECT_TRUE(log->contains("machine check: could not store the result: "));
}

TEST_F(MachineCheckTest, TimesBeforeTheEpochReadAsZero) {
  using namespace std::chrono;
  // Five seconds before the epoch is -5000 ms, which as a plain cast to uint64_t would wrap to
  // 18446744073709546616. Zero is answered instead.
  EXPECT_EQ(checked_at_ms(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(checked_at_ms(system_clock::time_point(milliseconds(1'234'567))), 1'234'567u);
}

// The real voice-server measures; what it stores Python's json reads back whole.
TEST_F(MachineCheckTest, TheRealSidecarsCheckIsStoredAsPythonReadsIt) {
  namespace testkit = voice_server::testkit;
  if (!fs::exists(testkit::assets_dir() / "machine_check.wav")) GTEST_SKIP() << "no machine-check recording was built";
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data);
  testkit::ServerOptions options;
  // The server is given the token this process holds, so both sides share one value.
  options.token = inference::sidecar_token::SIDECAR_TOKEN.get();
  options.log_file = home.path() / "inference.log";
  // The home, models and vocabulary paths all point into this test's own folders.
  options.env = {{"HOME", home.path().string()},
                 {"MERLOW_BACKEND", "mlx_local"},
                 {"MERLOW_MODELS_DIR", (data / "models").string()},
                 {"MERLOW_BIASING_PATH", (data / "vocab.json").string()}};
  auto server = testkit::ServerProcess::start(options);
  if (!server) GTEST_SKIP() << "voice-server did not start: " << server.error();
  auto result = run_machine_check(fmt::format("127.0.0.1:{}", server->port()), facts);
  // The server's log is added to the failure text, since the cause may lie in the other process.
  ASSERT_TRUE(result) << result.error() << "\n" << server->log();
  EXPECT_EQ((*result)["version"], 2);
  EXPECT_EQ((*result)["audio_s"], 120);
  // Reading the file back must give the document that was returned, so writing it lost nothing.
  EXPECT_EQ(get_machine_check(), *result);
  // Python reads it as the same document, and its own sorted dump is the file. A
  // fraction may be written with more digits than Python's shortest form (the
  // writer's float printing is not always shortest); it still reads back exact.
  const std::string script =
      "import json,re,sys\n"
      "t=open(sys.argv[1]).read()\n"
      "d=json.loads(t)\n"
      "f=lambda m:m.group() if m.group()[0]=='\"' else repr(float(m.group()))\n"
      "t=re.sub(r'\"(?:[^\"\\\\]|\\\\.)*\"|-?\\d+\\.\\d+(?:[eE][-+]?\\d+)?',f,t)\n"
      "sys.exit(0 if json.dumps(d,indent=2,sort_keys=True,ensure_ascii=False)==t and d['version']==2 else 1)\n";
  // The pattern tries quoted strings first and returns them untouched, so digits inside a string
  // are not rewritten. A bare fraction is replaced by Python's repr: 0.050000000000000003 becomes
  // 0.05. The script exits with 1 on a mismatch, and Python also exits with 1 if json.loads
  // throws. The ASSERT covers running the program, the EXPECT its exit code.
  auto checked = testkit::run_program({"python3", "-c", script, store_path().string()});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, 0) << util::read_file(store_path()).value_or("");
}

}  // namespace
}  // namespace brindor::models::machine_check
