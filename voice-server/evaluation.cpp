/*
 * Measures how fast and how accurately decoders work, through a timed machine check, a calibration
 * of several models against known texts, a run over synthetic clips without speech, and a
 * comparison of archived clips with another model. Calibration and comparison come in two steps: a
 * check that turns the request into a job or a refusal, then a run that reports through an
 * EventSink as "start", "progress" and "summary" frames. Word counts and error rates rest on
 * normalized_words() and word_errors(). The comparison loads a recognizer of its own, while the
 * others decode through the service for background work.
 */
#include "voice-server/evaluation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "util/atomic_write.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"
#include "voice-server/service.h"
#include "voice-server/wav.h"

namespace brindor::voice_server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kLog = "brindor::voice_server";
constexpr uint64_t kMachineCheckVersion = 2;
constexpr std::string_view kMachineCheckRecording = "machine_check.wav";
constexpr size_t kMachineCheckPieces = 6;
// Each piece is timed on its first seconds and scaled to the whole piece: the
// check answers well inside its caller's 120 s on a busy machine, where a
// decode of all two minutes could not.
constexpr size_t kMachineCheckTimedSeconds = 5;
// With fewer valid clips the models are still scored and ranked, but the summary marks the ranking
// as not rankable.
constexpr size_t kMinRankableClips = 3;
// Comparison results are written beside the sidecars they came from, so this suffix is also what
// keeps a later run from taking them for clips.
constexpr std::string_view kComparisonSuffix = ".comparison.json";

// Bytes from 0x80 up are never punctuation here, so a UTF-8 letter at the edge of a word is not
// cut apart. The cast matters because std::ispunct is undefined for negative values.
bool is_edge_punct(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && std::ispunct(u);
}

Refusal refusal(unsigned status, std::string detail) { return Refusal{status, json(std::move(detail))}; }
Refusal coded(unsigned status, std::string_view code, std::string message) {
  return Refusal{status, json{{"code", code}, {"message", std::move(message)}}};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double mean(const std::vector<double>& v) {
  if (v.empty()) return 0;
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Works on its own copy, because it sorts. An even count gives the mean of the two middle values:
// 10, 20, 30 and 100 give 25. An empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// MemTotal is in KiB, so two divisions by 1024 give GiB, rounded to the nearest whole: 16300000
// becomes 15.54 and is reported as 16. The result is 0 if the field cannot be read.
uint64_t ram_gib() {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  while (in >> name) {
    if (name == "MemTotal:") {
      in >> kib;
      break;
    }
    // Drops the value and unit, so that the next read starts at a field name.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return static_cast<uint64_t>(std::llround(static_cast<double>(kib) / (1024.0 * 1024.0)));
}

// Takes the first processor's entry; the result is empty where /proc/cpuinfo has no "model name"
// line.
std::string chip_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto name = line.substr(colon + 1);
        name.erase(0, name.find_first_not_of(" \t"));
        return name;
      }
    }
  }
  return "";
}

std::optional<std::string> body_string(const json& body, std::string_view key) { return util::get_string(body, key); }

// Synthetic clips that once made recognisers write words where nobody spoke.
struct EdgeClip {
  // Names the clip in replies, with ".wav" added; run_edge_cases() reads no such file but builds
  // the samples in memory with make.
  std::string slug;
  std::string notes;
  double seconds;
  std::vector<int16_t> (*make)(size_t samples);
};

std::vector<int16_t> make_silence(size_t n) { return std::vector<int16_t>(n, 0); }

// A sine with a peak of 3000, about a tenth of the 16-bit range, so the cast cannot overflow.
std::vector<int16_t> make_hum(size_t n) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(3000.0 * std::sin(2 * M_PI * 60.0 * i / kSampleRate));
  return out;
}

// The fixed seed gives the same noise on each run, so results can be compared. The clamp comes
// before the cast because converting a double outside the range of int16_t is undefined.
std::vector<int16_t> make_noise(size_t n) {
  std::mt19937 rng(20240601);
  std::normal_distribution<double> dist(0.0, 300.0);
  std::vector<int16_t> out(n);
  for (auto& s : out) s = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
  return out;
}

