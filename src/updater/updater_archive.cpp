/*
 * Decides from memory alone, with nothing unpacked to disk, whether a downloaded gzip tar may be
 * installed. check_archive has find_info_plist walk the entries, which yields the bytes of
 * Contents/Info.plist and a Tree of the entries; it then reads the property list and tests
 * version, identifier and program in a fixed order. The first test that fails sets the outcome.
 * detail, refusal_word and bundle_version turn an error or outcome into a text, a short word or a
 * version.
 */
#include "updater/updater_archive.h"

#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "updater/archive_entries.h"
#include "updater/property_list.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::updater::archive {

namespace {

constexpr std::string_view kContentsLink = "Contents is a link, which would redirect the Info.plist write";
constexpr std::string_view kNotRegular = "Info.plist is not a regular file";
constexpr std::string_view kOversized = "Info.plist is {} bytes, above the {} byte cap";
constexpr std::string_view kDidNotParse = "Info.plist did not parse: {}";
constexpr std::string_view kNotDictionary = "Info.plist is not a dictionary";
constexpr std::string_view kNoVersionString = "Info.plist has no string CFBundleShortVersionString";
constexpr std::string_view kNoInfoPlistDetail = "no <App>.app/Contents/Info.plist entry";
constexpr std::string_view kNotSemverDetail = "CFBundleShortVersionString {} is not semver";
constexpr std::string_view kNotGzip = "the archive is not a gzip stream";
constexpr std::string_view kNoPath = "an entry has no readable path";
// The Info.plist keys and the Contents/MacOS folder are the layout of the archives the update feed serves.
constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";
constexpr std::string_view kExecutableKey = "CFBundleExecutable";
constexpr std::string_view kNoProgram = "the Info.plist names no program";
constexpr std::string_view kProgramNotExecutable = "Contents/MacOS/{} is not an executable file in the archive";
constexpr std::string_view kContents = "contents";
constexpr std::string_view kInfoPlist = "info.plist";
constexpr std::string_view kOtherCase =
    "{} is spelled unlike Contents/Info.plist, the exact name the installer reads";

struct ReadDeleter {
  // Runs on each way out of the walk, including its many early returns.
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// Decodes one code point of well-formed UTF-8 at `at` and moves past it.
char32_t next_code_point(std::string_view s, size_t& at) {
  // Both callers pass text that went through to_valid_utf8. The fallback still moves on by one
  // byte, so their loops cannot stand still.
  const auto cp = util::decode_code_point(s, at).value_or(util::CodePoint{static_cast<unsigned char>(s[at]), 1});
  at += cp.length;
  return cp.value;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full Unicode lower case, the same in every locale.
std::string lower(std::string_view name) {
  // ASCII names need no ICU, and the plain loop ignores the process locale: "INFO.PLIST" becomes
  // "info.plist" everywhere.
  if (is_ascii(name)) {
    std::string out(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string reader_error(struct archive* a, std::string_view fallback) {
  // libarchive gives null when it has set no error text, hence the fallback. The text may carry
  // bytes from the archive, so it is made valid UTF-8.
  const char* text = archive_error_string(a);
  return util::to_valid_utf8(text ? std::string_view(text) : fallback);
}

ArchiveCheck unusable(ArchiveVersionError::Unreadable e) { return Unusable{{std::move(e)}}; }
ArchiveCheck refused(std::string message) { return Unusable{{ArchiveVersionError::Refused{std::move(message)}}}; }
// A refusal of what the Info.plist says rather than of the archive's layout.
ArchiveCheck refused_version(std::string message) {
  return Unusable{{ArchiveVersionError::Refused{std::move(message), ArchiveVersionError::Rule::Version}}};
}

std::string shown(const std::vector<std::string>& names) {
  // First and last name make up the whole path for the one caller, which passes exactly two names.
  return util::to_valid_utf8(names.empty() ? std::string() : names[0] + "/" + names.back());
}

bool is_gzip(struct archive* a) {
  // libarchive reads an uncompressed tar too, even with only the gzip filter enabled, so opening
  // succeeds for one. Looking through the filter chain is what turns it away.
  const int count = archive_filter_count(a);
  for (int i = 0; i < count; ++i) {
    if (archive_filter_code(a, i) == ARCHIVE_FILTER_GZIP) return true;
  }
  return false;
}

struct Walked {
  std::string plist;
  archive_entries::Tree tree;
};

// The walk over the entries: the Info.plist's bytes with the tree, or the outcome that ended it.
std::variant<Walked, ArchiveCheck> find_info_plist(std::string_view bytes) {
  std::unique_ptr<struct archive, ReadDeleter> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return unusable({reader_error(a.get(), kNotGzip)});
  }
  if (!is_gzip(a.get())) return unusable({std::string(kNotGzip)});

  std::optional<std::string> plist;
  archive_entries::Tree tree;
  struct archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so the walk goes on; other statuses end it as
    // unreadable.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return unusable({reader_error(a.get(), "unreadable entry")});
    auto raw_path = archive_entries::entry_path(entry);
    if (!raw_path) return unusable({reader_error(a.get(), kNoPath)});
    // The very names the installer writes the entry under.
    auto parts = archive_entries::entry_names(*raw_path);
    if (!parts) return refused(std::move(parts.error()));
    // Both tests are needed: a tar hard link is marked by its link target, and its file type need
    // not say that it is a link.
    const bool is_link = archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK;
    // The name is compared in lower case because "CONTENTS" and "Contents" are one folder on a
    // file system that ignores case.
    if (parts->size() == 1 && is_link && lower(util::to_valid_utf8((*parts)[0])) == kContents) {
      return refused(std::string(kContentsLink));
    }
    // Any spelling counts towards two entries on one Info.plist; only the exact one is read.
    const bool is_plist = parts->size() == 2 && lower(util::to_valid_utf8((*parts)[0])) == kContents &&
                          lower(util::to_valid_utf8((*parts)[1])) == kInfoPlist;
    if (!is_plist) {
      if (auto why = tree.add(*parts, entry)) return refused(std::move(*why));
      continue;
    }
    // The walk does not stop at the first Info.plist, so a second one in any spelling is noticed
    // here, before its own spelling or type is looked at.
    if (plist) return refused(std::string(archive_entries::kAmbiguous));
    if ((*parts)[0] != archive_entries::kContentsFolder || (*parts)[1] != archive_entries::kInfoPlistFile) {
      return refused(fmt::format(fmt::runtime(kOtherCase), shown(*parts)));
    }
    if (is_link || archive_entry_filetype(entry) != AE_IFREG) return refused(std::string(kNotRegular));
    const la_int64_t declared = archive_entry_size(entry);
    // Tested before the buffer is allocated, so a header that declares a huge size costs no
    // memory.
    if (declared > static_cast<la_int64_t>(kInfoPlistCap)) {
      return refused(fmt::format(fmt::runtime(kOversized), declared, kInfoPlistCap));
    }
    // A negative declared size gives an empty buffer, and the read loop is then skipped.
    std::string content(static_cast<size_t>(declared < 0 ? 0 : declared), '\0');
    size_t filled = 0;
    while (filled < content.size()) {
      // One call may return less than asked for: 900 declared bytes can come as 512 and then 388.
      // A 0 means that the entry ended early, and the resize below cuts the unread rest.
      const la_ssize_t n = archive_read_data(a.get(), content.data() + filled, content.size() - filled);
      if (n < 0) return unusable({reader_error(a.get(), "the Info.plist could not be read")});
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    content.resize(filled);
    plist = std::move(content);
    if (auto why = tree.add(*parts, entry)) return refused(std::move(*why));
  }
  // Asked once all entries are in the tree, and ahead of the missing Info.plist, so an archive
  // with both problems is answered with Refused.
  if (auto why = tree.outward_link()) return refused(std::move(*why));
  if (!plist) return ArchiveCheck{Unusable{{ArchiveVersionError::NoInfoPlist{}}}};
  return Walked{std::move(*plist), std::move(tree)};
}

// The installer starts Contents/MacOS/<CFBundleExecutable>: an archive without it cannot install.
std::optional<std::string> missing_program(const property_list::TopLevel& plist, const archive_entries::Tree& tree) {
  auto name = plist.strings.find(std::string(kExecutableKey));
  // The value must be a single file name directly under Contents/MacOS. A slash or ".." could lead
  // elsewhere, and "." or an empty name would mean the folder itself.
  if (name == plist.strings.end() || name->second.empty() || name->second.find('/') != std::string::npos ||
      name->second == "." || name->second == "..") {
    return std::string(kNoProgram);
  }
  if (tree.is_executable_file({"Contents", "MacOS", name->second})) return std::nullopt;
  return fmt::format(fmt::runtime(kProgramNotExecutable), util::to_valid_utf8(name->second));
}

}  // namespace

std::string clip(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  size_t at = 0;
  size_t count = 0;
  // Counts code points and not bytes, so the cut never splits a character. Text of exactly
  // kClipLength code points comes back whole; one more gives the first kClipLength followed by
  // "...", so the result can exceed the limit by those three dots.
  while (at < valid.size() && count < kClipLength) {
    next_code_point(valid, at);
    ++count;
  }
  if (at >= valid.size()) return valid;
  return valid.substr(0, at) + "...";
}

std::string quoted(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  // Makes a value from the archive readable on one line: quotes, backslashes and control
  // characters are escaped, and the rest is kept as it is.
  std::string out = "\"";
  size_t at = 0;
  while (at < valid.size()) {
    const size_t start = at;
    const char32_t c = next_code_point(valid, at);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          // Copies the character's own bytes, from its start to where next_code_point left `at`.
          out.append(valid, start, at - start);
        }
    }
  }
  out += '"';
  return out;
}

std::string ArchiveVersionError::detail() const {
  struct Visitor {
    std::string operator()(const Unreadable& e) const { return clip(e.message); }
    std::string operator()(const NoInfoPlist&) const { return std::string(kNoInfoPlistDetail); }
    std::string operator()(const Refused& e) const { return clip(e.message); }
    std::string operator()(const NotSemver& e) const {
      // The value was clipped when it was stored, but the escapes and the words around it can pass
      // the limit again, so the finished sentence is clipped too.
      return clip(fmt::format(fmt::runtime(kNotSemverDetail), quoted(e.value)));
    }
  };
  return std::visit(Visitor{}, kind);
}

ArchiveCheck check_archive(const Version& floor, const Version& expected, std::string_view bundle_id,
                           std::string_view archive) {
  auto walked = find_info_plist(archive);
  // The variant holds an ArchiveCheck when the walk has already decided; otherwise it holds the
  // plist and the tree, which stay alive in `walked` for the tests below.
  if (auto* outcome = std::get_if<ArchiveCheck>(&walked)) return std::move(*outcome);
  const auto& content = std::get<Walked>(walked).plist;

  auto plist = property_list::read(content);
  if (!plist) return refused_version(fmt::format(fmt::runtime(kDidNotParse), plist.error()));
  if (!plist->is_dictionary) return refused_version(std::string(kNotDictionary));
  auto short_version = plist->strings.find(std::string(kShortVersionKey));
  if (short_version == plist->strings.end()) return refused_version(std::string(kNoVersionString));
  // Surrounding white space is forgiven, so " 1.4.0" parses as 1.4.0. The error below keeps the
  // untrimmed text, to show what the plist really holds.
  auto version = util::semver::parse(util::trim(short_version->second));
  if (!version) return Unusable{{ArchiveVersionError::NotSemver{clip(short_version->second)}}};
  auto identifier = plist->strings.find(std::string(kIdentifierKey));

  // The order decides the answer. With 1.4.0 expected and a floor of 1.4.0, an archive of 1.3.0 is
  // a VersionMismatch, while one of 1.4.0 is NotNewer, because equal is not newer.
  if (*version != expected) return VersionMismatch{*version};
  if (*version <= floor) return NotNewer{*version};
  // A missing identifier counts as a wrong one. The comparison is exact, case included.
  if (identifier == plist->strings.end() || identifier->second != bundle_id) return IdentityMismatch{*version};
  // Comes last, so a missing program is reported only for an archive whose version and identifier
  // already fit.
  if (auto why = missing_program(*plist, std::get<Walked>(walked).tree)) return refused(std::move(*why));
  return Accepted{*version};
}

std::optional<std::string_view> refusal_word(const ArchiveCheck& outcome) {
  struct Visitor {
    std::optional<std::string_view> operator()(const Accepted&) const { return std::nullopt; }
    std::optional<std::string_view> operator()(const NotNewer&) const { return "archive_version_not_newer"; }
    std::optional<std::string_view> operator()(const VersionMismatch&) const { return "archive_version_mismatch"; }
    std::optional<std::string_view> operator()(const IdentityMismatch&) const { return "archive_identity_mismatch"; }
    std::optional<std::string_view> operator()(const Unusable& u) const {
      const auto& kind = u.error.kind;
      if (std::holds_alternative<ArchiveVersionError::Unreadable>(kind)) return "archive_unreadable";
      if (std::holds_alternative<ArchiveVersionError::NotSemver>(kind)) return "archive_version_not_semver";
      // NoInfoPlist and Refused are left at this point. A Refused under the Version rule shares
      // its word with NoInfoPlist, since both mean that no version could be taken from the
      // archive.
      const auto* refused = std::get_if<ArchiveVersionError::Refused>(&kind);
      if (refused && refused->rule == ArchiveVersionError::Rule::Layout) return "archive_refused";
      return "archive_version_missing";
    }
  };
  return std::visit(Visitor{}, outcome);
}

std::optional<Version> bundle_version(const ArchiveCheck& outcome) {
  return std::visit(
      [](const auto& o) -> std::optional<Version> {
        // Chosen at compile time for each outcome type. A new outcome with a `version` member is
        // picked up without a change here, and one without it gives nullopt.
        if constexpr (requires { o.version; }) {
          return o.version;
        } else {
          return std::nullopt;
        }
      },
      outcome);
}

Version install_floor(const Version& running, const std::optional<Version>& floor) {
  // The result is never below `running`. Running 1.3.0 with a floor of 1.4.0 gives 1.4.0; with a
  // floor of 1.2.0, or none, it gives 1.3.0.
  if (floor && *floor > running) return *floor;
  return running;
}

}  // namespace brindor::updater::archive
