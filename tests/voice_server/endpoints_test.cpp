// The HTTP endpoints the application calls, each answering the keys its
// sender reads, against a real voice-server process.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "sidecar_fixture.h"

namespace brindor::voice_server {
namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

// A model that a fresh server lists but has not installed. The shared server must never install
// it, because the catalog test expects it to be absent there.
constexpr const char* kFast = "parakeet-tdt_ctc-110m";

// One server for the read-only checks; tests that change models start their own.
Sidecar& shared() {
  // The server starts at the first call and lives until the program ends, so files written by one
  // test are still there for the next. Tests that use it therefore keep to folders or file names
  // of their own.
  static Sidecar s;
  return s;
}

// The machine check transcribes two minutes of speech; it runs on a server of
// its own from the start of the program, beside the other tests.
class MachineCheckRun : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test, when the filter has already been applied, so
  // selected() can tell whether the result will be wanted. Without the recording or the test, no
  // server is started and result_ stays invalid.
  void SetUp() override {
    if (!fs::exists(testkit::assets_dir() / "machine_check.wav") || !selected()) return;
    sidecar_.emplace();
    // std::launch::async forces a thread of its own. With the default policy the request might not
    // be sent until somebody asks for the result, and nothing would run beside the other tests.
    result_ = std::async(std::launch::async, [this] { return sidecar_->post("/machine_check", nullptr); });
  }
  // The request uses sidecar_ from another thread, so it must finish before the server is
  // destroyed. The valid() check is needed because result() may already have taken the value, and
  // waiting on an empty future is undefined.
  void TearDown() override {
    if (result_.valid()) result_.wait();
    sidecar_.reset();
  }
  // Blocks until the request is answered. get() empties the future, so the answer can be fetched
  // once and a second call would return nullopt, just as if no run had been started.
  static std::optional<testkit::HttpResult> result() {
    if (!instance->result_.valid()) return std::nullopt;
    return instance->result_.get();
  }
  static MachineCheckRun* instance;

 private:
  // Searches the registered tests by name, in whatever suite they are. The text has to match the
  // name of the test at the end of this file: after a rename on one side only, this returns false,
  // no run starts, and that test skips itself instead of failing.
  static bool selected() {
    const auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
      const auto* suite = unit->GetTestSuite(i);
      for (int j = 0; j < suite->total_test_count(); ++j) {
        const auto* test = suite->GetTestInfo(j);
        if (std::string(test->name()) == "the_machine_check_measures_the_two_minute_recording") return test->should_run();
      }
    }
    return false;
  }

  // Declared before result_ so that it is destroyed after it. The destructor of a future from
  // std::async waits for its task, so the server outlives the request even if TearDown did not
  // run.
  std::optional<Sidecar> sidecar_;
  std::future<testkit::HttpResult> result_;
};
// The initializer registers the environment before main starts, early enough for its SetUp to be
// called. GoogleTest takes ownership and deletes the object, so nothing here may delete it.
MachineCheckRun* MachineCheckRun::instance =
    static_cast<MachineCheckRun*>(::testing::AddGlobalTestEnvironment(new MachineCheckRun));

// Returns JSON null if no row has the key. Reading "installed" from that null gives null again,
// which equals neither true nor false, so a model missing from the catalog fails a check for false
// instead of passing it.
json row_of(const json& catalog, const std::string& key) {
  for (const auto& r : catalog["models"]) {
    if (r["key"] == key) return r;
  }
  return nullptr;
}

