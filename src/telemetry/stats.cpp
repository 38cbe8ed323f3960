#include "telemetry/stats.h"

namespace brindor::stats {

std::shared_ptr<Stats> Stats::load() { return std::make_shared<Stats>(); }

void Stats::backfill_from_history(const std::vector<history::HistoryEntry>&) {}

}  // namespace brindor::stats
