#pragma once
// The menu-bar menu's "Model" submenu: the installed speech models from the
// sidecar's catalog, a click to switch to one, and status lines while the
// sidecar restarts, a switch failed, models load or none can be had.
//
// Rows are built on any thread and drawn on the main thread only. Catalog
// fetches and row applications carry generations, so an older fetch that
// ends last never replaces a newer list and only the newest rows are drawn.
//
// Pure row building from RowFacts (build_rows, entries_of); the catalog cache's fetch generations keep the
// newest list; TrayModelMenu's flags and counters are its own atomics. It reaches the application only
// through Hooks (main-thread post, the runtime, the catalog fetch, the recorder, the settings,
// select_backend).
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status_menu.h"
#include "util/json.h"

namespace brindor::models::tray_model_menu {

inline constexpr std::string_view kSubmenuId = "model_menu";
inline constexpr std::string_view kTitle = "Model";
inline constexpr std::string_view kModelPrefix = "model:";
inline constexpr std::string_view kRetryId = "model_retry";
inline constexpr std::string_view kRetryLabel = "Retry loading models";
inline constexpr std::string_view kCloudKey = "__cloud__";
inline constexpr std::string_view kCloudLabel = "Experimental cloud transcription";

// One catalog entry as the menu reads it.
struct TrayModelInfo {
  std::string key;
  std::string display_name;
  std::string tier;
  bool is_default = false;
  bool installed = false;
  bool active = false;
  bool operator==(const TrayModelInfo&) const = default;
};

// The catalog's `models`, read leniently: a member of another type reads as
// empty text or false, an entry without a key is skipped, a reply without
// the array gives no entries.
std::vector<TrayModelInfo> models_from_catalog(const util::Json& catalog);

struct TrayModelCatalog {
  enum class State { NotFetched, Failed, Listed };
  State state = State::NotFetched;
  std::vector<TrayModelInfo> models;  // Listed: the last successful fetch
};

using FetchResult = std::expected<std::vector<TrayModelInfo>, std::string>;

// The catalog behind one mutex, with the newest stored fetch generation.
class TrayModelCache {
 public:
  TrayModelCatalog snapshot() const;
  // Stores the result of fetch `gen` unless a newer one was stored: a list
  // replaces the state; a failure only turns "not fetched" into "failed".
  // Answers whether anything was stored.
  bool store(uint64_t gen, const FetchResult& result);

 private:
  mutable std::mutex mu_;
  TrayModelCatalog catalog_;
  uint64_t newest_gen_ = 0;
};

enum class StatusLine { Restarting, SwitchFailed, Pick, Loading, Unavailable, None };
std::string_view status_id(StatusLine line);
std::string_view status_label(StatusLine line);

struct TrayModelRow {
  enum class Kind { Status, Model, Retry, Separator };
  Kind kind = Kind::Status;
  StatusLine status = StatusLine::Loading;  // Status rows
  std::string key;                          // Model rows
  std::string label;                        // Model rows
  bool checked = false;
  bool enabled = false;
  bool operator==(const TrayModelRow&) const = default;
};

// What the rows are built from, read once per build.
struct RowFacts {
  TrayModelCatalog catalog;
  bool cloud = false;       // a developer build whose saved backend is the cloud engine
  bool restarting = false;  // a menu switch runs or the sidecar reports "starting"
  bool fetching = false;    // the newest catalog fetch is in flight
  bool busy = false;        // the recorder is not idle
  bool failed = false;      // the last menu switch failed
};

std::vector<TrayModelRow> build_rows(const RowFacts& facts);
// "{display name} · {tier label}".
std::string model_label(const TrayModelInfo& info);
// The rows as menu entries: status lines disabled, models as check items.
std::vector<platform::SubmenuEntry> entries_of(const std::vector<TrayModelRow>& rows);
// Empties submenu `id` and appends the rows; the first menu error ends it.
std::expected<void, std::string> populate_tray_model_submenu(platform::StatusMenu& menu, std::string_view id,
                                                             const std::vector<TrayModelRow>& rows);

// What the menu reaches in the application.
struct Hooks {
  // Runs the job on the main thread; false when the loop is gone.
  std::function<bool(std::function<void()>)> post_main;
  // Runs a task on the async runtime.
  std::function<void(std::function<void()>)> spawn;
  // GET /models/catalog of the running sidecar.
  std::function<std::expected<util::Json, std::string>()> fetch_catalog;
  std::function<bool()> recorder_busy;
  // A developer build with "cohere_api" saved.
  std::function<bool()> cloud_selected;
  // The saved tier, for a model the catalog gives none.
  std::function<std::string()> saved_tier;
  // The same operation the model pages run, with the on-device backend.
  std::function<std::expected<void, std::string>(const std::string& tier, const std::string& key)> select_backend;
};

class TrayModelMenu : public std::enable_shared_from_this<TrayModelMenu> {
 public:
  explicit TrayModelMenu(Hooks hooks);

  // Keeps the submenu; later calls are ignored. Nothing touches the menu before.
  void register_submenu(platform::StatusMenu& menu);
  bool registered() const;

  std::vector<TrayModelRow> current_rows() const;
  // Rebuilds the rows and draws them on the main thread, newest only.
  void apply_rows();
  // Redraws; with `refetch`, fetches the catalog again first.
  void refresh(bool refetch);
  // A click on model row `key`, on the main thread.
  void on_select(const std::string& key);
  // The menu's ids: "model:<key>" and the retry item. False for other ids.
  bool on_click(std::string_view id);
  // After each "inference_status": "starting" marks the rows restarting;
  // "running" refetches, "down" refetches only before a first fetch.
  void inference_status_shown(std::string_view status);

  const TrayModelCache& cache() const { return cache_; }

 private:
  RowFacts facts() const;
  void draw(std::vector<TrayModelRow> rows, uint64_t gen);
  void fetch(uint64_t gen);

  Hooks hooks_;
  TrayModelCache cache_;
  mutable std::mutex submenu_mu_;
  platform::StatusMenu* submenu_ = nullptr;  // guarded by submenu_mu_; set once

  std::atomic<bool> switching_{false};
  std::atomic<bool> switch_failed_{false};
  std::atomic<bool> inference_starting_{false};
  std::atomic<uint64_t> fetch_gen_{0};
  std::atomic<uint64_t> fetching_{0};
  std::atomic<uint64_t> apply_gen_{0};
};

}  // namespace brindor::models::tray_model_menu
