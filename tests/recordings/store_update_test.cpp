// Read-change-write updates of the manifest, the bookmark file and the transcript.
#include <atomic>
#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "recordings/model/codec.h"
#include "recordings/store/changes.h"
#include "recordings/store/store.h"
#include "recordings/store/update.h"
#include "samples.h"
#include "store_events.h"
#include "support/temp_home.h"

namespace brindor::recordings::store {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::ErrorCode;
using model::StreamId;
using recordings::testing::kRecId;
using recordings::testing::segment_of;
using recordings::testing::take_store_events;
using recordings::testing::word_at;

// Events are compared as "name payload", the form take_store_events returns. This one carries no
// data, so its payload is the JSON word null.
const std::string kListChanged = "recordings_list_changed null";
const std::string kBookmarksChanged = R"(recordings_bookmarks_changed {"id":"rec_0123456789abcdefghij"})";

// Doubled braces are literal ones in a fmt string, so revision 2 in state "preview" ends in
// "revision":2,"state":"preview"}. The key order and the lack of spaces matter, since the payload
// is compared as text.
std::string transcript_event(uint32_t revision, std::string_view state) {
  return fmt::format(R"(recordings_transcript_changed {{"id":"rec_0123456789abcdefghij","revision":{},"state":"{}"}})",
                     revision, state);
}

// Returns a default error when the call succeeded, after recording the failure, so a wrong success
// does not stop the cases that follow.
template <class T>
RecError error_of(const std::expected<T, RecError>& r) {
  EXPECT_FALSE(r.has_value());
  return r ? RecError{} : r.error();
}

// A running two-stream recording without transcript or bookmarks.
model::Manifest live_manifest() {
  auto m = recordings::testing::sample_manifest();
  m.state = model::RecordingState::Recording;
  m.ended_reason.reset();
  m.duration_ms = 1000;
  // Resets what the stopped sample sets on its streams, so that whatever a test later finds there
  // was put there by the change it made.
  for (auto& s : m.streams) {
    s.file.reset();
    s.duration_ms = 1000;
    s.muted_spans_ms.clear();
    s.opened_at_ms = 0;
  }
  m.streams[1].route_spans.reset();
  m.transcript = {model::TranscriptState::None, 0};
  // With both counts at zero, the first bookmark or speaker changes the manifest, which is what
  // brings the list event in the tests below.
  m.counts = {0, 0};
  return m;
}

// Every file of the recording's folder with its bytes and inode, so a rewrite
// of equal bytes shows too.
std::map<std::string, std::pair<std::string, ino_t>> snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, ino_t>> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Skips the audio folder, which is not a record. A temporary file left behind would show up as
    // an extra key.
    if (!e.is_regular_file()) continue;
    struct stat st{};
    ::stat(e.path().c_str(), &st);
    // An atomic write renames a new file into place, which gives a new inode even when the bytes
    // are equal.
    out[e.path().filename().string()] = {read_file(e.path()), st.st_ino};
  }
  return out;
}

class StoreUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder() / kAudioDir);
    // The manifest is written straight to disk, not through the store, so the setup does not
    // depend on the code under test.
    put_manifest(live_manifest());
    // Drops the events of earlier tests. The first call in the process also builds the shell and
    // fills the events slot, so it has to come before the first store change whose events are
    // checked.
    take_store_events();
  }
  fs::path folder() const { return store.root / kRecId; }
  void put_manifest(const model::Manifest& m) { write_file(folder() / kManifestFile, to_json(m).value()); }
  model::Manifest manifest() const { return store.read_manifest(kRecId).value(); }

  // Opens the stream at 0, the value live_manifest already holds, so a checkpoint with this lane
  // leaves opened_at_ms unchanged.
  changes::LaneFacts lane(StreamId s, std::vector<model::MsSpan> spans = {}) { return {s, 0, std::move(spans)}; }

  TempDir dir;
  Store store{dir.path() / "recordings"};
};

// ---- the manifest ----

