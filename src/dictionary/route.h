#pragma once
// How the dictionary serves the application for one run: from its database
// (the database route) or read-only from the snapshot vocab.json. The route
// is set once, at launch, and read by every caller; before it is set callers
// behave as on the read-only route.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "dictionary/reload.h"
#include "dictionary/store.h"
#include "util/json.h"

namespace brindor::dictionary::route {

inline constexpr std::string_view kReadOnly = "dictionary: the database could not be opened; read-only";

class Route {
 public:
  Route() = default;
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;

  // The first setting stays; a later one is dropped and answers false.
  bool set_database(std::unique_ptr<Dictionary> dictionary);
  bool set_read_only(Paths paths);

  bool is_set() const { return state_.load(std::memory_order_acquire) != State::Unset; }
  // The Dictionary on the database route; null otherwise.
  Dictionary* database() const;
  // The parsed vocab.json of the route's paths (the data folder's before the
  // route is set); an empty object when missing, unreadable or not an object.
  util::Json read_only_body() const;

 private:
  enum class State { Unset, Database, ReadOnly };
  std::mutex set_mu_;
  std::unique_ptr<Dictionary> dictionary_;
  std::optional<Paths> paths_;
  std::atomic<State> state_{State::Unset};
};

// Moves the older JSON dictionary in when the database file is missing, opens
// the database of the data folder, brings vocab.json into line with it (hand
// edits merged in), sweeps the trash and sets the route: the database route on
// success; a failed move or open is logged and leaves the read-only route.
// On the database route a reload task with the given host (when there is one)
// restarts the recogniser after each later change; the launch's own writes
// never do.
void open_at_launch(Route& route, const std::filesystem::path& data_dir, MillisClock clock,
                    std::shared_ptr<reload::Host> host = nullptr);

}  // namespace brindor::dictionary::route
