// The three written forms against Python's json.dumps, byte for byte, over
// records holding non-ASCII text and control characters.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "python_run.h"
#include "recordings/model/codec.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::model {
namespace {

using ::testing::ElementsAre;
using recordings::testing::kRecId;

// Python rebuilds what each form should be from the parsed reply text, so the reply is the source
// of the values, and the check is about spacing, escapes, key order and agreement between the
// forms. json.loads keeps key order, which is why the file form must list its keys in the same
// order as the reply. Each item prints one line, such as "live ok" or "live MISMATCH file,value".
constexpr const char* kCompare = R"PY(
import json, sys
items = json.load(open(sys.argv[1], encoding="utf-8"))
for it in items:
    v = json.loads(it["reply"])
    want = {
        "file": json.dumps(v, indent=2, ensure_ascii=False) + "\n",
        "reply": json.dumps(v, separators=(",", ":"), ensure_ascii=False),
        "value": json.dumps(v, separators=(",", ":"), ensure_ascii=False, sort_keys=True),
    }
    bad = []
    for form in ("file", "reply", "value"):
        got = it[form]
        if it["floats"]:
            # f32 levels: same numbers and the same key order
            back = json.loads(got)
            order = list(back) == (sorted(v) if form == "value" else list(v))
            if back != v or not order:
                bad.append(form)
        elif got != want[form]:
            bad.append(form)
    print(it["name"], "ok" if not bad else "MISMATCH " + ",".join(bad))
)PY";

// One record written in its three forms. The name labels the script's output line, and floats
// picks the looser check, which compares parsed numbers and key order instead of bytes.
struct Forms {
  std::string name;
  std::string file, reply, value;
  bool floats = false;
};

// value() throws when a form holds an error, so a record that can't be encoded stops the test here
// instead of reaching Python as an empty text.
template <class T>
Forms forms_of(const std::string& name, const T& record, bool floats = false) {
  // The braces fill the members in declaration order. Three of them are strings in a row, so
  // swapping two calls would still compile and compare the wrong forms.
  Forms f{name, file_form(record).value(), reply_form(record).value(), value_form_text(record).value(), floats};
  return f;
}

