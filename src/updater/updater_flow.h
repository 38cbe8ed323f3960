#pragma once
// The update flow state of one run, registered as managed state at launch,
// and the check command's bodies. Nothing of it is persisted: each slot has
// its own lock, held only for one read, replace or take, never two at once;
// `busy` is taken by swapping in true and given back by storing false.
//
// The download (fills `ready`, takes `checked`, grows `failed`) and the
// install (takes `ready`, raises `floor`, records `failures`) use the same
// slots; their commands are built on this state.
//
// updater/updater_archive checks an archive in memory (libarchive, ICU lower case) with updater/property_list
// (libplist for XML and binary, our parser for the plain-text form). Versions are util::semver (SemVer 2.0.0
// plus a build-metadata order), shared with the shell's feed.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "shell/updater_facility.h"
#include "util/guarded.h"
#include "util/json.h"
#include "util/semver.h"

namespace brindor::updater::flow {

using util::semver::Version;

// One value behind its own lock, for the set and map slots.
template <class T>
class Locked {
 public:
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu_);
    return f(value_);
  }
  template <class F>
  auto with(F f) const {
    std::lock_guard lock(mu_);
    return f(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// The verified archive kept on disk, waiting for Update and Restart.
struct Ready {
  shell::Update update;
  std::string version;  // as the manifest offered it
  std::filesystem::path path;
  Version bundle_version;
  std::array<uint8_t, 32> sha256{};
};

struct InstallFailure {
  std::string stage;
  std::string code;
};

class UpdaterFlow {
 public:
  // Empties updates_dir() first, so an archive kept by an earlier run is never used.
  static std::shared_ptr<UpdaterFlow> at_launch();
  // The same over a given updates folder.
  static std::shared_ptr<UpdaterFlow> at_launch_in(std::filesystem::path updates);

  explicit UpdaterFlow(std::filesystem::path updates) : updates_(std::move(updates)) {}

  const std::filesystem::path& updates_folder() const { return updates_; }
  std::optional<std::string> ready_version() const;

  util::Guarded<Ready> ready;
  util::Guarded<Version> floor;
  util::Guarded<shell::Update> checked;
  Locked<std::set<std::string>> failed;
  Locked<std::set<std::string>> reported;
  Locked<std::map<std::string, InstallFailure>> failures;
  Locked<std::map<std::string, uint64_t>> skipped_checks;
  std::atomic<bool> busy{false};

 private:
  std::filesystem::path updates_;
};

// Gives `busy` back on every way out of a command that took it.
struct BusyRelease {
  std::atomic<bool>& busy;
  ~BusyRelease() { busy.store(false, std::memory_order_release); }
};

// <app data>/updates.
std::filesystem::path updates_dir();

// Removes every file directly in the folder; every failure is ignored, subfolders stay.
void clear_kept(const std::filesystem::path& folder);

// Forgets the checked update and, unless a download or an install holds
// `busy`, the kept archive and every file in the updates folder.
void drop_kept(UpdaterFlow& flow);

struct CheckInputs {
  bool manual = false;
  std::string current;    // the running version's text
  std::string bundle_id;  // tells a developer build
};

// {"currentVersion", "update" ({"version", "date", "body"} or null), "dev", "ready"},
// or the error's text.
std::expected<util::OrderedJson, std::string> updater_check(UpdaterFlow& flow, const shell::UpdaterFacility& facility,
                                                            const CheckInputs& inputs);

// Counts and logs why the updater page did not run a check; an unknown reason changes nothing.
void updater_check_skipped(UpdaterFlow& flow, bool manual, std::string_view reason);

}  // namespace brindor::updater::flow
