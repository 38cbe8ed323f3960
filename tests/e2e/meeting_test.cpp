// Meetings through the real program and a private PulseAudio server: a
// scripted run starts and stops a recording while the test plays sound into
// the server's sinks, and the recording's kept audio, its live-state events
// and (for a call) its final transcript are read back; another run renames,
// exports, deletes and restores what it recorded. The production program,
// started the same way, keeps no recordings at all. On a private Xvfb display
// and session bus the tray's meeting row is read over D-Bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/bundle.h"
#include "core/paths.h"
#include "dbusmenu_panel.h"
#include "platform/posix/process.h"
#include "process_harness.h"
#include "session_bus.h"
#include "support/pulse_server.h"
#include "support/temp_home.h"
#include "words.h"
#include "x11_session.h"
#include "util/json.h"
#include "support/time_scale.h"

namespace brindor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool has(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// Plays a file into one sink of the server (the default when `sink` is empty); waits for its end.
bool play(const PulseServer& server, const fs::path& file, const std::string& sink = "") {
  std::vector<std::string> args;
  if (!sink.empty()) args.push_back("--device=" + sink);
  args.push_back(file.string());
  auto player = platform::posix::spawn({.program = "/usr/bin/paplay",
                                        .args = args,
                                        .env = server.client_env()});
  if (!player) return false;
  auto status = player->wait_for(scaled(60s));
  return status && status->code == 0;
}

std::optional<double> probe_seconds(const fs::path& file) {
  auto probe = platform::posix::run_tool("/usr/bin/ffprobe",
                                         {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=noprint_wrappers=1:nokey=1", file.string()},
                                         platform::posix::minimal_environment(), 30s);
  if (!probe) return std::nullopt;
  try {
    return std::stod(probe->output);
  } catch (...) {
    return std::nullopt;
  }
}

// Seconds of `file` whose 100 ms blocks are louder than a faint hiss, or none
// when ffmpeg cannot decode it.
std::optional<double> audible_seconds(const fs::path& file) {
  auto decoded = platform::posix::run_tool(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1", "-ar", "16000", "-"},
      platform::posix::minimal_environment(), 30s);
  if (!decoded || decoded->status.code != 0) return std::nullopt;
  constexpr size_t kBlock = 1600;
  const auto* samples = reinterpret_cast<const int16_t*>(decoded->output.data());
  const size_t count = decoded->output.size() / sizeof(int16_t);
  size_t loud = 0;
  for (size_t at = 0; at + kBlock <= count; at += kBlock) {
    double sum = 0;
    for (size_t i = at; i < at + kBlock; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    if (std::sqrt(sum / kBlock) > 300.0) ++loud;
  }
  return static_cast<double>(loud) * kBlock / 16000.0;
}

// The "recordings_live_state" payloads of events.jsonl, in order.
std::vector<util::Json> live_state_events(const std::string& events) {
  std::vector<util::Json> out;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    auto parsed = util::Json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("event", "") == "recordings_live_state") out.push_back(parsed["payload"]);
  }
  return out;
}

// The one recording folder under `root`, or none.
std::optional<fs::path> only_recording(const fs::path& root) {
  if (!fs::is_directory(root)) return std::nullopt;
  std::optional<fs::path> found;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory() || entry.path().filename().string().starts_with(".")) continue;
    if (found) return std::nullopt;
    found = entry.path();
  }
  return found;
}

struct Scripted {
  RunningApp app;
  fs::path report;
};

Scripted start_scripted(Flavour flavour, const TempHome& home, const TempDir& scratch, const PulseServer& server,
                        const std::string& steps,
                        const std::map<std::string, std::optional<std::string>>& desktop = {}) {
  const auto id = flavour == Flavour::Production ? core::bundle::kProductionId : core::bundle::kDeveloperId;
  const auto data = core::paths::app_data_dir_in(home.path(), id);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, steps);
  const fs::path report = scratch.path() / "report";
  std::map<std::string, std::optional<std::string>> env = desktop;
  env.insert({{"HOME", home.path().string()},
              {"PULSE_SERVER", server.address()},
              {"BRINDOR_SIM_SCRIPT", script.string()},
              {"BRINDOR_SIM_REPORT", report.string()}});
  auto app = start_app(flavour, env, scratch.path());
  return {std::move(app), report};
}

