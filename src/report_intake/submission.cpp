/*
 * Builds, stores and reads back the record of an outbox entry, and measures the files that go with
 * it. describe turns a file into a Frozen value, Submission::create puts such values under a fresh
 * key, and persist writes the result as JSON; load reads that JSON back through parse_record,
 * which accepts a record whole or not at all. The kind words are used in both directions, so a
 * word written by to_json must be one that the matching parse function knows. link_or_copy gives a
 * file a second path, without copying its bytes where a hard link is possible.
 */
#include "report_intake/submission.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/paths.h"
#include "util/private_dirs.h"
#include "util/private_files.h"
#include "util/read_file.h"
#include "util/base64.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "util/uuid.h"

namespace brindor::report_intake::submission {

namespace fs = std::filesystem;
using util::IoError;
using util::Json;
using util::OrderedJson;

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr size_t kKeyLength = 64;
constexpr size_t kReadPiece = 65'536;
// Enough for both checks in magic_matches, which look at no more than the first 8 bytes.
constexpr size_t kMagicBytes = 16;
constexpr std::string_view kZipMagic = "PK\x03\x04";
constexpr std::string_view kFtyp = "ftyp";

// Hashes the two values in order; the 32-byte digest becomes 64 hex digits, the length
// parse_record demands through kKeyLength.
std::string digest_key(const util::UuidBytes& a, const util::UuidBytes& b) {
  util::Sha256 sha;
  sha.update(a.data(), a.size());
  sha.update(b.data(), b.size());
  const auto digest = sha.finish();
  return util::lower_hex(digest.data(), digest.size());
}

// A string member, or nothing when absent or of another kind.
const std::string* string_member(const Json& obj, std::string_view key) {
  // The pointer leads into obj, so it must not outlive the parsed document; the readers below copy
  // the strings out before they return.
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Only whole, non-negative numbers pass: -1, 5.0 and "5" all give nothing.
std::optional<uint64_t> uint_member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

std::optional<Meta> read_meta(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto app = string_member(obj, "app");
  auto os = string_member(obj, "os");
  auto engine = string_member(obj, "engine");
  if (!app || !os || !engine) return std::nullopt;
  Meta meta{*app, *os, *engine, std::nullopt};
  // Severity is the one optional member: absent and null both mean none, and to_json writes null
  // for none. A value of another type rejects the whole record.
  if (auto it = obj.find("severity"); it != obj.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    meta.severity = it->get<std::string>();
  }
  return meta;
}

// Checks member types and that the kind word is known. Name, size and digest are taken as
// recorded, not compared with a file on disk.
std::optional<Frozen> read_frozen(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto kind_word = string_member(obj, "kind");
  auto file = string_member(obj, "file");
  auto bytes = uint_member(obj, "bytes");
  auto content_type = string_member(obj, "content_type");
  auto sha = string_member(obj, "sha256");
  if (!kind_word || !file || !bytes || !content_type || !sha) return std::nullopt;
  auto kind = parse_attachment_kind(*kind_word);
  if (!kind) return std::nullopt;
  return Frozen{*kind, *file, *bytes, *content_type, *sha};
}

// An MP4 file carries "ftyp" at bytes 4 to 7, after a four-byte box size; the two zip kinds must
// start with a local file header. An archive with no entries starts with other bytes and so does
// not match.
bool magic_matches(AttachmentKind kind, std::string_view head) {
  if (kind == AttachmentKind::Audio) return head.size() >= 8 && head.substr(4, 4) == kFtyp;
  return head.size() >= 4 && head.substr(0, 4) == kZipMagic;
}

}  // namespace

fs::path reports_dir() { return core::paths::app_data_dir() / kReportsFolder; }
fs::path outbox_dir(const fs::path& reports) { return reports / kOutboxFolder; }

// Zero-padding makes text order follow time order: 42 gives "000000000042-", which sorts before
// 100 as "000000000100-".
std::string entry_name(uint64_t created_at) {
  return fmt::format("{:012}-{}", created_at, util::uuid_simple(util::uuid_v4()));
}

std::expected<fs::path, IoError> make_entry_dir(const fs::path& outbox, std::string_view name) {
  fs::path dir = outbox / name;
  if (auto made = util::make_private_dirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

std::string_view wire_kind_word(WireKind kind) {
  switch (kind) {
    case WireKind::Bug: return "bug";
    case WireKind::Idea: return "idea";
    case WireKind::Crash: return "crash";
  }
  // Reached only by a value outside the enumerators; the other switches here end the same way.
  return "bug";
}

std::optional<WireKind> parse_wire_kind(std::string_view word) {
  if (word == "bug") return WireKind::Bug;
  if (word == "idea") return WireKind::Idea;
  if (word == "crash") return WireKind::Crash;
  return std::nullopt;
}

// Crash never comes out of here: a report kind other than Bug becomes Idea.
WireKind wire_kind_of(ReportKind kind) { return kind == ReportKind::Bug ? WireKind::Bug : WireKind::Idea; }

std::string_view attachment_kind_word(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Diagnostics: return "diagnostics";
    case AttachmentKind::Audio: return "audio";
    case AttachmentKind::Crash: return "crash";
  }
  return "diagnostics";
}

std::optional<AttachmentKind> parse_attachment_kind(std::string_view word) {
  if (word == "diagnostics") return AttachmentKind::Diagnostics;
  if (word == "audio") return AttachmentKind::Audio;
  if (word == "crash") return AttachmentKind::Crash;
  return std::nullopt;
}

std::string_view attachment_file(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Diagnostics: return "diagnostics.zip";
    case AttachmentKind::Audio: return "audio.m4a";
    case AttachmentKind::Crash: return "crash.zip";
  }
  return "diagnostics.zip";
}

std::string_view attachment_content_type(AttachmentKind kind) {
  return kind == AttachmentKind::Audio ? "audio/mp4" : "application/zip";
}

// Crash archives share the diagnostics limit.
uint64_t attachment_limit(AttachmentKind kind) {
  return kind == AttachmentKind::Audio ? kAudioLimit : kDiagnosticsLimit;
}

std::string_view attachment_debug_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Diagnostics: return "Diagnostics";
    case AttachmentKind::Audio: return "Audio";
    case AttachmentKind::Crash: return "Crash";
  }
  return "Diagnostics";
}