// Up to 40 samples of alternating sign, starting at the middle. The min keeps short clips in
// bounds: with n = 60 the click covers samples 30 to 59.
std::vector<int16_t> make_click(size_t n) {
  std::vector<int16_t> out(n, 0);
  for (size_t i = n / 2; i < std::min(n, n / 2 + 40); ++i) out[i] = static_cast<int16_t>(i % 2 ? 20000 : -20000);
  return out;
}

const std::vector<EdgeClip>& edge_clips() {
  static const std::vector<EdgeClip> clips = {
      {"silence", "digital silence, as from a muted microphone", 3.0, make_silence},
      {"mains_hum", "a steady 60 Hz hum from a badly earthed interface", 3.0, make_hum},
      {"room_noise", "low broadband noise with nobody speaking", 2.0, make_noise},
      {"click", "a single click in a quarter second, as from a tap on the microphone", 0.25, make_click},
  };
  return clips;
}

}  // namespace

// Splits on whitespace and trims ASCII punctuation from both ends of each word, but keeps it
// inside. "don't stop -- now!" gives don't, stop and now; the dashes trim to nothing and are
// dropped, so they count neither as words nor as errors.
std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in(lower_text(text));
  std::string w;
  while (in >> w) {
    size_t a = 0, b = w.size();
    while (a < b && is_edge_punct(w[a])) ++a;
    while (b > a && is_edge_punct(w[b - 1])) --b;
    if (b > a) words.push_back(w.substr(a, b - a));
  }
  return words;
}

// Edit distance over whole words, where a substitution, a deletion and an insertion cost 1 each.
// Only two rows are kept: prev[j] is the cost of turning the first i - 1 reference words into the
// first j heard words. For "a b c" against "a x c d" the result is 2, one substitution and one
// insertion.
size_t word_errors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  // The row for an empty reference: reaching j heard words takes j insertions.
  std::iota(prev.begin(), prev.end(), 0);
  for (size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t sub = prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  // The swap left the last finished row in prev. With an empty reference the loop never ran, and
  // this is the number of heard words.
  return prev[hyp.size()];
}

// The rate is not capped at 1: two reference words against five unrelated heard ones give 5 / 2 =
// 2.5. An empty reference divides by 1 instead of 0, so the rate is then the number of heard
// words.
double word_error_rate(std::string_view reference, std::string_view hypothesis) {
  const auto ref = normalized_words(reference);
  const auto hyp = normalized_words(hypothesis);
  return static_cast<double>(word_errors(ref, hyp)) / static_cast<double>(std::max<size_t>(1, ref.size()));
}

// ---- machine check ----

