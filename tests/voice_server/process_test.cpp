// voice-server as the application meets it: a real process on a free port,
// spoken to over real sockets with speech made by flite.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <functional>
#include <thread>

#include "sidecar_fixture.h"
#include "support/scoped_env.h"
#include "voice-server/auth.h"

namespace brindor::voice_server {
namespace {

using namespace testing_support;
using testkit::DictationClient;
using testkit::RequestHeaders;
using nlohmann::json;

// A frame without a type becomes "?" so that it shows in a failed comparison instead of throwing.
// Each frame has to be a JSON object, since value() throws on other kinds.
std::vector<std::string> types_of(const testkit::Exchange& e) {
  std::vector<std::string> out;
  for (const auto& f : e.frames) out.push_back(f.value("type", "?"));
  return out;
}

TEST(Dictation, the_spoken_sentence_comes_back) {
  Sidecar sidecar;
  const auto e = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(e.failure.empty()) << e.failure;
  ASSERT_EQ(types_of(e), (std::vector<std::string>{"started", "transcript"}));
  // 1000 is the WebSocket code for a normal close.
  EXPECT_EQ(e.close_code, 1000);

  const json& started = e.frames[0];
  // 32000 bytes count as one second, so a clip of 48000 bytes is 1.5 s long.
  const double clip_s = static_cast<double>(speech().sentence_pcm.size()) / 32000.0;
  EXPECT_NEAR(started["audio_s"].get<double>(), clip_s, 0.01);
  EXPECT_GT(started["deadline_s"].get<double>(), clip_s);
  EXPECT_GT(started["budget_s"].get<double>(), 0.0);
  EXPECT_EQ(started["engine"], "parakeet-tdt-0.6b-v3-8bit");

  const json& t = *e.terminal();
  // One wrong word is tolerated because recognition of synthetic speech need not be exact; the
  // same margin is used by the other tests of this sentence.
  EXPECT_LE(word_errors_against(kSentence, t["text"]), 1u) << t["text"];
  EXPECT_EQ(t["backend"], "pocketsphinx");
  EXPECT_TRUE(t["latency_ms"].is_number());
  EXPECT_EQ(t["model_state"], "warm");  // loaded at start, before the port opened
  EXPECT_EQ(t["session_id"], "20260301-120000.000Z");
}

// A test on a loaded machine stretches the server's decode deadline as it
// stretches its own waits: the server it starts gets the test's time scale.
TEST(Dictation, a_server_a_test_starts_stretches_its_deadline_by_the_tests_time_scale) {
  // Returns 0 when no frame came, so nothing is indexed in an empty list. The caller then stops at
  // its check for a positive deadline.
  const auto deadline_of = [](const Sidecar& sidecar) {
    const auto e = sidecar.dictate(speech().sentence_pcm);
    EXPECT_TRUE(e.failure.empty()) << e.failure;
    return e.frames.empty() ? 0.0 : e.frames[0].value("deadline_s", 0.0);
  };
  // The scale is set to 1 explicitly; otherwise a suite already running with a stretched scale
  // would distort the baseline.
  const Sidecar unstretched(Env{{"BRINDOR_TEST_TIME_SCALE", "1"}});
  const double plain = deadline_of(unstretched);
  ASSERT_GT(plain, 0.0);
  // Must be set before the second server is made. That one gets no scale of its own, so it can
  // learn the value only from the test's environment.
  brindor::testing::ScopedEnv scale("BRINDOR_TEST_TIME_SCALE", "3.5");
  const Sidecar stretched;
  // Both servers get the same clip, so the scale alone should separate the deadlines: a plain 10 s
  // has to become 35 s.
  EXPECT_NEAR(deadline_of(stretched), 3.5 * plain, 0.01);
}

// Without the flag no progress comes: the first test sees exactly started and transcript.
TEST(Dictation, progress_frames_come_when_asked) {
  Sidecar sidecar;
  const auto e = sidecar.dictate(speech().long_pcm, true);
  ASSERT_TRUE(e.failure.empty()) << e.failure;
  const auto types = types_of(e);
  // A decode that ran out of its deadline ends in an error frame: its text says which deadline.
  ASSERT_FALSE(e.frames.empty());
  // Checked before the loop, which takes the last frame as the terminal one and leaves it out.
  ASSERT_EQ(types.back(), "transcript") << "the last frame: " << e.frames.back().dump();
  // Started, transcript and at least two progress frames; a single one could not show that
  // progress advances.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types.front(), "started");
  const double total = static_cast<double>(speech().long_pcm.size()) / 32000.0;
  double last_done = 0;
  // Skips the first and the last frame: with five frames, i runs from 1 to 3.
  for (size_t i = 1; i + 1 < e.frames.size(); ++i) {
    const json& p = e.frames[i];
    ASSERT_EQ(p["type"], "progress");
    EXPECT_NEAR(p["total_s"].get<double>(), total, 0.01);
    // The processed length may repeat but not go back, and it may not pass the total. After the
    // loop the last value must have reached the whole clip.
    EXPECT_GE(p["audio_s"].get<double>(), last_done);
    EXPECT_LE(p["audio_s"].get<double>(), p["total_s"].get<double>());
    EXPECT_LE(p["chunk"].get<unsigned>(), p["chunks"].get<unsigned>());
    last_done = p["audio_s"].get<double>();
  }
  EXPECT_NEAR(last_done, total, 0.01);
}

TEST(Dictation, an_empty_clip_gives_an_empty_transcript) {
  Sidecar sidecar;
  const auto e = sidecar.dictate("");
  // terminal() is tested before it is dereferenced, here and in the tests below, because a failed
  // session may have no closing frame. The client's failure text then says why.
  ASSERT_TRUE(e.terminal()) << e.failure;
  EXPECT_EQ((*e.terminal())["type"], "transcript");
  EXPECT_EQ((*e.terminal())["text"], "");
  // No samples means exactly zero seconds, so no tolerance is needed.
  EXPECT_EQ(e.frames[0]["audio_s"], 0.0);
}

TEST(Dictation, the_snapshot_corrects_the_text_and_is_reread_when_it_changes) {
  Sidecar sidecar;
  // A character outside the BMP before the snippet: its offsets must count it as two units.
  sidecar.write_vocab(R"({"_generated": "x", "format": 2, "generation": 4, "global_terms": [],
    "replacements": {"report": "📊 report"},
    "snippets": [{"expansion": "Friday at 9", "label": "deadline", "trigger": "friday morning"}]})");
  const auto e = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(e.terminal()) << e.failure;
  const json& t = *e.terminal();
  const std::string text = t["text"];
  EXPECT_NE(text.find("📊 report"), std::string::npos) << text;
  // The word in front of the trigger has to survive: only the two trigger words are replaced by
  // the expansion.
  EXPECT_NE(text.find("by Friday at 9"), std::string::npos) << text;
  ASSERT_EQ(t["corrections"].size(), 2u) << t.dump();
  const json& fix = t["corrections"][0];
  // For a replacement the term is the new text, while for a snippet it is the label and not the
  // trigger.
  EXPECT_EQ(fix["term"], "📊 report");
  EXPECT_EQ(fix["kind"], "replacement");
  EXPECT_EQ(fix["from"], "report");
  const json& snip = t["corrections"][1];
  EXPECT_EQ(snip["term"], "deadline");
  EXPECT_EQ(snip["kind"], "snippet");
  EXPECT_EQ(snip["from"], "friday morning");
  for (const auto& c : t["corrections"]) {
    // Start and end are counted in UTF-16 units of the corrected text. The replacement with the
    // chart sign is 9 units long, though it has 8 characters and 11 UTF-8 bytes, so a count in
    // either of those would cut the slices wrongly.
    EXPECT_EQ(utf16_slice(text, c["start"], c["end"]), c["to"].get<std::string>()) << c.dump() << " in " << text;
  }