// A crash archive counts as the diagnostics part, so the errors describe returns do not tell the
// two apart.
ReportPart attachment_part(AttachmentKind kind) {
  return kind == AttachmentKind::Audio ? ReportPart::Audio : ReportPart::Diagnostics;
}

// Neither text nor attachments enter the key, so two calls with equal arguments still give
// different keys.
Submission Submission::create(WireKind kind, std::string text, Meta meta, std::vector<Frozen> attachments,
                              uint64_t created_at) {
  const auto first = util::uuid_v4();
  const auto second = util::uuid_v4();
  return Submission{kFormatVersion,   digest_key(first, second), kind, std::move(text), std::move(meta),
                    std::move(attachments), created_at};
}

Submission Submission::without(AttachmentKind drop) const {
  std::vector<Frozen> kept;
  for (const auto& a : attachments) {
    if (a.kind != drop) kept.push_back(a);
  }
  // Going through create gives the reduced report its own key, since its content differs from what
  // the old key stood for; created_at is carried over. The key changes even when nothing was
  // dropped.
  return create(kind, text, meta, std::move(kept), created_at);
}

// OrderedJson keeps insertion order, so the order of these assignments is the order in the file.
// parse_record finds members by name and needs every one except severity.
OrderedJson Submission::to_json() const {
  OrderedJson meta_json = OrderedJson::object();
  meta_json["app"] = meta.app;
  meta_json["os"] = meta.os;
  meta_json["engine"] = meta.engine;
  meta_json["severity"] = meta.severity ? OrderedJson(*meta.severity) : OrderedJson(nullptr);
  OrderedJson list = OrderedJson::array();
  for (const auto& a : attachments) {
    OrderedJson f = OrderedJson::object();
    f["kind"] = std::string(attachment_kind_word(a.kind));
    f["file"] = a.file;
    f["bytes"] = a.bytes;
    f["content_type"] = a.content_type;
    f["sha256"] = a.sha256;
    list.push_back(std::move(f));
  }
  OrderedJson out = OrderedJson::object();
  out["v"] = v;
  out["idempotency_key"] = idempotency_key;
  out["kind"] = std::string(wire_kind_word(kind));
  out["text"] = text;
  out["meta"] = std::move(meta_json);
  out["attachments"] = std::move(list);
  out["created_at"] = created_at;
  return out;
}

// Throws when a string is not valid UTF-8; persist turns that into an error, but a direct caller
// has to handle it.
std::string serialize(const Submission& submission) { return submission.to_json().dump(2); }

