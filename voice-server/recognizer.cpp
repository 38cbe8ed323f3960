/*
 * Runs speech recognition on one pocketsphinx decoder that callers take in turns. load checks the
 * model files and builds the decoder; recognize then waits for its turn, registers with the
 * DecodeWatch if there is one, and lets run feed the clip in small blocks and gather text and
 * timed words. The busy flag gives one caller at a time the decoder and the running count of
 * samples fed, which word times depend on. Between blocks run looks for cancellation and a passed
 * deadline, and after each block it beats, so longest_stall can tell a slow decode from a stuck
 * one.
 */
#include "voice-server/recognizer.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace brindor::voice_server {

namespace {

// The block is also the grain of control: cancellation, the deadline and the beat are handled once
// per block.
constexpr size_t kBlockSamples = 1600;  // 100 ms at 16 kHz
constexpr double kRate = 16000.0;

// The library writes a great deal to its own log; the sidecar's log keeps only our lines.
void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { err_set_logfp(nullptr); });
}

double ms_since(SteadyTime start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Utterances are joined by one space; one without a hypothesis adds nothing, so no stray spaces
// appear.
void append_hypothesis(ps_decoder_t* ps, std::string& text) {
  const char* hyp = ps_get_hyp(ps, nullptr);
  if (!hyp || !*hyp) return;
  if (!text.empty()) text += ' ';
  text += hyp;
}

// Silence and filler entries of the segmentation ("<s>", "</s>", "<sil>",
// "[NOISE]", "++BREATH++") are no words.
bool is_filler(std::string_view word) {
  if (word.empty() || word.front() == '<' || word.front() == '[') return true;
  return word.starts_with("++") && word.ends_with("++");
}

// "read(2)" is the dictionary's second pronunciation of "read".
std::string_view without_variant(std::string_view word) {
  if (word.size() < 3 || word.back() != ')') return word;
  const size_t open = word.rfind('(');
  // Something must stand before the bracket and at least one character inside it, so "(2)" and
  // "a()" come back unchanged, as does "a(b)" after the digit check.
  if (open == std::string_view::npos || open == 0 || open + 2 >= word.size()) return word;
  for (size_t i = open + 1; i + 1 < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return word;
  }
  return word.substr(0, open);
}

// The words of the utterance just ended. The decoder numbers its frames (100
// a second) from the first sample it was ever given, across utterances and
// calls, so a word's place in this clip is its frame less the samples fed
// before the clip began.
void append_words(ps_decoder_t* ps, uint64_t clip_base, uint64_t clip_samples, std::vector<TimedWord>& words) {
  constexpr uint64_t kSamplesPerFrame = 160;
  constexpr uint64_t kSamplesPerMs = 16;
  const auto in_clip_ms = [&](uint64_t frame) {
    const uint64_t sample = frame * kSamplesPerFrame;
    // With clip_base 16000, frame 150 is sample 24000, which is 8000 into the clip, or 500 ms.
    // Frames before the clip count as 0 and those past its end as its length, which also keeps the
    // unsigned subtraction from wrapping.
    return (std::min(sample > clip_base ? sample - clip_base : 0, clip_samples)) / kSamplesPerMs;
  };
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    const char* raw = ps_seg_word(seg);
    if (!raw || is_filler(raw)) continue;
    int sf = 0;
    int ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    if (sf < 0 || ef < sf) continue;
    // The end frame is the word's last one, so the word ends after it.
    const uint64_t start = in_clip_ms(static_cast<uint64_t>(sf));
    const uint64_t end = in_clip_ms(static_cast<uint64_t>(ef) + 1);
    // Clamping can squeeze a word at the clip's edge to nothing; such a word is left out.
    if (start >= end) continue;
    words.push_back(TimedWord{std::string(without_variant(raw)), start, end});
  }
}

}  // namespace

// Registering counts as the first beat, so a decode stuck in its very first block is noticed too.
// Each guard has its own id, which lets several decodes share one watch.
DecodeWatch::Guard::Guard(DecodeWatch& watch) : watch_(watch) {
  std::lock_guard lock(watch_.mu_);
  id_ = watch_.next_id_++;
  watch_.last_beat_[id_] = std::chrono::steady_clock::now();
}

