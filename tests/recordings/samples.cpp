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

std::string sample_manifest_text() {
  auto text = file_form(sample_manifest());
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace brindor::recordings::testing
