/*
 * Checks the outbox of feedback reports on real temporary folders: freezing a request into an
 * entry, pruning, expiry, packing a crash report and marking entries in flight. An entry is a
 * folder in the outbox that holds report.json beside its attachments. The freeze tests compare the
 * returned record or error with what lies on disk, since a refused or failed freeze may leave
 * nothing new behind. Creation times are passed in as numbers, so age and order do not hang on the
 * real clock.
 */
#include "report_intake/feedback.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "platform/posix/posix_system_tools.h"
#include "platform/posix/process.h"
#include "platform/sim/sim_system_tools.h"
#include "support/temp_home.h"
#include "util/log.h"

namespace brindor::report_intake::feedback {
namespace {

namespace fs = std::filesystem;
using submission::Meta;
using submission::Submission;
using testing::TempDir;
using testing::write_file;

constexpr uint64_t kNow = 1'767'225'600;  // 2026-01-01
const Meta kMeta{"1.2.3", "12", "tier:balanced", std::nullopt};

// Begins with a ZIP signature but is no readable archive, so it serves just where nothing unpacks
// it.
std::string zip_bytes() { return std::string("PK\x03\x04", 4) + "diagnostics"; }

// One second of 16 kHz mono 16-bit audio, as the stand-in probe reports.
std::string wav_bytes() {
  // The 16 bytes of markers are padded to 44, the usual size of a WAV header. The 32,000 bytes
  // after it are 16,000 samples of two bytes each.
  std::string head = "RIFF____WAVEfmt ";
  head.resize(44, '\0');
  return head + std::string(32'000, '\0');
}

ReportRequest text_request(std::string text) { return ReportRequest{ReportKind::Bug, std::move(text), {}, {}}; }

// A success and an error other than Refused both give nullopt, so a comparison with an expected
// refusal fails for either.
std::optional<ReportError> refusal(const std::expected<FrozenEntry, QueueError>& frozen) {
  if (frozen) return std::nullopt;
  if (auto* r = std::get_if<Refused>(&frozen.error())) return r->error;
  return std::nullopt;
}

// An entry made the way a freeze makes one, with a readable record.
fs::path make_entry(const fs::path& reports, uint64_t created_at) {
  // Name and record get the same time, so the age is the same whichever of them the code goes by.
  auto entry = submission::make_entry_dir(submission::outbox_dir(reports), submission::entry_name(created_at));
  EXPECT_TRUE(entry.has_value());
  EXPECT_TRUE(submission::persist(*entry / "report.json", Submission::create(submission::WireKind::Bug, "t", kMeta, {},
                                                                              created_at)));
  return *entry;
}

// Gives a test its own reports folder and simulated tools. The outbox folder is not made here,
// which lets a test check that a refused freeze did not make it.
struct Outbox {
  TempDir dir;
  platform::sim::SimSystemTools tools;
  fs::path reports() const { return dir.path(); }
  size_t count() const { return entries(reports()).size(); }
  std::expected<FrozenEntry, QueueError> freeze(const ReportRequest& request, uint64_t created_at = kNow) {
    return freeze_for_send(tools, reports(), request, kMeta, created_at);
  }
};

TEST(FreezeForSend, TextIsTrimmedAndBoundedBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ReportError> refused;
    std::string stored;
  };
  const std::string longest(kLargestText, 'a');
  // The third text is five bytes over the limit until its white space is trimmed, so the size must
  // be taken after trimming. The first contains U+3000, so trimming has to know more than ASCII
  // spaces.
  const std::vector<Case> cases = {
      {"only white space", " \t\n\u3000 ", EmptyText{}, ""},
      {"empty", "", EmptyText{}, ""},
      {"20,480 bytes after trimming", "  \n" + longest + "\t ", std::nullopt, longest},
      {"one byte more", longest + "b", TooLarge{ReportPart::Text}, ""},
      {"trimmed", "  the app froze \n", std::nullopt, "the app froze"},
  };
  for (const auto& c : cases) {
    // A fresh box per case: the outbox folder left by an accepted text would spoil the check after
    // a later refusal.
    Outbox box;
    auto frozen = box.freeze(text_request(c.text));
    if (c.refused) {
      EXPECT_EQ(refusal(frozen), c.refused) << c.name;
      EXPECT_FALSE(fs::exists(submission::outbox_dir(box.reports()))) << c.name;
      continue;
    }
    ASSERT_TRUE(frozen.has_value()) << c.name;
    EXPECT_EQ(frozen->second.text, c.stored) << c.name;
    auto loaded = submission::load(frozen->first / "report.json");
    ASSERT_TRUE(loaded.has_value()) << c.name;
    EXPECT_EQ(submission::serialize(*loaded), submission::serialize(frozen->second)) << c.name;
    EXPECT_EQ(frozen->first.parent_path(), submission::outbox_dir(box.reports())) << c.name;
  }
}

TEST(FreezeForSend, AttachmentsOutsideTheFenceOrInsideTheOutboxAreRefusedBeforeAnyFolder) {
  Outbox box;
  const fs::path other = make_entry(box.reports(), kNow - 10);
  write_file(other / "diagnostics.zip", zip_bytes());
  TempDir elsewhere;
  write_file(elsewhere.path() / "diagnostics.zip", zip_bytes());
  write_file(box.reports() / "take.wav", wav_bytes());
  struct Case {
    const char* name;
    std::optional<std::string> diagnostics;
    std::optional<std::string> audio;
    ReportError refused;
  };
  // The dotted path reaches the same file as the first case by a detour and must get the same
  // answer.
  const std::vector<Case> cases = {
      {"another entry's diagnostics", (other / "diagnostics.zip").string(), std::nullopt,
       Attachment{ReportPart::Diagnostics}},
      {"diagnostics outside the reports folder", (elsewhere.path() / "diagnostics.zip").string(), std::nullopt,
       Attachment{ReportPart::Diagnostics}},
      {"an entry's file reached through a dotted path",
       (box.reports() / "outbox" / ".." / "outbox" / other.filename() / "diagnostics.zip").string(), std::nullopt,
       Attachment{ReportPart::Diagnostics}},
      {"audio that is no WAV", std::nullopt, (other / "diagnostics.zip").string(), Attachment{ReportPart::Audio}},
  };
  for (const auto& c : cases) {
    auto frozen = box.freeze(ReportRequest{ReportKind::Bug, "text", c.diagnostics, c.audio});
    EXPECT_EQ(refusal(frozen), c.refused) << c.name;
    // The earlier entry must be the whole outbox afterwards: no half-made folder added, and
    // nothing pruned for a report that was refused.
    EXPECT_EQ(entries(box.reports()), std::vector<fs::path>{other}) << c.name;
  }
}

TEST(FreezeForSend, KeepsTheDiagnosticsAndTheCompressedAudioAndLeavesTheWorkingFiles) {
  Outbox box;
  write_file(box.reports() / "bundle.zip", zip_bytes());
  write_file(box.reports() / "take.wav", wav_bytes());
  auto frozen = box.freeze(ReportRequest{ReportKind::Idea, "idea", (box.reports() / "bundle.zip").string(),
                                         (box.reports() / "take.wav").string()});
  ASSERT_TRUE(frozen.has_value());
  const auto& [entry, record] = *frozen;
  // Diagnostics come first, then audio, under fixed names: bundle.zip is stored as diagnostics.zip
  // and take.wav as audio.m4a.
  ASSERT_EQ(record.attachments.size(), 2u);
  EXPECT_EQ(record.attachments[0].file, "diagnostics.zip");
  EXPECT_EQ(record.attachments[1].file, "audio.m4a");
  EXPECT_EQ(record.kind, submission::WireKind::Idea);
  EXPECT_EQ(record.meta, kMeta);
  EXPECT_EQ(record.created_at, kNow);
  EXPECT_TRUE(fs::exists(entry / "diagnostics.zip"));
  EXPECT_TRUE(fs::exists(entry / "audio.m4a"));
  EXPECT_TRUE(fs::exists(box.reports() / "bundle.zip"));
  EXPECT_TRUE(fs::exists(box.reports() / "take.wav"));
}

TEST(FreezeForSend, AFailedCompressionRemovesTheNewEntry) {
  // Log sinks are shared by the whole process. They are cleared again at the end so that the
  // capture sink does not collect other tests' lines; with EXPECT alone in between, a failed check
  // still reaches that reset.
  util::log::install({});
  auto log = std::make_shared<util::log::CaptureSink>();
  util::log::install({log});
  Outbox box;
  write_file(box.reports() / "take.wav", wav_bytes());
  box.tools.script_encoder({.cannot_start = "no encoder"});
  auto frozen = box.freeze(ReportRequest{ReportKind::Bug, "text", std::nullopt, (box.reports() / "take.wav").string()});
  EXPECT_EQ(refusal(frozen), ReportError(Attachment{ReportPart::Audio}));
  EXPECT_EQ(box.count(), 0u);
  EXPECT_TRUE(log->contains("feedback: description audio not compressed: "));
  util::log::install({});
}

TEST(Prune, TheNewEntryStaysAmongTheTenKept) {
  struct Case {
    const char* name;
    uint64_t created_at;  // of the new entry; the ten before it are kNow - 100 .. kNow - 91
  };
  // Ten entries plus the new one make eleven, so one has to go. With the clock set back, the new
  // entry is older than all ten and would go first if age alone decided; it must stay, and
  // before[0], from kNow - 100, goes instead.
  for (const auto& c : std::vector<Case>{{"a later clock", kNow}, {"a clock set back", kNow - 1000},
                                         {"the same second as the oldest", kNow - 100}}) {
    Outbox box;
    std::vector<fs::path> before;
    for (uint64_t i = 0; i < 10; ++i) before.push_back(make_entry(box.reports(), kNow - 100 + i));
    std::sort(before.begin(), before.end());
    auto frozen = box.freeze(text_request("eleventh"), c.created_at);
    ASSERT_TRUE(frozen.has_value()) << c.name;
    const auto after = entries(box.reports());
    EXPECT_EQ(after.size(), kKeptEntries) << c.name;
    EXPECT_TRUE(std::find(after.begin(), after.end(), frozen->first) != after.end()) << c.name;
    EXPECT_FALSE(fs::exists(before[0])) << c.name;
    for (size_t i = 1; i < before.size(); ++i) EXPECT_TRUE(fs::exists(before[i])) << c.name << " " << i;
  }
}

TEST(Prune, RemovesTheOldestBeyondTenWhateverTheirMarks) {
  TempDir dir;
  std::vector<fs::path> made;
  for (uint64_t i = 0; i < 13; ++i) made.push_back(make_entry(dir.path(), kNow + i));
  write_file(submission::outbox_dir(dir.path()) / "a-stray-file", "x");
  // Thirteen entries and ten places: made[0] to made[2] go, though made[0] is marked in flight.
  // The guard sits in a variable so that the mark still holds while prune() runs. The stray file
  // takes up no place.
  const auto mark = InFlight::mark(made[0]);
  prune(dir.path());
  EXPECT_EQ(entries(dir.path()), std::vector<fs::path>(made.begin() + 3, made.end()));
}

// utime() sets access and modification time together. A failed ASSERT in here ends this helper,
// not the calling test.
void set_mtime(const fs::path& path, uint64_t seconds) {
  const struct utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(Expiry, ByRecordElseNameElseModificationTime) {
  // kOld is one second past the limit and kEdge exactly on it: an entry goes stale when it is
  // older than the limit, not when it reaches it. With ninety days, or 7,776,000 seconds, kEdge is
  // 1,759,449,600.
  constexpr uint64_t kOld = kNow - kExpirySeconds - 1;
  constexpr uint64_t kEdge = kNow - kExpirySeconds;
  struct Case {
    const char* name;
    std::string folder;
    std::optional<uint64_t> record_created;  // a readable record with this time
    std::optional<uint64_t> mtime;
    bool stale;
  };
  // A readable record beats the name, and a number in the name beats the folder's time. A time in
  // the future must not count as old: in unsigned numbers kNow - (kNow + 999) wraps round to a
  // huge age.
  const std::vector<Case> cases = {
      {"an old name, no readable record", submission::entry_name(kOld), std::nullopt, std::nullopt, true},
      {"an old name, a young record", submission::entry_name(kOld), kNow - 5, std::nullopt, false},
      {"a young name, an old record", submission::entry_name(kNow), kOld, std::nullopt, true},
      {"exactly ninety days", submission::entry_name(kEdge), std::nullopt, std::nullopt, false},
      {"a name from the future", submission::entry_name(kNow + 999), std::nullopt, std::nullopt, false},
      {"no number in the name, an old folder", "damaged", std::nullopt, kOld, true},
      {"no number in the name, a young folder", "x-damaged", std::nullopt, kNow - 60, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path entry = submission::outbox_dir(dir.path()) / c.folder;
    fs::create_directories(entry);
    std::optional<Submission> record;
    if (c.record_created) {
      record = Submission::create(submission::WireKind::Bug, "t", kMeta, {}, *c.record_created);
      ASSERT_TRUE(submission::persist(entry / "report.json", *record));
    } else {
      write_file(entry / "report.json", "{not json");
    }
    // Has to come last, because creating report.json changes the folder's own modification time.
    if (c.mtime) set_mtime(entry, *c.mtime);
    EXPECT_EQ(is_stale(entry, record, kNow), c.stale) << c.name;
    // is_stale() is handed the record, while expire_in() has to find it on disk; both must reach
    // the same verdict.
    EXPECT_EQ(expire_in(dir.path(), kNow), c.stale ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(entry), !c.stale) << c.name;
  }
}

TEST(FreezeCrash, AnArchiverThatFailsLeavesNoFolderAndNoJson) {
  struct Case {
    const char* name;
    std::optional<std::string> cannot_start;
    int exit_code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"cannot start", std::string("No such file or directory"), 0, "zip: No such file or directory"},
      {"exits 1", std::nullopt, 1, "zip exited 1"},
  };
  for (const auto& c : cases) {
    Outbox box;
    platform::sim::SimZip zip;
    zip.cannot_start = c.cannot_start;
    zip.exit_code = c.exit_code;
    box.tools.script_zip(zip);
    auto frozen = freeze_crash(box.tools, box.reports(), "abc123", R"({"crash":true})", kMeta, kNow);
    ASSERT_FALSE(frozen.has_value()) << c.name;
    auto* disk = std::get_if<Disk>(&frozen.error());
    ASSERT_NE(disk, nullptr) << c.name;
    EXPECT_EQ(disk->message, c.message_start) << c.name;
    // zipped() lists what the archiver was asked to pack. This shows that the JSON was handed
    // over; without it, a file that was never written would pass the check that it is gone.
    ASSERT_EQ(box.tools.zipped().size(), 1u) << c.name;
    EXPECT_EQ(box.tools.zipped()[0].filename(), "brindor-crash-report-abc123.json") << c.name;
    EXPECT_FALSE(fs::exists(box.tools.zipped()[0])) << c.name;
    EXPECT_EQ(box.count(), 0u) << c.name;
  }
}

// A tool that ran and failed still gives a result, with its exit code in status; nullopt means
// there was no result at all.
std::optional<platform::posix::ToolRun> run(const std::string& program, std::vector<std::string> args) {
  auto r = platform::posix::run_tool(program, std::move(args), {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(60));
  if (!r) return std::nullopt;
  return *r;
}

TEST(FreezeCrash, TheRealArchiverPacksTheReportAsTheOneTopEntry) {
  if (!fs::exists("/usr/bin/zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "zip and unzip are not installed";
  TempDir dir;
  platform::posix::PosixSystemTools tools;
  const std::string payload = R"({"short_id":"abc123","frames":["main"]})";
  auto frozen = freeze_crash(tools, dir.path(), "abc123", payload, kMeta, kNow);
  // gtest evaluates the message only on failure, so std::get is not reached when there is no error
  // to read.
  ASSERT_TRUE(frozen.has_value()) << std::get<Disk>(frozen.error()).message;
  const auto& [entry, record] = *frozen;
  EXPECT_EQ(record.kind, submission::WireKind::Crash);
  EXPECT_EQ(record.text, "Brindor crash report abc123");
  ASSERT_EQ(record.attachments.size(), 1u);
  EXPECT_EQ(record.attachments[0].file, "crash.zip");
  std::set<std::string> names;
  for (const auto& f : fs::directory_iterator(entry)) names.insert(f.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"crash.zip", "report.json"}));

  const auto zip = (entry / "crash.zip").string();
  auto tested = run("/usr/bin/unzip", {"-t", zip});
  ASSERT_TRUE(tested.has_value());
  EXPECT_EQ(tested->status.code, 0) << tested->output;
  // print() ends the list of names with a line break and the write adds none, so the expected
  // output is one name without a folder, then the payload unchanged.
  auto listed = run("/usr/bin/python3",
                    {"-c",
                     "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(z.namelist())\n"
                     "sys.stdout.write(z.read(z.namelist()[0]).decode())",
                     zip});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->output, "['brindor-crash-report-abc123.json']\n" + payload);
}

TEST(InFlight, MarksForTheGuardsLifetimeAcrossMoves) {
  const fs::path entry = "/reports/outbox/000000000001-a";
  EXPECT_FALSE(in_flight(entry));
  {
    auto guard = InFlight::mark(entry);
    EXPECT_TRUE(in_flight(entry));
    // A trailing slash adds an empty last element to an fs::path, so this is a different path.
    // Callers have to ask in the form they marked.
    EXPECT_FALSE(in_flight("/reports/outbox/000000000001-a/"));
    auto moved = std::move(guard);
    EXPECT_TRUE(in_flight(entry));
    auto other = InFlight::mark("/reports/outbox/000000000002-b");
    // Assigning over a guard drops the mark it held and takes over the other one. The guards moved
    // from must clear nothing when they are destroyed; the mark ends with other.
    other = std::move(moved);
    EXPECT_FALSE(in_flight("/reports/outbox/000000000002-b"));
    EXPECT_TRUE(in_flight(entry));
  }
  EXPECT_FALSE(in_flight(entry));
}

}  // namespace
}  // namespace brindor::report_intake::feedback