std::expected<json, Refusal> run_machine_check(Service& service) {
  const fs::path recording = service.paths().assets_dir / kMachineCheckRecording;
  auto samples = read_wav_file(recording);
  if (!samples) return std::unexpected(refusal(503, fmt::format("the machine check recording is unusable: {}", samples.error().message)));
  const std::string& key = service.active_key();
  // Brings the decoder into its background slot before the first piece is timed. The lease ends
  // with this statement, but Engines keeps the decoder in its map.
  if (auto warm = service.engines().acquire(key, Purpose::Background); !warm) {
    return std::unexpected(coded(404, "model_not_installed", warm.error().message));
  }
  // Rounds down, so up to five samples at the end belong to no piece, although audio_s counts
  // them.
  const size_t piece = samples->size() / kMachineCheckPieces;
  // Fewer than six samples give a piece of 0, and the scale and rtf below would divide by zero.
  if (piece == 0) return std::unexpected(refusal(503, "the machine check recording is empty"));

  DecodeControl control;
  control.stopping = &service.stopping();
  std::vector<double> piece_ms;
  size_t words = 0;
  // For a recording of 120 s a piece is 20 s, of which 5 s are decoded, so scale is 4. A decode of
  // 900 ms then counts as 3600 ms for the piece. Pieces shorter than the limit are decoded whole
  // with a scale of 1.
  const size_t timed = std::min(piece, kMachineCheckTimedSeconds * kSampleRate);
  const double scale = static_cast<double>(piece) / static_cast<double>(timed);
  for (size_t i = 0; i < kMachineCheckPieces; ++i) {
    std::span<const int16_t> part(samples->data() + i * piece, timed);
    auto heard = service.transcribe(key, Purpose::Background, part, control);
    if (!heard) return std::unexpected(coded(503, heard.error().code, heard.error().message));
    piece_ms.push_back(heard->decode_ms * scale);
    // Counts words from the timed parts only and is not scaled, so it is no word count for the
    // whole recording.
    words += normalized_words(heard->text).size();
  }
  const double audio_s = static_cast<double>(samples->size()) / kSampleRate;
  const double piece_s = static_cast<double>(piece) / kSampleRate;
  // The median keeps one piece slowed by other work on the machine from shifting the result. A
  // median of 3600 ms for a 20 s piece gives an rtf of 3.6 / 20 = 0.18; below 1 is faster than
  // real time.
  const double median_piece_ms = median(piece_ms);
  const double rtf = median_piece_ms / 1000.0 / piece_s;
  util::log::info(kLog, "machine check: model={} rtf={:.3f} pieces={}", key, rtf, piece_ms.size());
  return json{
      {"version", kMachineCheckVersion},
      {"model_key", key},
      {"rtf", rtf},
      // The time for the whole recording, from the median of its equal pieces.
      {"median_ms", median_piece_ms * static_cast<double>(kMachineCheckPieces)},
      {"audio_s", audio_s},
      {"pieces", kMachineCheckPieces},
      {"piece_ms", piece_ms},
      {"words", words},
      {"ram_gb", ram_gib()},
      {"chip", chip_name()},
  };
}

// ---- calibration ----

json calibration_passages() {
  return json{{"passages",
               json::array({
                   {{"id", "weather"},
                    {"text", "The weather will stay dry and bright this morning, with a light breeze from the west. "
                             "Clouds should gather in the afternoon, and there may be rain after dark."}},
                   {{"id", "meeting"},
                    {"text", "Please send the report to the team by Friday morning. We will review the budget "
                             "together next week and decide which projects should move ahead."}},
                   {{"id", "travel"},
                    {"text", "The train leaves the station at half past eight. Buy a ticket before you board, and "
                             "keep it with you until you reach the end of the line."}},
                   {{"id", "kitchen"},
                    {"text", "Heat the oven, chop two onions and a clove of garlic, and cook them slowly in a little "
                             "oil until they turn soft and golden."}},
               })}};
}

// Checks the request before any frame is sent. Model keys are only checked to be texts: one that
// cannot be decoded shows up later among the skipped models, and the other models still run.
std::expected<CalibrationJob, Refusal> calibration_job(Service& service, const json& body) {
  auto manifest = body_string(body, "manifest_path");
  if (!manifest) return std::unexpected(refusal(400, "manifest_path must be a text"));
  auto it = body.find("models");
  if (it == body.end() || !it->is_array() || it->empty()) return std::unexpected(refusal(400, "models must be a list of model keys"));
  CalibrationJob job;
  for (const auto& m : *it) {
    if (!m.is_string()) return std::unexpected(refusal(400, "models must be a list of model keys"));
    job.models.push_back(m.get<std::string>());
  }
  auto inside = service.inside_data_dir(*manifest);
  // Comes before the file test, so the answer for a path outside the data folder does not depend
  // on whether a file is there.
  if (!inside) return std::unexpected(refusal(403, "manifest_path is outside the data folder"));
  if (!fs::is_regular_file(*inside)) return std::unexpected(refusal(404, fmt::format("no manifest at {}", *manifest)));
  job.manifest = *inside;
  return job;
}

