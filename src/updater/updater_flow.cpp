/*
 * Asks the feed for an update and keeps the slots that the download and install work from.
 * updater_check offers a version only when it ranks above the install floor, and leaves it in
 * `checked` for the download to take. When there is nothing to offer, drop_kept clears that slot
 * and, if `busy` is free, the kept archive. The check itself runs without taking `busy`, so it can
 * overlap a download.
 */
#include "updater/updater_flow.h"

#include <chrono>
#include <system_error>

#include "core/build_gate.h"
#include "core/paths.h"
#include "updater/updater_archive.h"
#include "util/log.h"

namespace brindor::updater::flow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindor::updater_flow";
constexpr std::string_view kUpdatesFolder = "updates";
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::string_view kManual = "manual";
constexpr std::string_view kScheduled = "scheduled";

struct SkipReason {
  std::string_view key;
  std::string_view text;
};
// updater_check_skipped ignores a reason that has no row here; `key` is also the counter's name.
constexpr SkipReason kSkipReasons[] = {
    {"inflight", "another check is still running"},
    {"applying", "an install is being applied"},
    {"downloading", "a download is running"},
    {"not_idle", "waiting for no dictation"},
};

std::string_view label_of(bool manual) { return manual ? kManual : kScheduled; }

util::OrderedJson answer(const std::string& current, util::OrderedJson update, bool dev, bool ready) {
  util::OrderedJson out;
  out["currentVersion"] = current;
  out["update"] = std::move(update);
  out["dev"] = dev;
  out["ready"] = ready;
  return out;
}

util::OrderedJson result_of(const shell::Update& update) {
  util::OrderedJson out;
  out["version"] = update.version;
  // A missing date and one that has no RFC 3339 text both end as null.
  std::optional<std::string> date = update.date ? update.date->rfc3339() : std::nullopt;
  out["date"] = date ? util::OrderedJson(*date) : util::OrderedJson(nullptr);
  out["body"] = update.body ? util::OrderedJson(*update.body) : util::OrderedJson(nullptr);
  return out;
}

}  // namespace

std::shared_ptr<UpdaterFlow> UpdaterFlow::at_launch() { return at_launch_in(updates_dir()); }

std::shared_ptr<UpdaterFlow> UpdaterFlow::at_launch_in(fs::path updates) {
  // The new state starts with an empty `ready`, so files left in the folder would belong to
  // nothing.
  clear_kept(updates);
  return std::make_shared<UpdaterFlow>(std::move(updates));
}

std::optional<std::string> UpdaterFlow::ready_version() const {
  auto kept = ready.get();
  if (!kept) return std::nullopt;
  return kept->version;
}

fs::path updates_dir() { return core::paths::app_data_dir() / kUpdatesFolder; }

void clear_kept(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code type_ec;
    // If the type can't be read this answers false and removal is still tried. A link to a
    // directory counts as a directory and stays.
    if (entry.is_directory(type_ec)) continue;
    std::error_code remove_ec;
    fs::remove(entry.path(), remove_ec);
  }
}

void drop_kept(UpdaterFlow& flow) {
  // Done before the `busy` test: a running download has already taken its update, so this only
  // withdraws the offer from later requests.
  flow.checked.take();
  if (flow.busy.exchange(true, std::memory_order_acq_rel)) return;  // a download or an install runs
  BusyRelease release{flow.busy};
  // `ready` is emptied before the files go, so it never names an archive deleted here.
  if (auto kept = flow.ready.take()) {
    util::log::info(kTarget, "updater: dropping the kept archive for {}", kept->version);
  }
  clear_kept(flow.updates_folder());
}

std::expected<util::OrderedJson, std::string> updater_check(UpdaterFlow& flow, const shell::UpdaterFacility& facility,
                                                            const CheckInputs& in) {
  const std::string_view label = label_of(in.manual);
  const bool dev = core::build_gate::is_dev_build(in.bundle_id);

  auto updater = facility.build(kRequestTimeout);
  if (!updater) {
    util::log::warn(kTarget, "updater: {} check could not start ({})", label, updater.error().message);
    return std::unexpected(updater.error().message);
  }
  auto offered = (*updater)->check();
  if (!offered) {
    util::log::warn(kTarget, "updater: {} check failed ({})", label, offered.error().message);
    return std::unexpected(offered.error().message);
  }
  // Only a feed that answers with no update drops the kept archive; the failures above leave every
  // slot as it was.
  if (!*offered) {
    util::log::info(kTarget, "updater: {} check: up to date ({})", label, in.current);
    drop_kept(flow);
    return answer(in.current, nullptr, dev, false);
  }
  const shell::Update& update = **offered;

  auto running = util::semver::parse(in.current);
  if (!running) return std::unexpected(running.error().message);
  const Version floor = archive::install_floor(*running, flow.floor.get());
  auto version = util::semver::parse(update.version);
  if (!version) return std::unexpected(version.error().message);
  // An equal version is not offered either: with 1.4.0 running and a floor of 1.5.0, a manifest of
  // 1.5.0 is turned down and 1.5.1 passes.
  if (!(*version > floor)) {
    util::log::info(kTarget, "updater: {} check: manifest {} is not above the install floor {}; nothing to offer",
                    label, version->text(), floor.text());
    drop_kept(flow);
    return answer(in.current, nullptr, dev, false);
  }

  util::OrderedJson result = result_of(update);
  // Compares the manifest's text, as the download does; with nothing kept the result is false.
  const bool ready = flow.ready_version() == update.version;
  util::log::info(kTarget, "updater: {} check: {} available (running {}, {})", label, version->text(), in.current,
                  ready ? "already downloaded" : "not downloaded yet");
  if (dev) {
    flow.checked.take();  // a developer build sees an update but never downloads it
  } else {
    // Replaces any earlier offer. The download compares its asked version with this one, so a
    // request for the older offer gets "no_pending".
    flow.checked.set(update);
  }
  return answer(in.current, std::move(result), dev, ready);
}

void updater_check_skipped(UpdaterFlow& flow, bool manual, std::string_view reason) {
  const SkipReason* known = nullptr;
  for (const auto& r : kSkipReasons) {
    if (r.key == reason) known = &r;
  }
  if (!known) return;
  // A new key starts at 0, so the first skip logs 1. Counting and reading happen under one lock,
  // so two calls can't log the same count for a reason.
  const uint64_t count = flow.skipped_checks.with([&](auto& counts) { return ++counts[std::string(known->key)]; });
  util::log::info(kTarget, "updater: {} check not run: {} ({} this launch)", label_of(manual), known->text, count);
}

}  // namespace brindor::updater::flow
