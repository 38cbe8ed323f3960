/*
 * Resolves an attachment path given as text and returns the canonical path, or an error. The name
 * is tested first, by containment and extension; then the opened file is tested by type, size and
 * leading bytes. A regular file over its limit gives TooLarge, and the other refusals share one
 * Attachment error, so a caller cannot tell them apart.
 */
#include "report_intake/fence.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "util/unique_fd.h"

namespace brindor::report_intake {

namespace fs = std::filesystem;

namespace {

// Enough for the longer signature: "RIFF", four bytes in between, then "WAVE".
constexpr size_t kMagicRead = 12;

struct Rule {
  std::string_view extension;  // with its dot, compared byte for byte
  uint64_t limit;
};

std::optional<Rule> rule_for(ReportPart part) {
  if (part == ReportPart::Diagnostics) return Rule{".zip", 26'214'400};
  if (part == ReportPart::Audio) return Rule{".wav", 10'485'760};
  return std::nullopt;
}

// Compares whole components, so /data/reports-old is not inside /data/reports, which a text prefix
// test would accept. The folder itself does not count as inside: the path must go at least one
// component deeper.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

bool magic_ok(ReportPart part, std::string_view head) {
  if (part == ReportPart::Diagnostics) return head.size() >= 4 && head.substr(0, 4) == "PK\x03\x04";
  return head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WAVE";
}

}  // namespace

std::expected<fs::path, ReportError> fenced(std::string_view text, ReportPart part, const fs::path& reports_folder) {
  const ReportError refused = Attachment{part};
  const auto rule = rule_for(part);
  if (!rule) return std::unexpected(refused);
  const fs::path given(text);
  if (text.empty() || !given.is_absolute()) return std::unexpected(refused);
  std::error_code ec;
  const fs::path folder = fs::canonical(reports_folder, ec);
  if (ec) return std::unexpected(refused);
  const fs::path path = fs::canonical(given, ec);
  if (ec) return std::unexpected(refused);
  if (!inside(path, folder)) return std::unexpected(refused);
  if (path.extension().native() != rule->extension) return std::unexpected(refused);

  // One descriptor for the metadata and the magic: a name swapped for a link
  // after the canonical lookup is refused, not followed.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(refused);
  struct stat st {};
  // The type is known only after the open, and O_NONBLOCK keeps a FIFO from hanging that open.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(refused);
  if (static_cast<uint64_t>(st.st_size) > rule->limit) return std::unexpected(ReportError(TooLarge{part}));
  char head[kMagicRead];
  ssize_t n;
  do {
    n = ::read(fd.get(), head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || !magic_ok(part, std::string_view(head, static_cast<size_t>(n)))) return std::unexpected(refused);
  return path;
}

}  // namespace brindor::report_intake