TEST_F(StoreUpdates, ACheckpointThatChangesNothingWritesAndEmitsNothing) {
  // The duration goes from 1000 to 2000, so this checkpoint is written. The second one, with the
  // same arguments, finds the values already there.
  auto first = store.update_manifest(kRecId, changes::checkpoint(2000, {lane(StreamId::Input), lane(StreamId::Output)}, {}));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});  // the duration is in the row
  const auto before = snapshot(folder());
  auto again = store.update_manifest(kRecId, changes::checkpoint(2000, {lane(StreamId::Input), lane(StreamId::Output)}, {}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  // The inodes are equal too, so the manifest was left alone and not rewritten with the same
  // bytes.
  EXPECT_EQ(snapshot(folder()), before);
  EXPECT_TRUE(take_store_events().empty());
}

TEST_F(StoreUpdates, ACheckpointFillsTheStreamsWithLanesAndGivesRouteSpansToTheOutputOnly) {
  const std::vector<model::RouteSpan> routes{{0, model::OutputRoute::Headphones}, {700, model::OutputRoute::Other}};
  changes::LaneFacts in{StreamId::Input, 40, {{100, 200}}};
  // Routes are passed but the output has no lane here, so they reach no stream: the input may not
  // carry them and the output is left untouched.
  auto m = store.update_manifest(kRecId, changes::checkpoint(3000, {in}, routes));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->duration_ms, 3000u);
  EXPECT_EQ(m->streams[0].duration_ms, 3000u);
  EXPECT_EQ(m->streams[0].opened_at_ms, 40u);
  EXPECT_EQ(m->streams[0].muted_spans_ms, (std::vector<model::MsSpan>{{100, 200}}));
  EXPECT_EQ(m->streams[0].route_spans, std::nullopt);
  EXPECT_EQ(m->streams[1].duration_ms, 1000u);  // no lane: left as it was
  EXPECT_EQ(m->streams[1].route_spans, std::nullopt);

  // The missing opening time must replace the stored 0. An absent value means that the stream
  // never opened, not that the old value is kept.
  changes::LaneFacts never_opened{StreamId::Output, std::nullopt, {}};
  m = store.update_manifest(kRecId, changes::checkpoint(4000, {in, never_opened}, {}));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->streams[1].opened_at_ms, std::nullopt);
  // An empty list and no value are different answers: the output has a lane and therefore gets a
  // list, though no route was given.
  EXPECT_EQ(m->streams[1].route_spans, std::vector<model::RouteSpan>{});
  EXPECT_EQ(m->streams[0].route_spans, std::nullopt);
  // On disk: an empty list on the output, no key at all on the input.
  const auto text = read_file(folder() / kManifestFile);
  EXPECT_NE(text.find("\"route_spans\": []"), std::string::npos) << text;
  // The first and last occurrences are at the same place, so the key appears once in the whole
  // file.
  EXPECT_EQ(text.find("route_spans"), text.rfind("route_spans")) << text;
  EXPECT_EQ(*m, manifest());
}