// Asks the program to end, then ends it.
void end_app(RunningApp& app) {
  if (app.child.reaped()) return;
  app.child.signal_group(SIGTERM);
  if (!app.child.wait_for(scaled(20s))) {
    app.child.signal_group(SIGKILL);
    app.child.wait_for(scaled(10s));
  }
}

std::string skip_reason(PulseServer& server) {
  if (!fs::exists("/usr/bin/paplay") || !fs::exists("/usr/bin/ffprobe") || !fs::exists("/usr/bin/sox")) {
    return "paplay, ffprobe or sox is not installed";
  }
  if (auto started = server.start(); !started) return "no pulseaudio daemon for this test: " + started.error();
  return "";
}

constexpr double kToneSeconds = 3.0;

TEST(MeetingEndToEnd, AScriptedPlaybackRecordingKeepsTheTone) {
  TempHome home;
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  const fs::path tone = scratch.path() / "tone.wav";
  ASSERT_TRUE(run_tool({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth",
                        fmt::format("{}", kToneSeconds), "sine", "440", "vol", "0.5"})
                  .ok);

  auto run = start_scripted(Flavour::Developer, home, scratch, server,
                            "invoke recordings_start {\"kind\":\"mac_playback\",\"voice\":false}\n"
                            "sleep 6000\n"
                            "invoke recordings_stop\n"
                            "sleep 1000\n"
                            "quit 0\n");
  const fs::path log_path = run.report / "script.log";
  const bool started = eventually([&] { return has(read_file(log_path), "invoke recordings_start"); }, 60s);
  ASSERT_TRUE(started) << "the script never started a recording\n" << run.app.stderr_text();
  ASSERT_TRUE(has(read_file(log_path), "invoke recordings_start ok {\"id\":\"")) << read_file(log_path);
  EXPECT_TRUE(play(server, tone)) << "paplay failed";
  auto status = run.app.child.wait_for(scaled(60s));
  if (!status) end_app(run.app);
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << read_file(log_path);

  const std::string script_log = read_file(log_path);
  const std::string start_tag = "invoke recordings_start ok ";
  const auto start_at = script_log.find(start_tag);
  ASSERT_NE(start_at, std::string::npos) << script_log;
  const auto start_end = script_log.find('\n', start_at);
  const auto live = util::Json::parse(
      script_log.substr(start_at + start_tag.size(), start_end - start_at - start_tag.size()), nullptr, false);
  ASSERT_TRUE(live.is_object()) << "the start's answer is no LiveState\n" << script_log;
  EXPECT_EQ(live["kind"], "mac_playback");
  EXPECT_TRUE(live["streams"].is_array() && !live["streams"].empty()) << live.dump();
  const auto stop_at = script_log.find("invoke recordings_stop ok ");
  ASSERT_NE(stop_at, std::string::npos) << script_log;
  const auto summary_text = script_log.substr(stop_at + 26, script_log.find('\n', stop_at) - stop_at - 26);
  const auto summary = util::Json::parse(summary_text);
  EXPECT_EQ(summary["ended_reason"], "stopped");
  EXPECT_EQ(summary["source_kind"], "mac_playback");

  EXPECT_EQ(summary["id"], live["id"]);

  const std::string events = read_file(run.report / "events.jsonl");
  const auto states = live_state_events(events);
  ASSERT_GE(states.size(), 2u) << events;
  EXPECT_TRUE(states.front()["ended_reason"].is_null()) << "the first state is of a running recording\n" << events;
  EXPECT_EQ(states.back()["ended_reason"], "stopped") << events;
  EXPECT_EQ(states.back()["id"], live["id"]);

  const auto root = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId) / "recordings";
  const auto folder = only_recording(root);
  ASSERT_TRUE(folder) << "no single recording folder in " << root;
  EXPECT_EQ(folder->filename().string(), summary["id"].get<std::string>());
  const auto seconds = probe_seconds(*folder / "audio" / "output.m4a");
  ASSERT_TRUE(seconds) << "ffprobe could not read the kept system audio";
  EXPECT_GE(*seconds, kToneSeconds - 0.1) << "shorter than the tone";
  EXPECT_NEAR(*seconds * 1000.0, summary["duration_ms"].get<double>(), 150.0);
  const auto tone_heard = audible_seconds(*folder / "audio" / "output.m4a");
  ASSERT_TRUE(tone_heard) << "ffmpeg could not decode the kept system audio";
  EXPECT_NEAR(*tone_heard, kToneSeconds, 0.3) << "the tone is not in the kept audio at its length";
}

