#pragma once
// The software notices: the Markdown document naming every package the build
// uses with its licence text. Read from the resource folder beside the
// program, else the copy built into it; never fails.
//
// cmake/Notices.cmake walks the link graph of the shipped programs once every target exists (imported
// libraries' files, the package folder of a header-only one, the C and C++ runtimes, the shipped speech
// model); src/app/notices_gen/gen_notices.py maps each file to its Debian package (dpkg-query -S), takes
// /usr/share/doc/<package>/copyright, adds the web bundle's non-development packages from
// web/package-lock.json with their LICENSE files, and writes the Markdown into the resource folder, the
// embedded copy (app::notices::embedded_text) and a manifest the tests read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::app::notices {

// Where the document sits under the resource folder: "../../THIRD_PARTY_NOTICES.md",
// each ".." as a folder named "_up_".
inline constexpr std::string_view kResourcePath = "../../THIRD_PARTY_NOTICES.md";

// The copy built into the program.
std::string_view embedded_text();

// `path` inside `resource_dir`, every ".." component becoming "_up_".
std::filesystem::path resolve_resource(const std::filesystem::path& resource_dir, std::string_view path);

// The program's resource folder, bin/../share/brindor, when it exists.
std::optional<std::filesystem::path> resource_dir();

// The resource copy when it reads as UTF-8 text, else the embedded copy.
std::string read(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace brindor::app::notices
