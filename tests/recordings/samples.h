#pragma once
// Small sample records shared by the meeting record tests.
#include <string>

#include "recordings/model/live.h"
#include "recordings/model/manifest.h"

namespace brindor::recordings::testing {

inline constexpr const char* kRecId = "rec_0123456789abcdefghij";

// A stopped two-stream recording; the title holds non-ASCII text and control characters.
model::Manifest sample_manifest();
// A running recording: state recording, no ended reason, one stream.
model::Manifest running_manifest();
model::LiveState sample_live_state();

// The file form of sample_manifest(), as a test edits it.
std::string sample_manifest_text();

// Replaces the first occurrence of from in text; fails the test when it is missing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace brindor::recordings::testing