TEST(MeetingEndToEnd, TheProductionProgramKeepsNoRecordings) {
  TempHome home;
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  auto run = start_scripted(Flavour::Production, home, scratch, server,
                            "invoke recordings_start {\"kind\":\"mac_playback\",\"voice\":false}\nquit 0\n");
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kProductionId);
  // Scripts do not run in production builds: give the launch time, then end it.
  eventually([&] { return run.app.child.try_wait().has_value(); }, 8s);
  end_app(run.app);
  const auto logs = core::paths::app_log_dir_in(home.path(), core::bundle::kProductionId);
  EXPECT_TRUE(fs::exists(logs / "client.log")) << "the production program never started";
  EXPECT_FALSE(fs::exists(data / "recordings")) << "capture was initialised in a production build";
}

struct CallRun {
  bool started = false;
  bool final = false;
  std::string script_log;
  std::string events;
  std::map<std::string, std::string> heard;  // speaker -> the words of its segments
};

// One scripted call recording: the far voice into the default sink, then the
// near voice into the sink behind the chosen microphone.
// The meeting microphone of a call: a pipe source the test feeds, named CallMic.
constexpr const char* kCallMic = "call_mic";
constexpr uint32_t kCallMicRate = 16'000;

CallRun record_call(const PulseServer& server, const fs::path& near_wav, const fs::path& far_wav) {
  TempHome home;
  TempDir run_dir;  // a report folder of its own for each run
  CallRun out;
  auto run = start_scripted(Flavour::Developer, home, run_dir, server,
                            "wait_ready 60000\n"
                            "invoke recordings_set_input {\"name\":\"CallMic\"}\n"
                            "invoke recordings_start {\"kind\":\"video_call\",\"voice\":false}\n"
                            "invoke recordings_inputs\n"
                            "sleep 12000\n"
                            "invoke recordings_stop\n"
                            "sleep 240000\n"
                            "quit 0\n");
  const fs::path log_path = run.report / "script.log";
  out.started = eventually([&] { return has(read_file(log_path), "invoke recordings_inputs"); }, 90s);
  if (!out.started) {
    out.script_log = read_file(log_path) + run.app.stderr_text();
    end_app(run.app);
    return out;
  }
  // The far side first, then the near side: the turns do not overlap. The
  // microphone hears silence until a second after the far side's end.
  const auto far_seconds = probe_seconds(far_wav);
  auto near = speech_as(near_wav, kCallMicRate, 1, run_dir.path());
  EXPECT_TRUE(far_seconds && near) << (near ? "" : near.error());
  std::vector<float> spoken(static_cast<size_t>((far_seconds.value_or(3.0) + 1.0) * kCallMicRate), 0.0f);
  if (near) spoken.insert(spoken.end(), near->begin(), near->end());
  spoken.resize(spoken.size() + 4 * kCallMicRate, 0.0f);
  PipeFeeder microphone(server.fifo(kCallMic), std::move(spoken), kCallMicRate, 1);
  EXPECT_TRUE(play(server, far_wav));
  microphone.join();

  const auto root = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId) / "recordings";
  std::optional<fs::path> folder;
  out.final = eventually(
      [&] {
        folder = only_recording(root);
        if (!folder) return false;
        auto manifest = util::parse_lenient(read_file(*folder / "recording.json"));
        return manifest && manifest->contains("transcript") && (*manifest)["transcript"]["state"] == "final";
      },
      240s);
  // The manifest turns final just before the event goes out.
  eventually([&] { return has(read_file(run.report / "events.jsonl"), "\"event\":\"recordings_transcript_changed\""); },
             30s);
  out.script_log = read_file(log_path);
  out.events = read_file(run.report / "events.jsonl");
  end_app(run.app);
  if (!out.final) return out;
  auto transcript = util::parse_lenient(read_file(*folder / "transcript.json"));
  if (!transcript || !transcript->is_object()) return out;
  for (const auto& segment : (*transcript)["segments"]) {
    if (segment.contains("hidden") && !segment["hidden"].is_null()) continue;
    out.heard[segment["speaker"].get<std::string>()] += " " + segment["text"].get<std::string>();
  }
  return out;
}

