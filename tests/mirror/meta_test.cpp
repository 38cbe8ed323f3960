/*
 * Pins down the JSON form of a recording's meta, first as text in memory and then as files in a
 * store. One sample record exists both as text and as a struct, and the format tests convert it
 * each way and compare. The parse cases change or rebuild that text and expect either success or
 * an exact error message. The last two tests write real files and check their permissions, which
 * of them a listing returns, and what the log says about damaged ones.
 */
#include "mirror/meta.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mirror_fixture.h"
#include "util/atomic_write.h"

namespace brindor::mirror {
namespace {

using testing::MirrorTest;

// Compared character for character with the writer's output, so the indent, the key order, the
// one-element-per-line array and the missing final newline all count. It must be changed together
// with written_meta(), and without() relies on each key starting its own line.
constexpr std::string_view kWritten = R"({
  "recording_id": "20260301-140509.123Z",
  "device": "MacBook Microphone",
  "source_rate": 48000,
  "channels": 2,
  "sample_format": "f32le",
  "started_at": 1772373909,
  "segment_boundaries": [
    480000,
    960000
  ],
  "frames": 1000000,
  "dropped_samples": 12,
  "complete": true,
  "disposition": "cancelled",
  "retained_at": 1772374000
})";

// Holds the same values as kWritten, field by field. The sample format appears in the text but is
// not set here.
MirrorMeta written_meta() {
  MirrorMeta m;
  m.recording_id = "20260301-140509.123Z";
  m.device = "MacBook Microphone";
  m.source_rate = 48'000;
  m.channels = 2;
  m.started_at = 1'772'373'909;
  m.segment_boundaries = {480'000, 960'000};
  m.frames = 1'000'000;
  m.dropped_samples = 12;
  m.complete = true;
  m.disposition = Disposition::Cancelled;
  m.retained_at = 1'772'374'000;
  return m;
}

TEST(MetaFormatTest, AMetaIsPrettyJsonWithItsKeysInOrder) {
  EXPECT_EQ(meta_json(written_meta()), kWritten);
  EXPECT_EQ(parse_meta(kWritten).value(), written_meta());
  // The two optional fields are written differently when empty: retained_at is left out, while
  // device stays as null. The final comparison shows that both read back as empty.
  MirrorMeta fresh = written_meta();
  fresh.retained_at.reset();
  fresh.device.reset();
  const std::string text = meta_json(fresh);
  EXPECT_EQ(text.find("retained_at"), std::string::npos);
  EXPECT_NE(text.find(R"("device": null)"), std::string::npos);
  EXPECT_EQ(parse_meta(text).value(), fresh);
}

TEST(MetaFormatTest, DispositionsHaveWordsAndNames) {
  const std::pair<Disposition, std::string_view> words[] = {{Disposition::Recording, "recording"},
                                                            {Disposition::Stopped, "stopped"},
                                                            {Disposition::Cancelled, "cancelled"},
                                                            {Disposition::Crashed, "crashed"},
                                                            {Disposition::Failed, "failed"}};
  for (auto [d, word] : words) {
    EXPECT_EQ(disposition_word(d), word);
    EXPECT_EQ(disposition_from_word(word), d);
    // Only the first letter is compared, ignoring its case.
    EXPECT_EQ(std::tolower(disposition_name(d)[0]), word[0]);
  }
  // Reading a word is case-sensitive: a capital letter makes it unknown, with no fallback value.
  EXPECT_EQ(disposition_from_word("Cancelled"), std::nullopt);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The error is compared in full, so rewording a parser message means changing it here
// too.
struct ParseCase {
  std::string name;
  std::string text;
  std::string error;  // empty: it parses
};

// Copies kWritten line by line and drops each line that contains the key in quotes:
// without("frames") loses only the line with 1000000. It suits keys whose value fits on one line;
// dropping segment_boundaries would leave its numbers behind.
std::string without(std::string_view key) {
  std::string out;
  std::string_view rest = kWritten;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    // The last line has no newline after it. Without this case, npos + 1 would wrap to 0 and the
    // loop would start over on the same line forever.
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (line.find(fmt::format("\"{}\"", key)) != std::string_view::npos) continue;
    out.append(line).push_back('\n');
  }
  // The line before a removed last key keeps its comma; retained_at is last and has none.
  return out;
}

class MetaParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MetaParseTest, ReadingRequiresEveryKeyButDeviceAndRetainedAt) {
  auto parsed = parse_meta(GetParam().text);
  if (GetParam().error.empty()) {
    // The streamed error is evaluated only if the check fails, which is exactly when there is an
    // error to read.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
  } else {
    // ASSERT stops here if the text parsed, because there would be no error to read on the next
    // line.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), GetParam().error);
  }
}

