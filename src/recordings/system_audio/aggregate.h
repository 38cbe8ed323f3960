#pragma once
// The flag words of a system-audio capture device: always "private", and
// "tapautostart" when the capture is asked to start itself. The Linux
// sources have no such device; the words stay for the records that carry them.
#include <string_view>
#include <vector>

namespace brindor::recordings::system_audio {

std::vector<std::string_view> aggregate_flags(bool tap_autostart);

}  // namespace brindor::recordings::system_audio
