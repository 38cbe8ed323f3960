#pragma once
// The history of the trash's process-death test, shared by the child that
// deletes, restores and purges in it and the test that checks what a SIGKILL
// left behind.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace brindor::history::trash_kill {

inline constexpr int kRows = 200;
inline constexpr int64_t kFirstTs = 1'000;
inline constexpr const char* kIntentsFile = "purge-intents";  // in the data folder

inline int64_t ts_of_row(int i) { return kFirstTs + i; }
inline std::string text_of_row(int i) { return fmt::format("row-{:03}", i); }
inline std::string session_of_row(int i) { return fmt::format("S{:03}", i); }
inline bool has_comparison(int i) { return i % 3 == 0; }

}  // namespace brindor::history::trash_kill
