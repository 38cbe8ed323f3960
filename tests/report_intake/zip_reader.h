#pragma once
// Reads a zip archive the way its receiver would: `unzip -t` for its
// integrity, Python's zipfile for its entries (name -> text, folders with an
// empty text). Tests skip when the tools are missing.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/posix/process.h"

namespace brindor::testing {

inline bool zip_tools_present() {
  return std::filesystem::exists("/usr/bin/zip") && std::filesystem::exists("/usr/bin/unzip") &&
         std::filesystem::exists("/usr/bin/python3");
}

// Whether `unzip -t` finds the archive whole.
inline bool unzip_tests_clean(const std::filesystem::path& archive) {
  auto r = platform::posix::run_tool("/usr/bin/unzip", {"-t", archive.string()}, {{"PATH", "/usr/bin:/bin"}},
                                     std::chrono::seconds(60));
  return r && r->status.code == 0;
}

// Every entry with its bytes decoded as UTF-8; nullopt when zipfile cannot read it.
inline std::optional<std::map<std::string, std::string>> zip_entries(const std::filesystem::path& archive) {
  constexpr const char* kScript =
      "import sys, json, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(json.dumps({n: z.read(n).decode('utf-8', 'replace') for n in z.namelist()}))\n";
  auto r = platform::posix::run_tool("/usr/bin/python3", {"-c", kScript, archive.string()}, {{"PATH", "/usr/bin:/bin"}},
                                     std::chrono::seconds(60));
  if (!r || r->status.code != 0) return std::nullopt;
  return nlohmann::json::parse(r->output).get<std::map<std::string, std::string>>();
}

}  // namespace brindor::testing
