/*
 * Builds the fixed records that the recording tests write, read back and compare, each returned by
 * value so a test can change its own copy freely. The stopped manifest is the base: the running
 * manifest and the manifest text are both derived from it, so an edit there reaches them and the
 * store tests that compare against them. Segments go through one builder that joins their words
 * into the text. The records share one recording id, which the store checks against the folder
 * name.
 */
#include "samples.h"

#include <gtest/gtest.h>

#include "recordings/model/codec.h"

namespace brindor::recordings::testing {

using namespace model;

Manifest sample_manifest() {
  Manifest m;
  m.id = kRecId;
  m.title = "Réunion \"Q3\" — 会議\t\x01\x1f\\ end";
  m.created_at = "2026-03-01T09:05:07-05:00";
  m.duration_ms = 10'800'000;
  m.state = RecordingState::Stopped;
  m.ended_reason = EndedReason::DeviceLost;
  m.source.kind = SourceKind::VideoCall;
  m.source.detail = util::OrderedJson::parse(R"({"zeta": 1, "app": "Visio ✓", "nested": {"b": [], "a": {}}})");
  Stream in;
  in.id = StreamId::Input;
  in.origin = Origin::Mic;
  in.file = "audio/input.m4a";
  in.duration_ms = 10'799'000;
  in.opened_at_ms = 12;
  // These spans are not in time order, and the store tests expect a read manifest to equal this
  // one, so they also show that reading keeps the order as written.
  in.muted_spans_ms = {{100, 200}, {50, 60}};
  Stream out;
  out.id = StreamId::Output;
  out.origin = Origin::System;
  out.duration_ms = 10'800'000;
  out.route_spans = std::vector<RouteSpan>{{0, OutputRoute::Headphones}, {5000, OutputRoute::BuiltInSpeakers}};
  m.streams = {in, out};
  m.transcript = {TranscriptState::Final, 3};
  m.counts = {4, 2};
  m.made_with = {"0.9.1-dev", true};
  return m;
}

Manifest running_manifest() {
  Manifest m = sample_manifest();
  m.state = RecordingState::Recording;
  m.ended_reason.reset();
  // Keeps only the first stream, the microphone input, since the list is built as input, then
  // output.
  m.streams.resize(1);
  return m;
}

LiveState sample_live_state() {
  LiveState s;
  s.id = kRecId;
  s.kind = LiveKind::InPerson;
  s.elapsed_ms = 61'000;
  s.streams = {{LiveStream::Input, true, false, true, false, false}, {LiveStream::Output, false, true, false, true, true}};
  s.bookmarks = 2;
  return s;
}

Word word_at(std::string t, uint64_t s, uint64_t e) { return {std::move(t), s, e}; }

Segment segment_of(std::string id, StreamId stream, std::string speaker, uint64_t start, uint64_t end,
                   std::vector<Word> words) {
  Segment seg{std::move(id), stream, std::move(speaker), start, end, "", std::move(words), std::nullopt};
  // Reads seg.words because the words parameter was already moved from. The separator goes before
  // every word but the first, so "hello" and "there" give "hello there", and an empty word list
  // leaves the text empty.
  for (size_t i = 0; i < seg.words.size(); ++i) seg.text += (i ? " " : "") + seg.words[i].t;
  return seg;
}

Transcript sample_transcript() {
  Transcript t;
  t.recording_id = kRecId;
  t.revision = 2;
  t.state = TranscriptFileState::Final;
  t.language = "fr";
  t.made_by = {EnginePath::Local, "whisp-small", "sep-2", "dedupe-1", "2026-03-01T10:05:07+01:00"};
  // Each segment below names one of these speaker ids, and the store tests expect the manifest to
  // count 3 speakers after this transcript is stored.
  t.speakers = {{"spk_input", StreamId::Input, SpeakerKind::Stream, std::nullopt, "Moi"},
                {"spk_out_0", StreamId::Output, SpeakerKind::Separated, 0, std::nullopt},
                {"spk_out_1", StreamId::Output, SpeakerKind::Separated, 1, "Zoë \"Z\""}};
  t.segments = {segment_of("seg_1", StreamId::Input, "spk_input", 0, 900, {word_at("Bonjour", 0, 400), word_at("à\ttous", 400, 900)}),
                segment_of("seg_2", StreamId::Output, "spk_out_0", 100, 700, {word_at("会議", 100, 700)}),
                segment_of("seg_3", StreamId::Output, "spk_out_1", 800, 1200, {word_at("ok.", 800, 1200)}),
                segment_of("seg_4", StreamId::Input, "spk_input", 900, 1500, {word_at("oui", 900, 1500)})};
  t.segments[1].text = "会議";
  // The text was joined when the segment was built, so changing a word does not change it. Word
  // and text are both set here to keep them in agreement.
  t.segments[0].words[1].t = "à-tous";
  t.segments[0].text = "Bonjour à-tous";
  t.segments[3].hidden = "echo";
  return t;
}

TranscriptPart sample_part() {
  TranscriptPart p;
  p.recording_id = kRecId;
  p.job_id = "job_abc123";
  p.stream = StreamId::Output;
  p.range_ms = {1000, 5000};
  p.language = "en";
  p.made_by = {EnginePath::Server, "srv", std::nullopt, "none", "2026-03-01T10:05:07-05:00"};
  p.segments = {segment_of("p1", StreamId::Output, "spk_output", 1000, 2000, {word_at("hello", 1000, 1500), word_at("there", 1500, 2000)}),
                segment_of("p2", StreamId::Output, "spk_output", 2500, 5000, {word_at("bye", 2500, 5000)})};
  return p;
}

BookmarkFile sample_bookmarks() {
  BookmarkFile f;
  f.recording_id = kRecId;
  Bookmark a{"bm_aaaaaa", BookmarkMade::Live, 500, 0, 900, SpanBy::Default, 0, 900, "Bonjour à-tous", 2,
             BookmarkNote{1000, 4000, "notes/bm_aaaaaa.m4a", "note \"brute\"\n"}, "Titre ✓", std::nullopt, "model-x",
             "2026-03-01T10:05:07+01:00", "2026-03-01T10:06:07+01:00"};
  Bookmark b{"bm_bbbbbb", BookmarkMade::After, 100, 100, 100, SpanBy::Person, 50, 60, "", 0, std::nullopt, std::nullopt,
             "une ligne", std::nullopt, "2026-03-01T10:05:07+01:00", "2026-03-01T10:05:07+01:00"};
  f.bookmarks = {a, b};
  return f;
}

ChatLine sample_chat_line() {
  ChatLine l;
  l.id = "msg_000001";
  l.chat_id = "chat_000001";
  l.role = ChatRole::Answer;
  l.at = "2026-03-01T10:05:07+01:00";
  l.scope = {kRecId};
  l.text = "Voici « la » réponse\n";
  l.citations = {{kRecId, 0, 900, "Bonjour à-tous", StreamId::Input, "Moi", QuoteCheck::Exact, 2}};
  l.model = "m-1";
  return l;
}

std::string sample_manifest_text() {
  auto text = file_form(sample_manifest());
  EXPECT_TRUE(text.has_value());
  // The expectation above records a failure without ending the test, so a failed encoding still
  // has to yield some string.
  return text.value_or("");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  // The guard is needed because the expectation does not return, and std::string::replace throws
  // when its position is npos. With no match the text comes back unchanged.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace brindor::recordings::testing
