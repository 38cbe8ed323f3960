#pragma once
// The update card's Skip this version and Not now: the [updater] section of
// the settings file, and the kept archive a skip forgets. No check, download
// or install reads these; the updater page does, after a scheduled check.
//
// Skip, snooze, the preferences' reply and forget (the kept archive of one version).
#include <cstdint>
#include <expected>
#include <string>

#include "updater/updater_flow.h"
#include "util/json.h"

namespace brindor::updater::prefs {

// Drops the kept archive (slot and file) when it is for exactly `version`.
// `busy` is not consulted: an archive an install has taken is no longer in the slot.
void forget(flow::UpdaterFlow& flow, const std::string& version);

// Forgets the version's archive, then stores it as skipped with the snooze
// at 0. The settings' error text when they cannot be saved.
std::expected<void, std::string> set_updater_skip(flow::UpdaterFlow* flow, std::string version);

// Stores the epoch unchanged (past or negative alike); the skipped version stays.
std::expected<void, std::string> set_updater_snooze(int64_t epoch);

// {"skipped_version", "snooze_until_epoch"} from the settings read anew.
util::OrderedJson get_updater_prefs();

}  // namespace brindor::updater::prefs
