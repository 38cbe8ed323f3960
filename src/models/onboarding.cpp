/*
 * Decides what to do next about the model chosen during onboarding and does it.
 * reconcile_under_lock reads the pending key and the catalog, facts_from_catalog condenses them
 * into Facts, decide picks an Action from those facts alone, and carry_out performs it through the
 * Host. Each run takes one step at most, and later triggers carry the work on, such as the end of
 * a download. Runs must not overlap, so the caller holds the reconcile lock throughout.
 */
#include "models/onboarding.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "util/log.h"

namespace brindor::models::onboarding {

namespace {

constexpr std::string_view kTarget = "brindor::models::onboarding";
// Read in both directions, by trigger_name and trigger_named, so each word must stay unique.
constexpr std::array<std::pair<Trigger, std::string_view>, 6> kTriggers = {{
    {Trigger::Launch, "launch"},
    {Trigger::Restart, "restart"},
    {Trigger::Respawn, "respawn"},
    {Trigger::DownloadFinished, "download_finished"},
    {Trigger::Wizard, "wizard"},
    {Trigger::Hotkey, "hotkey"},
}};
constexpr std::array<std::string_view, 3> kRowLists = {"models", "llm", "aligners"};
constexpr std::string_view kCatalogUnreadable = "The model catalog could not be read: {}";

// A missing field, null, 1 or "true" all count as false; the value must be a JSON boolean.
bool is_true(const util::Json& row, std::string_view field) {
  auto it = row.find(field);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Searches the lists in the order of kRowLists and returns the first match, skipping lists that
// are missing or not arrays. The pointer leads into the catalog, so it is valid only while the
// catalog lives unchanged.
template <class F>
const util::Json* first_row(const util::Json& catalog, F matches) {
  if (!catalog.is_object()) return nullptr;
  for (auto list : kRowLists) {
    auto rows = catalog.find(list);
    if (rows == catalog.end() || !rows->is_array()) continue;
    for (const auto& row : *rows) {
      if (row.is_object() && matches(row)) return &row;
    }
  }
  return nullptr;
}

// The catalog's own boolean wins. Without it, the active row's installed flag decides, and with no
// active row the answer is true. In that last case decide clears a pending model that is in the
// catalog as other_engine.
bool backend_serving(const util::Json& catalog) {
  if (catalog.is_object()) {
    if (auto it = catalog.find("backend_serving"); it != catalog.end() && it->is_boolean()) return it->get<bool>();
  }
  const auto* active = first_row(catalog, [](const util::Json& row) { return is_true(row, "active"); });
  return active ? is_true(*active, "installed") : true;
}

std::string some_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({:?})", *text) : std::string("None");
}

std::string row_debug(const std::optional<RowFacts>& row) {
  if (!row) return "None";
  return fmt::format("Some(RowFacts {{ installed: {}, downloadable: {}, active: {} }})", row->installed,
                     row->downloadable, row->active);
}

// Step 4 of a run: the catalog could not be read.
Action catalog_failed(Host& host, Trigger trigger, const std::string& key, const std::string& error) {
  const auto word = trigger_name(trigger);
  // Only the wizard restarts a sidecar that is down. Other triggers, and a wizard run whose
  // sidecar is ready, record the error and leave the next attempt to a later trigger.
  if (trigger == Trigger::Wizard && !host.sidecar_ready()) {
    util::log::info(kTarget, "onboarding: {}: catalog unavailable ({}) and the engine is down; restarting", word,
                    error);
    host.set_error(std::nullopt);
    // The restart is counted as an activation attempt, like the direct activation in carry_out.
    host.count_activation();
    if (auto restarted = host.restart_sidecar(); !restarted) {
      util::log::warn(kTarget, "onboarding: restart for {} failed: {}", key, restarted.error());
      host.set_error(restarted.error());
      host.status_changed();
    }
    // Returned even when the restart failed; that failure shows in the recorded error and the
    // published status.
    return kActivate;
  }
  util::log::warn(kTarget, "onboarding: {}: catalog unavailable ({}); recorded, waiting for the next edge", word, error);
  host.set_error(fmt::format(fmt::runtime(kCatalogUnreadable), error));
  host.status_changed();
  return kNothing;
}

void carry_out(Host& host, const Action& action, const std::string& key, const util::Json& catalog) {
  switch (action.kind) {
    case Action::Kind::Activate: {
      const auto* row = catalog_row(catalog, key);
      // The row's tier comes first; a missing row or a missing or empty tier falls back to the
      // saved one.
      const std::string tier = (row ? row_tier(*row) : std::nullopt).value_or(host.saved_tier());
      util::log::info(kTarget, "onboarding: loading {} (tier {})", key, tier);
      // Counted before the call, so failed activations also use up the attempts that decide
      // allows.
      host.count_activation();
      if (auto activated = host.activate(key, tier); activated) {
        host.set_error(std::nullopt);
      } else {
        util::log::warn(kTarget, "onboarding: loading {} failed: {}", key, activated.error());
        host.set_error(activated.error());
        host.status_changed();
      }
      return;
    }
    case Action::Kind::Clear:
      host.clear_intent(action.reason);
      return;
    case Action::Kind::Download:
      // The old error is cleared and the key reserved before the download starts. The status goes
      // out last, so that it reflects all of these steps.
      host.set_error(std::nullopt);
      host.reserve_download(key);
      host.start_download(key);
      host.status_changed();
      return;
    // Nothing to do for Wait: when the running download completes, run_model_download asks for a
    // new reconcile itself, unless a held-back restart was spawned.
    case Action::Kind::Wait:
    case Action::Kind::Nothing:
      return;
  }
}

}  // namespace

std::string_view trigger_name(Trigger trigger) {
  for (const auto& [t, word] : kTriggers) {
    if (t == trigger) return word;
  }
  return "launch";
}

// Matches the whole word exactly: "download_finished", which run_model_download sends, gives
// Trigger::DownloadFinished, and an unknown word gives none.
std::optional<Trigger> trigger_named(std::string_view word) {
  for (const auto& [t, name] : kTriggers) {
    if (name == word) return t;
  }
  return std::nullopt;
}

std::string_view reason_name(ClearReason reason) {
  switch (reason) {
    case ClearReason::Served: return "served";
    case ClearReason::OtherEngine: return "other_engine";
    case ClearReason::UnknownKey: return "unknown_key";
    case ClearReason::NotDownloadable: return "not_downloadable";
    case ClearReason::TooManyAttempts: return "too_many_attempts";
  }
  return "served";
}

std::string action_name(const Action& action) {
  switch (action.kind) {
    case Action::Kind::Nothing: return "nothing";
    case Action::Kind::Wait: return "wait";
    case Action::Kind::Download: return "download";
    case Action::Kind::Activate: return "activate";
    // UnknownKey, for example, gives "clear:unknown_key" here and "Clear(unknown_key)" in the log
    // text of action_debug.
    case Action::Kind::Clear: return fmt::format("clear:{}", reason_name(action.reason));
  }
  return "nothing";
}

std::string action_debug(const Action& action) {
  switch (action.kind) {
    case Action::Kind::Nothing: return "Nothing";
    case Action::Kind::Wait: return "Wait";
    case Action::Kind::Download: return "Download";
    case Action::Kind::Activate: return "Activate";
    case Action::Kind::Clear: return fmt::format("Clear({})", reason_name(action.reason));
  }
  return "Nothing";
}

std::string facts_debug(const Facts& f) {
  return fmt::format(
      "Facts {{ pending: {}, row: {}, backend_serving: {}, download_running: {}, activate_attempts: {} }}",
      some_text(f.pending), row_debug(f.row), f.backend_serving, f.download_running, f.activate_attempts);
}

const util::Json* catalog_row(const util::Json& catalog, std::string_view key) {
  return first_row(catalog, [key](const util::Json& row) {
    auto it = row.find("key");
    return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == key;
  });
}

// An empty tier counts as none, so that carry_out uses the saved tier instead of passing on an
// empty text.
std::optional<std::string> row_tier(const util::Json& row) {
  auto it = row.find("tier");
  if (it == row.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

Facts facts_from_catalog(const std::string& key, const util::Json& catalog, bool download_running,
                         uint32_t activate_attempts) {
  Facts facts{.pending = key, .download_running = download_running, .activate_attempts = activate_attempts};
  // A key found in none of the lists leaves the row empty, which decide answers with unknown_key.
  if (const auto* row = catalog_row(catalog, key)) {
    facts.row = RowFacts{is_true(*row, "installed"), is_true(*row, "downloadable"), is_true(*row, "active")};
  }
  facts.backend_serving = backend_serving(catalog);
  return facts;
}

// The order of the tests matters. A serving backend ends the intent even while the download is
// still running, and a running download is waited for before the installed flag is looked at. The
// row test must precede the lines that dereference it.
Action decide(const Facts& f) {
  if (!f.pending || f.pending->empty()) return kNothing;
  if (!f.row) return Action::clear(ClearReason::UnknownKey);
  if (f.backend_serving) return Action::clear(f.row->active ? ClearReason::Served : ClearReason::OtherEngine);
  if (f.download_running) return kWait;
  // Counts of 0, 1 and 2 still activate, which allows three attempts; at 3 the intent is cleared,
  // so a model that fails to load is not retried forever.
  if (f.row->installed) return f.activate_attempts <= 2 ? kActivate : Action::clear(ClearReason::TooManyAttempts);
  return f.row->downloadable ? kDownload : Action::clear(ClearReason::NotDownloadable);
}

Action reconcile_under_lock(Host& host, Trigger trigger) {
  const auto key = host.pending_key();
  if (!key) return kNothing;
  auto catalog = host.fetch_catalog();
  const auto word = trigger_name(trigger);
  // The catalog read can take time, and the key may be replaced or cleared meanwhile. This test
  // precedes the error handling, so a failed read is not recorded against a choice that no longer
  // stands.
  if (host.pending_key() != key) {
    util::log::info(kTarget, "onboarding: {}: the intent changed during the catalog read; abandoning this run", word);
    return kNothing;
  }
  if (!catalog) return catalog_failed(host, trigger, *key, catalog.error());
  const auto facts = facts_from_catalog(*key, *catalog, host.download_running(*key), host.activations());
  const auto action = decide(facts);
  util::log::info(kTarget, "onboarding: {}: {} -> {} ({})", word, *key, action_debug(action), facts_debug(facts));
  carry_out(host, action, *key, *catalog);
  // This is the action decided on, not its outcome: a failed activation still returns Activate.
  return action;
}

}  // namespace brindor::models::onboarding
