#pragma once
// The software notices: the Markdown document naming every package the build
// uses with its licence text. Read from the resource folder beside the
// program, else the copy built into it; never fails.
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
