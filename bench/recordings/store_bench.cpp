// One record rewrite as the stream checks make it every 10 s under the
// session's lock: a 4 KiB manifest written whole, with the file and folder fsyncs.
// A preview part of 30 s merged into a three-hour transcript (the file read,
// merged and written whole), and a checkpoint of a quiet recording, which
// reads the manifest and writes nothing. The export of a three-hour recording
// with 200 bookmarks in both forms, while the user waits on the save panel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "recordings/exports/export.h"
#include "recordings/model/codec.h"
#include "recordings/store/changes.h"
#include "recordings/store/store.h"
#include "support/run_tag.h"

namespace brindor::recordings::store {
namespace {

using namespace model;

constexpr uint64_t kThreeHoursMs = 3ull * 3600 * 1000;
constexpr const char* kId = "rec_0123456789abcdefghij";

// Returns an empty path when the folder cannot be made, and the benchmarks below test for that
// before they write.
std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / (brindor::testing::run_tagged("brindor-store-bench-") + "XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// A running three-hour recording with 200 mute spans on each stream and 200 route changes.
Manifest running_manifest() {
  Manifest m;
  m.id = kId;
  m.title = "Weekly planning — three hours";
  m.created_at = "2026-03-01T09:05:07+01:00";
  m.duration_ms = kThreeHoursMs;
  Stream in{StreamId::Input, Origin::Mic, std::nullopt, kThreeHoursMs, 0, {}, std::nullopt};
  // The output starts with an empty route list rather than none, since the loop and the checkpoint
  // benchmark both dereference it.
  Stream out{StreamId::Output, Origin::System, std::nullopt, kThreeHoursMs, 5, {}, std::vector<RouteSpan>{}};
  for (uint64_t i = 0; i < 200; ++i) {
    // One span start every 54,000 ms; the output's mute runs from 1 s to 9 s after it, inside the
    // input's 20 s mute.
    const uint64_t at = i * (kThreeHoursMs / 200);
    in.muted_spans_ms.emplace_back(at, at + 20'000);
    out.muted_spans_ms.emplace_back(at + 1000, at + 9000);
    out.route_spans->emplace_back(at, static_cast<OutputRoute>(i % 3));
  }
  m.streams = {in, out};
  m.transcript = {TranscriptState::Preview, 1};
  m.counts = {0, 2};
  m.made_with = {"1.4.0-dev", true};
  return m;
}

// The index sets only the id and the word count; all times come from start, so the same helper
// serves the full transcript and the short part.
Segment segment_at(uint64_t i, uint64_t start, StreamId stream) {
  Segment seg{"seg_" + std::to_string(i), stream, stream_speaker_id(stream), start, start + 2800, "", {}, std::nullopt};
  // Even indexes get 13 words and odd ones 14. With 200 ms per word the longest ends 2,780 ms
  // after start, before the segment's end at 2,800.
  const size_t n = 13 + i % 2;
  for (size_t w = 0; w < n; ++w) {
    seg.words.push_back({(w % 3 ? "word" : "mot") + std::to_string(w), start + w * 200, start + w * 200 + 180});
    // Appending each word as it is pushed keeps the text equal to the words joined by spaces.
    seg.text += (w ? " " : "") + seg.words.back().t;
  }
  return seg;
}

// About 40,000 words in 3,000 segments alternating between the two streams.
Transcript preview_transcript() {
  Transcript t;
  t.recording_id = kId;
  t.state = TranscriptFileState::Preview;
  t.language = "en";
  t.made_by = {EnginePath::Local, "recognizer-small", std::nullopt, "none", "2026-03-01T12:05:07+01:00"};
  t.speakers = {{"spk_input", StreamId::Input, SpeakerKind::Stream, std::nullopt, std::nullopt},
                {"spk_output", StreamId::Output, SpeakerKind::Stream, std::nullopt, std::nullopt}};
  // 3,600 ms from one start to the next, so segments of 2,800 ms never overlap, even across
  // streams.
  const uint64_t step = kThreeHoursMs / 3000;
  for (uint64_t i = 0; i < 3000; ++i) {
    t.segments.push_back(segment_at(i, i * step, i % 2 ? StreamId::Output : StreamId::Input));
  }
  return t;
}

// 30 s of the input near the middle, in segments of 3 s.
TranscriptPart middle_part() {
  TranscriptPart p;
  p.recording_id = kId;
  p.job_id = "job_bench1";
  p.stream = StreamId::Input;
  // 5,400,000 ms, which is exactly where segment 1500 of the preview starts, also on the input.
  const uint64_t start = kThreeHoursMs / 2;
  p.range_ms = {start, start + 30'000};
  p.language = "en";
  p.made_by = {EnginePath::Local, "recognizer-small", std::nullopt, "none", "2026-03-01T12:05:07+01:00"};
  // The tenth segment starts 27,000 ms into the part and ends at 29,800, so all of them stay
  // inside the 30,000 ms range declared above.
  for (uint64_t i = 0; i < 10; ++i) p.segments.push_back(segment_at(i, start + i * 3000, StreamId::Input));
  return p;
}

void BM_MergeThirtySecondPartIntoThreeHourPreview(benchmark::State& state) {
  const auto dir = temp_folder();
  const Store store{dir};
  // The order matters: the folder name is checked first, then create sets up the recording, and
  // only then is the transcript written into it.
  if (dir.empty() || !store.create(running_manifest()) ||
      !write_atomic(dir / kId / kTranscriptFile, file_form(preview_transcript()).value())) {
    state.SkipWithError("no recording to merge into");
    return;
  }
  const auto part = middle_part();
  for (auto _ : state) {
    // The same part is merged every time, so from the second iteration on the file has already
    // been through this merge.
    if (!store.merge_part(kId, part)) state.SkipWithError("the merge failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MergeThirtySecondPartIntoThreeHourPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckpointThatChangesNothing(benchmark::State& state) {
  const auto dir = temp_folder();
  const Store store{dir};
  const auto m = running_manifest();
  if (dir.empty() || !store.create(m)) {
    state.SkipWithError("no recording");
    return;
  }
  // The facts are taken from the very manifest that was stored, so the checkpoint has nothing new
  // to record.
  std::vector<changes::LaneFacts> lanes;
  for (const auto& s : m.streams) lanes.push_back({s.id, s.opened_at_ms, s.muted_spans_ms});
  // Index 1 is the output stream, the only one whose route list is present; swapping the streams
  // in running_manifest would make this dereference invalid.
  const auto change = changes::checkpoint(m.duration_ms, lanes, *m.streams[1].route_spans);
  // Read after create and before the loop, so a later difference can only come from the updates
  // being measured.
  const auto before = std::filesystem::last_write_time(dir / kId / kManifestFile);
  for (auto _ : state) {
    if (!store.update_manifest(kId, change)) state.SkipWithError("the checkpoint failed");
  }
  // Proves the benchmark measured what its name says: a changed write time means the manifest was
  // rewritten, and the result is reported as an error.
  if (std::filesystem::last_write_time(dir / kId / kManifestFile) != before) state.SkipWithError("it wrote");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckpointThatChangesNothing)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteAtomic4KiBManifest(benchmark::State& state) {
  const auto dir = temp_folder();
  if (dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Plain filler of the right size; these bytes are never parsed here.
  const std::string bytes(4096, 'm');
  for (auto _ : state) {
    // The name stays the same, so every iteration after the first replaces an existing file.
    if (!write_atomic(dir / "recording.json", bytes)) state.SkipWithError("the write failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  std::filesystem::remove_all(dir);
}
// Real time is used because waiting for the disk takes hardly any CPU time and would otherwise not
// show.
BENCHMARK(BM_WriteAtomic4KiBManifest)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 200 bookmarks of 20 s spread over the three hours; every tenth has a spoken note.
BookmarkFile many_bookmarks() {
  BookmarkFile f;
  f.recording_id = kId;
  for (uint64_t i = 0; i < 200; ++i) {
    // The 10 s offset keeps the start below from going under zero: the first bookmark is at 10,000
    // and starts at 0.
    const uint64_t at = i * (kThreeHoursMs / 200) + 10'000;
    Bookmark b;
    b.id = "bm_" + std::to_string(100000 + i);
    b.at_ms = at;
    // Start and end equal their automatic counterparts, as in a bookmark whose edges were not
    // moved.
    b.start_ms = b.auto_start_ms = at - 10'000;
    b.end_ms = b.auto_end_ms = at + 10'000;
    // Gives 20 notes in all. The last is for i = 190, at 10,270,000, and its note ends at
    // 10,295,000, well inside the recording.
    if (i % 10 == 0) b.note = BookmarkNote{at + 20'000, at + 25'000, "notes/" + b.id + ".m4a", "remember this part"};
    b.created_at = b.updated_at = "2026-03-01T10:05:07+01:00";
    // Moved last, because the note's path above still reads the id.
    f.bookmarks.push_back(std::move(b));
  }
  return f;
}

void export_bench(benchmark::State& state, ExportFormat format) {
  const auto dir = temp_folder();
  const Store store{dir};
  auto m = running_manifest();
  // The running manifest is turned into a finished one before create, so the stored copy is
  // already stopped.
  m.state = RecordingState::Stopped;
  m.ended_reason = EndedReason::Stopped;
  // The three files are put in place once, outside the timed loop; any failure stops the benchmark
  // before it exports.
  if (dir.empty() || !store.create(m) ||
      !write_atomic(dir / kId / kTranscriptFile, file_form(preview_transcript()).value()) ||
      !write_atomic(dir / kId / kBookmarksFile, file_form(many_bookmarks()).value())) {
    state.SkipWithError("no recording to export");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto built = exports::build(store, kId, format);
    if (!built) state.SkipWithError("the export failed");
    // Overwritten on each pass, so the counter shows the size of one export rather than a sum.
    bytes = built ? built->content.size() : 0;
    benchmark::DoNotOptimize(built);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  std::filesystem::remove_all(dir);
}

void BM_ExportMarkdownThreeHours200Bookmarks(benchmark::State& state) { export_bench(state, ExportFormat::Markdown); }
BENCHMARK(BM_ExportMarkdownThreeHours200Bookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportJsonThreeHours200Bookmarks(benchmark::State& state) { export_bench(state, ExportFormat::Json); }
BENCHMARK(BM_ExportJsonThreeHours200Bookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brindor::recordings::store
BENCHMARK_MAIN();