// Each failing object is a full record with one thing wrong, so its message can only come from
// that. For example, 65536 channels is one more than 16 bits can hold. The accepted cases mark the
// limits: a negative start time, unknown keys, and a key repeated inside a nested value are all
// fine.
INSTANTIATE_TEST_SUITE_P(
    Texts, MetaParseTest,
    ::testing::Values(
        ParseCase{"NoDevice", without("device"), ""},
        ParseCase{"UnknownKeysAreIgnored",
                  R"({"recording_id":"a","source_rate":1,"channels":1,"sample_format":"f32le","started_at":-5,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording","extra":{"nested":[1,2]}})",
                  ""},
        ParseCase{"NoFrames", without("frames"), "missing field `frames`"},
        ParseCase{"NoDisposition",
                  R"({"recording_id":"a","source_rate":1,"channels":1,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false})",
                  "missing field `disposition`"},
        ParseCase{"RepeatedKey",
                  R"({"recording_id":"a","frames":1,"frames":2,"source_rate":1,"channels":1,"sample_format":"f32le",)"
                  R"("started_at":0,"segment_boundaries":[],"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording"})",
                  "duplicate field `frames`"},
        ParseCase{"RepeatedKeyInsideANestedValueIsNotAField",
                  R"({"recording_id":"a","source_rate":1,"channels":1,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording","extra":{"k":1,"k":2}})",
                  ""},
        ParseCase{"UnknownDisposition",
                  R"({"recording_id":"a","source_rate":1,"channels":1,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"lost"})",
                  "invalid value for field `disposition`"},
        ParseCase{"ChannelsOutOfRange",
                  R"({"recording_id":"a","source_rate":1,"channels":65536,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording"})",
                  "invalid value for field `channels`"},
        ParseCase{"NegativeFrames",
                  R"({"recording_id":"a","source_rate":1,"channels":1,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":-1,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording"})",
                  "invalid value for field `frames`"},
        ParseCase{"AnIdThatIsAPath",
                  R"({"recording_id":"../x","source_rate":1,"channels":1,"sample_format":"f32le","started_at":0,)"
                  R"("segment_boundaries":[],"frames":0,"dropped_samples":0,"complete":false,)"
                  R"("disposition":"recording"})",
                  "invalid value for field `recording_id`"},
        ParseCase{"NotAnObject", "[1]", "invalid type: expected a meta object"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MirrorTest, MetasAreWrittenPrivatelyAndListedWithoutTemporaryOrUnreadableFiles) {
  fs::create_directories(cancelled());
  MirrorMeta a = written_meta();
  ASSERT_TRUE(write_meta(cancelled(), a).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(meta_path(cancelled(), a.recording_id).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_meta(meta_path(cancelled(), a.recording_id)).value(), a);

  // Three files that a listing must pass over: one ends in .tmp, one has the right ending but
  // broken content, and one is not a meta at all. Only the record written above may remain.
  ASSERT_TRUE(util::atomic_write(cancelled() / "b.json.tmp", "{").has_value());
  ASSERT_TRUE(util::atomic_write(cancelled() / "broken.json", "{").has_value());
  ASSERT_TRUE(util::atomic_write(cancelled() / "notes.txt", "x").has_value());
  const auto listed = metas_in(cancelled());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].second, a);
  EXPECT_TRUE(logged("mirror: unreadable meta \""));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(metas_in(data_dir() / "nowhere").empty());
}

// A damaged record is said once a run, in words of our own: the JSON
// parser's message would quote the record's text into the log.
TEST_F(MirrorTest, AnUnreadableMetaIsSaidOnceWithoutTheParsersText) {
  fs::create_directories(cancelled());
  // The text is cut off inside a string, so it cannot parse, and its words are easy to find if
  // they leak into the log.
  ASSERT_TRUE(util::atomic_write(cancelled() / "torn.json", R"({"recording_id": "private words)").has_value());
  // Three looks at the same file, so a message repeated on each look would be counted three times
  // below.
  for (int look = 0; look < 3; ++look) EXPECT_TRUE(metas_in(cancelled()).empty());
  size_t lines = 0;
  for (const auto& m : log_->messages()) {
    if (m.find("mirror: unreadable meta") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(m.find(": not valid JSON (at byte "), std::string::npos) << m;
    EXPECT_EQ(m.find("private words"), std::string::npos) << m;
    EXPECT_EQ(m.find("json.exception"), std::string::npos) << m;
  }
  // Exactly one also rules out zero, in which case the checks inside the loop would never have
  // run.
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace brindor::mirror
