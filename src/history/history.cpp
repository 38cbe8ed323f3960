#include "history/history.h"

namespace brindor::history {

History::History(std::filesystem::path path) : path_(std::move(path)) {}

std::vector<HistoryEntry> History::list(std::optional<size_t>) const { return {}; }

}  // namespace brindor::history
