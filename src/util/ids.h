#pragma once
// The one validator for ids and names that arrive from pages (session ids,
// recording ids, file names) before any path is built from them.
#include <cstddef>
#include <string_view>

namespace brindor::util {

inline constexpr size_t kMaxIdLength = 128;

// A session id as minted at a take's start: "YYYYMMDD-HHMMSS.mmmZ".
bool is_session_id(std::string_view id);

// A plain name: 1 to kMaxIdLength bytes of letters, digits, '-', '_', '.',
// not "." or "..", not starting with '.', no '/', no NUL, no control byte.
bool is_plain_name(std::string_view id);

// What the stores accept as a recording id: a session id or a plain name.
inline bool is_safe_record_id(std::string_view id) { return is_session_id(id) || is_plain_name(id); }

}  // namespace brindor::util