TEST(Endpoints, the_catalog_offers_the_models_of_this_machine) {
  const auto r = shared().get("/models/catalog");
  ASSERT_EQ(r.status, 200u);
  const json c = r.json();
  EXPECT_EQ(c["active_model_key"], "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_EQ(c["backend_serving"], true);
  EXPECT_EQ(c["tier"], "balanced");
  EXPECT_TRUE(c["downloading"].is_array());
  EXPECT_TRUE(c["llm"].is_array());
  EXPECT_TRUE(c["aligners"].is_array());
  std::set<std::string> tiers;
  for (const auto& row : c["models"]) {
    for (const char* key : {"key", "display_name", "tier"}) EXPECT_TRUE(row[key].is_string()) << key;
    for (const char* key : {"installed", "downloadable", "active", "default"}) EXPECT_TRUE(row[key].is_boolean()) << key;
    EXPECT_GT(row["approx_ram_gb"].get<double>(), 0.0);
    tiers.insert(row["tier"]);
  }
  // The set drops repeats, so this asks for at least one model in each of the three tiers and for
  // no fourth tier, however many models there are.
  EXPECT_EQ(tiers, (std::set<std::string>{"fast", "balanced", "accurate"}));
  const json active = row_of(c, "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_EQ(active["installed"], true);
  EXPECT_EQ(active["active"], true);
  EXPECT_EQ(row_of(c, kFast)["installed"], false);
  // The lighter tier states a smaller footprint, so the ladder can find it.
  EXPECT_LT(row_of(c, kFast)["approx_ram_gb"].get<double>(), active["approx_ram_gb"].get<double>());
}

TEST(Endpoints, simple_probes_answer) {
  auto& s = shared();
  EXPECT_EQ(s.get("/ready").status, 200u);
  const auto version = s.get("/version");
  EXPECT_EQ(version.status, 200u);
  EXPECT_EQ(version.json()["name"], "voice-server");
  const auto diag = s.get("/diag");
  EXPECT_EQ(diag.status, 200u);
  EXPECT_EQ(diag.json()["active_model_key"], "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_EQ(diag.body.find(s.token()), std::string::npos);  // the token is never shown
  EXPECT_EQ(s.post("/prewarm", nullptr).status, 200u);
}

TEST(Endpoints, unknown_paths_wrong_methods_and_bad_bodies_are_refused_with_a_detail) {
  auto& s = shared();
  struct Case {
    const char* name;
    testkit::HttpResult result;
    unsigned status;
  };
  // Each request is sent while this list is being built, in the order of the rows, and the loop
  // only looks at the stored answers. post_raw sends bodies that a json value cannot hold, such as
  // broken text or an object with the same key twice. The last rows separate an unknown key (404),
  // a request that makes no sense for the model (400) and one that its present state forbids
  // (409).
  const std::vector<Case> cases = {
      {"unknown_path", s.get("/nope"), 404},
      {"wrong_method", s.get("/prewarm"), 405},
      {"not_json", s.post_raw("/models/download", "{key:"), 400},
      {"not_an_object", s.post_raw("/models/pause", "[\"key\"]"), 400},
      {"no_body", s.post_raw("/transcribe_archive", ""), 400},
      {"duplicate_key", s.post_raw("/models/delete", R"({"key":"a","key":"b"})"), 400},
      {"unknown_model", s.post("/models/download", {{"key", "whisper"}}), 404},
      {"built_in_model", s.post("/models/download", {{"key", "parakeet-tdt-0.6b-v3-8bit"}}), 400},
      {"pause_idle", s.post("/models/pause", {{"key", kFast}}), 409},
      {"delete_active", s.post("/models/delete", {{"key", "parakeet-tdt-0.6b-v3-8bit"}}), 409},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result.status, c.status) << c.name << ": " << c.result.body;
    EXPECT_TRUE(c.result.json()["detail"].is_string()) << c.name << ": " << c.result.body;
  }
  // back() relies on delete_active being the last row, so new cases belong above it.
  EXPECT_NE(cases.back().result.json()["detail"].get<std::string>().find("cannot delete active model"), std::string::npos);
}

TEST(Endpoints, a_download_streams_progress_installs_and_can_be_deleted) {
  // A server of its own, since installing and deleting a model would change the catalog that other
  // tests read from the shared one.
  Sidecar s;
  const auto r = s.post("/models/download", {{"key", kFast}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.content_type, "text/event-stream");
  const auto events = testkit::parse_sse(r.body);
  // Four is the least a full run can have: one event each for started, downloading, verifying and
  // done.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().data["phase"], "started");
  EXPECT_EQ(events.back().data["phase"], "done");
  // Progress may stand still but not fall. last ends up holding the final percentage, which must
  // be 100; if no downloading event came at all, it would still be 0 and fail that check.
  double last = 0;
  bool verified = false;
  for (const auto& e : events) {
    EXPECT_EQ(e.data["key"], kFast);
    if (e.data["phase"] == "verifying") verified = true;
    if (e.data["phase"] != "downloading") continue;
    EXPECT_GE(e.data["pct"].get<double>(), last);
    last = e.data["pct"].get<double>();
  }
  EXPECT_TRUE(verified);
  EXPECT_DOUBLE_EQ(last, 100.0);
  EXPECT_TRUE(fs::exists(s.data() / "models" / kFast / ".brindor-verified"));
  EXPECT_EQ(row_of(s.get("/models/catalog").json(), kFast)["installed"], true);

  // The installed tier transcribes.
  brindor::testing::write_file(s.data() / "clip.wav", speech().sentence_wav);
  // The clip lies under data() because the endpoint refuses paths outside it. model_key picks a
  // model other than the active one for this request, and the reply has to name the model that did
  // the work.
  const auto t = s.post("/transcribe_archive", {{"wav_path", (s.data() / "clip.wav").string()}, {"model_key", kFast}});
  ASSERT_EQ(t.status, 200u) << t.body;
  EXPECT_EQ(t.json()["model_key"], kFast);

  // Deleting the active model is refused with 409, so a 200 here also shows that transcribing with
  // a model does not make it the active one.
  ASSERT_EQ(s.post("/models/delete", {{"key", kFast}}).status, 200u);
  EXPECT_EQ(row_of(s.get("/models/catalog").json(), kFast)["installed"], false);
  EXPECT_FALSE(fs::exists(s.data() / "models" / kFast));
}

TEST(Endpoints, archive_transcription_reads_only_clips_inside_the_data_folder) {
  auto& s = shared();
  const fs::path archive = s.data() / "archive";
  brindor::testing::write_file(archive / "take.wav", speech().sentence_wav);
  brindor::testing::write_file(archive / "broken.wav", "RIFF1234WAVEnothing");
  brindor::testing::write_file(s.root() / "outside.wav", speech().sentence_wav);
  // The link's own path is inside the data folder and only its target is outside, so comparing
  // path texts is not enough: the link has to be followed first. The target is a good recording,
  // which leaves its location as the only ground for refusal.
  fs::create_symlink(s.root() / "outside.wav", archive / "link.wav");

  // A null model_key counts as not given, and the reply names the active model.
  const auto ok = s.post("/transcribe_archive", {{"wav_path", (archive / "take.wav").string()},
                                                 {"model_key", nullptr}, {"language", "en"}});
  ASSERT_EQ(ok.status, 200u) << ok.body;
  const json reply = ok.json();
  // One wrong word is allowed, because the text comes from a real recognizer and need not match
  // exactly.
  EXPECT_LE(word_errors_against(kSentence, reply["text"]), 1u) << reply["text"];
  EXPECT_TRUE(reply["latency_ms"].is_number());
  EXPECT_EQ(reply["backend"], "pocketsphinx");
  EXPECT_EQ(reply["model_key"], "parakeet-tdt-0.6b-v3-8bit");

  struct Case {
    const char* name;
    json body;
    unsigned status;
    const char* code;  // of a {code, message} detail; "" for a text detail
  };
  // A path that leads out of the folder or is relative gives 403, a clip that is missing inside it
  // 404, and a file that is there but holds no usable audio 422. An unknown model and a known one
  // that is not installed share one code, so a caller can treat them alike.
  const std::vector<Case> cases = {
      {"outside", {{"wav_path", (s.root() / "outside.wav").string()}}, 403, ""},
      {"climbs_out", {{"wav_path", (archive / ".." / ".." / "outside.wav").string()}}, 403, ""},
      {"link_out", {{"wav_path", (archive / "link.wav").string()}}, 403, ""},
      {"relative", {{"wav_path", "archive/take.wav"}}, 403, ""},
      {"missing", {{"wav_path", (archive / "gone.wav").string()}}, 404, ""},
      {"not_a_wav", {{"wav_path", (archive / "broken.wav").string()}}, 422, ""},
      {"no_path", {{"model_key", "x"}}, 400, ""},
      {"unknown_model", {{"wav_path", (archive / "take.wav").string()}, {"model_key", "parakeet"}}, 404, "model_not_installed"},
      {"not_installed", {{"wav_path", (archive / "take.wav").string()}, {"model_key", "qwen3-asr-1.7b-8bit"}}, 404,
       "model_not_installed"},
      {"other_language", {{"wav_path", (archive / "take.wav").string()}, {"language", "de"}}, 400, "unsupported_language"},
  };
  for (const auto& c : cases) {
    const auto r = s.post("/transcribe_archive", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    const json detail = r.json()["detail"];
    if (std::string(c.code).empty()) {
      EXPECT_TRUE(detail.is_string()) << c.name << ": " << r.body;
    } else {
      EXPECT_EQ(detail["code"], c.code) << c.name;
      EXPECT_TRUE(detail["message"].is_string()) << c.name;
    }
  }
}

TEST(Endpoints, vocabulary_packs_and_rules) {
  // The enabled packs are set in the environment of the server process, and the test writes its
  // own vocabulary, so the shared server will not do.
  Sidecar s(Env{{"MERLOW_VOCAB_PACKS", "calendar"}});
  s.write_vocab(R"({"generation": 3, "global_terms": ["Brindor"], "replacements": {"brin door": "Brindor"},
                    "snippets": [{"expansion": "Best, Ana", "label": "sig", "trigger": "sign off"}]})");
  const json packs = s.get("/vocab_packs").json()["packs"];
  ASSERT_FALSE(packs.empty());
  for (const auto& p : packs) {
    for (const char* key : {"id", "name", "description"}) EXPECT_TRUE(p[key].is_string()) << key;
    EXPECT_EQ(p["term_count"], p["terms"].size());
    // Exactly the pack named in the environment may be enabled. Should it be missing from the
    // list, this loop would not notice, but the check of rules["packs"] below would.
    EXPECT_EQ(p["enabled"], p["id"] == "calendar");
    EXPECT_EQ(p["available"], true);
  }
  const json rules = s.get("/rules").json();
  EXPECT_EQ(rules["generation"], 3);
  EXPECT_EQ(rules["replacements"][0]["heard"], "brin door");
  EXPECT_EQ(rules["snippets"][0]["trigger"], "sign off");
  EXPECT_EQ(rules["packs"], json::array({"calendar"}));
  // What the developer panel reads: the model, the stages in order, the dictionary.
  EXPECT_EQ(rules["model"]["backend"], "pocketsphinx");
  EXPECT_TRUE(rules["model"]["loaded"].is_boolean());
  EXPECT_TRUE(rules["model"]["model_path"].is_string()) << rules["model"].dump();
  ASSERT_EQ(rules["stages"].size(), 2u) << rules["stages"].dump();
  EXPECT_EQ(rules["stages"][0]["id"], "recognizer");
  EXPECT_EQ(rules["stages"][1]["id"], "vocabulary_rewrite");
  EXPECT_EQ(rules["stages"][1]["applies"], true);
  EXPECT_EQ(rules["stages"][1]["params"]["counts"]["replacements"], 1);
  for (const auto& stage : rules["stages"]) {
    for (const char* key : {"when", "summary", "code_ref"}) EXPECT_TRUE(stage[key].is_string()) << key;
  }
  EXPECT_EQ(rules["dictionary"]["global_terms"], json::array({"Brindor"}));
  EXPECT_EQ(rules["dictionary"]["enabled_packs"], json::array({"calendar"}));
  // The replacements appear twice in the reply, at the top and in the dictionary, and both places
  // must hold the same list.
  EXPECT_EQ(rules["dictionary"]["replacements"], rules["replacements"]);

  // The enabled pack writes the day as the calendar does.
  const auto e = s.dictate(speech().sentence_pcm);
  // Has to stop the test here, because the next line dereferences the terminal event.
  ASSERT_TRUE(e.terminal());
  EXPECT_NE((*e.terminal())["text"].get<std::string>().find("Friday"), std::string::npos);
}

TEST(Endpoints, vocabulary_suggestions) {
  const auto r = shared().post("/suggest_vocab", {{"transcripts", json::array({{{"ts", 5}, {"text", "ship the Q3 deck to NASA"}}})},
                                                  {"existing_terms", json::array({"nasa"})},
                                                  {"hold_engine", true}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const json reply = r.json();
  // The transcript offers two terms, Q3 and NASA. The existing term "nasa" rules out NASA despite
  // the different case, which leaves one candidate.
  ASSERT_EQ(reply["candidates"].size(), 1u) << r.body;
  EXPECT_EQ(reply["candidates"][0]["term"], "Q3");
  for (const char* key : {"summary", "model", "generated_at", "engine_kind"}) EXPECT_TRUE(reply[key].is_string()) << key;
  EXPECT_TRUE(reply["schema_version"].is_number_integer());
}

TEST(Endpoints, calibration_scores_the_readings_and_analysis_ranks_them) {
  Sidecar s;
  const fs::path dir = s.data() / "calibration";
  const json passages = s.get("/calibration_passages").json()["passages"];
  ASSERT_GE(passages.size(), 3u);
  std::string manifest;
  // Each passage is spoken into a clip and also written down as its ground truth, one JSON object
  // per line. What the server then scores is how well it recognizes text that is known exactly.
  for (size_t i = 0; i < 3; ++i) {
    const std::string text = passages[i]["text"];
    const std::string id = passages[i]["id"];
    const fs::path wav = dir / (id + ".wav");
    ASSERT_TRUE(testkit::speak_to_wav(text, wav));
    manifest += json{{"audio_path", wav.string()}, {"ground_truth", text}, {"passage_id", id}, {"session_id", id}}.dump() + "\n";
  }
  // Two lines that must not count: one is no JSON, the other names a clip outside the data folder.
  // n_valid is 3 of 5 lines below, so bad lines are left out without failing the request.
  manifest += "not json\n";
  manifest += json{{"audio_path", (s.root() / "elsewhere.wav").string()}, {"ground_truth", "x"}}.dump() + "\n";
  brindor::testing::write_file(dir / "manifest.jsonl", manifest);

  // One model is installed and one is not. The first must be ranked and the second listed as
  // skipped, while the request as a whole still succeeds.
  const auto r = s.post("/calibrate", {{"manifest_path", (dir / "manifest.jsonl").string()},
                                       {"models", json::array({"parakeet-tdt-0.6b-v3-8bit", "qwen3-asr-1.7b-8bit"})}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto events = testkit::parse_sse(r.body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, "start");
  EXPECT_EQ(events.back().event, "summary");
  const json summary = events.back().data;
  EXPECT_EQ(summary["manifest"]["n_valid"], 3);
  EXPECT_EQ(summary["validity"]["rankable"], true);
  ASSERT_EQ(summary["ranking"].size(), 1u);  // the accurate tier is not installed
  const json& first = summary["ranking"][0];
  EXPECT_EQ(first["model"], "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_EQ(first["n_clips"], 3);
  EXPECT_LT(first["wer"].get<double>(), 0.35);
  EXPECT_EQ(summary["skipped_models"][0]["model"], "qwen3-asr-1.7b-8bit");

  // The summary goes back just as it arrived, so this also checks that the output of one endpoint
  // is valid input for the other.
  const auto analysis = s.post("/analyze_calibration", {{"result", summary}});
  ASSERT_EQ(analysis.status, 200u) << analysis.body;
  EXPECT_EQ(analysis.json()["best_model"], "parakeet-tdt-0.6b-v3-8bit");

  // No file of this name was written, yet the answer is 403 and not 404: the location is judged
  // before the file is looked for.
  EXPECT_EQ(s.post("/calibrate", {{"manifest_path", (s.root() / "m.jsonl").string()}, {"models", json::array({"a"})}}).status, 403u);
  EXPECT_EQ(s.post("/calibrate", {{"manifest_path", (dir / "manifest.jsonl").string()}, {"models", json::array()}}).status, 400u);
  EXPECT_EQ(s.post("/analyze_calibration", {{"result", {{"no", "ranking"}}}}).status, 400u);
}

TEST(Endpoints, edge_cases_list_and_run) {
  auto& s = shared();
  const json suite = s.get("/eval/edge_cases").json();
  ASSERT_FALSE(suite["incidents"].empty());
  for (const auto& i : suite["incidents"]) {
    EXPECT_TRUE(i["slug"].is_string());
    EXPECT_TRUE(i["clips"].is_array());
  }
  const auto r = s.post("/eval/edge_cases/run", {{"settings", "current"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const json run = r.json();
  EXPECT_EQ(run["settings"], "current");
  EXPECT_EQ(run["model"]["backend"], "pocketsphinx");
  // There must be one result for each incident. The loop accepts "fail" as well as "pass", so it
  // checks the form of the answer and not how well the recognizer did.
  EXPECT_EQ(run["results"].size(), suite["incidents"].size());
  for (const auto& res : run["results"]) {
    const std::string status = res["status"];
    EXPECT_TRUE(status == "pass" || status == "fail" || status == "info") << status;
    EXPECT_TRUE(res["got_words"].is_number());
    EXPECT_TRUE(res["reference_matched"].is_boolean());
  }
}

TEST(Endpoints, archive_comparison_writes_a_comparison_beside_each_clip) {
  auto& s = shared();
  const fs::path archive = s.data() / "compare-archive";
  brindor::testing::write_file(archive / "20260301-120000.000Z.wav", speech().sentence_wav);
  // The recording and its JSON share a stem, which ties them together, and the result is expected
  // under that stem with .comparison.json. The stored text is the very sentence spoken in the
  // clip, so any difference found is an error of the recognizer.
  brindor::testing::write_file(archive / "20260301-120000.000Z.json",
                               json{{"session_id", "20260301-120000.000Z"},
                                    {"versions", json::array({{{"text", kSentence}, {"backend", "mlx_local"}}})}}
                                   .dump());
  brindor::testing::write_file(archive / "orphan.json", "{}");  // no audio: not a clip
  const auto r = s.post("/compare_archive", {{"archive_dir", archive.string()},
                                             {"backend", "mlx_local"},
                                             {"model_path", "parakeet-tdt-0.6b-v3-8bit"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto events = testkit::parse_sse(r.body);
  // One clip gives one progress event between start and summary.
  ASSERT_EQ(events.size(), 3u) << r.body;
  EXPECT_EQ(events[0].event, "start");
  EXPECT_EQ(events[1].event, "progress");
  EXPECT_EQ(events[2].event, "summary");
  EXPECT_EQ(events[2].data["compared"], 1);
  const json written = json::parse(brindor::testing::read_file(archive / "20260301-120000.000Z.comparison.json"));
  EXPECT_LE(written["wer_vs_reference"].get<double>(), 0.2);

  EXPECT_EQ(s.post("/compare_archive", {{"archive_dir", s.root().string()}, {"model_path", "parakeet-tdt-0.6b-v3-8bit"}}).status, 403u);
  EXPECT_EQ(s.post("/compare_archive", {{"archive_dir", archive.string()}, {"model_path", "/no/model"}}).status, 404u);
}

TEST(Endpoints, the_machine_check_measures_the_two_minute_recording) {
  // Waits for the run that SetUp began and takes its result, so no other test may call result()
  // before this one.
  const auto result = MachineCheckRun::result();
  if (!result) GTEST_SKIP() << "built without flite";
  const auto& r = *result;
  ASSERT_EQ(r.status, 200u) << r.body;
  const json m = r.json();
  // The type is checked separately because JSON numbers compare by value: 2.0 would equal 2 as
  // well.
  EXPECT_TRUE(m["version"].is_number_unsigned());
  EXPECT_EQ(m["version"], 2);
  EXPECT_GT(m["rtf"].get<double>(), 0.0);
  EXPECT_GT(m["median_ms"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(m["audio_s"].get<double>(), 120.0);
  EXPECT_EQ(m["model_key"], "parakeet-tdt-0.6b-v3-8bit");
  EXPECT_TRUE(m["ram_gb"].is_number_unsigned());
  EXPECT_GT(m["words"].get<int>(), 30);  // it heard speech in the timed parts, not noise
}

}  // namespace
}  // namespace brindor::voice_server
