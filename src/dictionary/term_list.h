#pragma once
// The bias terms of the snapshot in its order, cut into blocks of a few
// hundred that each keep their rendered lines: a change to one term renders
// one block again, and the list's text is the blocks' texts put together, so
// a write to a dictionary of ten thousand words neither walks nor escapes
// them all.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindor::dictionary {

// The snapshot's order of rows: legacy rank, creation time (NULL first, as
// SQLite sorts them), then id in byte order.
struct OrderKey {
  std::optional<int64_t> rank;
  std::optional<int64_t> created;
  std::string id;
  auto operator<=>(const OrderKey&) const = default;
};

class TermList {
 public:
  void clear();
  // A key already listed keeps its text.
  void insert(OrderKey key, std::string text);
  void erase(const OrderKey& key);
  size_t size() const { return size_; }

  // The JSON array of the texts as snapshot::terms_value writes it; nullopt
  // when a text is not UTF-8.
  std::optional<std::string> render();

 private:
  struct Block {
    std::vector<std::pair<OrderKey, std::string>> rows;  // in key order
    // Each row as ",\n    " and its JSON string, until a row changes.
    std::optional<std::string> lines;
  };
  using Blocks = std::map<OrderKey, Block>;  // by the first row's key when the block was cut

  Blocks::iterator block_for(const OrderKey& key);
  void split(Blocks::iterator block);

  Blocks blocks_;
  size_t size_ = 0;
};

}  // namespace brindor::dictionary
