#pragma once
// The bookmark commands' bodies: the gate, then one operation of the
// bookmark code on the recordings root or one press of the live machine.
// The store sends "recordings_bookmarks_changed" itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recordings/commands/meetings.h"

namespace brindor::recordings::commands {

inline constexpr std::string_view kHeadlinePass = "headline_pass";

// {kind, bookmark_id}, or invalid "not_recording".
Answer bookmark_press(const Meetings& m);
Answer bookmark_add(const Meetings& m, const std::string& id, uint64_t at_ms);
// None for an end: the bookmark code's rule for that end.
Answer bookmark_set_span(const Meetings& m, const std::string& id, const std::string& bookmark_id,
                         std::optional<uint64_t> start_ms, std::optional<uint64_t> end_ms);
Answer bookmark_delete(const Meetings& m, const std::string& id, const std::string& bookmark_id);
// Writing a bookmark's text automatically is not enabled: not_enabled "headline_pass".
Answer bookmark_write(const Meetings& m);

}  // namespace brindor::recordings::commands
