#pragma once
// How fast this machine transcribes with the active model: the sidecar times
// a fixed test recording, the application checks its reply, adds the
// machine's facts and the time, and keeps the latest result in
// "machine_check.json" in the data folder for the models page.
//
//   auto result = machine_check::run_machine_check(sidecar->address(), facts);  // blocks, up to 120 s
//   util::Json stored = machine_check::get_machine_check();                     // null when none is valid
//
// The reply must be version 2 with a positive rtf; the facts come from core::system_state::hardware_profile. The
// file is written through its fixed ".tmp" name and a rename; a failure to store only warns.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/system_state.h"
#include "platform/system_facts.h"
#include "util/error.h"
#include "util/json.h"

namespace brindor::models::machine_check {

// A result of any other version is not a result.
inline constexpr uint64_t kCheckVersion = 2;

inline constexpr std::string_view kNotObject = "machine check: reply is not an object";
inline constexpr std::string_view kBadVersion = "machine check: unexpected check version";
inline constexpr std::string_view kNoSpeed = "machine check: reply has no speed";

// Checks the reply and adds `chip`, `ram_gb` (replacing the reply's) and
// `checked_at_ms`; every other member passes through.
std::expected<util::Json, std::string> merge_result(util::Json reply, const core::system_state::HardwareProfile& profile,
                                                    uint64_t checked_at_ms);

// Milliseconds since 1970; 0 for a time before it.
uint64_t checked_at_ms(std::chrono::system_clock::time_point t);

std::filesystem::path store_path();

// Pretty-printed (two spaces), members sorted, no final line feed, through
// "<name>.tmp" beside the target and a rename; the folder is created first.
std::expected<void, util::IoError> write_to(const std::filesystem::path& path, const util::Json& value);

// The command: asks the sidecar at `address`, merges, stores (a failure to
// store only warns), logs and answers the result.
std::expected<util::Json, std::string> run_machine_check(std::string_view address, const platform::SystemFacts& facts);

// The stored result when it is of the current version with a positive finite
// `rtf`, else null.
util::Json get_machine_check();
util::Json read_valid_from(const std::filesystem::path& path);

}  // namespace brindor::models::machine_check
