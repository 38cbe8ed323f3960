#pragma once
// The freedesktop file manager interface on the session bus: asks whichever
// file manager owns org.freedesktop.FileManager1 to show a file selected in
// its folder (ShowItems) or a folder opened (ShowFolders), each with the URI
// and an empty startup id. Blocks the caller until the file manager answers,
// for at most kShowItemsTimeoutMs;
// belongs on a blocking worker. Thread-safe.
#include <expected>
#include <filesystem>
#include <string>

namespace brindor::platform::posix {

inline constexpr int kShowItemsTimeoutMs = 5000;

// The file:// URI of an absolute path, reserved characters escaped.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& absolute);

// ShowItems([uri], ""). The error says why no file manager showed it: no
// session bus, nobody owns the name, or the call failed or timed out.
std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& absolute);

// ShowFolders([uri], ""): the folder opened in the file manager; errors as above.
std::expected<void, std::string> show_folder_in_file_manager(const std::filesystem::path& absolute);

}  // namespace brindor::platform::posix
