/*
 * Checks how a recording manifest is read, validated and written, along with the id rule and the
 * error forms. Most tests start from one valid sample, as text or as a struct, break it in a
 * single place and compare the resulting error word, where an empty word means the manifest is
 * accepted. Reading comes before validation: faults in the text all give "shape", and the
 * validator's own words appear only for a manifest that could be read.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recordings/model/codec.h"
#include "recordings/model/manifest.h"
#include "samples.h"
#include "util/ids.h"

namespace brindor::recordings::model {
namespace {

using recordings::testing::kRecId;
using recordings::testing::replaced;
using recordings::testing::sample_manifest;
using recordings::testing::sample_manifest_text;

TEST(RecordingId, RuleAndStoreValidatorAgree) {
  struct Case {
    std::string id;
    bool ok;
  };
  // After "rec_" come 20 to 40 lower-case letters or digits, with both limits tested from each
  // side. The rows with "A", "-" and "/" have an allowed length, so the character alone refuses
  // them.
  const std::vector<Case> cases = {
      {"rec_" + std::string(19, 'a'), false}, {"rec_" + std::string(20, 'a'), true},
      {"rec_" + std::string(40, '9'), true},  {"rec_" + std::string(41, 'a'), false},
      {"rec_A" + std::string(20, 'a'), false}, {"rec_-" + std::string(20, 'a'), false},
      {"REC_" + std::string(20, 'a'), false}, {"bm_" + std::string(20, 'a'), false},
      {"rec_" + std::string(19, 'a') + "/", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_recording_id(c.id), c.ok) << c.id;
    // The check runs one way: an id accepted here must also pass the store's validator, while
    // nothing is asked of refused ids.
    if (c.ok) {
      EXPECT_TRUE(util::is_safe_record_id(c.id)) << c.id;
    }
  }
}

TEST(RecError, ConversionsAndDebugForm) {
  const RecError from_invalid = Invalid{"streams"};
  EXPECT_EQ(from_invalid, RecError(ErrorCode::Invalid, "streams"));
  EXPECT_EQ(RecError::invalid("shape"), RecError(ErrorCode::Invalid, "shape"));
  EXPECT_EQ(RecError::failed("io"), RecError(ErrorCode::Failed, "io"));
  // The debug form uses the enumerator's name, such as NotFound, where the JSON form uses its
  // word, not_found.
  EXPECT_EQ(debug_form(RecError::invalid("shape")), R"(RecError { code: Invalid, detail: "shape" })");
  EXPECT_EQ(debug_form({ErrorCode::TermsNotAgreed, "x"}), R"(RecError { code: TermsNotAgreed, detail: "x" })");
  EXPECT_EQ(debug_form({ErrorCode::DevOnly, "dev_only"}), R"(RecError { code: DevOnly, detail: "dev_only" })");
  EXPECT_EQ(value_form_text(RecError{ErrorCode::NotFound, "recording"}).value(),
            R"({"code":"not_found","detail":"recording"})");
  EXPECT_EQ(debug_name(EndedReason::TapFailed), "TapFailed");
  EXPECT_EQ(debug_name(LiveStream::Output), "Output");
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string word;  // "" when the manifest reads and validates
};

// The text to replace must match the sample exactly, including its spacing and line breaks, so a
// change in the sample's layout affects these edits.
std::string edit(const std::string& from, const std::string& to) { return replaced(sample_manifest_text(), from, to); }

// Every reading fault is "shape", whatever it is.
TEST(ParseManifest, ShapeCases) {
  const auto base = sample_manifest_text();
  // Integers must be written as plain digits, so 5.0, 5e0 and -0 are refused although their values
  // are whole. 18446744073709551616 is 2^64 and 4294967296 is 2^32, each the first value too large
  // for its field. The detail rows rename the original object to "x", which keeps the JSON well
  // formed and leaves detail as the only fault. In the UTF-8 row, C3 needs a continuation byte and
  // 28 is not one.
  const std::vector<ReadCase> cases = {
      {"repeated key", edit("\"title\":", "\"title\": \"x\",\n  \"title\":"), "shape"},
      {"repeated nested key", edit("\"bookmarks\": 4", "\"bookmarks\": 4, \"bookmarks\": 4"), "shape"},
      {"duration 5.0", edit("\"duration_ms\": 10800000", "\"duration_ms\": 5.0"), "shape"},
      {"duration 5e0", edit("\"duration_ms\": 10800000", "\"duration_ms\": 5e0"), "shape"},
      {"duration -1", edit("\"duration_ms\": 10800000", "\"duration_ms\": -1"), "shape"},
      {"duration -0", edit("\"duration_ms\": 10800000", "\"duration_ms\": -0"), "shape"},
      {"duration above u64", edit("\"duration_ms\": 10800000", "\"duration_ms\": 18446744073709551616"), "shape"},
      {"count above u32", edit("\"bookmarks\": 4", "\"bookmarks\": 4294967296"), "shape"},
      {"state Stopped", edit("\"stopped\"", "\"Stopped\""), "shape"},
      {"detail null", edit("\"detail\": {", "\"detail\": null, \"x\": {"), "shape"},
      {"detail array", edit("\"detail\": {", "\"detail\": [], \"x\": {"), "shape"},
      {"text after the value", base + "{}", "shape"},
      {"two values", base + "1", "shape"},
      {"not UTF-8", edit("Réunion", "R\xC3\x28union"), "shape"},
      {"byte-order mark", "\xEF\xBB\xBF" + base, "shape"},
      {"no counts", edit("\"counts\":", "\"counted\":"), "shape"},
      {"string for an integer", edit("\"revision\": 3", "\"revision\": \"3\""), "shape"},
      {"bool as integer", edit("\"dev\": true", "\"dev\": 1"), "shape"},
      {"pair of three", edit("[\n          100,\n          200\n        ]", "[100, 200, 300]"), "shape"},
      {"route word unknown", edit("\"headphones\"", "\"speakers\""), "shape"},
      {"not an object", "[]", "shape"},
      {"empty", "", "shape"},
      {"extra key", edit("\"title\":", "\"colour\": [1, {\"a\": null}],\n  \"title\":"), ""},
      {"file null", edit("\"file\": \"audio/input.m4a\"", "\"file\": null"), ""},
      {"no ended_reason while recording",
       edit("\"state\": \"stopped\",\n  \"ended_reason\": \"device_lost\",", "\"state\": \"recording\","), ""},
  };
  for (const auto& c : cases) {
    const auto got = parse_manifest(c.text);
    if (c.word.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << (got ? "" : got.error().word);
    } else {
      // ASSERT stops here because reading error() from a result that holds a value is undefined.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().word, c.word) << c.name;
    }
  }
}

// The change is a plain function pointer, which lambdas without captures convert to, so a case
// cannot use local variables.
struct ValidateCase {
  const char* name;
  void (*change)(Manifest&);
  std::string word;
};

// Builds an output stream with no file and no muted spans set, so the route spans are the only
// thing the validator can object to.
Stream output_stream(std::vector<RouteSpan> routes) {
  Stream s;
  s.id = StreamId::Output;
  s.origin = Origin::System;
  s.route_spans = std::move(routes);
  return s;
}

// The validator's words, each where it comes in the order of checks.
TEST(ValidateManifest, WordsInOrder) {
  // Rows that break several rules expect the word of the earliest check: schema, then the id, then
  // the streams, then ended_reason. A muted span may be empty, as in [500,500], but may not end
  // before it starts; spans may overlap and come in any order.
  const std::vector<ValidateCase> cases = {
      {"sample", [](Manifest&) {}, ""},
      {"schema 2 and all wrong", [](Manifest& m) { m.schema = 2; m.id = "x"; m.streams.clear(); m.ended_reason.reset(); },
       "schema"},
      {"bad id and no streams", [](Manifest& m) { m.id = "rec_short"; m.streams.clear(); }, "bad_id"},
      {"no streams", [](Manifest& m) { m.streams.clear(); }, "streams"},
      {"stream twice", [](Manifest& m) { m.streams[1].id = StreamId::Input; m.streams[1].route_spans.reset(); },
       "streams"},
      {"input names output's file", [](Manifest& m) { m.streams[0].file = "audio/output.m4a"; }, "stream_file"},
      {"file without audio/", [](Manifest& m) { m.streams[0].file = "input.m4a"; }, "stream_file"},
      {"no file", [](Manifest& m) { m.streams[0].file.reset(); }, ""},
      {"muted [500,500]", [](Manifest& m) { m.streams[0].muted_spans_ms = {{500, 500}}; }, ""},
      {"muted [600,500]", [](Manifest& m) { m.streams[0].muted_spans_ms = {{600, 500}}; }, "muted_span"},
      {"muted overlapping, unsorted", [](Manifest& m) { m.streams[0].muted_spans_ms = {{300, 900}, {100, 400}}; },
       ""},
      {"route spans on input, empty", [](Manifest& m) { m.streams[0].route_spans = std::vector<RouteSpan>{}; },
       "route_spans"},
      {"routes 0,0,10", [](Manifest& m) {
         // Equal starts are allowed, so 0, 0, 10 passes; only a start lower than the one before
         // it, such as 10 then 5, is refused.
         m.streams[1] = output_stream({{0, OutputRoute::Other}, {0, OutputRoute::Headphones}, {10, OutputRoute::Other}});
       }, ""},
      {"routes 10,5", [](Manifest& m) {
         m.streams[1] = output_stream({{10, OutputRoute::Other}, {5, OutputRoute::Headphones}});
       }, "route_spans"},
      {"recording with a reason", [](Manifest& m) { m.state = RecordingState::Recording; }, "ended_reason"},
      {"stopped without a reason", [](Manifest& m) { m.ended_reason.reset(); }, "ended_reason"},
      {"stream checks before ended_reason", [](Manifest& m) { m.ended_reason.reset(); m.streams[0].file = "x"; },
       "stream_file"},
  };
  for (const auto& c : cases) {
    // A fresh sample for each case keeps one change from leaking into the next.
    Manifest m = sample_manifest();
    c.change(m);
    const auto got = validate_manifest(m);
    EXPECT_EQ(got.has_value() ? std::string() : std::string(got.error().word), c.word) << c.name;
    // The parser gives the validator's word unchanged.
    if (auto text = file_form(m)) {
      // Runs only when the broken manifest can still be written as text; the parser must then
      // report the same word as the direct call.
      const auto parsed = parse_manifest(*text);
      EXPECT_EQ(parsed.has_value() ? std::string() : std::string(parsed.error().word), c.word) << c.name;
    }
  }
}

TEST(ParseManifest, AbsentFieldsReadAndWriteByOneRule) {
  // ended_reason missing, route_spans null on one stream and missing on the other, detail missing.
  auto doc = util::OrderedJson::parse(sample_manifest_text());
  // A missing ended_reason is valid only while recording, so the state has to change along with
  // it.
  doc["state"] = "recording";
  doc.erase("ended_reason");
  doc["streams"][0]["route_spans"] = nullptr;
  doc["streams"][1].erase("route_spans");
  doc["source"].erase("detail");
  const auto text = doc.dump();
  const auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value()) << text;
  EXPECT_FALSE(m->ended_reason.has_value());
  EXPECT_FALSE(m->streams[0].route_spans.has_value());
  EXPECT_FALSE(m->streams[1].route_spans.has_value());
  // A missing detail reads as an empty object, not as null.
  EXPECT_EQ(m->source.detail, util::OrderedJson::object());

  const auto back = util::OrderedJson::parse(file_form(*m).value());
  // The absent fields differ when written back: ended_reason appears as null, route_spans is left
  // out of its stream, and detail is written as an empty object.
  EXPECT_TRUE(back.contains("ended_reason") && back["ended_reason"].is_null());
  EXPECT_FALSE(back["streams"][0].contains("route_spans"));
  EXPECT_FALSE(back["streams"][1].contains("route_spans"));
  EXPECT_EQ(back["source"]["detail"], util::OrderedJson::object());
  EXPECT_NE(file_form(*m).value().find("\"detail\": {}"), std::string::npos);
}

TEST(ParseManifest, FileFormRoundTripsAndExtraKeysDisappear) {
  const auto m = sample_manifest();
  const auto text = file_form(m).value();
  // The file ends with exactly one newline after the closing brace.
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  EXPECT_EQ(parse_manifest(text).value(), m);
  // An unknown key is accepted on reading but not kept, so writing the manifest again gives the
  // original text.
  const auto with_extra = parse_manifest(replaced(text, "\"title\":", "\"colour\": 1,\n  \"title\":")).value();
  EXPECT_EQ(file_form(with_extra).value(), text);
}

TEST(Manifest, SummaryCopiesTheListFields) {
  const auto m = sample_manifest();
  const auto s = m.summary();
  // The last pair holds the counts; the 4 is the sample's number of bookmarks.
  EXPECT_EQ(s, (RecordingSummary{m.id, m.title, m.created_at, m.duration_ms, RecordingState::Stopped,
                                 EndedReason::DeviceLost, SourceKind::VideoCall, TranscriptState::Final, {4, 2}}));
  const auto trashed = util::OrderedJson::parse(reply_form(TrashedRecording{s, 7}).value());
  // The keys are gathered in document order, which shows that deleted_at_ms is added flat after
  // the summary's own fields and not nested around them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : trashed.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "title", "created_at", "duration_ms", "state", "ended_reason",
                                           "source_kind", "transcript_state", "counts", "deleted_at_ms"));
}

}  // namespace
}  // namespace brindor::recordings::model
