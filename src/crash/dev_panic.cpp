/*
 * Raises a test panic in developer builds when a trigger file lies in the crash directory, on the
 * calling thread or on a new one. The main trigger is looked at first.
 */
#include "crash/dev_panic.h"

#include <system_error>

#include "core/build_gate.h"
#include "core/paths.h"
#include "crash/panic.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::crash {

namespace {

constexpr std::string_view kTarget = "brindor::crash";

// Deleting first is what makes a trigger fire once.
bool consume(const std::filesystem::path& file) {
  std::error_code ec;
  // remove answers false without an error for a missing file, so no file means no request, and a
  // file that cannot be deleted raises nothing.
  return std::filesystem::remove(file, ec) && !ec;
}

}  // namespace

void run_dev_panic_if_requested(std::string_view bundle_id, const std::filesystem::path& crash_dir) {
  if (!core::build_gate::is_dev_build(bundle_id)) return;
  if (consume(crash_dir / kDevPanicMain)) {
    util::log::warn(kTarget, "crash: dev panic test on the main thread");
    panic::raise(kDevPanicMainMessage);
  }
  if (consume(crash_dir / kDevPanicBackground)) {
    util::log::warn(kTarget, "crash: dev panic test on a background thread");
    auto thread = util::spawn_named(std::string(kDevPanicThread), [] { panic::raise(kDevPanicBackgroundMessage); });
    // Nothing waits for the thread.
    if (thread) thread->detach();
  }
}

void run_dev_panic_if_requested() { run_dev_panic_if_requested(core::paths::bundle_id(), core::paths::app_data_dir() / "crash"); }

}  // namespace brindor::crash