TEST_F(StoreUpdates, ChangesThatBreakTheIdTheRoutingFactsOrARuleAreRefusedAndWriteNothing) {
  struct Case {
    const char* what;
    ManifestChange change;
    RecError want;
  };
  const Case cases[] = {
      {"another id", [](model::Manifest& m) { m.id = "rec_zzzzzzzzzzzzzzzzzzzz"; }, RecError::invalid("bad_id")},
      {"schema 2", [](model::Manifest& m) { m.schema = 2; }, RecError::invalid("bad_id")},
      {"streams swapped", [](model::Manifest& m) { std::swap(m.streams[0], m.streams[1]); },
       RecError::invalid("routing_facts")},
      {"origin changed", [](model::Manifest& m) { m.streams[0].origin = model::Origin::File; },
       RecError::invalid("routing_facts")},
      {"source kind changed", [](model::Manifest& m) { m.source.kind = model::SourceKind::InPerson; },
       RecError::invalid("routing_facts")},
      {"a stream dropped", [](model::Manifest& m) { m.streams.pop_back(); }, RecError::invalid("routing_facts")},
      {"a backwards muted span", [](model::Manifest& m) { m.streams[0].muted_spans_ms = {{600, 500}}; },
       RecError::invalid("muted_span")},
      {"route spans on the input", [](model::Manifest& m) { m.streams[0].route_spans.emplace(); },
       RecError::invalid("route_spans")},
  };
  // One snapshot serves all cases, since no refused change may alter the folder that the next case
  // starts from.
  const auto before = snapshot(folder());
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(store.update_manifest(kRecId, c.change)), c.want) << c.what;
    EXPECT_EQ(snapshot(folder()), before) << c.what;
  }
  EXPECT_TRUE(take_store_events().empty());
  // The id is checked before the change matters: a malformed id is invalid, and a well-formed one
  // without a folder is not found.
  EXPECT_EQ(error_of(store.update_manifest("rec_BAD", changes::job_failed())), RecError::invalid("bad_id"));
  EXPECT_EQ(error_of(store.update_manifest("rec_zzzzzzzzzzzzzzzzzzzz", changes::job_failed())),
            (RecError{ErrorCode::NotFound, "recording"}));
}

TEST_F(StoreUpdates, AudioKeptCutsMutedSpansAtTheDurationAndDropsTheEmptiedOnes) {
  auto m = live_manifest();
  // With the audio ending at 50, [10, 90] is cut to [10, 50], [60, 70] lies wholly past the end
  // and is dropped, and [0, 5] stays as it is. On the other stream [50, 80] is cut down to nothing
  // and goes too.
  m.streams[0].muted_spans_ms = {{10, 90}, {60, 70}, {0, 5}};
  m.streams[1].muted_spans_ms = {{50, 80}};
  put_manifest(m);
  auto kept = store.update_manifest(
      kRecId, changes::audio_kept(model::RecordingState::Stopped, model::EndedReason::Stopped, 50, {StreamId::Output}));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->state, model::RecordingState::Stopped);
  EXPECT_EQ(kept->ended_reason, model::EndedReason::Stopped);
  EXPECT_EQ(kept->duration_ms, 50u);
  EXPECT_EQ(kept->streams[0].muted_spans_ms, (std::vector<model::MsSpan>{{10, 50}, {0, 5}}));
  EXPECT_TRUE(kept->streams[1].muted_spans_ms.empty());
  // Only the output is named among the kept streams, so only it gets a file path.
  EXPECT_EQ(kept->streams[0].file, std::nullopt);
  EXPECT_EQ(kept->streams[1].file, "audio/output.m4a");
  EXPECT_EQ(kept->streams[1].duration_ms, 50u);
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kListChanged});
}

TEST_F(StoreUpdates, TheEndingChangesSetTheirStatesAndReasons) {
  auto failed = store.update_manifest(kRecId, changes::keep_failed(model::EndedReason::DiskFull, 700));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->state, model::RecordingState::Failed);
  EXPECT_EQ(failed->ended_reason, model::EndedReason::DiskFull);
  for (const auto& s : failed->streams) {
    EXPECT_EQ(s.duration_ms, 700u);
    EXPECT_EQ(s.file, std::nullopt);
  }
  // Starts again from a running recording, because the change above left this one failed.
  put_manifest(live_manifest());
  auto quit = store.update_manifest(kRecId, changes::quit(model::RecordingState::Stopped));
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ(quit->state, model::RecordingState::Stopped);
  EXPECT_EQ(quit->ended_reason, model::EndedReason::Stopped);
}

TEST_F(StoreUpdates, AFailedJobMarksTheTranscriptFailedUnlessItIsFinal) {
  // Each case gives the state before and after. A final transcript outranks a failed job, while
  // none and preview both turn to failed.
  for (auto [from, to] : {std::pair{model::TranscriptState::Preview, model::TranscriptState::Failed},
                          std::pair{model::TranscriptState::None, model::TranscriptState::Failed},
                          std::pair{model::TranscriptState::Final, model::TranscriptState::Final}}) {
    auto m = live_manifest();
    m.transcript = {from, 2};
    put_manifest(m);
    EXPECT_EQ(store.update_manifest(kRecId, changes::job_failed()).value().transcript.state, to);
  }
}