std::expected<void, IoError> persist(const fs::path& path, const Submission& submission) {
  std::string text;
  // Serializing comes before the write, so a failure here leaves the file at path as it was.
  try {
    text = serialize(submission);
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    return std::unexpected(IoError{EINVAL, fmt::format("serialize {}: {}", path.string(), e.what())});
  }
  fs::path temp = path;
  temp += kPartSuffix;
  return util::write_through_temp(path, temp, text, {}, false);
}

// A missing member, a wrong type or an unknown kind word gives nothing, while extra members are
// ignored. The string pointers refer to parsed, which lives until the values are copied at the
// end.
std::optional<Submission> parse_record(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& obj = *parsed;
  auto v = uint_member(obj, "v");
  auto key = string_member(obj, "idempotency_key");
  auto kind_word = string_member(obj, "kind");
  auto report_text = string_member(obj, "text");
  auto meta_it = obj.find("meta");
  auto list_it = obj.find("attachments");
  auto created_at = uint_member(obj, "created_at");
  if (!v || !key || !kind_word || !report_text || meta_it == obj.end() || list_it == obj.end() || !created_at) {
    return std::nullopt;
  }
  if (*v > UINT32_MAX || !list_it->is_array()) return std::nullopt;
  auto kind = parse_wire_kind(*kind_word);
  auto meta = read_meta(*meta_it);
  if (!kind || !meta) return std::nullopt;
  std::vector<Frozen> attachments;
  // One unreadable attachment rejects the record, so a report is never loaded with fewer files
  // than it declares.
  for (const auto& element : *list_it) {
    auto frozen = read_frozen(element);
    if (!frozen) return std::nullopt;
    attachments.push_back(std::move(*frozen));
  }
  // The version is compared at full width before the cast below: 4294967298 would narrow to 2 and
  // look current. Of the key, only the length is checked.
  if (*v != kFormatVersion || key->size() != kKeyLength) return std::nullopt;
  return Submission{static_cast<uint32_t>(*v), *key,         *kind, *report_text, std::move(*meta),
                    std::move(attachments),    *created_at};
}

std::optional<Submission> load(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  return parse_record(*text);
}

std::expected<Frozen, ReportError> describe(const fs::path& folder, std::string_view name, AttachmentKind kind,
                                            const std::function<void()>& after_metadata) {
  // The error for every failure except excess size, which gets TooLarge.
  const ReportError refused = Attachment{attachment_part(kind)};
  const fs::path path = folder / name;
  // O_NONBLOCK keeps the open from hanging on a named pipe with no writer; the fstat check then
  // refuses it. O_NOFOLLOW covers only the last path component. All later steps use this
  // descriptor, so replacing the name meanwhile cannot mix two files.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(refused);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(refused);
  const auto size = static_cast<uint64_t>(st.st_size);
  // Exactly the limit is still accepted. Checking before the loop spares reading and hashing a
  // file that is already too large.
  if (size > attachment_limit(kind)) return std::unexpected(ReportError(TooLarge{attachment_part(kind)}));
  if (after_metadata) after_metadata();

  util::Sha256 sha;
  std::string head;
  uint64_t count = 0;
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(refused);
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    // A read may return fewer bytes than asked for, so the head is gathered across reads: 3 bytes
    // from the first, say, then at most 13 from the next.
    if (head.size() < kMagicBytes) head.append(buffer.data(), std::min(kMagicBytes - head.size(), static_cast<size_t>(n)));
    count += static_cast<uint64_t>(n);
  }
  const auto digest = sha.finish();
  // A file that grew or shrank since fstat fails here, so the recorded size agrees with the bytes
  // that were hashed; an empty file is refused too.
  if (count != size || count == 0) return std::unexpected(refused);
  if (!magic_matches(kind, head)) return std::unexpected(refused);
  return Frozen{kind, std::string(name), count, std::string(attachment_content_type(kind)),
                util::base64_encode(digest.data(), digest.size())};
}

std::expected<void, IoError> link_or_copy(const fs::path& source, const fs::path& destination) {
  // link fails when, for example, the destination exists or lies on another file system; any
  // failure leads to the copy. After a successful link both names share one inode, so the chmod
  // also sets the source's mode, and later in-place writes to the source show at the destination.
  if (::link(source.c_str(), destination.c_str()) == 0) {
    // The source lives in the reports folder too, which is owner-only throughout.
    if (::chmod(destination.c_str(), util::kPrivateFileMode) != 0) {
      return std::unexpected(IoError::from_errno(errno, "chmod " + destination.string()));
    }
    return {};
  }
  fs::path temp = destination;
  temp += kPartSuffix;
  return util::copy_through_temp(source, destination, temp);
}

}  // namespace brindor::report_intake::submission
