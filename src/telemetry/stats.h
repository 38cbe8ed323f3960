#pragma once
// The home-screen statistics store.
#include <memory>
#include <vector>

#include "history/history.h"

namespace brindor::stats {

class Stats {
 public:
  static std::shared_ptr<Stats> load();
  void backfill_from_history(const std::vector<history::HistoryEntry>& entries);
};

}  // namespace brindor::stats
