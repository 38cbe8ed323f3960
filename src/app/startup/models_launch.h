#pragma once
// The shipped model's part of the launch: wire() makes the settle state
// (managed, for the status command) and puts the wait for it in front of
// every sidecar spawn; the launch starts the reconcile before the sidecar.
#include <memory>

#include "models/bundled_model.h"
#include "shell/app.h"

namespace brindor::app::startup {

struct LaunchParts;

inline constexpr std::chrono::seconds kSidecarWaitsForModel{120};

// A download step of the shipped model's installation, as the statistics record it.
void record_shipped_model_step(const models::bundled_model::DownloadRecord& record);

void wire_shipped_model(const shell::AppHandle& app, const LaunchParts& parts);
void start_shipped_model(const shell::AppHandle& app, const LaunchParts& parts);

}  // namespace brindor::app::startup