  // The same running server must pick this up. The new snapshot lacks the old report entry, so its
  // sign must vanish: the snapshot is replaced, not merged.
  sidecar.write_vocab(R"({"generation": 5, "replacements": {"team": "squad"}})");
  const auto again = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(again.terminal());
  const std::string second = (*again.terminal())["text"];
  EXPECT_NE(second.find("squad"), std::string::npos) << second;
  EXPECT_EQ(second.find("📊"), std::string::npos) << second;
}

TEST(Dictation, two_sessions_at_once_are_both_answered) {
  Sidecar sidecar;
  testkit::Exchange a, b;
  // Each thread writes only its own exchange, and the results are read after both joins, so no
  // lock is needed.
  std::thread ta([&] { a = sidecar.dictate(speech().sentence_pcm); });
  std::thread tb([&] { b = sidecar.dictate(speech().sentence_pcm); });
  ta.join();
  tb.join();
  for (const auto* e : {&a, &b}) {
    ASSERT_TRUE(e->terminal()) << e->failure;
    EXPECT_EQ((*e->terminal())["type"], "transcript");
    EXPECT_LE(word_errors_against(kSentence, (*e->terminal())["text"]), 1u);
  }
}

TEST(Access, requests_without_the_token_or_for_another_host_are_refused) {
  Sidecar sidecar;
  const std::string right = sidecar.token();
  const std::string own_host = "127.0.0.1:" + std::to_string(sidecar.port());
  struct Case {
    const char* name;
    // The token comes first, then the Host header. An empty token sends none, while an empty host
    // leaves the client's usual one, which the server accepts.
    RequestHeaders headers;
    unsigned http_status;
  };
  // The prefix case makes sure the whole token is compared and not just its beginning. The host
  // cases need the name and the port to match, with localhost accepted beside 127.0.0.1.
  const std::vector<Case> cases = {
      {"no_token", {std::nullopt, std::nullopt}, 401},
      {"wrong_token", {std::string(right.size(), '0'), std::nullopt}, 401},
      {"token_prefix", {right.substr(0, 63), std::nullopt}, 401},
      {"foreign_host", {right, std::string("evil.example:") + std::to_string(sidecar.port())}, 403},
      {"other_port", {right, std::string("127.0.0.1:1")}, 403},
      {"right", {right, own_host}, 200},
      {"localhost", {right, "localhost:" + std::to_string(sidecar.port())}, 200},
  };
  for (const auto& c : cases) {
    auto r = testkit::http_request(sidecar.port(), "GET", "/ready", "", c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.http_status) << c.name;
    if (c.http_status != 200) {
      EXPECT_TRUE(r->json()["detail"].is_string()) << c.name;
    }

    // The same rule holds for the WebSocket upgrade.
    auto ws = DictationClient::connect(sidecar.port(), c.headers);
    // The upgrade must succeed in exactly the cases where the plain request got 200.
    EXPECT_EQ(ws.has_value(), c.http_status == 200) << c.name;
  }
  // A refused request reached no endpoint: the catalog is refused as the probe is.
  EXPECT_EQ(testkit::http_request(sidecar.port(), "GET", "/models/catalog", "", {std::nullopt, std::nullopt})->status, 401u);
}

// The first bytes the server answers to a bare request head, read until the
// end of the status line (or the connection's end).
std::string first_status_line(uint16_t port, const std::string& head) {
  // Works on a bare socket so that the test sees the very first bytes of the answer, which an HTTP
  // client might handle on its own.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  // Failures come back as text in angle brackets, so the comparison in the caller fails and prints
  // the reason.
  if (ec) return "<connect: " + ec.message() + ">";
  boost::asio::write(socket, boost::asio::buffer(head), ec);
  if (ec) return "<write: " + ec.message() + ">";
  std::string got;
  char c = 0;
  // Reads byte by byte to stop right behind the line end, which stays in the result. If the
  // connection ends early, read returns 0 and the part received so far is returned.
  while (got.find("\r\n") == std::string::npos && boost::asio::read(socket, boost::asio::buffer(&c, 1), ec) == 1) {
    got.push_back(c);
  }
  return got;
}

TEST(Access, a_refused_request_is_answered_on_its_head_without_a_go_ahead_for_its_body) {
  Sidecar sidecar;
  const std::string own_host = "127.0.0.1:" + std::to_string(sidecar.port());
  struct Case {
    const char* name;
    std::string extra_headers;
    // Includes the line end, because first_status_line keeps it.
    std::string status_line;
  };
  const std::vector<Case> cases = {
      {"no_token", "Host: " + own_host + "\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
      {"foreign_host", std::string(kTokenHeader) + ": " + sidecar.token() + "\r\nHost: evil.example\r\n",
       "HTTP/1.1 403 Forbidden\r\n"},
  };
  for (const auto& c : cases) {
    // A 16 MiB body announced and held back until the server says go ahead.
    const std::string head = "POST /models/download HTTP/1.1\r\n" + c.extra_headers +
                             "Content-Type: application/json\r\nContent-Length: 16777216\r\n"
                             "Expect: 100-continue\r\n\r\n";
    // A server that asked for the body would answer with 100 Continue first. As only the first
    // status line is compared, that fails even if a refusal followed.
    EXPECT_EQ(first_status_line(sidecar.port(), head), c.status_line) << c.name;
  }
}

// What a broken client may send; each session must end with one error frame
// or a close, never a crash and never a second terminal frame.
struct Malformed {
  const char* name;
  // The cases drop the results of their sends, because the server may close the connection before
  // everything is written.
  std::function<void(DictationClient&)> send;
  std::optional<std::string> error_code;  // nullopt: the session may simply be closed
};

std::string start() { return testkit::start_frame("20260301-120000.000Z"); }

TEST(Dictation, malformed_sessions_end_cleanly) {
  Sidecar sidecar;
  // The two oversized cases are otherwise well formed, so size is what they test: blanks before an
  // object are valid JSON, and 128 MiB plus 2 is an even byte count. The rest break the order of
  // frames, their content or the language.
  const std::vector<Malformed> cases = {
      {"bad_json", [](auto& c) { (void)c.send_text("{not json"); }, "bad_request"},
      {"array", [](auto& c) { (void)c.send_text("[1,2]"); }, "bad_request"},
      {"binary_before_start", [](auto& c) { (void)c.send_binary("abcd"); }, "bad_request"},
      {"end_before_start", [](auto& c) { (void)c.send_text(testkit::kEndFrame); }, "bad_request"},
      {"two_binary_frames", [](auto& c) {
         (void)c.send_text(start());
         (void)c.send_binary("abcd");
         (void)c.send_binary("efgh");
       }, "bad_request"},
      {"odd_byte_count", [](auto& c) {
         (void)c.send_text(start());
         (void)c.send_binary("abc");
       }, "bad_request"},
      {"second_start", [](auto& c) {
         (void)c.send_text(start());
         (void)c.send_text(start());
       }, "bad_request"},
      {"wrong_rate", [](auto& c) {
         (void)c.send_text(R"({"type":"start","session_id":"x","sample_rate":44100})");
       }, "bad_request"},
      {"french", [](auto& c) { (void)c.send_text(testkit::start_frame("x", false, "fr")); }, "unsupported_language"},
      {"no_end_frame", [](auto& c) {
         (void)c.send_text(start());
         (void)c.send_binary(speech().sentence_pcm);
       }, "bad_request"},
      {"huge_start_frame", [](auto& c) { (void)c.send_text(std::string(1 << 20, ' ') + "{}"); }, std::nullopt},
      {"huge_audio_frame", [](auto& c) {
         (void)c.send_text(start());
         (void)c.send_binary(std::string(128u * 1024 * 1024 + 2, '\0'));
       }, std::nullopt},
  };
  // A session counts as ended only when the server closed it. A failed connect or read leaves
  // ended false and the reason in failure.
  struct Result {
    std::vector<json> frames;
    bool ended = false;
    std::string failure;
  };
  // Sized before the threads start: each one writes its own element without a lock, which would
  // break if the vector grew meanwhile.
  std::vector<Result> results(cases.size());
  std::vector<std::thread> threads;
  // Concurrently: the idle case waits for the server's frame limit, the others need not wait for it.
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      auto client = DictationClient::connect(sidecar.port(), {sidecar.token(), std::nullopt});
      if (!client) {
        results[i].failure = client.error();
        return;
      }
      cases[i].send(*client);
      while (true) {
        // The wait has to be longer than the server's own limit for the next frame, or the case
        // without an end frame would fail here before the server closes it.
        auto frame = client->read(std::chrono::seconds(40));
        if (!frame) {
          results[i].failure = frame.error();
          return;
        }
        if (std::holds_alternative<DictationClient::Closed>(*frame)) {
          results[i].ended = true;
          return;
        }
        // Parses without exceptions, since one that left the thread would end the whole test
        // process.
        results[i].frames.push_back(json::parse(std::get<DictationClient::Text>(*frame).text, nullptr, false));
      }
    });
  }
  for (auto& t : threads) t.join();

  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& r = results[i];
    EXPECT_TRUE(r.ended) << c.name << ": " << r.failure;
    size_t terminals = 0;
    for (const auto& f : r.frames) {
      if (f.value("type", "") == "transcript" || f.value("type", "") == "error") ++terminals;
      // None of these sessions may be transcribed, not even the one that sent good audio but no
      // end frame.
      EXPECT_NE(f.value("type", ""), "transcript") << c.name;
    }
    if (c.error_code) {
      // Exactly one frame: the error, with no started frame before it. The check also guards the
      // index used in the next lines.
      ASSERT_EQ(r.frames.size(), 1u) << c.name;
      EXPECT_EQ(r.frames[0]["type"], "error") << c.name;
      EXPECT_EQ(r.frames[0]["code"], *c.error_code) << c.name;
      EXPECT_TRUE(r.frames[0]["message"].is_string()) << c.name;
    } else {
      // An error frame may arrive before the close or not at all, but not twice.
      EXPECT_LE(terminals, 1u) << c.name;
    }
  }

  // A client that leaves in the middle of a session does no harm either.
  {
    // The block ends the client's life right after the end frame, before any answer is read.
    auto client = DictationClient::connect(sidecar.port(), {sidecar.token(), std::nullopt});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(start()));
    ASSERT_TRUE(client->send_binary(speech().long_pcm));
    ASSERT_TRUE(client->send_text(testkit::kEndFrame));
  }
  // A wait of zero only polls: no exit status means that the process still runs. The dictation
  // that follows shows it also still works.
  EXPECT_FALSE(sidecar.process().wait(std::chrono::milliseconds(0)));  // still running
  const auto after = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(after.terminal()) << after.failure;
  EXPECT_EQ((*after.terminal())["type"], "transcript");
}

