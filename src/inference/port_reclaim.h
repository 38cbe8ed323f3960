#pragma once
// The reading of the port tool's answer for the reclaim of a port held by a
// leftover sidecar (the operations are InferenceProcess's own).
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace brindor::inference {

// The process ids in `lsof -t` output: one decimal id a line, blanks trimmed;
// anything else, and every id below 2, is skipped.
std::vector<pid_t> parse_listener_pids(std::string_view output);

}  // namespace brindor::inference