void run_calibration(Service& service, const CalibrationJob& job, EventSink& sink) {
  struct Take {
    std::string clip;
    std::string ground_truth;
    std::vector<int16_t> samples;
  };
  // All takes are read into memory before the first decode, so that "start" can give the number of
  // valid rows and each model is scored on the same clips.
  std::vector<Take> takes;
  json invalid = json::array();
  size_t rows = 0;
  std::istringstream lines(read_text(job.manifest));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Counts only lines that are not blank, starting at 1. In a manifest whose second line is
    // blank, the third line is reported as row 2.
    ++rows;
    auto row = util::parse_lenient(line);
    if (!row || !row->is_object()) {
      invalid.push_back({{"row", rows}, {"reason", "not a JSON object"}});
      continue;
    }
    auto audio = util::get_string(*row, "audio_path");
    auto truth = util::get_string(*row, "ground_truth");
    // The text is tested after normalising, because one made of punctuation alone has no words to
    // score against.
    if (!audio || !truth || normalized_words(*truth).empty()) {
      invalid.push_back({{"row", rows}, {"reason", "no audio_path or ground_truth"}});
      continue;
    }
    // The paths inside the manifest are input too, so each gets the same folder check as the
    // manifest itself.
    auto inside = service.inside_data_dir(*audio);
    if (!inside) {
      invalid.push_back({{"row", rows}, {"reason", "audio_path is outside the data folder"}});
      continue;
    }
    auto samples = read_wav_file(*inside);
    // Empty audio has to be turned away here, since the rtf below divides by the clip's length.
    if (!samples || samples->empty()) {
      invalid.push_back({{"row", rows}, {"reason", samples ? "empty audio" : samples.error().message}});
      continue;
    }
    const std::string clip = util::get_string(*row, "session_id").value_or(inside->filename().string());
    takes.push_back({clip, *truth, std::move(*samples)});
  }
  sink.send("start", {{"manifest", job.manifest.string()}, {"n_rows", rows}, {"n_valid", takes.size()}, {"models", job.models}});

  json ranking = json::array();
  json skipped = json::array();
  DecodeControl control;
  control.stopping = &service.stopping();
  for (const auto& model : job.models) {
    size_t errors = 0, ref_words = 0;
    std::vector<double> rtfs;
    bool failed = false;
    for (size_t i = 0; i < takes.size() && !failed; ++i) {
      // An early stop sends no "summary", so a stream without one is an unfinished run.
      if (sink.gone() || service.stopping()) return;
      auto heard = service.transcribe(model, Purpose::Background, takes[i].samples, control);
      if (!heard) {
        skipped.push_back({{"model", model}, {"reason", heard.error().message}});
        sink.send("progress", {{"model", model}, {"skipped", true}, {"reason", heard.error().message}});
        // One failed clip takes the whole model out of the ranking, because totals over part of
        // the clips would not compare with those of the other models.
        failed = true;
        break;
      }
      const auto ref = normalized_words(takes[i].ground_truth);
      const size_t e = word_errors(ref, normalized_words(heard->text));
      // Errors and words are summed over the clips, so long clips weigh more than short ones. Two
      // errors in 4 words and none in 36 give 2 / 40 = 0.05, where the mean of the two rates would
      // be 0.25. The rtf, in contrast, is a plain mean per clip.
      errors += e;
      ref_words += ref.size();
      const double audio_s = static_cast<double>(takes[i].samples.size()) / kSampleRate;
      rtfs.push_back(heard->decode_ms / 1000.0 / audio_s);
      sink.send("progress", {{"model", model},
                             {"clip", takes[i].clip},
                             {"index", i + 1},
                             {"total", takes.size()},
                             {"wer", static_cast<double>(e) / static_cast<double>(std::max<size_t>(1, ref.size()))}});
    }
    // Without takes the loop above never ran, and the model would enter the ranking with a perfect
    // error rate of 0.
    if (failed || takes.empty()) continue;
    ranking.push_back({{"model", model},
                       {"backend", kBackend},
                       {"wer", static_cast<double>(errors) / static_cast<double>(std::max<size_t>(1, ref_words))},
                       {"n_clips", takes.size()},
                       {"rtf", mean(rtfs)}});
  }
  // Lowest error rate first, then the faster model; models equal in both keep the order of the
  // request.
  std::stable_sort(ranking.begin(), ranking.end(), [](const json& a, const json& b) {
    if (a["wer"] != b["wer"]) return a["wer"].get<double>() < b["wer"].get<double>();
    return a["rtf"].get<double>() < b["rtf"].get<double>();
  });
  const bool rankable = takes.size() >= kMinRankableClips && !ranking.empty();
  std::string reason = rankable ? "enough clips"
                                : fmt::format("needs at least {} valid clips and one scored model", kMinRankableClips);
  sink.send("summary", {{"ranking", ranking},
                        {"manifest", {{"path", job.manifest.string()}, {"n_rows", rows}, {"n_valid", takes.size()}, {"invalid", invalid}}},
                        {"validity", {{"rankable", rankable}, {"reason", reason}}},
                        {"skipped_models", skipped}});
}