TEST(Lifecycle, sigterm_ends_an_idle_server_and_frees_its_port) {
  Sidecar sidecar;
  // Kept in a variable because it is needed after the process has gone.
  const uint16_t port = sidecar.port();
  ASSERT_EQ(sidecar.get("/ready").status, 200u);
  auto status = sidecar.process().signal_and_wait(SIGTERM, std::chrono::seconds(10));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  // Tells an orderly exit from death by the signal itself; the exit status has a meaning only in
  // the first case.
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(testkit::port_accepts(port));
}

TEST(Lifecycle, sigterm_ends_a_server_in_the_middle_of_a_transcription) {
  Sidecar sidecar;
  const uint16_t port = sidecar.port();
  auto client = DictationClient::connect(port, {sidecar.token(), std::nullopt});
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send_text(start()));
  ASSERT_TRUE(client->send_binary(speech().long_pcm));
  ASSERT_TRUE(client->send_text(testkit::kEndFrame));
  // Waiting for the first frame makes sure the session was accepted before the signal is sent, and
  // the long clip keeps the server busy after it.
  auto first = client->read(std::chrono::seconds(10));
  // Both parts matter: a failed read holds no frame, and std::get throws if the frame is a close
  // and not text.
  ASSERT_TRUE(first && std::holds_alternative<DictationClient::Text>(*first));
  EXPECT_EQ(json::parse(std::get<DictationClient::Text>(*first).text)["type"], "started");

  auto status = sidecar.process().signal_and_wait(SIGTERM, std::chrono::seconds(10));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_FALSE(testkit::port_accepts(port));
}