TEST_F(StoreUpdates, RecoveryClosesOnlyAStreamsLastSpanThatStartsWhereItWasOpen) {
  auto m = live_manifest();
  m.duration_ms = 900;
  // A last span of zero length, such as [300, 300], stands for a mute that was still open.
  // Recovery ends it at the recording's duration of 900 when its start equals the open time passed
  // in. The output passes 399 against a start of 400, so its span stays as it is.
  m.streams[0].muted_spans_ms = {{10, 20}, {300, 300}};
  m.streams[1].muted_spans_ms = {{400, 400}};
  put_manifest(m);
  auto r = store.update_manifest(kRecId, changes::recovery_mutes({{StreamId::Input, 300}, {StreamId::Output, 399}}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->streams[0].muted_spans_ms, (std::vector<model::MsSpan>{{10, 20}, {300, 900}}));
  EXPECT_EQ(r->streams[1].muted_spans_ms, (std::vector<model::MsSpan>{{400, 400}}));
}

// ---- bookmarks ----

model::Bookmark bookmark(std::string id, uint64_t start, uint64_t end) {
  auto b = recordings::testing::sample_bookmarks().bookmarks[1];
  b.id = std::move(id);
  // The bookmark's own moment is set to the start, so it lies within the span whatever span a test
  // asks for.
  b.at_ms = b.start_ms = start;
  b.end_ms = end;
  return b;
}

// The bookmark is captured by value because the returned change runs after this function's
// parameter is gone.
BookmarkChange add(model::Bookmark b) {
  return [b](model::BookmarkFile& f) -> std::expected<void, RecError> {
    f.bookmarks.push_back(b);
    return {};
  };
}

TEST_F(StoreUpdates, AddingABookmarkWritesTheFileAndTheCountAndTellsTheListFirst) {
  auto f = store.update_bookmarks(kRecId, add(bookmark("bm_aaaaaa", 100, 200)));
  ASSERT_TRUE(f.has_value()) << model::debug_form(f.error());
  EXPECT_EQ(store.read_bookmarks(kRecId).value(), *f);
  EXPECT_EQ(read_file(folder() / kBookmarksFile), to_json(*f).value());
  EXPECT_EQ(manifest().counts.bookmarks, 1u);
  // The order is part of the check: the list event comes first, then the bookmark event. The list
  // event goes out because the count in the manifest changed from 0 to 1.
  EXPECT_EQ(take_store_events(), (std::vector<std::string>{kListChanged, kBookmarksChanged}));

  // A span change keeps the count: only the bookmark event.
  auto moved = store.update_bookmarks(kRecId, [](model::BookmarkFile& f) -> std::expected<void, RecError> {
    f.bookmarks[0].end_ms = 300;
    return {};
  });
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(take_store_events(), std::vector<std::string>{kBookmarksChanged});
}

TEST_F(StoreUpdates, ABookmarkChangeThatFailsBreaksARuleOrChangesNothingWritesNothing) {
  // Gives the later cases existing files to compare against. Its own events are dropped so that
  // the final check sees only what the cases emit.
  ASSERT_TRUE(store.update_bookmarks(kRecId, add(bookmark("bm_aaaaaa", 100, 200))).has_value());
  take_store_events();
  const auto before = snapshot(folder());
  struct Case {
    const char* what;
    BookmarkChange change;
    std::optional<RecError> want;
  };
  const Case cases[] = {
      {"the change refuses",
       [](model::BookmarkFile&) -> std::expected<void, RecError> {
         return std::unexpected(RecError{ErrorCode::NotFound, "bookmark"});
       },
       RecError{ErrorCode::NotFound, "bookmark"}},
      {"a span ending before it starts", add(bookmark("bm_bbbbbb", 500, 100)), RecError::invalid("bookmark_span")},
      {"another recording", [](model::BookmarkFile& f) -> std::expected<void, RecError> {
         f.recording_id = "rec_zzzzzzzzzzzzzzzzzzzz";
         return {};
       }, RecError::invalid("bad_id")},
      {"nothing changed", [](model::BookmarkFile&) -> std::expected<void, RecError> { return {}; }, std::nullopt},
  };
  // An unchanged file is a success and not an error, which is why its case has no wanted error.
  // The snapshot is checked either way.
  for (const auto& c : cases) {
    const auto r = store.update_bookmarks(kRecId, c.change);
    if (c.want) {
      EXPECT_EQ(error_of(r), *c.want) << c.what;
    } else {
      EXPECT_TRUE(r.has_value()) << c.what;
    }
    EXPECT_EQ(snapshot(folder()), before) << c.what;
  }
  EXPECT_TRUE(take_store_events().empty());
}

// ---- transcript merges ----

model::TranscriptPart part_of(StreamId stream, model::MsSpan range, std::vector<model::Segment> segments) {
  // Keeps the sample's recording id, language and maker, so a test states only the stream, range
  // and segments it is about.
  auto p = recordings::testing::sample_part();
  p.stream = stream;
  p.range_ms = range;
  p.segments = std::move(segments);
  return p;
}

model::Segment seg(StreamId stream, uint64_t start, uint64_t end, std::string word) {
  // Built before word is moved into the segment below; afterwards its content could no longer be
  // relied on.
  std::string id = "p_" + word;  // unique within a part
  return segment_of(std::move(id), stream, stream_speaker_id(stream), start, end, {word_at(std::move(word), start, end)});
}

TEST(ReplacedBy, OnlyATrueOverlapOfTheSameStream) {
  const auto part = part_of(StreamId::Input, {0, 30}, {});
  struct Case {
    model::Segment segment;
    bool replaced;
  };
  // Against the range [0, 30], the span [20, 40] shares 20 to 30 and is replaced, while [30, 50]
  // only touches the end and stays. A segment equal to the range or inside it is replaced, and the
  // same times on the other stream are not.
  for (const auto& c : {Case{seg(StreamId::Input, 20, 40, "a"), true}, Case{seg(StreamId::Input, 30, 50, "a"), false},
                        Case{seg(StreamId::Output, 20, 40, "a"), false}, Case{seg(StreamId::Input, 0, 30, "a"), true},
                        Case{seg(StreamId::Input, 5, 10, "a"), true}}) {
    EXPECT_EQ(replaced_by(c.segment, part), c.replaced) << c.segment.start_ms << "-" << c.segment.end_ms;
  }
  // A segment that ends where the range starts is not replaced.
  EXPECT_FALSE(replaced_by(seg(StreamId::Input, 0, 10, "a"), part_of(StreamId::Input, {10, 30}, {})));
}

TEST_F(StoreUpdates, MergesRenumberSortAndAddEachStreamSpeakerOnce) {
  auto first = store.merge_part(kRecId, part_of(StreamId::Output, {1000, 3000}, {seg(StreamId::Output, 1000, 2000, "late")}));
  ASSERT_TRUE(first.has_value()) << model::debug_form(first.error());
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->state, model::TranscriptFileState::Preview);
  EXPECT_EQ(first->speakers, (std::vector<model::Speaker>{
                                 {"spk_output", StreamId::Output, model::SpeakerKind::Stream, std::nullopt, std::nullopt}}));
  // The first merge changes the manifest's transcript reference and speaker count, so a list event
  // precedes the transcript event.
  EXPECT_EQ(take_store_events(), (std::vector<std::string>{kListChanged, transcript_event(1, "preview")}));

  // A part of the other stream before the first segment: it takes seg_000001.
  auto second = store.merge_part(kRecId, part_of(StreamId::Input, {0, 1000},
                                                 {seg(StreamId::Input, 0, 400, "early"), seg(StreamId::Input, 500, 1000, "then")}));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->revision, 2u);
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& s : second->segments) order.emplace_back(s.id, s.text);
  // The part's own ids, such as "p_early", do not survive. Ids are given anew in time order at
  // each merge, so "late", alone in the first transcript, is now seg_000003. An id is therefore no
  // lasting handle on a segment of a preview.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"seg_000001", "early"}, {"seg_000002", "then"}, {"seg_000003", "late"}}));
  ASSERT_EQ(second->speakers.size(), 2u);
  // The input speaker comes first although the output part was merged first, so the order does not
  // follow the merges.
  EXPECT_EQ(second->speakers[0].id, "spk_input");
  EXPECT_EQ(second->speakers[1].id, "spk_output");
  EXPECT_EQ(store.read_transcript(kRecId).value(), *second);
  const auto m = manifest();
  EXPECT_EQ(m.transcript, (model::TranscriptRef{model::TranscriptState::Preview, 2}));
  EXPECT_EQ(m.counts.speakers, 2u);
  EXPECT_EQ(take_store_events(), (std::vector<std::string>{kListChanged, transcript_event(2, "preview")}));
}

