#pragma once
// The folders kept audio is served from, and the id check every kept clip
// passes before a path is built from it.
#include <filesystem>
#include <string>
#include <string_view>

namespace brindor::kept_audio {

namespace fs = std::filesystem;

struct Layout {
  fs::path cancelled;   // the take mirror's cancelled store (its rescue store sits beside it)
  fs::path pending;     // the failed-clip store
  fs::path recordings;  // the meeting library's root
  fs::path archive;     // the history's clips, WAV files as stored
  // Meeting audio is served only when the meeting gate lets this identifier through.
  std::string bundle_id;

  // The application's own stores.
  static Layout production();
  static Layout in(const fs::path& data_dir, std::string bundle_id);
};

// 1 to 96 bytes; an ASCII letter or digit first; then letters, digits, '-',
// '.' or '_'; no ".." anywhere. Nothing is percent-decoded.
bool valid_id(std::string_view id);

}  // namespace brindor::kept_audio