TEST(Lifecycle, refuses_to_start_with_a_bad_command_line_or_environment) {
  brindor::testing::TempDir dir;
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port. The acceptor lives until the test ends, so the port
  // stays taken while the port_in_use case runs.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string taken_port = std::to_string(taken.local_endpoint().port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool token;
    // 2 stands for a refused command line or environment, 1 for valid settings with a port that
    // cannot be opened.
    int exit_code;
  };
  // The address cases show that a bind beyond loopback is refused even with a token set.
  const std::vector<Case> cases = {
      {"any_address", {"--bind", "0.0.0.0:0"}, true, 2},
      {"lan_address", {"--bind", "10.0.0.1:8765"}, true, 2},
      {"port_too_large", {"--bind", "127.0.0.1:99999"}, true, 2},
      {"no_arguments", {}, true, 2},
      {"unknown_flag", {"--bind", "127.0.0.1:0", "--debug"}, true, 2},
      {"no_token", {"--bind", "127.0.0.1:0"}, false, 2},
      {"port_in_use", {"--bind", "127.0.0.1:" + taken_port}, true, 1},
  };
  for (const auto& c : cases) {
    testkit::ServerOptions options;
    options.args = c.args;
    options.set_token = c.token;
    // A log per case, so that a wrong exit code is reported with the output of its own run.
    options.log_file = dir.path() / (std::string(c.name) + ".log");
    options.env = {{"HOME", dir.path().string()}};
    auto code = testkit::run_server_to_exit(options, std::chrono::seconds(30));
    ASSERT_TRUE(code) << c.name << ": " << code.error();
    EXPECT_EQ(*code, c.exit_code) << c.name << "\n" << brindor::testing::read_file(options.log_file);
  }
}

