// Starts the sidecar the way the application does, from a thread that ends
// at once, writes the child's pid to a file, then waits to be killed:
//
//   inference_life_line_harness SIDECAR PORT PID_FILE
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/bundle.h"
#include "core/paths.h"
#include "inference/inference_process.h"

using namespace brindor;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  core::paths::init(std::string(core::bundle::kProductionId));
  auto sidecar = std::make_shared<inference::InferenceProcess>(argv[1], "127.0.0.1",
                                                               static_cast<uint16_t>(std::atoi(argv[2])));
  bool spawned = false;
  std::thread([&] {
    auto ops = sidecar->lock_ops();
    spawned = sidecar->spawn_locked(ops).has_value();
  }).join();
  if (!spawned) return 1;
  const std::filesystem::path pid_file = argv[3];
  const std::filesystem::path part = pid_file.string() + ".part";
  std::ofstream(part) << *sidecar->child_pid() << '\n';
  std::filesystem::rename(part, pid_file);
  for (;;) ::pause();
}