TEST_F(StoreUpdates, APartReplacesTheOverlappedSegmentsOfItsStreamOnly) {
  ASSERT_TRUE(store.merge_part(kRecId, part_of(StreamId::Input, {0, 100},
                                               {seg(StreamId::Input, 20, 40, "old"), seg(StreamId::Input, 60, 80, "kept")}))
                  .has_value());
  ASSERT_TRUE(store.merge_part(kRecId, part_of(StreamId::Output, {0, 100}, {seg(StreamId::Output, 20, 40, "other")})).has_value());
  // The range [0, 60] overlaps the input's [20, 40], which makes way for the new [10, 30]. The
  // result is ordered by start: 10, 20, 60.
  auto t = store.merge_part(kRecId, part_of(StreamId::Input, {0, 60}, {seg(StreamId::Input, 10, 30, "new")}));
  ASSERT_TRUE(t.has_value()) << model::debug_form(t.error());
  std::vector<std::string> texts;
  for (const auto& s : t->segments) texts.push_back(s.text);
  // The input [60, 80] only touches the range; the output is another stream.
  EXPECT_EQ(texts, (std::vector<std::string>{"new", "other", "kept"}));
  EXPECT_EQ(t->revision, 3u);
}

TEST_F(StoreUpdates, AFinalTranscriptRefusesPartsAndLeavesTheFileAlone) {
  // The sample's state is final, and storing it whole is what closes the transcript to further
  // parts.
  auto final_t = recordings::testing::sample_transcript();
  ASSERT_TRUE(store.replace_transcript(kRecId, final_t).has_value());
  take_store_events();
  const auto before = snapshot(folder());
  // The part starts at 5000, past the sample's last segment, which ends at 1500. It is refused
  // because of the state, not because of an overlap.
  EXPECT_EQ(error_of(store.merge_part(kRecId, part_of(StreamId::Input, {5000, 6000}, {seg(StreamId::Input, 5000, 5500, "x")}))),
            RecError::invalid("transcript_final"));
  EXPECT_EQ(snapshot(folder()), before);
  EXPECT_TRUE(take_store_events().empty());
}

