/*
 * Turns a job's audio into timed words and those into a transcript. run picks preview, for one
 * range of one stream, or whole, for every input; both open an Audio and pass it to hear, which
 * walks it piece by piece, skips muted or silent pieces, sends the rest through hear_piece and
 * lets place put the words on the recording's clock. The words then get speakers, are grouped into
 * lines and numbered. Cancelling is a set of job ids behind a mutex, looked at between pieces and
 * between attempts. plain is a shorter walk for a raw file without a job.
 */
#include "recordings/engine_local/local_engine.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "recordings/chunker/chunker.h"
#include "recordings/speakers/speakers.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace brindor::recordings::engine_local {

namespace {

constexpr std::string_view kLog = "recordings";
constexpr std::string_view kBadJob = "bad_job";
constexpr std::string_view kNotFound = "not_found";
constexpr std::string_view kEncode = "encode";
constexpr std::string_view kCancelled = "cancelled";

std::unexpected<JobFailure> fail(std::string_view code, bool retry = false) {
  return std::unexpected(JobFailure{std::string(code), retry});
}

std::string language_of(const engine::Job& job) { return job.language.value_or("auto"); }

const model::Stream* stream_in(const model::Manifest& m, model::StreamId id) {
  for (const auto& s : m.streams) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The piece the cutter chooses in what was read; all of it without a cut.
size_t piece_length(std::span<const int16_t> read, bool more) {
  const auto cut = chunker::next_cut(read, more);
  // A cut of 0 would leave the loops in hear and plain at the same sample for ever, so it counts
  // as no cut.
  if (!cut || *cut == 0) return read.size();
  return static_cast<size_t>(std::min<uint64_t>(*cut, read.size()));
}

std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = util::white_space_length_at(text, i); n > 0) {
      i += n;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::expected<util::Json, JobFailure> as_value(const auto& record) {
  try {
    return model::to_value(record);
  } catch (const std::exception&) {
    return fail(kEncode);
  }
}

uint64_t scaled(uint64_t heard, uint64_t length, uint64_t weight) {
  // The product is taken in 128 bits so it cannot overflow, and an empty file divides by 1. 30000
  // of 60000 ms heard at weight 90000 gives 45000.
  const unsigned __int128 done =
      static_cast<unsigned __int128>(std::min(heard, length)) * weight / std::max<uint64_t>(length, 1);
  return static_cast<uint64_t>(done);
}

// Each word's helper label, or nothing when no turn came back for it.
std::vector<std::optional<uint32_t>> labels_of(const std::vector<model::Word>& words,
                                               std::span<const separate::RawTurn> turns) {
  std::vector<std::optional<uint32_t>> labels;
  labels.reserve(words.size());
  for (const auto& w : words) {
    const auto t = turn_of(w.s, w.e, turns);
    labels.push_back(t ? std::optional(turns[*t].speaker) : std::nullopt);
  }
  return labels;
}

}  // namespace

// Each block is measured alone: one loud block keeps the whole piece, so a short word in a long
// pause is not averaged away. An empty piece is silent.
bool silent(std::span<const int16_t> piece) {
  for (size_t at = 0; at < piece.size(); at += kSilenceBlock) {
    const auto block = piece.subspan(at, std::min(kSilenceBlock, piece.size() - at));
    double sum = 0;
    for (const int16_t v : block) sum += double(v) * double(v);
    if (std::sqrt(sum / double(block.size())) > double(kSilenceRms)) return false;
  }
  return true;
}

bool skipped_by_stream(const model::Stream& stream, uint64_t start_ms, uint64_t end_ms) {
  // A stream that was never opened is skipped just when it has no file either; with a file its
  // audio is heard.
  if (!stream.opened_at_ms) return !stream.file.has_value();
  if (*stream.opened_at_ms >= end_ms) return true;
  // One span must cover the whole piece: muted 1000 to 9000 skips a piece of 2000 to 8000, but not
  // one of 500 to 8000.
  return std::any_of(stream.muted_spans_ms.begin(), stream.muted_spans_ms.end(),
                     [&](const model::MsSpan& m) { return m.first <= start_ms && m.second >= end_ms; });
}

// Word times count from the piece's start. They are moved to the recording's clock, held inside
// the piece and never put before the previous word's end, which cursor carries from piece to
// piece. In a piece of 10000 to 15000 with cursor 10400, a word at 300 to 700 becomes 10400 to
// 10700, and one at 4900 to 5200 becomes 14900 to 15000.
void place(const std::vector<model::Word>& heard, uint64_t piece_start, uint64_t piece_end, uint64_t& cursor,
           std::vector<model::Word>& out) {
  for (const auto& w : heard) {
    std::string text = without_white_space(w.t);
    if (text.empty()) continue;
    const uint64_t start = std::min(std::max(piece_start + w.s, cursor), piece_end);
    const uint64_t end = std::min(std::max(piece_start + w.e, start), piece_end);
    cursor = end;
    out.push_back({std::move(text), start, end});
  }
}

// Ids are given after the sort, so they follow time; at an equal start the stream decides, then
// the order they came in. The first is seg_000001.
std::vector<model::Segment> number(std::vector<model::Segment> segments) {
  std::stable_sort(segments.begin(), segments.end(), [](const model::Segment& a, const model::Segment& b) {
    if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
    return a.stream < b.stream;
  });
  for (size_t i = 0; i < segments.size(); ++i) segments[i].id = fmt::format("seg_{:06}", i + 1);
  return segments;
}

std::optional<size_t> turn_of(uint64_t s, uint64_t e, std::span<const separate::RawTurn> turns) {
  if (turns.empty()) return std::nullopt;
  // A word of no length gets 1 ms, or it could overlap no turn.
  if (e <= s) e = s + 1;
  std::optional<size_t> best;
  uint64_t best_overlap = 0;
  for (size_t i = 0; i < turns.size(); ++i) {
    const auto& t = turns[i];
    const uint64_t lo = std::max(s, t.s);
    const uint64_t hi = std::min(e, t.e);
    if (hi <= lo) continue;
    const uint64_t overlap = hi - lo;
    // The longest overlap wins, the earlier turn on a tie. For a word at 1000 to 2000, a turn 0 to
    // 1400 shares 400 ms and one 1400 to 3000 shares 600, so the second is taken.
    if (!best || overlap > best_overlap || (overlap == best_overlap && t.s < turns[*best].s)) {
      best = i;
      best_overlap = overlap;
    }
  }
  if (best) return best;
  // No turn overlaps, so the nearest is taken: for 5000 to 5200, a turn ending at 4700 is 300 away
  // and one starting at 5300 is 100 away, so the latter wins.
  uint64_t best_gap = 0;
  for (size_t i = 0; i < turns.size(); ++i) {
    const auto& t = turns[i];
    const uint64_t gap = t.s >= e ? t.s - e : (s > t.e ? s - t.e : 0);
    if (!best || gap < best_gap || (gap == best_gap && t.s < turns[*best].s)) {
      best = i;
      best_gap = gap;
    }
  }
  return best;
}

void LocalEngine::cancel(std::string_view job_id) {
  std::lock_guard lock(cancelled_mu_);
  cancelled_.emplace(job_id);
}

bool LocalEngine::cancelled(std::string_view job_id) const {
  std::lock_guard lock(cancelled_mu_);
  return cancelled_.find(job_id) != cancelled_.end();
}

bool LocalEngine::take_cancel(std::string_view job_id) {
  std::lock_guard lock(cancelled_mu_);
  const auto it = cancelled_.find(job_id);
  if (it == cancelled_.end()) return false;
  cancelled_.erase(it);
  return true;
}

void LocalEngine::run(const engine::Job& job, const engine::Sink& sink) {
  sink(engine::Started{job.job_id});
  std::expected<util::Json, JobFailure> out = fail(kBadJob);
  if (model::validate_job(job)) {
    out = job.purpose == model::JobPurpose::Final ? whole(job, sink) : preview(job, sink);
  }
  // Taken on every outcome, so the id cannot cancel a later run of the same job. A cancel that
  // came after the last check still turns a finished result into cancelled, while a failure keeps
  // its own code.
  const bool was_cancelled = take_cancel(job.job_id);
  if (!out) {
    sink(engine::Failed{out.error().code, out.error().retry});
  } else if (was_cancelled) {
    sink(engine::Failed{std::string(kCancelled), true});
  } else {
    sink(engine::Result{std::move(*out)});
  }
}

std::expected<util::Json, JobFailure> LocalEngine::preview(const engine::Job& job, const engine::Sink& sink) {
  if (job.inputs.empty() || !job.inputs.front().range) return fail(kBadJob);
  const auto& in = job.inputs.front();
  const auto manifest = store.read_manifest(job.recording_id);
  const auto folder = store.recording_dir(job.recording_id);
  if (!manifest || !folder) return fail(kNotFound);
  auto audio = Audio::open(scratch_dir(), *folder, in.audio, decode);
  if (!audio) return std::unexpected(audio.error());

  const auto [from, to] = *in.range;
  const uint64_t length = to - from;
  auto heard = hear(*audio, job, stream_in(*manifest, in.stream), from, to, [&](uint64_t ms) {
    sink(engine::Progress{std::min(ms, length), length});
  });
  if (!heard) return std::unexpected(heard.error());

  const auto speaker = speakers::stream_speaker(in.stream);
  // A preview is not separated: every word gets the stream's own speaker.
  const std::vector<std::string> ids(heard->words.size(), speaker.id);
  model::TranscriptPart part;
  part.recording_id = job.recording_id;
  part.job_id = job.job_id;
  part.stream = in.stream;
  part.range_ms = *in.range;
  part.language = language_of(job);
  part.made_by = made_by(heard->engine, std::nullopt);
  part.segments = number(speakers::lines(in.stream, heard->words, ids));
  return as_value(part);
}

std::expected<util::Json, JobFailure> LocalEngine::whole(const engine::Job& job, const engine::Sink& sink) {
  const auto manifest = store.read_manifest(job.recording_id);
  const auto folder = store.recording_dir(job.recording_id);
  if (!manifest || !folder) return fail(kNotFound);

  std::vector<uint64_t> weights;
  uint64_t total = 0;
  for (const auto& in : job.inputs) {
    const auto* s = stream_in(*manifest, in.stream);
    // The weights come from the manifest so the total is known before a file is opened. With
    // streams of 60000 and 30000 ms, half of the second reports 60000 + 15000 of 90000.
    weights.push_back(std::max<uint64_t>(s ? s->duration_ms : manifest->duration_ms, 1));
    total += weights.back();
  }

  std::optional<std::string> engine_name;
  std::optional<std::string> separator_name;
  std::vector<model::Speaker> speakers_out;
  std::vector<model::Segment> segments;
  uint64_t before = 0;
  for (size_t i = 0; i < job.inputs.size(); ++i) {
    const auto& in = job.inputs[i];
    const auto* record = stream_in(*manifest, in.stream);
    uint64_t length_ms = 0;
    std::expected<HeardStretch, JobFailure> heard;
    {
      auto audio = Audio::open(scratch_dir(), *folder, in.audio, decode);
      if (!audio) return std::unexpected(audio.error());
      length_ms = audio->samples() / 16;
      heard = hear(*audio, job, record, 0, length_ms, [&](uint64_t ms) {
        const uint64_t done = before + scaled(ms, length_ms, weights[i]);
        sink(engine::Progress{std::min(done, total), total});
      });
    }  // the audio is closed and its scratch file removed here
    if (!heard) return std::unexpected(heard.error());
    if (heard->engine) engine_name = heard->engine;

    const auto stream_speaker = speakers::stream_speaker(in.stream);
    speakers_out.push_back(stream_speaker);
    std::vector<std::string> ids(heard->words.size(), stream_speaker.id);
    // Separation needs the kept file; when the helper fails or finds no turns, the words stay with
    // the stream's speaker and the job goes on.
    if (separator && in.separation && in.audio.ends_with(".m4a")) {
      auto turns = separator->separate(*folder / in.audio, length_ms);
      if (turns && !turns->empty()) {
        const auto renumbered = speakers::renumber(labels_of(heard->words, *turns));
        for (uint32_t n = 1; n <= renumbered.distinct; ++n) {
          speakers_out.push_back(speakers::separated_speaker(in.stream, n));
        }
        for (size_t w = 0; w < ids.size(); ++w) {
          if (renumbered.numbers[w]) ids[w] = speakers::separated_speaker(in.stream, *renumbered.numbers[w]).id;
        }
        separator_name = std::string(separator->name());
      }
    }
    auto lines = speakers::lines(in.stream, heard->words, ids);
    segments.insert(segments.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    // The full weight is added, so the next stream starts at its own share even when this file was
    // shorter than the manifest says.
    before += weights[i];
  }

  std::stable_sort(speakers_out.begin(), speakers_out.end(), [](const model::Speaker& a, const model::Speaker& b) {
    if (a.stream != b.stream) return a.stream < b.stream;
    return a.id < b.id;
  });
  model::Transcript t;
  t.recording_id = job.recording_id;
  t.revision = 1;
  t.state = model::TranscriptFileState::Final;
  t.language = language_of(job);
  t.made_by = made_by(engine_name, separator_name);
  t.speakers = std::move(speakers_out);
  t.segments = number(std::move(segments));
  return as_value(t);
}

std::expected<Heard, JobFailure> LocalEngine::hear_piece(std::span<const int16_t> piece, const engine::Job& job) {
  const std::string language = language_of(job);
  uint32_t failures = 0;
  while (true) {
    auto heard = recognizer->recognize(piece, language);
    if (heard) return std::move(*heard);
    const auto code = code_word(heard.error().code);
    if (!heard.error().retry) return fail(code);
    const bool slow = heard.error().code == UnheardCode::LocalSlow;
    // One count covers both kinds of failure, and the latest kind picks the limit: with a limit of
    // 3 the third failure ends the piece, and is still marked retryable.
    if (++failures >= (slow ? slow_attempts : attempts)) return fail(code, true);
    // Looked at here too, so a cancel does not wait out the remaining attempts.
    if (cancelled(job.job_id)) return fail(kCancelled, true);
    util::log::warn(kLog, "recordings: a piece is being sent again ({})", code);
    if (slow) pause(retry_pause);
  }
}

std::expected<HeardStretch, JobFailure> LocalEngine::hear(const Audio& audio, const engine::Job& job,
                                                          const model::Stream* stream, uint64_t from_ms,
                                                          uint64_t to_ms, const Progress& progress) {
  HeardStretch out;
  uint64_t first = from_ms * 16;
  const uint64_t last = std::min(audio.samples(), to_ms * 16);
  uint64_t cursor = from_ms;
  while (first < last) {
    if (cancelled(job.job_id)) return fail(kCancelled, true);
    auto read = audio.read(first, std::min(last - first, kPieceSamples));
    if (!read) return std::unexpected(read.error());
    if (read->empty()) break;
    const bool more = first + read->size() < last;
    const size_t n = piece_length(*read, more);
    const std::span<const int16_t> piece(read->data(), n);
    const uint64_t start = first / 16;
    const uint64_t end = std::min(to_ms, (first + n) / 16);
    // Moves on by the cut, not by what was read, so the samples after the cut open the next piece.
    // From 0, a read of 480000 cut at 400000 starts the next piece at 400000, which is 25000 ms.
    first += n;

    const bool skip = (stream && skipped_by_stream(*stream, start, end)) || silent(piece);
    if (!skip) {
      auto heard = hear_piece(piece, job);
      if (!heard) return std::unexpected(heard.error());
      place(heard->words, start, end, cursor, out.words);
      if (heard->engine) out.engine = heard->engine;
    }
    // Reported for skipped pieces as well, so progress reaches the end in a silent recording.
    progress(end - from_ms);
  }
  return out;
}

model::MadeBy LocalEngine::made_by(const std::optional<std::string>& engine,
                                   const std::optional<std::string>& separator) {
  model::MadeBy m;
  m.path = model::EnginePath::Local;
  // No name comes back when every piece was skipped, so the default stands in.
  m.recognizer = engine.value_or(std::string(kDefaultRecognizer));
  m.separator = separator;
  m.echo = "none";
  m.finished_at = util::rfc3339_local(std::chrono::system_clock::now(), *util::system_time_zone());
  return m;
}

// The same walk as hear without a job: no cancel, no muted spans and no second attempt, so the
// first failure ends it with the recogniser's retry flag. Audio that is silent throughout gives an
// empty string, not a failure.
std::expected<std::string, JobFailure> plain(Recognizer& recognizer, const std::filesystem::path& raw_file) {
  auto audio = Audio::raw(raw_file);
  if (!audio) return std::unexpected(audio.error());
  std::vector<model::Word> words;
  uint64_t cursor = 0;
  uint64_t first = 0;
  const uint64_t last = audio->samples();
  while (first < last) {
    auto read = audio->read(first, std::min(last - first, kPieceSamples));
    if (!read) return std::unexpected(read.error());
    if (read->empty()) break;
    const bool more = first + read->size() < last;
    const size_t n = piece_length(*read, more);
    const std::span<const int16_t> piece(read->data(), n);
    const uint64_t start = first / 16;
    const uint64_t end = (first + n) / 16;
    first += n;
    if (silent(piece)) continue;
    auto heard = recognizer.recognize(piece, "auto");
    if (!heard) return fail(code_word(heard.error().code), heard.error().retry);
    place(heard->words, start, end, cursor, words);
  }
  std::string text;
  for (const auto& w : words) {
    if (!text.empty()) text += ' ';
    text += w.t;
  }
  return text;
}

}  // namespace brindor::recordings::engine_local
