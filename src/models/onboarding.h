#pragma once
// The first-run model reconcile: the model chosen during setup is kept as an
// intent in the settings, and each run looks at the sidecar's catalog, decides
// one action from the present facts only (nothing, wait, download, activate,
// or clear the intent) and carries it out through its host.
//
// A run blocks (the catalog read, an activation's restart); the caller holds
// the library's reconcile lock for its whole length, so runs never overlap.
//
// The triggers, facts_from_catalog, the decision table decide and one run reconcile_under_lock over
// onboarding::Host (app/onboarding_host).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brindor::models::onboarding {

enum class Trigger { Launch, Restart, Respawn, DownloadFinished, Wizard, Hotkey };
std::string_view trigger_name(Trigger trigger);
std::optional<Trigger> trigger_named(std::string_view word);

struct RowFacts {
  bool installed = false;
  bool downloadable = false;
  bool active = false;
  bool operator==(const RowFacts&) const = default;
};

struct Facts {
  std::optional<std::string> pending;
  std::optional<RowFacts> row;  // none: the catalog has no row for the key
  bool backend_serving = false;
  bool download_running = false;
  uint32_t activate_attempts = 0;
  bool operator==(const Facts&) const = default;
};
// "Facts { pending: Some(\"k\"), row: Some(RowFacts { ... }), ... }"
std::string facts_debug(const Facts& facts);

enum class ClearReason { Served, OtherEngine, UnknownKey, NotDownloadable, TooManyAttempts };
std::string_view reason_name(ClearReason reason);

struct Action {
  enum class Kind { Nothing, Wait, Download, Activate, Clear };
  Kind kind = Kind::Nothing;
  ClearReason reason = ClearReason::Served;  // read only for Clear
  bool operator==(const Action& other) const {
    return kind == other.kind && (kind != Kind::Clear || reason == other.reason);
  }
  static Action clear(ClearReason r) { return {Kind::Clear, r}; }
};
inline constexpr Action kNothing{Action::Kind::Nothing};
inline constexpr Action kWait{Action::Kind::Wait};
inline constexpr Action kDownload{Action::Kind::Download};
inline constexpr Action kActivate{Action::Kind::Activate};

// "nothing", "wait", "download", "activate", "clear:<reason>": the setup page's word.
std::string action_name(const Action& action);
// "Nothing", "Download", "Clear(served)": the form the decision line logs.
std::string action_debug(const Action& action);

// The first row whose "key" is `key`, in "models", then "llm", then "aligners".
const util::Json* catalog_row(const util::Json& catalog, std::string_view key);
// The row's "tier" when it is a non-empty text.
std::optional<std::string> row_tier(const util::Json& row);
Facts facts_from_catalog(const std::string& key, const util::Json& catalog, bool download_running,
                         uint32_t activate_attempts);
// The first rule of the table that applies.
Action decide(const Facts& facts);

// What a run needs of the application.
class Host {
 public:
  virtual ~Host() = default;
  // The settings' pending key read anew; none when blank.
  virtual std::optional<std::string> pending_key() = 0;
  // [model] tier of the settings.
  virtual std::string saved_tier() = 0;
  // Empties the intent; logs and publishes when it held something.
  virtual void clear_intent(ClearReason reason) = 0;
  // Starts the download as its own task and returns at once.
  virtual void start_download(const std::string& key) = 0;
  // "onboarding_model_status" to every window.
  virtual void status_changed() = 0;
  virtual bool download_running(const std::string& key) = 0;
  // The placeholder entry that shows "downloading" before the task runs.
  virtual void reserve_download(const std::string& key) = 0;
  // A message also ends the loading phase; none clears the error.
  virtual void set_error(std::optional<std::string> message) = 0;
  virtual std::expected<util::Json, std::string> fetch_catalog() = 0;
  virtual bool sidecar_ready() = 0;
  virtual uint32_t activations() = 0;
  virtual void count_activation() = 0;
  // The on-device engine with this tier and key saved, and the sidecar restarted.
  virtual std::expected<void, std::string> activate(const std::string& key, const std::string& tier) = 0;
  virtual std::expected<void, std::string> restart_sidecar() = 0;
};

// One run; the caller holds the reconcile lock.
Action reconcile_under_lock(Host& host, Trigger trigger);

}  // namespace brindor::models::onboarding