TEST_F(StoreUpdates, APartNamingAnotherRecordingOrBrokenIsRefusedFirst) {
  auto p = part_of(StreamId::Input, {0, 100}, {seg(StreamId::Input, 10, 20, "a")});
  p.recording_id = "rec_zzzzzzzzzzzzzzzzzzzz";
  EXPECT_EQ(error_of(store.merge_part(kRecId, p)), RecError::invalid("bad_id"));
  // The segment ends at 200 while the part covers only [0, 100]; a part may not bring words from
  // outside its range.
  p = part_of(StreamId::Input, {0, 100}, {seg(StreamId::Input, 10, 200, "a")});
  EXPECT_EQ(error_of(store.merge_part(kRecId, p)), RecError::invalid("range"));
  // A damaged file must stop the merge and keep its bytes. Treating it as empty would replace the
  // whole transcript with this one part.
  write_file(folder() / kTranscriptFile, "{damaged");
  p = part_of(StreamId::Input, {0, 100}, {seg(StreamId::Input, 10, 20, "a")});
  EXPECT_EQ(error_of(store.merge_part(kRecId, p)).code, ErrorCode::Invalid);
  EXPECT_EQ(read_file(folder() / kTranscriptFile), "{damaged");
}

TEST_F(StoreUpdates, AWholeTranscriptTakesOnePastTheGreaterRevision) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no transcript file
    uint32_t manifest_revision;
    uint32_t want;
  };
  auto on_disk = recordings::testing::sample_transcript();
  on_disk.revision = 4;
  const std::string four = model::file_form(on_disk).value();
  // The new revision is the greater of the two plus one: 4 and 6 give 7, 4 and 2 give 5. A damaged
  // file counts for nothing, so the manifest's 6 gives 7, and with neither the first revision is
  // 1.
  for (const auto& c : {Case{"file 4, manifest 6", four, 6, 7}, Case{"file 4, manifest 2", four, 2, 5},
                        Case{"a damaged file", std::string("{damaged"), 6, 7}, Case{"no file", std::nullopt, 0, 1}}) {
    auto m = live_manifest();
    m.transcript = {model::TranscriptState::Preview, c.manifest_revision};
    put_manifest(m);
    // Removes the transcript stored by the previous case; without this, the last case would not
    // start without a file.
    fs::remove(folder() / kTranscriptFile);
    if (c.file) write_file(folder() / kTranscriptFile, *c.file);
    auto t = store.replace_transcript(kRecId, recordings::testing::sample_transcript());
    ASSERT_TRUE(t.has_value()) << c.what << ": " << model::debug_form(t.error());
    // The transcript passed in carries revision 2, which none of the cases expects back: the store
    // sets the number itself.
    EXPECT_EQ(t->revision, c.want) << c.what;
    EXPECT_EQ(store.read_transcript(kRecId).value()->revision, c.want) << c.what;
    EXPECT_EQ(manifest().transcript, (model::TranscriptRef{model::TranscriptState::Final, c.want})) << c.what;
    EXPECT_EQ(manifest().counts.speakers, 3u) << c.what;
  }
}