// The default sink plays the far side of a call, and a microphone the test
// speaks into is chosen as the meeting microphone. Each voice must come back
// under its own stream's speaker.
TEST(MeetingEndToEnd, ACallRecordingIsTranscribedUnderBothSpeakers) {
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/flite")) GTEST_SKIP() << "flite is not installed";
  server.add_null_sink("far_side");
  server.set_default_sink("far_side");
  server.add_pipe_source(kCallMic, "CallMic", kCallMicRate, 1);
  server.set_default_source(kCallMic);

  // The stand-in recogniser hears this sentence in slt's voice with nothing
  // wrong after the kept audio's AAC round trip, wherever the speech falls in
  // the recording; "please send the report to the team by friday morning" has
  // one word wrong even from flite's own file and up to five after the round
  // trip, so it cannot tell a fault in the microphone path from its own misses.
  const std::string near_text = "can you call the office after lunch today";
  const std::string far_text = "the weather will be sunny and warm tomorrow";
  const fs::path near_wav = scratch.path() / "near.wav";
  const fs::path far_wav = scratch.path() / "far.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", "slt", "-t", near_text, "-o", near_wav.string()}).ok);
  ASSERT_TRUE(run_tool({"flite", "-voice", "awb", "-t", far_text, "-o", far_wav.string()}).ok);

  CallRun call = record_call(server, near_wav, far_wav);

  ASSERT_TRUE(call.started) << call.script_log;
  ASSERT_TRUE(has(call.script_log, "invoke recordings_set_input ok null")) << call.script_log;
  ASSERT_TRUE(has(call.script_log, "invoke recordings_start ok {")) << call.script_log;
  ASSERT_TRUE(call.final) << "no final transcript\n" << call.script_log;
  EXPECT_TRUE(has(call.script_log, "\"current\":\"CallMic\"")) << call.script_log;
  EXPECT_TRUE(has(call.events, "\"event\":\"recordings_transcript_changed\"")) << call.events;
  EXPECT_LE(word_errors(words_of(near_text), words_of(call.heard["spk_input"])), 1u) << call.heard["spk_input"];
  EXPECT_LE(word_errors(words_of(far_text), words_of(call.heard["spk_output"])), 1u) << call.heard["spk_output"];
}

// The words of the turns under "## Transcript" in an exported Markdown document.
std::string transcript_section_text(const std::string& markdown) {
  const auto at = markdown.find("\n## Transcript\n");
  if (at == std::string::npos) return "";
  std::istringstream lines(markdown.substr(at));
  std::string line;
  std::string text;
  while (std::getline(lines, line)) {
    const auto words = line.find(":** ");
    if (line.starts_with("**") && words != std::string::npos) text += " " + line.substr(words + 4);
  }
  return text;
}

