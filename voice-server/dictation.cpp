/*
 * Checks a client's dictation frames one by one and builds the JSON frames sent back.
 * DictationProtocol remembers what has arrived, so that on_text and on_binary can judge each frame
 * by the ones before it and answer with an Outcome: go on, start decoding, or refuse. It does no
 * input or output of its own; the caller acts on the Outcome and takes the samples once the end
 * frame has completed the exchange. The frame builders keep no state and share one way of writing
 * JSON.
 */
#include "voice-server/dictation.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "voice-server/service.h"
#include "voice-server/wav.h"

namespace brindor::voice_server {

using nlohmann::ordered_json;

namespace {

// The biasing profile that turns the vocabulary rewriting off.
constexpr std::string_view kNoBiasing = "none";

// Generous against the balanced model's real-time factor of about 0.2, so
// that a second session queued behind the first still answers in time.
constexpr double kDeadlineBaseS = 10.0;
constexpr double kDeadlinePerAudioS = 1.0;
constexpr double kBudgetPerAudioS = 0.5;
constexpr double kMinBudgetS = 0.5;

// The replace handler turns invalid UTF-8 into the replacement character, where the default would
// throw; the indent of -1 keeps the frame on one line.
std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// A 4 s clip at scale 1 gets a deadline of 10 + 4 = 14 s and a budget of 2 s. For a 0.5 s clip the
// budget would be 0.25 s and is raised to 0.5 s.
Promise promise_for(double audio_s, double time_scale) {
  return Promise{(kDeadlineBaseS + audio_s * kDeadlinePerAudioS) * time_scale,
                 std::max(kMinBudgetS, audio_s * kBudgetPerAudioS)};
}

// Only builds the outcome and leaves the protocol's state as it is, so the caller has to stop
// passing frames on after a failure.
DictationProtocol::Outcome DictationProtocol::fail(std::string message, std::string_view code) {
  return Outcome{Step::Fail, std::string(code), std::move(message)};
}

DictationProtocol::Outcome DictationProtocol::on_text(std::string_view frame) {
  auto parsed = util::parse_strict(frame);
  if (!parsed) return fail(fmt::format("frame is not JSON: {}", parsed.error().message));
  if (!parsed->is_object()) return fail("frame is not a JSON object");
  auto type = util::get_string(*parsed, "type");
  if (!type) return fail("frame has no type");

  if (*type == "end") {
    if (!start_) return fail("end frame before the start frame");
    ended_ = true;
    // No audio is needed to get here: an end right after the start completes with an empty clip.
    return Outcome{Step::Complete, {}, {}};
  }
  if (*type != "start") return fail(fmt::format("unexpected frame type {}", *type));
  if (start_) return fail("a second start frame");

  const auto& obj = *parsed;
  auto session = util::get_string(obj, "session_id");
  if (!session) return fail("start frame without a session_id text");
  auto rate = util::get_uint(obj, "sample_rate");
  if (!rate) return fail("start frame without an integer sample_rate");
  if (*rate != kSampleRate) return fail(fmt::format("sample_rate {} is not served; send {}", *rate, kSampleRate));

  // Filled in apart from start_, so a frame refused for one of its fields leaves the session not
  // started.
  StartFrame start;
  start.session_id = *session;
  // A null language counts as one left out, and the field stays empty.
  if (auto it = obj.find("language"); it != obj.end() && !it->is_null()) {
    if (!it->is_string()) return fail("language is not a text");
    start.language = it->get<std::string>();
  }
  if (auto it = obj.find("progress"); it != obj.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("progress is not a boolean");
    start.progress = it->get<bool>();
  }
  if (auto it = obj.find("words"); it != obj.end()) {
    if (!it->is_boolean()) return fail("words is not a boolean");
    start.words = it->get<bool>();
  }
  if (auto it = obj.find("biasing_profile"); it != obj.end() && !it->is_null()) {
    if (!it->is_string()) return fail("biasing_profile is not a text");
    // Only the exact text "none" turns rewriting off; any other profile name leaves it on, as does
    // a missing one.
    start.rewrite = it->get<std::string>() != kNoBiasing;
  }
  // Stored before the language check, because session_id() reads start_ and the refusal of a
  // language should still carry the client's session id.
  start_ = std::move(start);
  // A missing language has to pass language_supported, since the message below dereferences it.
  if (!language_supported(start_->language)) {
    return fail(fmt::format("language {} is not served; this recogniser speaks English", *start_->language),
                kUnsupportedLanguage);
  }
  return Outcome{Step::Continue, {}, {}};
}

DictationProtocol::Outcome DictationProtocol::on_binary(std::string_view bytes) {
  if (!start_) return fail("audio before the start frame");
  // Tested by a flag and not by samples_ being empty, which could not tell an empty clip from
  // none.
  if (have_audio_) return fail("a second audio frame; the clip goes in one");
  auto samples = samples_from_pcm(bytes);
  if (!samples) return fail(fmt::format("audio of {} bytes is not whole 16-bit samples", bytes.size()));
  have_audio_ = true;
  samples_ = std::move(*samples);
  return Outcome{Step::Continue, {}, {}};
}

std::string started_frame(std::string_view session_id, double audio_s, const Promise& promise,
                          std::string_view engine) {
  // ordered_json writes the keys in the order they are set, so "type" comes first on the wire.
  ordered_json j;
  j["type"] = "started";
  j["session_id"] = session_id;
  j["audio_s"] = audio_s;
  j["deadline_s"] = promise.deadline_s;
  j["budget_s"] = promise.budget_s;
  j["engine"] = engine;
  return dump(j);
}

std::string progress_frame(std::string_view session_id, const Progress& progress, std::string_view engine) {
  ordered_json j;
  j["type"] = "progress";
  j["session_id"] = session_id;
  j["audio_s"] = progress.audio_s;
  j["total_s"] = progress.total_s;
  j["chunk"] = progress.chunk;
  j["chunks"] = progress.chunks;
  j["engine"] = engine;
  return dump(j);
}

std::string transcript_frame(const TranscriptFrame& f) {
  ordered_json j;
  j["type"] = "transcript";
  j["session_id"] = f.session_id;
  j["text"] = f.text;
  j["latency_ms"] = f.latency_ms;
  j["decode_ms"] = f.decode_ms;
  j["backend"] = f.backend;
  j["model_state"] = f.model_state;
  ordered_json corrections = ordered_json::array();
  for (const auto& c : f.corrections) corrections.push_back(correction_json(c));
  j["corrections"] = std::move(corrections);
  // Without word timings neither "words" nor "engine" appears. An empty list is different: it is
  // sent as "words": [].
  if (f.words) {
    ordered_json words = ordered_json::array();
    // The keys are short because they repeat for each word: t is the text, s the start and e the
    // end, both in milliseconds.
    for (const auto& w : *f.words) words.push_back(ordered_json{{"t", w.text}, {"s", w.start_ms}, {"e", w.end_ms}});
    j["words"] = std::move(words);
    j["engine"] = f.engine;
  }
  return dump(j);
}

std::string joined_words(const std::vector<TimedWord>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

std::string error_frame(std::string_view session_id, std::string_view code, std::string_view message,
                        std::optional<std::string_view> engine, std::optional<std::string_view> detail) {
  ordered_json j;
  j["type"] = "error";
  j["session_id"] = session_id;
  j["code"] = code;
  j["message"] = message;
  // A missing engine or detail leaves its key out instead of sending null; a session refused
  // before decoding has no engine to name.
  if (engine) j["engine"] = *engine;
  if (detail) j["detail"] = *detail;
  return dump(j);
}

}  // namespace brindor::voice_server