std::expected<json, Refusal> analyze_calibration(const json& body) {
  // Expects the shape of the "summary" frame from run_calibration() and works on that alone, with
  // no decoding.
  auto result = body.find("result");
  if (result == body.end() || !result->is_object()) return std::unexpected(refusal(400, "result must be an object"));
  auto ranking = result->find("ranking");
  if (ranking == result->end() || !ranking->is_array()) return std::unexpected(refusal(400, "result has no ranking"));
  json models = json::array();
  std::optional<double> best;
  std::string best_model;
  for (const auto& entry : *ranking) {
    auto model = util::get_string(entry, "model");
    auto wer = util::get_number(entry, "wer");
    if (!model || !wer) continue;
    // The strict comparison keeps the first of several equal models. In a ranking sorted by
    // run_calibration() that is the fastest of them.
    if (!best || *wer < *best) {
      best = *wer;
      best_model = *model;
    }
    models.push_back({{"model", *model}, {"wer_percent", *wer * 100.0}, {"n_clips", entry.value("n_clips", json(0))}});
  }
  if (!best) return json{{"best_model", nullptr}, {"models", models}, {"advice", "No model was scored."}};
  double worst = *best;
  // Needs a second pass, because the best rate is known only after all entries have been read.
  for (auto& m : models) {
    const double wer = m["wer_percent"].get<double>() / 100.0;
    worst = std::max(worst, wer);
    m["points_behind_best"] = (wer - *best) * 100.0;
  }
  const bool rankable = result->contains("validity") && (*result)["validity"].value("rankable", false);
  const double spread = (worst - *best) * 100.0;
  // The spread runs from the best to the worst model, in percentage points. Rates of 0.08 and
  // 0.095 give 1.5 points and the advice to choose by speed; 0.08 and 0.12 give 4 points and name
  // the best. A ranking that is not rankable gets the advice to record more, whatever its spread.
  std::string advice = !rankable ? "Record more passages before trusting this ranking."
                       : spread < 2.0 ? "The models recognise you about equally well; choose the fastest."
                                      : fmt::format("{} recognises you best.", best_model);
  return json{{"best_model", best_model}, {"spread_points", spread}, {"rankable", rankable}, {"models", models}, {"advice", advice}};
}

// ---- edge cases ----

json edge_case_suite() {
  json incidents = json::array();
  for (const auto& c : edge_clips()) {
    // The slug and file name match the "slug" and "clip" that run_edge_cases() reports, so results
    // can be joined to this list.
    incidents.push_back({{"slug", c.slug},
                         {"notes", c.notes},
                         {"reference_policy", "expect_no_words"},
                         {"clips", json::array({{{"file", c.slug + ".wav"}, {"seconds", c.seconds}}})}});
  }
  return json{{"incidents", incidents}};
}