TEST(Lifecycle, unloading_makes_the_next_take_load_the_model_again) {
  Sidecar plain;
  EXPECT_EQ(plain.post("/test/unload", nullptr).status, 404u);  // only with the test endpoints on

  Sidecar sidecar(Env{{"MERLOW_TEST_ENDPOINTS", "1"}});
  // The model was loaded at start, so unloading comes before the first dictation: that one has to
  // load again and report cold, the next one warm.
  ASSERT_EQ(sidecar.post("/test/unload", nullptr).status, 200u);
  const auto e = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(e.terminal());
  EXPECT_EQ((*e.terminal())["model_state"], "cold");
  // The reloaded model must recognise as well as the one loaded at start.
  EXPECT_LE(word_errors_against(kSentence, (*e.terminal())["text"]), 1u);
  const auto warm = sidecar.dictate(speech().sentence_pcm);
  EXPECT_EQ((*warm.terminal())["model_state"], "warm");
}

TEST(Lifecycle, an_uninstalled_model_choice_answers_model_not_installed) {
  // The choice does not keep the server from starting; the problem is reported when a dictation
  // needs the model.
  Sidecar sidecar(Env{{"MERLOW_MODEL_KEY", "qwen3-asr-1.7b-8bit"}});
  const auto e = sidecar.dictate(speech().sentence_pcm);
  ASSERT_TRUE(e.terminal()) << e.failure;
  EXPECT_EQ((*e.terminal())["type"], "error");
  EXPECT_EQ((*e.terminal())["code"], "model_not_installed");
  // The catalog still names the chosen model as active, so the server did not quietly fall back to
  // the default.
  EXPECT_EQ(sidecar.get("/models/catalog").json()["active_model_key"], "qwen3-asr-1.7b-8bit");
}

}  // namespace
}  // namespace brindor::voice_server