// A playback recording of a spoken sentence, transcribed by the recogniser
// the program started, then renamed, exported as Markdown through the sim
// save panel, moved to the trash and restored, all by the script.
TEST(MeetingEndToEnd, ARecordedMeetingIsRenamedExportedTrashedAndRestored) {
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/flite")) GTEST_SKIP() << "flite is not installed";
  server.add_null_sink("speakers");
  server.set_default_sink("speakers");
  const std::string sentence = "the weather will be sunny and warm tomorrow";
  const fs::path wav = scratch.path() / "sentence.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", "awb", "-t", sentence, "-o", wav.string()}).ok);

  TempHome home;
  const fs::path exported = scratch.path() / "exported.md";
  const std::string steps =
      "wait_ready 60000\n"
      "invoke recordings_start {\"kind\":\"mac_playback\",\"voice\":false}\n"
      "sleep 10000\n"
      "invoke recordings_stop\n"
      "wait_event recordings_transcript_changed 240000\n"
      "keep rec recordings_transcript_changed id\n"
      "invoke recordings_list\n"
      "invoke recordings_rename {\"id\":\"${rec}\",\"title\":\"Forecast review\"}\n"
      "invoke_as manage recordings_export {\"id\":\"${rec}\",\"format\":\"markdown\"}\n"
      "invoke recordings_delete {\"id\":\"${rec}\"}\n"
      "invoke recordings_trash_list\n"
      "invoke recordings_restore {\"id\":\"${rec}\"}\n"
      "invoke recordings_list\n"
      "quit 0\n";
  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  write_file(data / "secrets.toml", "[onboarding]\ncompleted = true\n");
  write_accepted_terms(data);
  const fs::path script = scratch.path() / "script.txt";
  write_file(script, steps);
  const fs::path report = scratch.path() / "report";
  auto app = start_app(Flavour::Developer,
                       {{"HOME", home.path().string()},
                        {"PULSE_SERVER", server.address()},
                        {"BRINDOR_SIM_SCRIPT", script.string()},
                        {"BRINDOR_SIM_REPORT", report.string()},
                        {"BRINDOR_SIM_DIALOG_PATH", exported.string()}},
                       scratch.path());
  const fs::path log_path = report / "script.log";
  const bool started = eventually([&] { return has(read_file(log_path), "invoke recordings_start"); }, 90s);
  ASSERT_TRUE(started) << read_file(log_path) << app.stderr_text();
  ASSERT_TRUE(has(read_file(log_path), "invoke recordings_start ok {")) << read_file(log_path);
  EXPECT_TRUE(play(server, wav));
  const bool ended = app.child.wait_for(scaled(300s)).has_value();
  const std::string log = read_file(log_path);
  if (!ended) end_app(app);
  ASSERT_TRUE(ended) << "the script did not finish\n" << log;

  std::istringstream lines(log);
  std::vector<std::string> outcome;
  for (std::string line; std::getline(lines, line);) outcome.push_back(line);
  auto line_of = [&](std::string_view start, size_t nth = 0) -> std::string {
    for (const auto& l : outcome) {
      if (l.starts_with(start) && nth-- == 0) return l;
    }
    return "";
  };
  EXPECT_TRUE(line_of("invoke recordings_rename ").find("\"title\":\"Forecast review\"") != std::string::npos) << log;
  EXPECT_EQ(line_of("invoke recordings_export "), "invoke recordings_export ok \"saved\"") << log;
  EXPECT_TRUE(line_of("invoke recordings_delete ").ends_with(" ok null")) << log;
  EXPECT_TRUE(line_of("invoke recordings_trash_list").find("\"title\":\"Forecast review\"") != std::string::npos) << log;
  EXPECT_TRUE(line_of("invoke recordings_restore ").ends_with(" ok null")) << log;
  EXPECT_TRUE(line_of("invoke recordings_list", 1).find("\"title\":\"Forecast review\"") != std::string::npos)
      << "the recording is back in the list\n" << log;

  const std::string markdown = read_file(exported);
  EXPECT_TRUE(markdown.starts_with("# Forecast review\n")) << markdown;
  const std::string heard = transcript_section_text(markdown);
  EXPECT_LE(word_errors(words_of(sentence), words_of(heard)), 1u) << markdown;
  const auto root = data / "recordings";
  const auto folder = only_recording(root);
  ASSERT_TRUE(folder) << "one recording in the library, none left in the trash";
  EXPECT_FALSE(fs::exists(root / ".deleted" / folder->filename()));
}