DecodeWatch::Guard::~Guard() {
  std::lock_guard lock(watch_.mu_);
  watch_.last_beat_.erase(id_);
}

void DecodeWatch::Guard::beat() {
  std::lock_guard lock(watch_.mu_);
  watch_.last_beat_[id_] = std::chrono::steady_clock::now();
}

// The result is the age of the oldest last beat: with beats 2 s and 7 s ago it is 7 s. No value
// means that no decode is registered. Starting from `now` keeps the result from going negative
// when a beat is newer than the caller's time.
std::optional<std::chrono::steady_clock::duration> DecodeWatch::longest_stall(SteadyTime now) const {
  std::lock_guard lock(mu_);
  if (last_beat_.empty()) return std::nullopt;
  SteadyTime oldest = now;
  for (const auto& [id, t] : last_beat_) oldest = std::min(oldest, t);
  return now - oldest;
}

std::vector<std::filesystem::path> missing_decoder_files(const DecoderFiles& files) {
  std::vector<std::filesystem::path> missing;
  for (const char* name : {"mdef", "means", "variances", "transition_matrices", "noisedict"}) {
    if (!std::filesystem::is_regular_file(files.acoustic_model / name)) missing.push_back(files.acoustic_model / name);
  }
  for (const auto& p : {files.language_model, files.dictionary}) {
    if (!std::filesystem::is_regular_file(p)) missing.push_back(p);
  }
  return missing;
}

std::expected<std::unique_ptr<Recognizer>, std::string> Recognizer::load(const DecoderFiles& files,
                                                                         DecodeWatch* watch) {
  // The library ends the process on some missing files, so look first.
  if (auto missing = missing_decoder_files(files); !missing.empty()) {
    return std::unexpected(fmt::format("model file missing: {}", missing.front().string()));
  }
  silence_library_log();
  std::vector<std::string> args = {"-hmm",  files.acoustic_model.string(), "-lm", files.language_model.string(),
                                   "-dict", files.dictionary.string()};
  for (const auto& [flag, value] : files.options) {
    args.push_back(flag);
    args.push_back(value);
  }
  // The pointers are taken only once args is complete, since a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE);
  if (!config) return std::unexpected(std::string("decoder options refused"));
  ps_decoder_t* ps = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!ps) return std::unexpected(fmt::format("decoder did not load from {}", files.acoustic_model.string()));
  return std::unique_ptr<Recognizer>(new Recognizer(ps, watch));
}

Recognizer::~Recognizer() { ps_free(decoder_); }

// The mutex guards only the flag and is not held while decoding, so idle can answer in the middle
// of a decode. The wait tests the flag before giving up: a free decoder is granted even when the
// deadline has already passed, and run then reports the timeout at its first block.
bool Recognizer::acquire(const std::optional<SteadyTime>& deadline) {
  std::unique_lock lock(mu_);
  const auto free = [this] { return !busy_; };
  if (deadline) {
    if (!freed_.wait_until(lock, *deadline, free)) return false;
  } else {
    freed_.wait(lock, free);
  }
  busy_ = true;
  return true;
}

bool Recognizer::idle() {
  std::lock_guard lock(mu_);
  return !busy_;
}

void Recognizer::release() {
  {
    std::lock_guard lock(mu_);
    busy_ = false;
  }
  // Waking one waiter is enough, because only one can take the decoder.
  freed_.notify_one();
}

std::expected<Recognition, DecodeError> Recognizer::recognize(std::span<const int16_t> samples,
                                                              const DecodeControl& control) {
  const SteadyTime asked = std::chrono::steady_clock::now();
  if (!acquire(control.deadline)) {
    return std::unexpected(DecodeError{DecodeError::Kind::Timeout, "the decoder stayed busy past the deadline"});
  }
  // Declared after acquire has succeeded, so that a caller who timed out does not free a decoder
  // someone else holds. From here every return gives it back.
  struct Release {
    Recognizer* self;
    ~Release() { self->release(); }
  } release_at_end{this};
  Recognition out;
  out.wait_ms = ms_since(asked);
  const SteadyTime started = std::chrono::steady_clock::now();
  std::optional<DecodeWatch::Guard> guard;
  // Made after the wait, so queueing does not count as a stall. It is destroyed before
  // release_at_end, which removes the watch entry before the next caller can get the decoder.
  if (watch_) guard.emplace(*watch_);
  if (auto ran = run(samples, control, guard ? &*guard : nullptr, out); !ran) return std::unexpected(ran.error());
  out.decode_ms = ms_since(started);
  return out;
}

