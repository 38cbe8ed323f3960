#pragma once
// The transcript history over history.jsonl in the data folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindor::history {

struct HistoryEntry {
  std::string id;
  std::string text;
  std::string created_at;
};

class History {
 public:
  explicit History(std::filesystem::path path);
  const std::filesystem::path& path() const { return path_; }
  // Newest first; every entry when limit is none.
  std::vector<HistoryEntry> list(std::optional<size_t> limit) const;

 private:
  std::filesystem::path path_;
};

}  // namespace brindor::history
