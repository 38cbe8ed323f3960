// A process that runs the crash steps of a launch and then ends as told:
//   crash_child DATA_DIR LOG_DIR MODE USER HOST
// MODE exception | terminate | panic | thread | segv | abort: crash that way
// ("thread" panics on the thread "hotkey-emit-worker");
// idle: wait to be killed; quitting: mark the run quitting, then wait;
// clean: the quit notes of an orderly exit, then exit 0;
// launch: only the steps, exiting with the verdict's number.
// USER and HOST make the identity a recorded report is scrubbed with.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "crash/launch.h"
#include "crash/logtap.h"
#include "crash/panic.h"
#include "crash/session.h"
#include "platform/posix/linux_system_facts.h"
#include "util/log.h"
#include "util/thread.h"

namespace brindor::crash::child {
namespace {

using namespace std::chrono_literals;

[[noreturn]] void wait_to_be_killed() {
  for (;;) std::this_thread::sleep_for(1s);
}

// Lines the next launch finds as the session's log; the home path is personal.
void log_some_lines(const std::string& home) {
  logtap::write_context("worker started", util::log::Level::Info, "brindor::dictation");
  logtap::write_context("opened " + home + "/notes.txt", util::log::Level::Warn, "brindor::history");
}

// A real fault, which the undefined-behaviour sanitizer must not turn into
// an orderly exit before the signal.
__attribute__((no_sanitize_undefined)) int read_through_null() {
  volatile int* volatile nowhere = nullptr;
  return *nowhere;
}

int run(std::string_view data_dir, std::string_view log_dir, std::string_view mode, std::string user,
        std::string host) {
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  platform::posix::LinuxSystemFacts facts;
  LaunchInputs in;
  in.version = "1.2.3";
  in.data_dir = data_dir;
  in.log_dir = log_dir;
  in.pid = static_cast<uint32_t>(::getpid());
  in.boot_unix = static_cast<uint64_t>(std::max<int64_t>(0, facts.boot_time_seconds().value_or(0)));
  in.machine = machine_facts(facts);
  in.identity = [user, host, home] {
    return sanitize::Identity::from_sources({.login = user, .gecos = std::nullopt, .home = home,
                                             .user_env = std::nullopt, .host = host});
  };
  const auto verdict = run_launch_steps(in);
  if (mode == "launch") return static_cast<int>(verdict);
  log_some_lines(home);
  if (mode == "exception") throw std::runtime_error("could not read " + home + "/notes.txt");
  if (mode == "terminate") std::terminate();
  if (mode == "panic") panic::raise("the queue broke under " + home);
  if (mode == "thread") {
    auto worker = util::spawn_named("hotkey-emit-worker", [] { panic::raise("the emit worker failed"); });
    if (worker) worker->join();
    return 70;
  }
  if (mode == "segv") return read_through_null();
  if (mode == "abort") std::abort();
  if (mode == "quitting") note_quitting();
  if (mode == "clean") {
    note_quitting();
    note_clean_exit();
    return 0;
  }
  wait_to_be_killed();
}

}  // namespace
}  // namespace brindor::crash::child

int main(int argc, char** argv) {
  if (argc != 6) return 64;
  return brindor::crash::child::run(argv[1], argv[2], argv[3], argv[4], argv[5]);
}
