#pragma once
// What the sidecar tests share: free ports, the programs they start, a log
// capture, waits with a limit, and processes started outside any handle (a
// leftover sidecar or a stranger on the port).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "inference/inference_process.h"
#include "platform/posix/process.h"
#include "support/eventually.h"
#include "support/ports.h"
#include "support/temp_home.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/time.h"

namespace brindor::inference::test {

using namespace std::chrono_literals;

// A loopback port reserved for this test program until it ends (support/ports.h).
uint16_t free_port();

// The test stand-in (see sidecar_stub.cpp) and the real stand-in sidecar.
std::filesystem::path stub_path();
std::filesystem::path voice_server_path();

// Fixes the folders' identifier (the production one) once per process.
void init_paths_once();

using brindor::testing::eventually;

// No process of group `pgid` is left within `limit` (scaled).
bool group_gone(pid_t pgid, std::chrono::milliseconds limit = 3s);
bool port_answers(uint16_t port);

// Every log line while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(std::string_view needle) const { return sink_->contains(needle); }
  size_t count(std::string_view needle) const;
  std::vector<std::string> messages() const { return sink_->messages(); }
  // The whole log, for failure messages.
  std::string dump() const;

 private:
  std::shared_ptr<util::log::CaptureSink> sink_;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// A process the test started itself; killed with its group at scope end.
class LooseProcess {
 public:
  // `program --bind 127.0.0.1:<port>` with our environment plus `extra`.
  LooseProcess(const std::filesystem::path& program, uint16_t port,
               std::vector<std::pair<std::string, std::string>> extra = {}, bool new_session = true);
  ~LooseProcess();
  pid_t pid() const { return child_.pid(); }
  bool alive();  // not ended (a zombie counts as ended)
  platform::posix::ExitStatus wait() { return child_.wait(); }

 private:
  platform::posix::Child child_;
  bool own_group_ = true;
};

// The outcomes a reporter received, in order.
class Outcomes {
 public:
  Reporter reporter();
  // Waits until at least `n` arrived; answers how many did.
  size_t wait_for(size_t n, std::chrono::milliseconds limit = 20s);
  std::vector<SupervisionOutcome> all() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SupervisionOutcome> items_;
};

// A temporary HOME, a log capture, a port and handles that are shut down at
// the end, with a runtime and a stepped clock for the ones that need them.
class SidecarTest : public ::testing::Test {
 protected:
  SidecarTest();
  ~SidecarTest() override;

  std::shared_ptr<InferenceProcess> make(const std::filesystem::path& bin, bool stepped_clock = false);
  std::shared_ptr<InferenceProcess> make(const std::filesystem::path& bin, InferenceProcess::Options options);
  static std::expected<void, InferenceError> spawn(InferenceProcess& process);
  // The handle's environment list for the stub's behaviour.
  static void steer(InferenceProcess& process, EnvList env) { process.set_env(std::move(env)); }

  brindor::testing::TempHome home;
  LogCapture log;
  uint16_t port = free_port();
  util::ManualClock clock;
  Outcomes outcomes;  // outlives the runtime's tasks
  std::shared_ptr<util::Runtime> runtime = std::make_shared<util::Runtime>(util::Runtime::Options{2, 8});

 private:
  std::vector<std::shared_ptr<InferenceProcess>> handles_;
};

}  // namespace brindor::inference::test
