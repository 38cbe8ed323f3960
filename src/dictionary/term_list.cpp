#include "dictionary/term_list.h"

#include <algorithm>

#include "dictionary/snapshot.h"

namespace brindor::dictionary {

namespace {

// A block splits in two past twice this many rows.
constexpr size_t kBlockRows = 256;
constexpr std::string_view kSeparator = ",\n    ";

bool row_before(const std::pair<OrderKey, std::string>& row, const OrderKey& key) { return row.first < key; }

}  // namespace

void TermList::clear() {
  blocks_.clear();
  size_ = 0;
}

// Every row of a block lies below the next block's key, and every row of a
// later block at or above its own: the first block takes any key below.
TermList::Blocks::iterator TermList::block_for(const OrderKey& key) {
  auto it = blocks_.upper_bound(key);
  if (it != blocks_.begin()) --it;
  return it;
}

void TermList::insert(OrderKey key, std::string text) {
  if (blocks_.empty()) {
    Block block;
    block.rows.emplace_back(key, std::move(text));
    blocks_.emplace(std::move(key), std::move(block));
    size_ = 1;
    return;
  }
  auto it = block_for(key);
  auto& rows = it->second.rows;
  auto at = std::lower_bound(rows.begin(), rows.end(), key, row_before);
  if (at != rows.end() && at->first == key) return;
  rows.emplace(at, std::move(key), std::move(text));
  it->second.lines.reset();
  ++size_;
  if (rows.size() > 2 * kBlockRows) split(it);
}

void TermList::split(Blocks::iterator block) {
  auto& rows = block->second.rows;
  const auto middle = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
  Block upper;
  upper.rows.assign(std::make_move_iterator(middle), std::make_move_iterator(rows.end()));
  rows.erase(middle, rows.end());
  block->second.lines.reset();
  OrderKey first = upper.rows.front().first;
  blocks_.emplace_hint(std::next(block), std::move(first), std::move(upper));
}

void TermList::erase(const OrderKey& key) {
  if (blocks_.empty()) return;
  auto it = block_for(key);
  auto& rows = it->second.rows;
  auto at = std::lower_bound(rows.begin(), rows.end(), key, row_before);
  if (at == rows.end() || at->first != key) return;
  rows.erase(at);
  it->second.lines.reset();
  --size_;
  if (rows.empty()) blocks_.erase(it);
}

std::optional<std::string> TermList::render() {
  if (size_ == 0) return std::string("[]");
  size_t total = 0;
  for (auto& [key, block] : blocks_) {
    if (!block.lines) {
      std::string lines;
      for (const auto& row : block.rows) {
        lines += kSeparator;
        if (!snapshot::append_json_string(lines, row.second)) return std::nullopt;
      }
      block.lines = std::move(lines);
    }
    total += block.lines->size();
  }
  std::string out;
  out.reserve(total + 8);
  out += "[";
  for (const auto& [key, block] : blocks_) out += *block.lines;
  out.erase(1, 1);  // the first row follows the bracket without a comma
  out += "\n  ]";
  return out;
}

}  // namespace brindor::dictionary