std::expected<void, DecodeError> Recognizer::run(std::span<const int16_t> samples, const DecodeControl& control,
                                                 DecodeWatch::Guard* beat, Recognition& out) {
  ps_decoder_t* ps = decoder_;
  if (ps_start_utt(ps) < 0) return std::unexpected(DecodeError{DecodeError::Kind::Failed, "decoder did not start"});

  // Whole blocks per chunk, so that a chunk ends on a block boundary.
  const size_t chunk_blocks = std::max<long>(1, std::lround(control.chunk_seconds * kRate / kBlockSamples));
  const size_t chunk_samples = chunk_blocks * kBlockSamples;
  const uint32_t chunks = static_cast<uint32_t>((samples.size() + chunk_samples - 1) / chunk_samples);
  const double total_s = static_cast<double>(samples.size()) / kRate;

  // Taken before the loop moves samples_fed_ on; it stays the same across the utterances of this
  // clip.
  const uint64_t clip_base = samples_fed_;
  // Has to run between ps_end_utt and the next ps_start_utt: the result is final only after the
  // first, and the second discards it.
  const auto finish_utterance = [&] {
    append_hypothesis(ps, out.text);
    append_words(ps, clip_base, samples.size(), out.words);
  };
  bool heard_speech = false;
  auto stop = [&](DecodeError::Kind kind, std::string message) {
    // Closing the utterance leaves the decoder ready for the next caller's ps_start_utt. Text
    // gathered so far is lost, as recognize returns only the error.
    ps_end_utt(ps);
    return std::unexpected(DecodeError{kind, std::move(message)});
  };

  for (size_t at = 0; at < samples.size(); at += kBlockSamples) {
    // Tested before the deadline, so a decode that is both cancelled and late reports Cancelled.
    if ((control.cancel && control.cancel->load()) || (control.stopping && control.stopping->load())) {
      return stop(DecodeError::Kind::Cancelled, "cancelled");
    }
    if (control.deadline && std::chrono::steady_clock::now() > *control.deadline) {
      return stop(DecodeError::Kind::Timeout, "the deadline passed during decoding");
    }
    const size_t n = std::min(kBlockSamples, samples.size() - at);
    const int processed = ps_process_raw(ps, samples.data() + at, n, FALSE, FALSE);
    // Must advance with every block handed over, because the next clip's word times are measured
    // from this count.
    samples_fed_ += n;
    if (processed < 0) return stop(DecodeError::Kind::Failed, "decoder refused the audio");
    if (control.split_at_pauses) {
      const bool in_speech = ps_get_in_speech(ps) != 0;
      if (in_speech) heard_speech = true;
      // Requiring speech first keeps leading silence from ending an utterance, and the reset below
      // makes a long pause end just one.
      if (!in_speech && heard_speech) {
        ps_end_utt(ps);
        finish_utterance();
        if (ps_start_utt(ps) < 0) return std::unexpected(DecodeError{DecodeError::Kind::Failed, "decoder did not restart"});
        heard_speech = false;
      }
    }
    if (beat) beat->beat();
    const size_t done = at + n;
    // For 40000 samples in chunks of 16000, reports come at 16000, 32000 and 40000, as chunks 1, 2
    // and 3 of 3. An empty clip skips the loop and reports nothing.
    if (control.on_progress && (done % chunk_samples == 0 || done == samples.size())) {
      control.on_progress(Progress{static_cast<double>(done) / kRate, total_s,
                                   static_cast<uint32_t>((done + chunk_samples - 1) / chunk_samples), chunks});
    }
  }
  if (ps_end_utt(ps) < 0) return std::unexpected(DecodeError{DecodeError::Kind::Failed, "decoder did not finish"});
  // Adds what followed the last split, or the whole clip when there was none.
  finish_utterance();
  return {};
}

}  // namespace brindor::voice_server
