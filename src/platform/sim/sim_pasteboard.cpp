/*
 * Keeps pasteboard items in memory behind one mutex, with a change count beside them. Indexed
 * reading goes through a snapshot: item_count copies the items into read_list_, and item_types and
 * item_data look only there, so item_count has to come first. Writes act on the live items and are
 * logged in calls_, while scripted user copies change the items without a log entry. Scripted
 * failures are checked before anything changes.
 */
#include "platform/sim/sim_pasteboard.h"

#include <algorithm>

namespace brindor::platform::sim {

namespace {
constexpr std::string_view kUnreachable = "no general pasteboard";
constexpr std::string_view kNoText = "the pasteboard holds no text";
}  // namespace

std::optional<int64_t> SimPasteboard::change_count() {
  std::lock_guard lock(mu_);
  if (!reachable_) return std::nullopt;
  return count_;
}

std::optional<size_t> SimPasteboard::item_count() {
  std::lock_guard lock(mu_);
  // An unreachable pasteboard leaves the previous snapshot in place, and item_types and item_data
  // go on answering from it.
  if (!reachable_) return std::nullopt;
  // Indexes handed out after this refer to the copy, so a user copy made between item_count and
  // item_data does not shift them.
  read_list_ = items_;
  return read_list_.size();
}

std::optional<std::vector<std::string>> SimPasteboard::item_types(size_t index) {
  std::lock_guard lock(mu_);
  // Before the first item_count the snapshot is empty, so every index is out of range. An item
  // without pairs also gives nullopt, not an empty list.
  if (index >= read_list_.size() || read_list_[index].pairs.empty()) return std::nullopt;
  std::vector<std::string> types;
  for (const auto& pair : read_list_[index].pairs) types.push_back(pair.type);
  return types;
}

ItemData SimPasteboard::item_data(size_t index, std::string_view type, uint64_t limit) {
  std::function<void(size_t, std::string_view)> hook;
  {
    std::lock_guard lock(mu_);
    hook = data_hook_;
  }
  if (hook) hook(index, type);  // outside the lock: the hook may script the pasteboard
  // The hook may have called item_count and replaced the snapshot, so the index is checked only
  // after it returns.
  std::lock_guard lock(mu_);
  if (index >= read_list_.size()) return {};
  // The first pair of the type decides, even when it has no data and a later pair of the same type
  // does.
  for (const auto& pair : read_list_[index].pairs) {
    if (pair.type != type) continue;
    if (!pair.data) return {};
    // The limit is inclusive: with a limit of 4, "abcd" is returned and "abcde" is TooLarge.
    if (pair.data->size() > limit) return {ItemData::Kind::TooLarge, {}};
    return {ItemData::Kind::Data, *pair.data};
  }
  return {};
}

std::optional<int64_t> SimPasteboard::clear_contents() {
  std::lock_guard lock(mu_);
  if (!reachable_) return std::nullopt;
  items_.clear();
  // Raised before the log entry, so count_after holds the new count: clearing at 1 logs and
  // returns 2.
  ++count_;
  calls_.push_back({Op::Clear, count_});
  return count_;
}

bool SimPasteboard::write_items(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(mu_);
  if (!reachable_ || refuse_items_) return false;
  for (const auto& item : items) {
    Item copy;
    for (const auto& pair : item.pairs) copy.pairs.push_back({pair.type, pair.data});
    // Items are added to those already held; replacing the contents takes a clear_contents first.
    items_.push_back(std::move(copy));
  }
  // The count is logged unchanged: after a clear that moved it to 2, this entry carries 2 as well.
  calls_.push_back({Op::WriteItems, count_, items.size()});
  return true;
}

std::expected<void, ClipboardFailure> SimPasteboard::write_text(std::string_view text, bool concealed) {
  std::lock_guard lock(mu_);
  using Stage = ClipboardFailure::Stage;
  if (!reachable_) return std::unexpected(ClipboardFailure{Stage::Open, std::string(kUnreachable)});
  // The message stays set, so every write fails until fail_text_writes is given nullopt. The old
  // items and count are kept.
  if (text_write_failure_) return std::unexpected(ClipboardFailure{Stage::Write, *text_write_failure_});
  Item item{{{std::string(kPlainTextType), std::string(text)}}};
  // The type alone carries the mark. It is a second pair of the same item, so text_locked still
  // finds the plain text.
  if (concealed) item.pairs.push_back({std::string(kConcealedType), std::string()});
  items_ = {std::move(item)};
  ++count_;
  calls_.push_back({Op::WriteText, count_, 1, concealed});
  return {};
}

std::expected<std::string, ClipboardFailure> SimPasteboard::read_text() {
  std::lock_guard lock(mu_);
  if (!reachable_) return std::unexpected(ClipboardFailure{ClipboardFailure::Stage::Open, std::string(kUnreachable)});
  if (text_read_failure_) return std::unexpected(ClipboardFailure{ClipboardFailure::Stage::Read, *text_read_failure_});
  // mu_ is already held and is not recursive, so calling text() here would deadlock.
  auto text = text_locked();
  if (!text) return std::unexpected(ClipboardFailure{ClipboardFailure::Stage::Read, std::string(kNoText)});
  return *text;
}

void SimPasteboard::user_copies(std::vector<Item> items) {
  std::lock_guard lock(mu_);
  items_ = std::move(items);
  // No entry goes into calls_, so wrote_since does not take a user's copy for a write of this
  // process.
  ++count_;
}

void SimPasteboard::user_copies_text(std::string_view text) {
  user_copies({Item{{{std::string(kPlainTextType), std::string(text)}}}});
}

void SimPasteboard::set_change_count(int64_t count) {
  std::lock_guard lock(mu_);
  count_ = count;
}

void SimPasteboard::set_reachable(bool reachable) {
  std::lock_guard lock(mu_);
  reachable_ = reachable;
}

void SimPasteboard::fail_text_writes(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  text_write_failure_ = std::move(message);
}

void SimPasteboard::fail_text_reads(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  text_read_failure_ = std::move(message);
}

void SimPasteboard::refuse_item_writes(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_items_ = refuse;
}

void SimPasteboard::tell_reads(bool tell) {
  std::lock_guard lock(mu_);
  tell_reads_ = tell;
}

void SimPasteboard::app_reads() {
  std::lock_guard lock(mu_);
  // Records the count, not the contents: after a read at count 5, contents_read(5) is true, and
  // contents_read(6) stays false until app_reads runs again at 6.
  read_counts_.push_back(count_);
}

std::optional<bool> SimPasteboard::contents_read(int64_t change_count) {
  std::lock_guard lock(mu_);
  if (!tell_reads_) return std::nullopt;
  return std::find(read_counts_.begin(), read_counts_.end(), change_count) != read_counts_.end();
}

std::optional<bool> SimPasteboard::wrote_since(int64_t change_count) {
  std::lock_guard lock(mu_);
  // Compares strictly. A clear from 1 to 2 followed by write_items logs 2 twice, so wrote_since(1)
  // is true and wrote_since(2) is false.
  return std::any_of(calls_.begin(), calls_.end(), [&](const Call& c) { return c.count_after > change_count; });
}

void SimPasteboard::restore_companion_selection(int64_t change_count) {
  std::lock_guard lock(mu_);
  companion_restores_.push_back(change_count);
}

std::vector<int64_t> SimPasteboard::companion_restores() const {
  std::lock_guard lock(mu_);
  return companion_restores_;
}

void SimPasteboard::on_item_data(std::function<void(size_t, std::string_view)> hook) {
  std::lock_guard lock(mu_);
  data_hook_ = std::move(hook);
}

std::vector<SimPasteboard::Item> SimPasteboard::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

std::optional<std::string> SimPasteboard::text() const {
  std::lock_guard lock(mu_);
  return text_locked();
}

// The caller holds mu_. Items and pairs are searched in order, and a plain-text pair without data
// is passed over in favor of a later one that has some.
std::optional<std::string> SimPasteboard::text_locked() const {
  for (const auto& item : items_) {
    for (const auto& pair : item.pairs) {
      if (pair.type == kPlainTextType && pair.data) return pair.data;
    }
  }
  return std::nullopt;
}

int64_t SimPasteboard::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

std::vector<SimPasteboard::Call> SimPasteboard::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

size_t SimPasteboard::count_of(Op op) const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; }));
}

}  // namespace brindor::platform::sim