std::expected<json, Refusal> run_edge_cases(Service& service, const json& body) {
  const std::string settings = body_string(body, "settings").value_or("current");
  const std::string& key = service.active_key();
  // Looked up before the loop, so that a model that is not installed is refused once instead of
  // failing on each clip; the paths also supply model_path in the answer.
  auto files = service.models().decoder_files(key);
  if (!files) return std::unexpected(coded(404, "model_not_installed", fmt::format("model {} is not installed", key)));
  json results = json::array();
  DecodeControl control;
  control.stopping = &service.stopping();
  for (const auto& c : edge_clips()) {
    const auto samples = c.make(static_cast<size_t>(c.seconds * kSampleRate));
    auto heard = service.transcribe(key, Purpose::Background, samples, control);
    if (!heard) {
      // A decode that fails says nothing about false words, so it is neither "pass" nor "fail",
      // and the next clip still runs. reference_matched is false here, which sets it apart from a
      // pass that also has 0 words.
      results.push_back({{"slug", c.slug}, {"clip", c.slug + ".wav"}, {"status", "info"},
                         {"detail", heard.error().message}, {"got_words", 0}, {"length_ratio", 0.0}, {"reference_matched", false}});
      continue;
    }
    const size_t words = normalized_words(heard->text).size();
    results.push_back({{"slug", c.slug},
                       {"clip", c.slug + ".wav"},
                       {"status", words == 0 ? "pass" : "fail"},
                       {"detail", words == 0 ? "no words, as expected" : fmt::format("heard words where nobody spoke: {}", heard->text)},
                       {"got_words", words},
                       // Against a reference of no words, the ratio is the word count itself.
                       {"length_ratio", static_cast<double>(words)},
                       {"reference_matched", words == 0}});
  }
  // No decode budgets were recorded for these clips, so every setting runs as configured now.
  return json{{"model", {{"backend", kBackend}, {"family", "pocketsphinx"}, {"model_path", files->acoustic_model.parent_path().string()}}},
              {"settings", settings},
              {"results", results}};
}

// ---- archive comparison ----

std::expected<ComparisonJob, Refusal> comparison_job(Service& service, const json& body) {
  auto archive = body_string(body, "archive_dir");
  auto model = body_string(body, "model_path");
  if (!archive || !model) return std::unexpected(refusal(400, "archive_dir and model_path must be texts"));
  auto inside = service.inside_data_dir(*archive);
  if (!inside) return std::unexpected(refusal(403, "archive_dir is outside the data folder"));
  if (!fs::is_directory(*inside)) return std::unexpected(refusal(404, fmt::format("no archive folder at {}", *archive)));
  ComparisonJob job{*inside, *model, body_string(body, "backend").value_or("mlx_local"), {}};
  // model_path may be a catalog key or a folder, and the key is tried first.
  if (auto files = service.models().decoder_files(*model)) {
    job.files = *files;  // a catalog key
  } else {
    const fs::path root(*model);
    // A folder has to hold the acoustic model, language model and dictionary under exactly these
    // names; if one is reported missing, the request is refused.
    job.files = DecoderFiles{root / "en-us", root / "en-us.lm.bin", root / "cmudict-en-us.dict", {}};
    if (!missing_decoder_files(job.files).empty()) {
      return std::unexpected(coded(404, "model_not_installed", fmt::format("{} is neither an installed model nor a model folder", *model)));
    }
  }
  return job;
}