TEST_F(StoreUpdates, TheTranscriptEventGoesEvenWhenTheManifestNeedsNoWrite) {
  auto t = recordings::testing::sample_transcript();
  auto m = live_manifest();
  // The manifest already says what this transcript will report, final at revision 3 with 3
  // speakers, so the write leaves nothing to update in it and no list event is due.
  m.transcript = {model::TranscriptState::Final, 3};
  m.counts.speakers = 3;
  put_manifest(m);
  t.revision = 3;
  const auto manifest_before = snapshot(folder()).at(std::string(kManifestFile));
  const FolderLock lock = lock_for(folder());
  // The call below runs under a lock its caller holds, and the revision is set by the caller too.
  // The lock is released before the assertion, which could otherwise return with it still held.
  lock->lock();
  const auto written = store.write_transcript_locked(kRecId, t);
  lock->unlock();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(snapshot(folder()).at(std::string(kManifestFile)), manifest_before);
  EXPECT_EQ(take_store_events(), std::vector<std::string>{transcript_event(3, "final")});
}

// ---- together ----

// Checkpoints, bookmark adds and merges on one recording at once: every change
// is in the final files.
TEST_F(StoreUpdates, ConcurrentChangesOfOneRecordingLoseNothing) {
  constexpr int kEach = 25;
  std::atomic<int> failures{0};
  std::thread checkpoints([&] {
    for (int i = 1; i <= kEach; ++i) {
      // Rises from 1100 to 3500. The checkpoints come in order from one thread, so the last one
      // decides the final duration and the muted span [0, 25].
      const uint64_t t = 1000 + static_cast<uint64_t>(i) * 100;
      if (!store.update_manifest(kRecId, changes::checkpoint(t, {lane(StreamId::Input, {{0, static_cast<uint64_t>(i)}})}, {}))) {
        ++failures;
      }
    }
  });
  std::thread marks([&] {
    for (int i = 0; i < kEach; ++i) {
      if (!store.update_bookmarks(kRecId, add(bookmark(fmt::format("bm_{:06}", i), 10, 20)))) ++failures;
    }
  });
  std::thread merges([&] {
    for (int i = 0; i < kEach; ++i) {
      // Each part covers its own 100 ms: part 0 takes [0, 100], part 1 takes [100, 200]. The
      // ranges only touch, so no merge replaces another's segment and all 25 have to be there at
      // the end.
      const uint64_t at = static_cast<uint64_t>(i) * 100;
      if (!store.merge_part(kRecId, part_of(StreamId::Output, {at, at + 100}, {seg(StreamId::Output, at, at + 50, fmt::format("w{}", i))}))) {
        ++failures;
      }
    }
  });
  checkpoints.join();
  marks.join();
  merges.join();
  EXPECT_EQ(failures.load(), 0);
  const auto m = manifest();
  // A lost update would show in one of these values. All three kinds of change write the same
  // manifest, so one working from a stale copy would undo another's duration, count or revision.
  EXPECT_EQ(m.duration_ms, 1000u + kEach * 100);
  EXPECT_EQ(m.streams[0].muted_spans_ms, (std::vector<model::MsSpan>{{0, kEach}}));
  EXPECT_EQ(m.counts.bookmarks, static_cast<uint32_t>(kEach));
  EXPECT_EQ(m.transcript.revision, static_cast<uint32_t>(kEach));
  EXPECT_EQ(store.read_bookmarks(kRecId).value().bookmarks.size(), static_cast<size_t>(kEach));
  const auto t = store.read_transcript(kRecId).value();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->segments.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(t->revision, static_cast<uint32_t>(kEach));
}

