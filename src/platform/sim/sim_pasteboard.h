#pragma once
// An in-memory general pasteboard for tests and the simulated desktop.
//
// Scripting:
//   pb.user_copies_text("hello");            // another application writes (count + 1)
//   pb.user_copies({{{"public.rtf", "{\\rtf1}"}, {"public.utf8-plain-text", "hi"}}});
//   pb.set_change_count(5000);               // as if others had written that often
//   pb.set_reachable(false);                 // counts read nullopt, writes fail at open
//   pb.fail_text_writes("disk full");        // write_text fails at its write stage
//   pb.fail_text_reads("denied");            // read_text fails at its read stage
//   pb.refuse_item_writes(true);             // write_items answers false
//   pb.on_item_data([&](size_t i, std::string_view type) { ... });  // runs before each data read
//   pb.tell_reads(true);                     // contents_read answers (else it cannot tell)
//   pb.app_reads();                          // another application reads what the pasteboard holds
// A pair whose data is nullopt is listed among the item's types but has no data.
//
// Observing: items(), text() (first plain-text pair), count(), and calls():
// every write this process asked for, with the change count after it;
// companion_restores(): the counts restore_companion_selection was asked for.
//
// Counting: the count starts at 1 and moves by one with clear_contents,
// write_text and each user copy; write_items alone does not move it.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace brindor::platform::sim {

class SimPasteboard final : public Pasteboard {
 public:
  struct Pair {
    std::string type;
    std::optional<std::string> data;
    bool operator==(const Pair&) const = default;
  };
  struct Item {
    std::vector<Pair> pairs;
    bool operator==(const Item&) const = default;
  };
  enum class Op { Clear, WriteItems, WriteText };
  struct Call {
    Op op;
    int64_t count_after = 0;
    size_t items = 0;        // WriteItems: how many
    bool concealed = false;  // WriteText: with the concealed type
  };

  std::optional<int64_t> change_count() override;
  std::optional<size_t> item_count() override;
  std::optional<std::vector<std::string>> item_types(size_t index) override;
  ItemData item_data(size_t index, std::string_view type, uint64_t limit) override;
  std::optional<int64_t> clear_contents() override;
  bool write_items(const std::vector<PasteboardItem>& items) override;
  std::expected<void, ClipboardFailure> write_text(std::string_view text, bool concealed) override;
  std::expected<std::string, ClipboardFailure> read_text() override;
  std::optional<bool> contents_read(int64_t change_count) override;
  std::optional<bool> wrote_since(int64_t change_count) override;
  void restore_companion_selection(int64_t change_count) override;

  // Scripting.
  void user_copies(std::vector<Item> items);
  void user_copies_text(std::string_view text);
  // Other applications' writes moved the count this far (contents unchanged).
  void set_change_count(int64_t count);
  void set_reachable(bool reachable);
  void fail_text_writes(std::optional<std::string> message);
  void fail_text_reads(std::optional<std::string> message);
  void refuse_item_writes(bool refuse);
  void on_item_data(std::function<void(size_t index, std::string_view type)> hook);
  void tell_reads(bool tell);
  void app_reads();

  // Observing.
  std::vector<Item> items() const;
  std::optional<std::string> text() const;
  int64_t count() const;
  std::vector<Call> calls() const;
  size_t count_of(Op op) const;
  std::vector<int64_t> companion_restores() const;

 private:
  std::optional<std::string> text_locked() const;

  mutable std::mutex mu_;
  std::vector<Item> items_;
  std::vector<Item> read_list_;  // what the last item_count saw
  int64_t count_ = 1;
  bool reachable_ = true;
  bool refuse_items_ = false;
  bool tell_reads_ = false;
  std::vector<int64_t> read_counts_;  // the counts whose contents another application read
  std::vector<int64_t> companion_restores_;
  std::optional<std::string> text_write_failure_, text_read_failure_;
  std::function<void(size_t, std::string_view)> data_hook_;
  std::vector<Call> calls_;
};

}  // namespace brindor::platform::sim
