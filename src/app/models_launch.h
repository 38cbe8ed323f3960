#pragma once
// The shipped model's part of the launch: wire() makes the settle state
// (managed, for the status command) and puts the wait for it in front of
// every sidecar spawn; the launch starts the reconcile before the sidecar.
#include <memory>
#include <mutex>
#include <vector>

#include "models/bundled_model.h"
#include "shell/app.h"

namespace brindor::app {

struct LaunchParts;

inline constexpr std::chrono::seconds kSidecarWaitsForModel{120};

// Stand-in for the usage statistics' model download records until the
// statistics take them: kept in memory (managed state) and logged at debug.
class ModelDownloadRecords {
 public:
  void add(const models::bundled_model::DownloadRecord& record);
  std::vector<models::bundled_model::DownloadRecord> all() const;

 private:
  mutable std::mutex mu_;
  std::vector<models::bundled_model::DownloadRecord> records_;
};

void wire_shipped_model(const shell::AppHandle& app, const LaunchParts& parts);
void start_shipped_model(const shell::AppHandle& app, const LaunchParts& parts);

}  // namespace brindor::app
