// Fuzz target for the sanitizer's two entry points. Any input must come out
// as valid UTF-8, within the length limits, and without a whole-word
// occurrence of the injected identity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crash/sanitize.h"
#include "util/utf8.h"

using brindor::crash::sanitize::Identity;
using brindor::crash::sanitize::IdentitySources;
using brindor::crash::sanitize::Sanitizer;

namespace {

Identity fuzz_identity() {
  IdentitySources s;
  s.login = "jdoe";
  s.gecos = "Jo Doe,,,";
  s.home = "/home/jdoe";
  s.host = "Jos-Laptop-2.local";
  return Identity::from_sources(s);
}

// Control bytes shown as \xNN so that a report survives a terminal.
std::string printable(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view output) {
  std::fprintf(stderr, "sanitize_fuzz: %s\ninput:  %s\noutput: %s\n", what, printable(input).c_str(),
               printable(output).c_str());
  std::abort();
}

void check(std::string_view input, const std::string& out, size_t limit, const Identity& identity) {
  if (!brindor::util::is_valid_utf8(out)) fail("output is not UTF-8", input, out);
  // The cut mark, and a name freed by the cut that became its token.
  if (brindor::util::code_point_count(out) > limit + 6 + 4) fail("output passes the length limit", input, out);
  if (!identity.hits(out, true).empty()) fail("identity survived", input, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Identity identity = fuzz_identity();
  static Sanitizer sanitizer(identity);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, sanitizer.text(input), Sanitizer::kTextLimit, identity);
  check(input, sanitizer.diagnostics(input), Sanitizer::kDiagnosticsLimit, identity);
  return 0;
}
