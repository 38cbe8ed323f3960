/*
 * Finds the notices text, taking the resource copy first and the embedded copy when the folder,
 * the file or its encoding fails.
 */
#include "app/notices.h"

#include <system_error>

#include "util/read_file.h"
#include "util/utf8.h"

namespace brindor::app::notices {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kUp = "_up_";
}

// With /usr/share/brindor and "../../A.md" the result is /usr/share/brindor/_up_/_up_/A.md, so
// ".." never climbs out of the folder.
fs::path resolve_resource(const fs::path& resource_dir, std::string_view path) {
  fs::path out = resource_dir;
  for (const auto& part : fs::path(path)) {
    if (part == "..") {
      out /= kUp;
    } else if (part != "." && !part.empty()) {
      out /= part;
    }
  }
  return out;
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  // Two steps up from the program: /usr/bin/app gives /usr, then /usr/share/brindor.
  const fs::path dir = exe.parent_path().parent_path() / "share" / "brindor";
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::string read(const std::optional<fs::path>& dir) {
  if (!dir) return std::string(embedded_text());
  auto text = util::read_file(resolve_resource(*dir, kResourcePath));
  if (!text || !util::is_valid_utf8(*text)) return std::string(embedded_text());
  return std::move(*text);
}

}  // namespace brindor::app::notices
