#pragma once
// The command-line tools the kept-audio tests check with (curl, soxi, ffprobe).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::kept_audio::testing {

// Standard output of a run that exited 0; none when the tool is missing or failed.
std::optional<std::string> tool_output(std::string_view name, std::vector<std::string> args);
bool tool_present(std::string_view name);

}  // namespace brindor::kept_audio::testing
