/*
 * Looks up the current user's password entry and takes a displayable full name from it. full_name
 * chains the lookup, the GECOS cut and the UTF-8 repair, and gives an empty string when the lookup
 * fails.
 */
#include "platform/posix/password_entry.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace brindor::platform::posix {

namespace {

constexpr size_t kFirstBuffer = 4096;
constexpr size_t kLargestBuffer = size_t{1} << 20;

std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

std::optional<PasswordEntry> read_password_entry() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : kFirstBuffer);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer was too small. From 4096 it doubles to 8192 and on up to 1 MiB,
    // where a further ERANGE ends the lookup.
    if (rc == ERANGE && buf.size() < kLargestBuffer) {
      buf.resize(buf.size() * 2);  // a long GECOS field or group of NSS entries
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    // The fields of pw point into buf, so they are copied before it is freed.
    return PasswordEntry{text_or_empty(pw.pw_name), text_or_empty(pw.pw_gecos)};
  }
}

// Without a comma, find gives npos and the whole field is kept. The result is a view into the
// argument, which must outlive it.
std::string_view full_name_from_gecos(std::string_view gecos) { return util::trim(gecos.substr(0, gecos.find(','))); }

std::string PasswdAccountInfo::full_name() {
  auto entry = read_password_entry();
  if (!entry) return {};
  return util::to_valid_utf8(full_name_from_gecos(entry->gecos));
}

}  // namespace brindor::platform::posix
