// A meeting exported as a Markdown document or a bookmark JSON file.
#include "recordings/exports/export.h"

#include <csignal>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/paths.h"
#include "python_run.h"
#include "recordings/model/codec.h"
#include "samples.h"
#include "support/temp_home.h"

namespace brindor::recordings::exports {
namespace {

namespace fs = std::filesystem;
using brindor::testing::read_file;
using brindor::testing::TempDir;
using brindor::testing::write_file;
using model::ExportFormat;
using model::StreamId;
using recordings::testing::kRecId;
using recordings::testing::segment_of;
using recordings::testing::word_at;

// Checks how a recording's manifest, bookmarks and transcript become a Markdown document or a JSON
// file, and where that file may be written. said(), number() and stream_speaker() build
// transcripts with known times, and WeeklySync puts them together as the common starting point
// that tests then change. The first tests call the text functions directly. The ExportFiles tests
// write the same data to a store folder and go through build() and export_with(), down to refused
// targets and a failed write.
model::Segment said(StreamId stream, std::string speaker, uint64_t start, std::vector<std::string> words) {
  std::vector<model::Word> ws;
  // Words start 500 ms apart and last 400. Four words from 121,000 start at 121,000, 121,500,
  // 122,000 and 122,500, and the segment ends at 123,000; the bookmark and note tests depend on
  // these times.
  for (size_t i = 0; i < words.size(); ++i) ws.push_back(word_at(words[i], start + i * 500, start + i * 500 + 400));
  const uint64_t end = start + words.size() * 500;
  return segment_of("seg", stream, std::move(speaker), start, end, std::move(ws));
}

// said() gives every segment the same id, so this has to run once the list is complete, and again
// after a test replaces it.
void number(model::Transcript& t) {
  for (size_t i = 0; i < t.segments.size(); ++i) t.segments[i].id = fmt::format("seg_{:06}", i + 1);
}

// The id must be the one said() is given, such as "spk_input", or the segment finds no speaker and
// its turn has no label.
model::Speaker stream_speaker(StreamId s) {
  return {model::stream_speaker_id(s), s, model::SpeakerKind::Stream, std::nullopt, std::nullopt};
}

// "Weekly sync": two unnamed stream speakers, one bookmark with a written note.
struct WeeklySync {
  model::Manifest manifest;
  model::BookmarkFile bookmarks;
  model::Transcript transcript;

