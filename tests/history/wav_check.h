#pragma once
// Asks sox's soxi what it makes of a WAV file.
#include <cstdio>
#include <filesystem>
#include <string>

namespace brindor::history::test {

// soxi's report, or empty when soxi refused the file.
inline std::string soxi_report(const std::filesystem::path& wav) {
  const std::string command = "soxi '" + wav.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    if (::pclose(pipe) != 0) out.clear();
  }
  return out;
}

}  // namespace brindor::history::test