void run_comparison(Service& service, const ComparisonJob& job, EventSink& sink) {
  std::vector<std::string> sessions;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields no sessions instead of throwing.
  for (const auto& entry : fs::directory_iterator(job.archive_dir, ec)) {
    const std::string name = entry.path().filename().string();
    // "a.comparison.json" also has the extension ".json", so the suffix needs its own test. A
    // session counts only if its ".wav" lies beside the sidecar.
    if (entry.path().extension() != ".json" || name.ends_with(kComparisonSuffix)) continue;
    const std::string session = entry.path().stem().string();
    if (fs::is_regular_file(job.archive_dir / (session + ".wav"))) sessions.push_back(session);
  }
  // Directory order is unspecified; sorting gives each session the same index from run to run
  // while the folder is unchanged.
  std::sort(sessions.begin(), sessions.end());
  sink.send("start", {{"clips", sessions.size()}, {"archive_dir", job.archive_dir.string()}, {"model_path", job.model_path}});

  // Loaded outside Engines, because a plain folder has no model key to file it under. This decoder
  // is released when the run ends and takes up no slot.
  auto recognizer = Recognizer::load(job.files, &service.watch());
  if (!recognizer) {
    // The stream has already begun with "start", so a failed load is reported as a frame and ends
    // the run without a "summary".
    sink.send("error", {{"message", recognizer.error()}});
    return;
  }
  DecodeControl control;
  control.stopping = &service.stopping();
  size_t compared = 0, skipped = 0;
  std::vector<double> wers;
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (sink.gone() || service.stopping()) return;
    const std::string& session = sessions[i];
    json progress = {{"index", i + 1}, {"total", sessions.size()}, {"session_id", session}};
    // A sidecar that does not parse is no reason to skip the clip: it is still decoded and
    // recorded, only without a reference.
    auto sidecar = util::parse_lenient(read_text(job.archive_dir / (session + ".json")));
    auto samples = read_wav_file(job.archive_dir / (session + ".wav"));
    if (!samples) {
      ++skipped;
      progress["skipped"] = samples.error().message;
      sink.send("progress", progress);
      continue;
    }
    auto heard = (*recognizer)->recognize(*samples, control);
    if (!heard) {
      ++skipped;
      progress["skipped"] = heard.error().message;
      sink.send("progress", progress);
      continue;
    }
    // Both the saved text and the error rate use the rewriter's output, not the raw words from the
    // decoder.
    const auto rewritten = service.vocab().current()->rewriter.apply(heard->text);
    json reference = nullptr;
    if (sidecar && sidecar->is_object() && sidecar->contains("versions") && (*sidecar)["versions"].is_array() &&
        !(*sidecar)["versions"].empty()) {
      // The last entry of versions is the reference. It is an earlier text for the clip, so the
      // rate measures disagreement with that text and not errors against a known truth.
      reference = (*sidecar)["versions"].back();
    }
    json record = {{"session_id", session},
                   {"model_path", job.model_path},
                   {"backend", job.backend},
                   {"engine", kBackend},
                   {"text", rewritten.text},
                   {"latency_ms", heard->decode_ms},
                   {"compared_at_ms", util::unix_millis(std::chrono::system_clock::now())}};
    if (reference.is_object() && reference.contains("text") && reference["text"].is_string()) {
      const double wer = word_error_rate(reference["text"].get<std::string>(), rewritten.text);
      wers.push_back(wer);
      record["reference_text"] = reference["text"];
      record["reference_backend"] = reference.value("backend", json(nullptr));
      record["reference_model_key"] = reference.value("model_key", json(nullptr));
      record["wer_vs_reference"] = wer;
      progress["wer"] = wer;
    }
    // The file name holds the session but not the model, so a later comparison of the same archive
    // replaces the earlier result.
    if (auto w = util::atomic_write(job.archive_dir / (session + std::string(kComparisonSuffix)), record.dump(2)); !w) {
      ++skipped;
      progress["skipped"] = w.error().message;
      sink.send("progress", progress);
      continue;
    }
    ++compared;
    progress["latency_ms"] = heard->decode_ms;
    sink.send("progress", progress);
  }
  // mean_wer covers only clips that had a reference text. Null means that none had one, which a 0
  // would confuse with perfect agreement.
  sink.send("summary", {{"compared", compared},
                        {"skipped", skipped},
                        {"mean_wer", wers.empty() ? json(nullptr) : json(mean(wers))},
                        {"model_path", job.model_path},
                        {"backend", job.backend}});
}

}  // namespace brindor::voice_server