// The recording hotkey during a call: the first press drops a bookmark, the
// second (2 s later) starts its voice note, the sentence played into the
// sink behind the meeting microphone is the note, and the stop ends it. The
// note is kept as AAC with the sentence as its text, and no dictation ran.
TEST(MeetingEndToEnd, TwoPressesDuringACallKeepABookmarkWithItsSpokenNote) {
  TempHome home;
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  if (!fs::exists("/usr/bin/flite")) GTEST_SKIP() << "flite is not installed";
  server.add_null_sink("far_side");
  server.set_default_sink("far_side");
  server.add_null_sink("near_side");
  auto remap = server.pactl({"load-module", "module-remap-source", "master=near_side.monitor",
                             "source_name=call_mic", "source_properties=device.description=CallMic"});
  ASSERT_TRUE(remap) << remap.error();
  server.set_default_source("call_mic");
  const std::string said = "the weather will be sunny and warm tomorrow";
  const fs::path said_wav = scratch.path() / "note.wav";
  ASSERT_TRUE(run_tool({"flite", "-voice", "awb", "-t", said, "-o", said_wav.string()}).ok);

  auto run = start_scripted(Flavour::Developer, home, scratch, server,
                            "wait_ready 60000\n"
                            "invoke recordings_set_input {\"name\":\"CallMic\"}\n"
                            "invoke recordings_start {\"kind\":\"video_call\",\"voice\":false}\n"
                            "sleep 1500\n"
                            "invoke toggle_recording\n"
                            "sleep 2000\n"
                            "invoke toggle_recording\n"
                            "sleep 9000\n"
                            "invoke recordings_stop\n"
                            "sleep 240000\n"
                            "quit 0\n");
  const fs::path log_path = run.report / "script.log";
  const auto presses = [&] {
    const std::string text = read_file(log_path);
    size_t n = 0;
    for (auto at = text.find("invoke toggle_recording ok"); at != std::string::npos;
         at = text.find("invoke toggle_recording ok", at + 1)) {
      ++n;
    }
    return n;
  };
  const bool noting = eventually([&] { return presses() == 2; }, 120s);
  if (!noting) end_app(run.app);
  ASSERT_TRUE(noting) << read_file(log_path) << run.app.stderr_text();
  EXPECT_TRUE(play(server, said_wav, "near_side")) << "paplay failed";

  const auto data = core::paths::app_data_dir_in(home.path(), core::bundle::kDeveloperId);
  std::optional<fs::path> folder;
  util::Json bookmarks;
  const bool heard = eventually(
      [&] {
        folder = only_recording(data / "recordings");
        if (!folder) return false;
        auto file = util::parse_lenient(read_file(*folder / "bookmarks.json"));
        if (!file || !file->contains("bookmarks") || (*file)["bookmarks"].size() != 1) return false;
        const auto& b = (*file)["bookmarks"][0];
        if (!b.contains("note") || b["note"].is_null() || b["note"]["raw"].get<std::string>().empty()) return false;
        bookmarks = *file;
        return true;
      },
      180s);
  const std::string script_log = read_file(log_path);
  const std::string events = read_file(run.report / "events.jsonl");
  end_app(run.app);
  ASSERT_TRUE(heard) << "no bookmark with a heard note\n"
                     << (folder ? read_file(*folder / "bookmarks.json") : "no recording") << "\n"
                     << script_log;
  EXPECT_TRUE(has(script_log, "invoke recordings_stop ok {")) << script_log;

  const auto& bookmark = bookmarks["bookmarks"][0];
  const std::string id = bookmark["id"].get<std::string>();
  EXPECT_EQ(bookmark["note"]["audio"], "notes/" + id + ".m4a");
  const auto seconds = probe_seconds(*folder / "notes" / (id + ".m4a"));
  ASSERT_TRUE(seconds) << "ffprobe could not read the note";
  EXPECT_GT(*seconds, 2.0) << "the note is shorter than the sentence";
  EXPECT_FALSE(fs::exists(*folder / "notes" / (id + ".pcm"))) << "the raw cut outlived the note";
  const std::string raw = bookmark["note"]["raw"].get<std::string>();
  EXPECT_LE(word_errors(words_of(said), words_of(raw)), 1u) << raw;
  EXPECT_EQ(bookmark["made"], "live");
  // The meeting window heard the window open, the note record and the note kept, in that order.
  std::vector<std::string> note_states;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    auto event = util::parse_lenient(line);
    if (event && (*event)["event"] == "recordings_note_state") note_states.push_back((*event)["payload"]["state"]);
  }
  EXPECT_EQ(note_states, (std::vector<std::string>{"window_open", "recording", "saved"})) << events;
  // The presses went to the meeting: no take began and the history gained nothing.
  EXPECT_FALSE(has(events, "\"state\":\"listening\"")) << events;
  EXPECT_TRUE(read_file(data / "history.jsonl").empty());
}

