#pragma once
// The developer panic test: a trigger file in the crash folder makes the next
// developer launch panic once, on the main thread ("dev-panic-main") or on a
// thread of its own ("dev-panic-background"), so the crash path can be tried
// end to end. Each file is deleted before its panic, so it fires once.
#include <filesystem>
#include <string_view>

namespace brindor::crash {

inline constexpr std::string_view kDevPanicMain = "dev-panic-main";
inline constexpr std::string_view kDevPanicBackground = "dev-panic-background";
inline constexpr std::string_view kDevPanicThread = "crash-dev-test";
inline constexpr std::string_view kDevPanicMainMessage = "dev crash test: the main thread panicked";
inline constexpr std::string_view kDevPanicBackgroundMessage = "dev crash test: a background thread panicked";

// Developer builds only; other builds touch neither file. With both files
// present only the main one is consumed.
void run_dev_panic_if_requested(std::string_view bundle_id, const std::filesystem::path& crash_dir);
// This process's identifier and crash folder.
void run_dev_panic_if_requested();

}  // namespace brindor::crash