std::vector<Forms> table() {
  const auto manifest = recordings::testing::sample_manifest();
  auto live = recordings::testing::sample_live_state();
  auto with_note = live;
  with_note.note = LiveNote{"bm_abc123", NoteState::Recording};
  // One record with a missing second level and one with both. 1.0f / 3.0f has no exact binary
  // value and 1e-7f is small enough for exponent notation, so both go in with floats set.
  Levels levels{kRecId, 0.1f, std::nullopt};
  Levels both{kRecId, 1.0f / 3.0f, 1e-7f};
  // The first name mixes non-ASCII quotes with a newline, inside an object inside an array, so
  // escaping is also checked below the top level.
  LiveInputs inputs{{{"Micro « USB »\n", 7, true, InputTransport::BuiltIn}, {"AirPods", 9, false, InputTransport::Bluetooth}},
                    "AirPods",
                    std::nullopt};
  // Names must differ, because a mismatch is reported by name alone. The job_progress total is
  // 2^32, one more than 32 bits can hold, and the job_failed text ends in 0x7f, which Python
  // leaves unescaped.
  return {
      forms_of("manifest", manifest),
      forms_of("running", recordings::testing::running_manifest()),
      forms_of("summary", manifest.summary()),
      forms_of("trashed", TrashedRecording{manifest.summary(), 1'767'225'600'000}),
      forms_of("live", live),
      forms_of("live_note", with_note),
      forms_of("live_changed", LiveStateChanged{live, EndedReason::TapFailed}),
      forms_of("levels", levels, true),
      forms_of("levels_both", both, true),
      forms_of("silence", Silence{kRecId, LiveStream::Output, true}),
      forms_of("transcript_changed", TranscriptChanged{kRecId, 4, TranscriptFileState::Final}),
      forms_of("job_progress", JobProgress{kRecId, "job_abcdef", JobPurpose::Preview, 5, 4'294'967'296}),
      forms_of("job_failed", JobFailed{kRecId, "job_abcdef", "sidecar_lost \x7f", true}),
      forms_of("bookmarks_changed", BookmarksChanged{kRecId}),
      forms_of("note_state", NoteStateChanged{kRecId, "bm_abc123", NoteState::WindowOpen, 2500}),
      forms_of("add_progress", AddProgress{kRecId, AddStep::Convert, 1, 3}),
      forms_of("inputs", inputs),
      forms_of("error", RecError::invalid("shape")),
      forms_of("transcript", recordings::testing::sample_transcript()),
      forms_of("part", recordings::testing::sample_part()),
      forms_of("bookmarks", recordings::testing::sample_bookmarks()),
      forms_of("chat_line", recordings::testing::sample_chat_line()),
  };
}

// The expected output is one "name ok" line per record in table order. Comparing the whole output
// means a mismatch, a missing line and a script error text all fail, and the difference names the
// record.
TEST(CodecForms, EveryWriterMatchesPythonJsonDumps) {
  const auto items = table();
  util::Json doc = util::Json::array();
  std::string expected;
  for (const auto& f : items) {
    // The forms travel as JSON strings inside another document, so their own newlines and quotes
    // reach Python unchanged.
    doc.push_back({{"name", f.name}, {"file", f.file}, {"reply", f.reply}, {"value", f.value}, {"floats", f.floats}});
    expected += f.name + " ok\n";
  }
  brindor::testing::TempDir dir;
  const auto path = dir.path() / "forms.json";
  brindor::testing::write_file(path, doc.dump());
  EXPECT_EQ(recordings::testing::run_python(kCompare, {path.string()}), expected);
}

TEST(CodecForms, EscapesOnlyQuoteBackslashAndControlCharacters) {
  // A hex escape takes every hex digit that follows it. The slash after \x01 therefore also ends
  // that escape; a letter from a to f there would become part of the character.
  Silence s{"a\"b\\c\n\x01/é\x7f", LiveStream::Input, false};
  EXPECT_EQ(reply_form(s).value(), "{\"id\":\"a\\\"b\\\\c\\n\\u0001/é\x7f\",\"stream\":\"input\",\"silent\":false}");
}

TEST(CodecForms, DeclarationOrderInFileAndReplySortedInValue) {
  // ended_reason is left empty, yet its key is expected below, so an absent value doesn't drop the
  // key.
  const auto changed = LiveStateChanged{recordings::testing::sample_live_state(), std::nullopt};
  std::vector<std::string> reply_keys, value_keys;
  const auto ordered = to_ordered_json(changed);
  const auto value = value_form(changed);
  for (const auto& [k, v] : ordered.items()) reply_keys.push_back(k);
  for (const auto& [k, v] : value.items()) value_keys.push_back(k);
  // The live state's own fields sit at the top level with ended_reason after them. Sorting moves
  // ended_reason from last place to third.
  EXPECT_THAT(reply_keys, ElementsAre("id", "kind", "elapsed_ms", "streams", "bookmarks", "note", "ended_reason"));
  EXPECT_THAT(value_keys, ElementsAre("bookmarks", "elapsed_ms", "ended_reason", "id", "kind", "note", "streams"));
  EXPECT_EQ(value_form_text(JobProgress{"r", "j", JobPurpose::Final, 1, 2}).value(),
            R"({"done_ms":1,"id":"r","job_id":"j","purpose":"final","total_ms":2})");
}

TEST(CodecForms, TextThatIsNotUtf8FailsWithEncode) {
  auto m = recordings::testing::sample_manifest();
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and can't continue it. The
  // writers must return this as an error value, not throw.
  m.title = "bad \xC3\x28 byte";
  EXPECT_EQ(file_form(m).error(), RecError::failed("encode"));
  EXPECT_EQ(reply_form(m).error(), RecError::failed("encode"));
  EXPECT_EQ(value_form_text(m).error(), RecError::failed("encode"));
  // The same inside the free-form detail, which the value form copies rather than re-reads.
  auto in_detail = recordings::testing::sample_manifest();
  // 0xFF can't occur anywhere in UTF-8, so this fails wherever the text is checked.
  in_detail.source.detail["bad"] = "\xFF";
  EXPECT_EQ(value_form_text(in_detail).error(), RecError::failed("encode"));
  EXPECT_EQ(file_form(in_detail).error(), RecError::failed("encode"));
}

}  // namespace
}  // namespace brindor::recordings::model