// On a desktop the tray's meeting row follows the recording: a panel that
// reads the indicator's menu over dbusmenu sees "Stop Recording" while a
// recording the script started runs, and "Start Recording" once it stopped.
TEST(MeetingEndToEnd, OnADesktopTheTrayRowSaysStopRecordingWhileARecordingRuns) {
  TempHome home;
  TempDir scratch;
  PulseServer server;
  if (auto why = skip_reason(server); !why.empty()) GTEST_SKIP() << why;
  auto display = platform::testing::XvfbServer::start();
  if (!display) GTEST_SKIP() << "Xvfb cannot start here";
  SessionBus bus;
  bus.SetUp();
  if (!SessionBus::address()) GTEST_SKIP() << SessionBus::failure();
  const std::string address = *SessionBus::address();
  Watcher watcher;
  ASSERT_TRUE(watcher.start(address));

  auto run = start_scripted(Flavour::Developer, home, scratch, server,
                            "wait_ready 60000\n"
                            "sleep 1000\n"
                            "invoke recordings_start {\"kind\":\"mac_playback\",\"voice\":false}\n"
                            "sleep 8000\n"
                            "invoke recordings_stop\n"
                            "sleep 8000\n"
                            "quit 0\n",
                            {{"DISPLAY", display->display()}, {"DBUS_SESSION_BUS_ADDRESS", address},
                             {"NO_AT_BRIDGE", "1"}});
  const fs::path log_path = run.report / "script.log";
  std::string failure;
  auto item = watcher.wait_for_item(90s);
  GDBusConnection* panel = item ? connect_panel(address, failure) : nullptr;
  const std::string menu = panel ? property(panel, item->first, item->second, "Menu", failure) : "";
  // The labels the panel reads until `label` shows, or the last read after `limit`.
  auto rows_until = [&](std::string_view label, std::chrono::milliseconds limit) {
    std::vector<std::string> rows;
    eventually(
        [&] {
          auto root = layout_of(panel, item->first, menu, failure);
          rows = root ? labels_of(*root) : std::vector<std::string>{};
          return root && find(*root, label) != nullptr;
        },
        limit);
    return rows;
  };
  std::vector<std::string> before, during, after;
  if (!menu.empty()) {
    before = rows_until("Start Recording", 60s);
    if (eventually([&] { return has(read_file(log_path), "invoke recordings_start ok"); }, 90s)) {
      during = rows_until("Stop Recording", 5s);
    }
    if (eventually([&] { return has(read_file(log_path), "invoke recordings_stop ok"); }, 30s)) {
      after = rows_until("Start Recording", 5s);
    }
  }
  if (panel) g_object_unref(panel);
  auto status = run.app.child.wait_for(scaled(60s));
  if (!status) end_app(run.app);
  const std::string script_log = read_file(log_path);
  bus.TearDown();

  ASSERT_TRUE(item) << "no status item registered with the watcher\n" << run.app.stderr_text();
  ASSERT_FALSE(menu.empty()) << failure;
  auto shows = [](const std::vector<std::string>& rows, std::string_view label) {
    return std::find(rows.begin(), rows.end(), label) != rows.end();
  };
  EXPECT_TRUE(shows(before, "Start Recording")) << fmt::format("{}", fmt::join(before, " | "));
  ASSERT_TRUE(has(script_log, "invoke recordings_start ok {")) << script_log;
  EXPECT_TRUE(shows(during, "Stop Recording")) << fmt::format("{}", fmt::join(during, " | "));
  EXPECT_FALSE(shows(during, "Start Recording"));
  ASSERT_TRUE(has(script_log, "invoke recordings_stop ok {")) << script_log;
  EXPECT_TRUE(shows(after, "Start Recording")) << fmt::format("{}", fmt::join(after, " | "));
  EXPECT_FALSE(shows(after, "Stop Recording"));
  ASSERT_TRUE(status) << "the run did not end";
  EXPECT_EQ(status->code, 0) << script_log;
}

}  // namespace
}  // namespace brindor::testing
