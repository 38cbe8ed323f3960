/*
 * Checks the stored form of a report: the record and its key, the entry folder, the strict reader,
 * and the description and placing of attachments. Work goes from make_entry_dir and link_or_copy,
 * which place files, through describe, which measures and hashes them, to persist and load, which
 * write and read report.json. The tests use real files, and compare with python3, openssl and
 * base64 where an independent answer matters. Two rules run through them: a failed step leaves no
 * partial file behind, and input that isn't exactly right is refused instead of repaired.
 */
#include "report_intake/submission.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/posix/process.h"
#include "support/temp_home.h"

namespace brindor::report_intake::submission {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Meta sample_meta() { return Meta{"1.2.3", "Debian 12", "whisper-small", std::nullopt}; }

// The digest has the right length without being computed: 43 characters and one "=" are the 44
// that 32 bytes take in padded Base64.
Frozen frozen(AttachmentKind kind) {
  return Frozen{kind, std::string(attachment_file(kind)), 10, std::string(attachment_content_type(kind)),
                std::string(43, 'A') + "="};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask leaves only the permission bits, so the result compares directly with 0600 or 0700.
  return st.st_mode & 0777;
}

// Runs a tool with a fixed PATH and a limit of 30 seconds. A tool that can't be run fails the test
// here and returns an empty string, so the caller's comparison fails as well.
std::string run(const std::string& program, std::vector<std::string> args) {
  auto r = platform::posix::run_tool(program, std::move(args), {{"PATH", "/usr/bin:/bin"}}, std::chrono::seconds(30));
  EXPECT_TRUE(r.has_value());
  return r ? r->output : std::string();
}

TEST(Submission, EveryRecordGetsItsOwnKeyAndWithoutMakesANewOne) {
  const std::vector<Frozen> both = {frozen(AttachmentKind::Diagnostics), frozen(AttachmentKind::Audio)};
  auto a = Submission::create(WireKind::Bug, "t", sample_meta(), both, 100);
  // Same arguments, same second, yet another key: the key is not derived from the content.
  auto b = Submission::create(WireKind::Bug, "t", sample_meta(), both, 100);
  const std::regex hex64("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(a.idempotency_key, hex64)) << a.idempotency_key;
  EXPECT_NE(a.idempotency_key, b.idempotency_key);
  EXPECT_EQ(a.v, 2u);

  struct Case {
    AttachmentKind drop;
    std::vector<AttachmentKind> left;
  };
  // The last row drops a kind that the record doesn't have. Both attachments stay, but the key is
  // new all the same.
  const Case cases[] = {
      {AttachmentKind::Audio, {AttachmentKind::Diagnostics}},
      {AttachmentKind::Diagnostics, {AttachmentKind::Audio}},
      {AttachmentKind::Crash, {AttachmentKind::Diagnostics, AttachmentKind::Audio}},
  };
  for (const auto& c : cases) {
    // without returns a new record and leaves a as it was, which is why each row can start from
    // the full one.
    auto reduced = a.without(c.drop);
    EXPECT_NE(reduced.idempotency_key, a.idempotency_key);
    EXPECT_TRUE(std::regex_match(reduced.idempotency_key, hex64));
    std::vector<AttachmentKind> kinds;
    for (const auto& f : reduced.attachments) kinds.push_back(f.kind);
    EXPECT_EQ(kinds, c.left);
    EXPECT_EQ(reduced.text, a.text);
    EXPECT_EQ(reduced.meta, a.meta);
    EXPECT_EQ(reduced.created_at, a.created_at);
    EXPECT_EQ(reduced.kind, a.kind);
  }
}

TEST(Submission, EntryNamesSortByTheSecond) {
  const std::regex shape("[0-9]{12}-[0-9a-f]{32}");
  auto early = entry_name(1'700'000'000);
  auto late = entry_name(1'700'000'001);
  // 12 digits, a dash and 32 hex digits make 45. The second 1700000000 has ten digits and is
  // padded to 001700000000; with a fixed width, sorting by text is sorting by time.
  EXPECT_EQ(early.size(), 45u);
  EXPECT_TRUE(std::regex_match(early, shape)) << early;
  EXPECT_TRUE(early.starts_with("001700000000-"));
  EXPECT_LT(early, late);
  // Skips the 12 digits and the dash, so only the random parts of two names from the same second
  // are compared.
  EXPECT_NE(entry_name(5).substr(13), entry_name(5).substr(13));
}

TEST(Submission, PersistWritesTheRecordInOrderOwnerOnly) {
  TempDir dir;
  auto entry = make_entry_dir(dir.path() / "reports" / "outbox", entry_name(1'700'000'000));
  ASSERT_TRUE(entry.has_value());
  // The missing parent folder is created too, and must be just as private as the entry in it.
  EXPECT_EQ(mode_of(dir.path() / "reports"), 0700u);
  EXPECT_EQ(mode_of(*entry), 0700u);

  Meta meta = sample_meta();
  // Quotes, a line break and a letter outside ASCII have to survive the escaping and the way back.
  auto record = Submission::create(WireKind::Idea, "it \"broke\"\n\u00e9", meta,
                                   {frozen(AttachmentKind::Audio)}, 1'700'000'000);
  const fs::path path = *entry / kRecordFile;
  ASSERT_TRUE(persist(path, record).has_value());
  // The record is written under a ".part" name and then renamed, so a reader finds either no
  // report.json or a whole one.
  EXPECT_FALSE(fs::exists(path.string() + ".part"));
  EXPECT_EQ(mode_of(path), 0600u);

  const std::string text = read_file(path);
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"idempotency_key\""), std::string::npos) << text;
  // A missing severity is written out as null, not left out, so the member list is the same for
  // each record.
  EXPECT_NE(text.find("\"severity\": null"), std::string::npos) << text;

  // Python's json reads it, and the members come out in the record's order.
  const std::string script =
      "import json,sys\n"
      "d=json.loads(open(sys.argv[1]).read(),object_pairs_hook=lambda p:dict(p,keys_=[k for k,_ in p]))\n"
      "print(d['keys_'],d['meta']['keys_'],d['attachments'][0]['keys_'])\n";
  // The hook stores the order of each object's keys under keys_, beside its values. That lets one
  // script print the order for the record, its meta and its first attachment.
  EXPECT_EQ(run("/usr/bin/python3", {"-c", script, path.string()}),
            "['v', 'idempotency_key', 'kind', 'text', 'meta', 'attachments', 'created_at'] "
            "['app', 'os', 'engine', 'severity'] ['kind', 'file', 'bytes', 'content_type', 'sha256']\n");

  auto back = load(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->idempotency_key, record.idempotency_key);
  EXPECT_EQ(back->text, record.text);
  EXPECT_EQ(back->meta, record.meta);
  EXPECT_EQ(back->attachments, record.attachments);
  EXPECT_EQ(back->kind, WireKind::Idea);
  EXPECT_EQ(back->created_at, 1'700'000'000u);
}

TEST(Submission, AFailedPersistLeavesTheEarlierRecordAndNoPartFile) {
  TempDir dir;
  const fs::path path = dir.path() / "report.json";
  auto first = Submission::create(WireKind::Bug, "first", sample_meta(), {}, 1);
  ASSERT_TRUE(persist(path, first).has_value());
  // A folder in the way of the rename makes the last step fail.
  const fs::path blocked = dir.path() / "blocked.json";
  // A file can't be renamed over a folder, so persist gets as far as the complete ".part" and
  // fails only then. It must also clear that file away.
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(persist(blocked, first).has_value());
  EXPECT_FALSE(fs::exists(blocked.string() + ".part"));
  // A stale ".part" of an interrupted write is simply overwritten.
  write_file(path.string() + ".part", "half");
  ASSERT_TRUE(persist(path, Submission::create(WireKind::Bug, "second", sample_meta(), {}, 2)).has_value());
  EXPECT_EQ(load(path)->text, "second");
}

// Builds a record by hand so that single parts can be wrong. v is put in as a bare JSON token,
// which allows "2.0", and meta_extra and extra must bring their own leading comma.
std::string record_text(const std::string& v, const std::string& key, const std::string& meta_extra,
                        const std::string& extra = "") {
  return "{\"v\":" + v + ",\"idempotency_key\":\"" + key + "\",\"kind\":\"bug\",\"text\":\"t\"," +
         "\"meta\":{\"app\":\"1\",\"os\":\"2\",\"engine\":\"e\"" + meta_extra + "}," +
         "\"attachments\":[{\"kind\":\"audio\",\"file\":\"audio.m4a\",\"bytes\":5,\"content_type\":\"audio/mp4\","
         "\"sha256\":\"x\"}],\"created_at\":7" + extra + "}";
}

TEST(Submission, LoadIsStrictAboutShapeVersionAndKey) {
  const std::string key(64, 'a');
  struct Case {
    std::string text;
    bool loads;
    // Compared only for rows that load. An absent severity and a null one both give nullopt.
    std::optional<std::string> severity = std::nullopt;
  };
  // The reader accepts unknown members, such as "later", but refuses a repeated one, trailing
  // text, an unknown kind and a missing engine, sha256 or created_at. The version must be the
  // integer 2, so 2.0 fails, and the key must have exactly 64 characters: 63 and 65 both fail.
  const Case cases[] = {
      {record_text("2", key, ""), true},
      {record_text("2", key, ",\"severity\":null"), true},
      {record_text("2", key, ",\"severity\":\"high\""), true, "high"},
      {record_text("2", key, "", ",\"later\":{\"x\":1}"), true},
      {record_text("1", key, ""), false},
      {record_text("2.0", key, ""), false},
      {record_text("2", std::string(63, 'a'), ""), false},
      {record_text("2", std::string(65, 'a'), ""), false},
      {record_text("2", key, ",\"severity\":3"), false},
      {record_text("2", key, "", ",\"text\":\"again\""), false},
      {record_text("2", key, "", "") + " x", false},
      {"", false},
      {"{}", false},
      {"{\"v\":2,\"idempotency_key\":\"" + key +
           "\",\"kind\":\"crash\",\"text\":\"t\",\"meta\":{\"app\":\"1\",\"os\":\"2\",\"engine\":\"e\"},"
           "\"attachments\":[],\"created_at\":7}",
       true},
      {"{\"v\":2,\"idempotency_key\":\"" + key +
           "\",\"kind\":\"other\",\"text\":\"t\",\"meta\":{\"app\":\"1\",\"os\":\"2\",\"engine\":\"e\"},"
           "\"attachments\":[],\"created_at\":7}",
       false},
      {"{\"v\":2,\"idempotency_key\":\"" + key +
           "\",\"kind\":\"bug\",\"text\":\"t\",\"meta\":{\"app\":\"1\",\"os\":\"2\"},"
           "\"attachments\":[],\"created_at\":7}",
       false},
      {"{\"v\":2,\"idempotency_key\":\"" + key +
           "\",\"kind\":\"bug\",\"text\":\"t\",\"meta\":{\"app\":\"1\",\"os\":\"2\",\"engine\":\"e\"},"
           "\"attachments\":[{\"kind\":\"audio\",\"file\":\"a\",\"bytes\":5,\"content_type\":\"c\"}],"
           "\"created_at\":7}",
       false},
      {"{\"v\":2,\"idempotency_key\":\"" + key +
           "\",\"kind\":\"bug\",\"text\":\"t\",\"meta\":{\"app\":\"1\",\"os\":\"2\",\"engine\":\"e\"},"
           "\"attachments\":[]}",
       false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / "report.json";
    write_file(path, c.text);
    auto record = load(path);
    ASSERT_EQ(record.has_value(), c.loads) << c.text;
    if (record) {
      EXPECT_EQ(record->meta.severity, c.severity) << c.text;
    }
  }
  // A missing file gives no record, just like an unreadable one.
  EXPECT_FALSE(load(dir.path() / "missing.json").has_value());
}

// The length is given because the bytes start with zeros, which would otherwise end the string at
// once. The literal is split after \x18 because the "f" of "ftyp" would be read as another hex
// digit.
const std::string kFtypHead = std::string("\0\0\0\x18" "ftypM4A ", 12);
const std::string kZipHead = std::string("PK\x03\x04", 4);

TEST(Describe, FreezesOnlyWholeFilesOfTheRightForm) {
  struct Case {
    const char* name;
    AttachmentKind kind;
    std::string content;
    uint64_t size = 0;  // a sparse file of this size after the content, when not 0
    // Empty for a file that must be accepted.
    std::optional<ReportError> refusal;
  };
  // The limits are inclusive: a file of exactly kAudioLimit bytes passes and one byte more is
  // TooLarge. An empty file or a wrong beginning is an Attachment error instead. A crash file is
  // held to the zip form and to the diagnostics limit, and its errors name the Diagnostics part,
  // as there is none for crashes.
  const Case cases[] = {
      {"d.zip", AttachmentKind::Diagnostics, kZipHead + "rest", 0, std::nullopt},
      {"a.m4a", AttachmentKind::Audio, kFtypHead + "data", 0, std::nullopt},
      {"c.zip", AttachmentKind::Crash, kZipHead, 0, std::nullopt},
      {"empty.zip", AttachmentKind::Diagnostics, "", 0, Attachment{ReportPart::Diagnostics}},
      {"empty.m4a", AttachmentKind::Audio, "", 0, Attachment{ReportPart::Audio}},
      {"crash.txt", AttachmentKind::Crash, "not a zip", 0, Attachment{ReportPart::Diagnostics}},
      {"zip.m4a", AttachmentKind::Audio, kZipHead + "xxxxxxxx", 0, Attachment{ReportPart::Audio}},
      {"short.m4a", AttachmentKind::Audio, "\0\0\0\x18" "fty", 0, Attachment{ReportPart::Audio}},
      {"limit.m4a", AttachmentKind::Audio, kFtypHead, kAudioLimit, std::nullopt},
      {"over.m4a", AttachmentKind::Audio, kFtypHead, kAudioLimit + 1, TooLarge{ReportPart::Audio}},
      {"limit.zip", AttachmentKind::Diagnostics, kZipHead, kDiagnosticsLimit, std::nullopt},
      {"over.zip", AttachmentKind::Crash, kZipHead, kDiagnosticsLimit + 1, TooLarge{ReportPart::Diagnostics}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.path() / c.name;
    write_file(path, c.content);
    // Lengthens the file without changing its beginning, so the size alone decides between the
    // limit rows.
    if (c.size) fs::resize_file(path, c.size);
    auto frozen = describe(dir.path(), c.name, c.kind);
    if (c.refusal) {
      ASSERT_FALSE(frozen.has_value()) << c.name;
      EXPECT_EQ(frozen.error(), *c.refusal) << c.name << " " << frozen.error().debug();
      continue;
    }
    ASSERT_TRUE(frozen.has_value()) << c.name << " " << frozen.error().debug();
    // The size is compared with the whole file, so a description that stopped after the header
    // would fail here.
    EXPECT_EQ(frozen->bytes, fs::file_size(path)) << c.name;
    EXPECT_EQ(frozen->file, c.name);
    EXPECT_EQ(frozen->content_type, attachment_content_type(c.kind));
    // The digest is exactly what openssl gives, in padded Base64.
    const fs::path digest = dir.path() / "digest.bin";
    // The raw digest goes to a file because base64 reads it from there; run passes no input to a
    // tool.
    run("/usr/bin/openssl", {"dgst", "-sha256", "-binary", "-out", digest.string(), path.string()});
    // -w0 turns off line wrapping and the final newline, so the output can be compared as it is.
    std::string expected = run("/usr/bin/base64", {"-w0", digest.string()});
    EXPECT_EQ(frozen->sha256, expected) << c.name;
    EXPECT_EQ(frozen->sha256.size(), 44u);
    EXPECT_TRUE(frozen->sha256.ends_with("="));
  }
}

// The last argument of describe is a callback that changes the file partway through, standing for
// another program writing to it. A size and digest taken across such a change would describe a
// file that never existed.
TEST(Describe, RefusesAFileThatChangesWhileItIsRead) {
  TempDir dir;
  const fs::path path = dir.path() / "d.zip";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // Growing and shrinking both leave the four bytes of the zip head intact. From 11 bytes the file
  // goes to 22 or to 4, so the form still looks right and only the change in length can give it
  // away.
  const Case cases[] = {
      {"grows", [&] { write_file(path, kZipHead + "longer than before"); }},
      {"shrinks", [&] { fs::resize_file(path, 4); }},
      {"empties", [&] { fs::resize_file(path, 0); }},
  };
  for (const auto& c : cases) {
    // Each change leaves the file altered, so every round starts by writing it anew.
    write_file(path, kZipHead + "content");
    auto frozen = describe(dir.path(), "d.zip", AttachmentKind::Diagnostics, c.change);
    ASSERT_FALSE(frozen.has_value()) << c.what;
    EXPECT_EQ(frozen.error(), ReportError(Attachment{ReportPart::Diagnostics})) << c.what;
  }
}

TEST(Describe, NeverFollowsALinkOrReadsAFolder) {
  TempDir dir;
  write_file(dir.path() / "real.zip", kZipHead + "x");
  // The link points to a valid zip, so it can be refused only for being a link. Followed, it would
  // let an entry take in a file from elsewhere.
  fs::create_symlink(dir.path() / "real.zip", dir.path() / "link.zip");
  fs::create_directory(dir.path() / "folder.zip");
  for (const char* name : {"link.zip", "folder.zip", "missing.zip"}) {
    auto frozen = describe(dir.path(), name, AttachmentKind::Diagnostics);
    ASSERT_FALSE(frozen.has_value()) << name;
    // A link, a folder and a missing file all give the same error, so the caller has one case to
    // handle.
    EXPECT_EQ(frozen.error(), ReportError(Attachment{ReportPart::Diagnostics})) << name;
  }
}

TEST(LinkOrCopy, PutsAnOwnerOnlyFileAtTheDestination) {
  TempDir dir;
  const fs::path source = dir.path() / "source.zip";
  write_file(source, "bytes");
  ::chmod(source.c_str(), 0644);
  ASSERT_TRUE(link_or_copy(source, dir.path() / "linked.zip").has_value());
  EXPECT_EQ(read_file(dir.path() / "linked.zip"), "bytes");
  // The source was set to 0644, so the call itself must narrow the mode. A hard link shares its
  // mode with the source, which is then narrowed as well.
  EXPECT_EQ(mode_of(dir.path() / "linked.zip"), 0600u);
  EXPECT_FALSE(link_or_copy(dir.path() / "missing", dir.path() / "none.zip").has_value());
  // Another file system refuses the link: the file is copied instead.
  const fs::path shm = "/dev/shm";
  // /dev/shm is normally a file system of its own, and a hard link can't cross from one to
  // another. Where it is absent or not writable, the copy is not tested.
  if (fs::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0) {
    // The process id keeps test runs at the same time from using each other's file.
    const fs::path elsewhere = shm / fmt::format("brindor-link-test-{}.zip", ::getpid());
    write_file(elsewhere, "copied bytes");
    const fs::path copied = dir.path() / "copied.zip";
    auto done = link_or_copy(elsewhere, copied);
    // Removed before the checks, so a failing assertion leaves nothing in shared memory. It also
    // shows that the destination has bytes of its own.
    fs::remove(elsewhere);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    EXPECT_EQ(read_file(copied), "copied bytes");
    EXPECT_EQ(mode_of(copied), 0600u);
    EXPECT_FALSE(fs::exists(copied.string() + ".part"));
  }
  // The call with the missing source must have left neither a destination nor a ".part" file.
  EXPECT_FALSE(fs::exists(dir.path() / "none.zip"));
  EXPECT_FALSE(fs::exists(dir.path() / "none.zip.part"));
}

}  // namespace
}  // namespace brindor::report_intake::submission