  WeeklySync() {
    manifest = recordings::testing::sample_manifest();
    manifest.title = "Weekly sync";
    manifest.created_at = "2025-03-04T10:15:30+02:00";
    manifest.duration_ms = 729'000;
    manifest.source.kind = model::SourceKind::VideoCall;
    bookmarks.recording_id = kRecId;
    auto b = recordings::testing::sample_bookmarks().bookmarks[0];
    // The span from 120,000 to 140,000 takes in all four words of the third segment and none of
    // the others. The heading shows at_ms, 02:10, with the span after it.
    b.at_ms = 130'000;
    b.start_ms = 120'000;
    b.end_ms = 140'000;
    // The note lies at 700 to 705 s, away from every segment here, so no turn is labelled as a
    // note. The blanks around its text are there to be trimmed.
    b.note = model::BookmarkNote{700'000, 705'000, "notes/bm_aaaaaa.m4a", "  check the release notes\n"};
    bookmarks.bookmarks = {b};
    transcript = recordings::testing::sample_transcript();
    transcript.speakers = {stream_speaker(StreamId::Input), stream_speaker(StreamId::Output)};
    transcript.segments = {said(StreamId::Input, "spk_input", 0, {"good", "morning", "everyone"}),
                           said(StreamId::Output, "spk_output", 4000, {"morning"}),
                           said(StreamId::Input, "spk_input", 121'000, {"we", "ship", "on", "friday"})};
    number(transcript);
  }
};

TEST(ExportMarkdown, TheWeeklySyncDocument) {
  const WeeklySync w;
  // The documented example, with the turn in which the bookmark's words were
  // said: the example leaves it out, but every visible segment is a turn.
  const std::string want =
      "# Weekly sync\n"
      "\n"
      "- Date: 2025-03-04 10:15\n"
      "- Length: 12:09\n"
      "- Source: Video call\n"
      "\n"
      "## Bookmarks\n"
      "\n"
      "**02:10** (02:00 to 02:20)\n"
      "\n"
      "we ship on friday\n"
      "\n"
      "Note: check the release notes\n"
      "\n"
      "## Transcript\n"
      "\n"
      "**00:00 You:** good morning everyone\n"
      "\n"
      "**00:04 Others:** morning\n"
      "\n"
      "**02:01 You:** we ship on friday\n";
  EXPECT_EQ(markdown_form(w.manifest, w.bookmarks, w.transcript), want);
}

TEST(ExportNames, TheTitleMadeSafeForAFileName) {
  struct Case {
    std::string title;
    std::string md;
  };
  // 19 characters, then 61 x and 20 y: the limit of 80 falls exactly between the x and the y.
  const std::string hundred = "Quarterly planning " + std::string(61, 'x') + std::string(20, 'y');
  // Separators and control characters turn into spaces, runs of white space into one, and blanks
  // and dots at the ends go; a title with nothing left becomes "Recording". In the last two cases
  // the cut after 80 characters leaves a space that is trimmed as well, and 79 letters with an "é"
  // stay whole although they are 81 bytes.
  for (const auto& c : {Case{"Weekly sync", "Weekly sync.md"}, Case{"...", "Recording.md"}, Case{"///", "Recording.md"},
                        Case{"\x01\x1f\x7f", "Recording.md"}, Case{"\xc2\x85\xc2\x9f", "Recording.md"},
                        Case{"a/b:c\\d", "a b c d.md"}, Case{"  ..Notes. ", "Notes.md"}, Case{". . .", "..md"},
                        Case{"Réunion\t\t équipe", "Réunion équipe.md"}, Case{hundred, hundred.substr(0, 80) + ".md"},
                        Case{std::string(79, 'a') + " b", std::string(79, 'a') + ".md"},
                        Case{std::string(79, 'a') + "é", std::string(79, 'a') + "é.md"}}) {
    EXPECT_EQ(file_name_for(c.title, ExportFormat::Markdown), c.md) << c.title;
  }
  EXPECT_EQ(file_name_for("Weekly sync", ExportFormat::Json), "Weekly sync bookmarks.json");
}

TEST(ExportTimes, MinutesUpToAnHourThenHours) {
  struct Case {
    uint64_t ms;
    std::string text;
  };
  // Parts of a second are dropped, not rounded: 3,599,999 is still 59:59. From one hour on the
  // hours come first without padding: 3,723,000 is 1 h, 2 min and 3 s.
  for (const auto& c : {Case{0, "00:00"}, Case{999, "00:00"}, Case{65'000, "01:05"}, Case{3'599'999, "59:59"},
                        Case{3'600'000, "1:00:00"}, Case{3'723'000, "1:02:03"}, Case{36'000'000, "10:00:00"}}) {
    EXPECT_EQ(time_text(c.ms), c.text) << c.ms;
  }
  struct Date {
    std::string created_at;
    std::string text;
  };
  // The clock time is taken as written, without applying the offset, and the seconds are cut. Text
  // that is no date comes back unchanged, and so does 30 February, which has the right form but is
  // no real day.
  for (const auto& c : {Date{"2025-03-04T10:15:30+02:00", "2025-03-04 10:15"}, Date{"2025-03-04T23:59:59-05:30", "2025-03-04 23:59"},
                        Date{"2025-03-04T00:00:00Z", "2025-03-04 00:00"}, Date{"4 March", "4 March"},
                        Date{"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"}, Date{"1969-12-31T23:59:59.5Z", "1969-12-31 23:59"}}) {
    EXPECT_EQ(date_text(c.created_at), c.text) << c.created_at;
  }
}

TEST(ExportMarkdown, TurnsJoinWhileTheLabelRepeatsAndEveryNoteIsATurn) {
  WeeklySync w;
  auto& t = w.transcript;
  // A name wins over an index ("Ana", not "Speaker 3"), an index gives "Speaker 2", and the
  // separated speaker without one is shown as "Speaker 1". "spk_gone", used below, is missing from
  // this list on purpose: its turn is headed by the time alone.
  t.speakers = {stream_speaker(StreamId::Input),
                {"spk_out_0", StreamId::Output, model::SpeakerKind::Separated, 2, std::nullopt},
                {"spk_out_1", StreamId::Output, model::SpeakerKind::Separated, std::nullopt, std::nullopt},
                {"spk_named", StreamId::Output, model::SpeakerKind::Separated, 3, "Ana"}};
  t.segments = {said(StreamId::Input, "spk_input", 0, {"one"}),        said(StreamId::Input, "spk_input", 1000, {"two"}),
                said(StreamId::Output, "spk_out_0", 2000, {"three"}),  said(StreamId::Output, "spk_out_1", 3000, {"four"}),
                said(StreamId::Output, "spk_named", 4000, {"five"}),   said(StreamId::Output, "spk_gone", 5000, {"six"}),
                said(StreamId::Input, "spk_input", 700'000, {"note"}), said(StreamId::Input, "spk_input", 702'000, {"again"}),
                said(StreamId::Input, "spk_input", 710'000, {"after"})};
  // "two" has the same label as "one" and would join its turn, so its absence from the text shows
  // that hidden segments are left out.
  t.segments[1].hidden = "echo";  // not shown
  number(t);
  const auto md = markdown_form(w.manifest, w.bookmarks, t);
  const auto transcript = md.substr(md.find("## Transcript"));
  // The segments at 700 and 702 s lie in the bookmark's note, 700 to 705 s, and are headed "Note".
  // They stay two turns although the label repeats; the one at 710 s is past the note and is "You"
  // again.
  EXPECT_EQ(transcript,
            "## Transcript\n\n**00:00 You:** one\n\n**00:02 Speaker 2:** three\n\n**00:03 Speaker 1:** four\n\n"
            "**00:04 Ana:** five\n\n**00:05:** six\n\n**11:40 Note:** note\n\n**11:42 Note:** again\n\n"
            "**11:50 You:** after\n");
}

TEST(ExportMarkdown, AFileStreamWithoutANameHasTurnsHeadedByTheTimeAlone) {
  WeeklySync w;
  w.transcript.speakers = {stream_speaker(StreamId::File)};
  w.transcript.segments = {said(StreamId::File, "spk_file", 61'000, {"hello"}),
                           said(StreamId::File, "spk_file", 62'000, {"world"})};
  number(w.transcript);
  // With no bookmarks the whole section goes, heading included.
  w.bookmarks.bookmarks.clear();
  const auto md = markdown_form(w.manifest, w.bookmarks, w.transcript);
  EXPECT_EQ(md.find("## Bookmarks"), std::string::npos);
  // Both segments have the same empty label, so they join into one turn that keeps the first
  // start, 61,000 ms.
  EXPECT_TRUE(md.ends_with("## Transcript\n\n**01:01:** hello world\n")) << md;
}

TEST(ExportMarkdown, ASpokenNoteKeepsItsOwnWordsOutOfItsBookmark) {
  WeeklySync w;
  // A reference into the file, so each change below is seen by the next markdown_form() call.
  auto& b = w.bookmarks.bookmarks[0];
  b.start_ms = 0;
  b.end_ms = 800'000;
  // The note now covers the third segment exactly, 121,000 to 123,000. Its words leave the
  // bookmark's text, although the span reaches past them, and its turn is headed "Note".
  b.note = model::BookmarkNote{121'000, 123'000, "notes/bm_aaaaaa.m4a", "ship it"};
  const auto md = markdown_form(w.manifest, w.bookmarks, w.transcript);
  EXPECT_NE(md.find("\ngood morning everyone morning\n\nNote: ship it\n"), std::string::npos) << md;
  EXPECT_NE(md.find("**02:01 Note:** we ship on friday"), std::string::npos) << md;
  // A blank note keeps nothing out and writes no note line.
  b.note->raw = " \n";
  const auto blank = markdown_form(w.manifest, w.bookmarks, w.transcript);
  EXPECT_NE(blank.find("\ngood morning everyone morning we ship on friday\n\n## Transcript"), std::string::npos) << blank;
  // A span holding no words: the heading alone.
  b.start_ms = b.end_ms = 50;
  b.note.reset();
  const auto empty = markdown_form(w.manifest, w.bookmarks, w.transcript);
  EXPECT_NE(empty.find("**02:10** (00:00 to 00:00)\n\n## Transcript"), std::string::npos) << empty;
}

// ---- through the store ----

class ExportFiles : public ::testing::Test {
 protected:
  // The files are written directly in the model's file form, so a test can replace, break or
  // remove one of them before the store reads it.
  void SetUp() override {
    const WeeklySync w;
    fs::create_directories(folder());
    write_file(folder() / store::kManifestFile, model::file_form(w.manifest).value());
    write_file(folder() / store::kBookmarksFile, model::file_form(w.bookmarks).value());
    write_file(folder() / store::kTranscriptFile, model::file_form(w.transcript).value());
  }
  fs::path folder() const { return store.root / kRecId; }
  TempDir dir;
  // Declared after dir because its path comes from there: members are initialised in this order.
  store::Store store{dir.path() / "recordings"};
};

// The expected document made from the same files by a second hand.
constexpr const char* kPythonExport = R"(
import json, sys
folder = sys.argv[1]
m = json.load(open(folder + "/recording.json"))
f = json.load(open(folder + "/bookmarks.json"))
try:
    t = json.load(open(folder + "/transcript.json"))
except FileNotFoundError:
    t = None
marks = []
for b in f["bookmarks"]:
    if t is None:
        b["text"], b["text_revision"] = "", 0
    else:
        words = [w["t"] for s in t["segments"] if s["hidden"] is None for w in s["words"]
                 if b["start_ms"] <= w["s"] < b["end_ms"]]
        b["text"], b["text_revision"] = " ".join(words), t["revision"]
    marks.append(b)
v = {"schema": 1, "bookmarks": marks,
     "recording": {k: m[k] for k in ("created_at", "duration_ms", "id", "title")} | {"source_kind": m["source"]["kind"]}}
sys.stdout.write(json.dumps(v, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
)";

TEST_F(ExportFiles, TheJsonFormIsWhatPythonWritesAndJqReadsIt) {
  auto f = store.read_bookmarks(kRecId).value();
  f.bookmarks.push_back(recordings::testing::sample_bookmarks().bookmarks[1]);  // a second, without a note
  // 0 to 5,000 ms takes in the three words of the first segment and "morning" at 4,000, which
  // gives the second text jq prints below.
  f.bookmarks.back().start_ms = 0;
  f.bookmarks.back().end_ms = 5000;
  // The stored text must not reach the export: it is worked out again from the transcript, or left
  // empty when there is none.
  f.bookmarks[0].text = "stale";
  // A tab, quotes, a control character and a character outside ASCII: each must be escaped, or
  // left alone, just as Python's json module does it, since the whole content is compared.
  f.bookmarks[0].headline = "Tab\there, \"quoted\", \x01 and ✓";
  write_file(folder() / store::kBookmarksFile, model::file_form(f).value());
  // The order matters: the second round deletes the transcript and nothing puts it back.
  for (bool with_transcript : {true, false}) {
    if (!with_transcript) fs::remove(folder() / store::kTranscriptFile);
    const auto built = build(store, kRecId, ExportFormat::Json);
    ASSERT_TRUE(built.has_value()) << model::debug_form(built.error());
    EXPECT_EQ(built->file_name, "Weekly sync bookmarks.json");
    EXPECT_EQ(built->content, recordings::testing::run_python(kPythonExport, {folder().string()})) << with_transcript;
    const fs::path out = dir.path() / "out.json";
    write_file(out, built->content);
    const auto texts = recordings::testing::run_python(
        "import subprocess, sys; sys.stdout.write(subprocess.run(['jq', '-r', '.bookmarks[].text', sys.argv[1]], "
        "check=True, capture_output=True, text=True).stdout)",
        {out.string()});
    // jq ends each text with a line break, so two bookmarks without a transcript give two empty
    // lines.
    EXPECT_EQ(texts, with_transcript ? "we ship on friday\ngood morning everyone morning\n" : "\n\n");
  }
}

TEST_F(ExportFiles, WithoutATranscriptMarkdownRefusesAndJsonCarriesOn) {
  fs::remove(folder() / store::kTranscriptFile);
  // Markdown has nothing to show without a transcript. JSON still has its bookmarks, so it goes on
  // both when the transcript is missing and when it cannot be read.
  EXPECT_EQ(build(store, kRecId, ExportFormat::Markdown).error(), RecError::invalid("no_transcript"));
  write_file(folder() / store::kTranscriptFile, "{broken");
  EXPECT_EQ(build(store, kRecId, ExportFormat::Markdown).error().code, model::ErrorCode::Invalid);
  EXPECT_TRUE(build(store, kRecId, ExportFormat::Json).has_value());
  fs::remove(folder() / store::kBookmarksFile);
  fs::remove(folder() / store::kTranscriptFile);
  const auto none = build(store, kRecId, ExportFormat::Json).value();
  // A recording without a bookmarks file exports an empty list, while an unknown recording is an
  // error.
  EXPECT_NE(none.content.find("\"bookmarks\": []"), std::string::npos) << none.content;
  EXPECT_EQ(build(store, "rec_zzzzzzzzzzzzzzzzzzzz", ExportFormat::Json).error(),
            (RecError{model::ErrorCode::NotFound, "recording"}));
}

TEST_F(ExportFiles, ACancelledSaveWritesNothingAndASavedOneWritesTheDocument) {
  // No target stands for a save that was called off. That is a normal reply, not an error.
  EXPECT_EQ(export_with(store, kRecId, ExportFormat::Markdown, std::nullopt).value(), ExportReply::Cancelled);
  EXPECT_EQ(word(ExportReply::Cancelled), "cancelled");
  const fs::path out = dir.path() / "out" / "Weekly sync.md";
  fs::create_directories(out.parent_path());
  // The older file shows that a save replaces the content as a whole.
  write_file(out, "an older file");
  EXPECT_EQ(export_with(store, kRecId, ExportFormat::Markdown, out).value(), ExportReply::Saved);
  EXPECT_EQ(read_file(out), build(store, kRecId, ExportFormat::Markdown).value().content);
  EXPECT_EQ(word(ExportReply::Saved), "saved");
}

// The data folder holds the program's own files (the settings among them):
// an export never replaces one, nor writes a new file there.
TEST_F(ExportFiles, ATargetInsideTheDataFolderIsRefused) {
  // The temporary home and the bundle id come before the folder is asked for, so that the path
  // belongs to this test.
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  const fs::path data = core::paths::app_data_dir();
  fs::create_directories(data);
  write_file(data / "secrets.toml", "keep = true\n");
  // The first target exists, the second lies in a folder that does not. Both are refused, and the
  // checks below show that the refusal neither changes the file nor creates the folder.
  for (const fs::path& target : {data / "secrets.toml", data / "recordings" / "Weekly sync.md"}) {
    SCOPED_TRACE(target.string());
    EXPECT_EQ(export_with(store, kRecId, ExportFormat::Markdown, target).error(), RecError::failed("data_folder"));
  }
  EXPECT_EQ(read_file(data / "secrets.toml"), "keep = true\n");
  EXPECT_FALSE(fs::exists(data / "recordings"));
  // Next to the data folder a save is allowed: only what lies inside is refused.
  EXPECT_EQ(export_with(store, kRecId, ExportFormat::Markdown, data.parent_path() / "Weekly sync.md").value(),
            ExportReply::Saved);
}

// The log folder holds the program's own log: no export replaces it.
TEST_F(ExportFiles, ATargetInsideTheLogFolderIsRefused) {
  brindor::testing::TempHome home;
  const core::paths::ScopedBundleId identity{"io.brindor.test"};
  const fs::path logs = core::paths::app_log_dir();
  fs::create_directories(logs);
  write_file(logs / "client.log", "a log line\n");
  // A new name in the log folder is refused just like the existing log file.
  for (const fs::path& target : {logs / "client.log", logs / "Weekly sync.md"}) {
    SCOPED_TRACE(target.string());
    EXPECT_EQ(export_with(store, kRecId, ExportFormat::Markdown, target).error(), RecError::failed("log_folder"));
  }
  EXPECT_EQ(read_file(logs / "client.log"), "a log line\n");
  EXPECT_FALSE(fs::exists(logs / "Weekly sync.md"));
}

// Root ignores a read-only folder, so the write is made to fail with a file
// size limit, in a child so the limit stays there.
TEST_F(ExportFiles, AFailedWriteLeavesTheChosenFileAsItWasWithNoTemporary) {
  const fs::path out_dir = dir.path() / "chosen";
  fs::create_directories(out_dir);
  const fs::path out = out_dir / "Weekly sync.md";
  write_file(out, "the user's older file");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave through _exit: returning would run the rest of the tests twice, and its
  // destructors would remove the folder the parent still has to look at.
  if (child == 0) {
    // By default this signal ends the process. Ignored, a write past the limit fails with an error
    // that export_with() can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // 16 bytes are less than the document needs, so the write cannot finish.
    rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const auto r = export_with(store, kRecId, ExportFormat::Markdown, out);
    ::_exit(r ? 1 : (r.error() == RecError::failed("io") ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: wrong error, 3: no limit";
  EXPECT_EQ(read_file(out), "the user's older file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out_dir)) names.push_back(e.path().filename().string());
  // The chosen file is the only entry left, so a temporary under any name would be noticed.
  EXPECT_EQ(names, std::vector<std::string>{"Weekly sync.md"});
}

}  // namespace
}  // namespace brindor::recordings::exports