// Root ignores read-only folders, so the writes are made to fail with a
// file-size limit below the records' size, lifted again at once.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write answers EFBIG instead of ending the process
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    rlimit low{bytes, old_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  // Runs on an early return from a failed assertion as well, so the limit does not reach later
  // tests or their output files.
  ~SizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

TEST_F(StoreUpdates, AFailedWriteLeavesEveryRecordAsItWasAndEmitsNothing) {
  ASSERT_TRUE(store.update_bookmarks(kRecId, add(bookmark("bm_aaaaaa", 100, 200))).has_value());
  // The merge leaves a preview, so the later part and the whole transcript are not refused for
  // their state and get as far as the write. It also puts a transcript file in the snapshot beside
  // the manifest and the bookmarks.
  ASSERT_TRUE(store.merge_part(kRecId, part_of(StreamId::Input, {0, 100}, {seg(StreamId::Input, 10, 20, "a")})).has_value());
  take_store_events();
  const auto before = snapshot(folder());
  // Declared outside the block so that the errors are compared after the limit is lifted.
  std::vector<RecError> errors;
  {
    SizeLimit limit(64);
    ASSERT_TRUE(limit.ok());
    errors.push_back(error_of(store.update_manifest(kRecId, changes::quit(model::RecordingState::Stopped))));
    errors.push_back(error_of(store.update_bookmarks(kRecId, add(bookmark("bm_bbbbbb", 100, 200)))));
    errors.push_back(error_of(store.merge_part(kRecId, part_of(StreamId::Input, {100, 200}, {seg(StreamId::Input, 110, 120, "b")}))));
    errors.push_back(error_of(store.replace_transcript(kRecId, recordings::testing::sample_transcript())));
  }
  // Four changes over three kinds of record all give the same error, whichever file's write
  // failed.
  EXPECT_EQ(errors, std::vector<RecError>(4, RecError::failed("io")));
  EXPECT_EQ(snapshot(folder()), before);  // no temporary left beside them either
  EXPECT_TRUE(take_store_events().empty());
}

}  // namespace
}  // namespace brindor::recordings::store
