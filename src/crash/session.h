#pragma once
// What the crash steps at launch fix for the rest of the run, each set once
// and readable from any thread, and the quit notes that use them.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "crash/marker.h"

namespace brindor::crash {

// Whole seconds since the epoch; 0 before it.
uint64_t now_unix();

// A second call leaves the first value in place.
void set_data_dir(const std::filesystem::path& dir);
const std::filesystem::path* data_dir();
void set_verdict(marker::Verdict verdict);
std::optional<marker::Verdict> verdict();

// Logs "crash: the last session ended as <verdict>" unless it was Normal or unset.
void log_verdict();

// Marks the run quitting; nothing before the data folder is set.
void note_quitting();
// Removes the run marker after an orderly exit; errors are ignored.
void note_clean_exit();

}  // namespace brindor::crash
