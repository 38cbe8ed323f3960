#pragma once
// The plugins start-up adds beside logging. The process plugin answers the
// pages' exit and restart calls; the others reserve their names and slots
// until the subsystems that own their work fill them in.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.h"
#include "shell/updater_facility.h"

namespace brindor::shell {

struct UpdaterPluginConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;   // base64 of the minisign public-key file
  std::string ca_file;  // empty: the system's certificate store
  // The most archive bytes a download takes; past it the download fails.
  size_t archive_cap = 512ull * 1024 * 1024;
  // Replaces the installed program from an archive; none: installs fail with ExtractPath.
  std::function<std::expected<void, InstallError>(std::string_view archive)> install;
};

// Its setup registers the updater facility as managed state
// (`UpdaterFacility`): the https feed of updater_feed.h over the
// configuration and the application's version, or the facility it was given.
class UpdaterPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "updater";
  UpdaterPlugin() = default;
  explicit UpdaterPlugin(UpdaterPluginConfig config) : config_(std::move(config)) {}
  explicit UpdaterPlugin(std::shared_ptr<UpdaterFacility> facility) : facility_(std::move(facility)) {}
  std::string_view name() const override { return kName; }
  std::expected<void, std::string> setup(AppHandle app) override;
  const UpdaterPluginConfig& config() const { return config_; }

 private:
  UpdaterPluginConfig config_;
  std::shared_ptr<UpdaterFacility> facility_;
};

// "plugin:process|exit" (argument `code`, an integer, 0 when left out) and
// "plugin:process|restart": answered first, then the exit is requested.
class ProcessPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "process";
  std::string_view name() const override { return kName; }
  void handle_command(std::string_view command, InvokeCall call, AppHandle app) override;
};

class GlobalShortcutPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "global-shortcut";
  std::string_view name() const override { return kName; }
};

class DialogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "dialog";
  std::string_view name() const override { return kName; }
};

}  // namespace brindor::shell
