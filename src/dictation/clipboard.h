#pragma once
// What the pasteboard held before a paste, taken whole (every item, every
// type) within a byte budget and a deadline, and put back after the paste
// unless someone has written to the pasteboard since. Also the record of this
// module's last pasteboard write, by which a later paste or restore knows
// whether the pasteboard still holds what we wrote.
//
// Nothing here logs pasteboard contents; errors carry the facility's texts
// and counts only.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "dictation/paste_time.h"
#include "platform/pasteboard.h"

namespace brindor::dictation::paste {

// One pasteboard item: (type identifier, data bytes) in the item's order.
struct SnapshotItem {
  std::vector<std::pair<std::string, std::string>> pairs;
  bool operator==(const SnapshotItem&) const = default;
};
using Snapshot = std::vector<SnapshotItem>;

enum class SnapshotMiss { Unreadable, OverSize, OverTime, Changed };
std::string_view miss_name(SnapshotMiss miss);

// What a paste puts back: a whole snapshot (shared read-only by every holder)
// or, when none could be taken, plain text.
class PriorClipboard {
 public:
  static PriorClipboard snapshot(Snapshot items);
  static PriorClipboard plain_text(std::string text);

  const Snapshot* items() const;     // null for plain text
  const std::string* text() const;   // null for a snapshot
  // "{} items, {} bytes", "empty pasteboard, cleared" or "plain text fallback".
  std::string summary() const;

 private:
  std::variant<std::shared_ptr<const Snapshot>, std::string> value_;
};

// What this module wrote to the pasteboard last.
struct PendingRestore {
  std::optional<PriorClipboard> target;  // what belongs back once that write is done with
  int64_t change_count = 0;              // read right after that write
  bool restored = false;                 // the write was a restore, not a transcript
  std::string transcript;                // a transcript write's text
};

// The process-wide record and its lock. The lock serialises the paste's
// choice of target and transcript write, the clipboard-only write, and a
// restore's final check and write; it is never held across a wait.
struct PendingRestoreSlot {
  std::mutex mu;
  std::optional<PendingRestore> record;
};

// The interface a snapshot reads through.
class PasteboardSource {
 public:
  virtual ~PasteboardSource() = default;
  virtual std::optional<size_t> item_count() = 0;
  virtual std::optional<std::vector<std::string>> item_types(size_t index) = 0;
  virtual int64_t change_count() = 0;
  virtual platform::ItemData item_data(size_t index, std::string_view type, uint64_t limit) = 0;
};

// The source over the general pasteboard.
class LiveItems final : public PasteboardSource {
 public:
  explicit LiveItems(platform::Pasteboard& pasteboard) : pasteboard_(pasteboard) {}
  std::optional<size_t> item_count() override { return pasteboard_.item_count(); }
  std::optional<std::vector<std::string>> item_types(size_t index) override { return pasteboard_.item_types(index); }
  int64_t change_count() override { return pasteboard_.change_count().value_or(0); }
  platform::ItemData item_data(size_t index, std::string_view type, uint64_t limit) override {
    return pasteboard_.item_data(index, type, limit);
  }

 private:
  platform::Pasteboard& pasteboard_;
};

std::expected<Snapshot, SnapshotMiss> capture_snapshot(PasteboardSource& source, uint64_t budget,
                                                       util::Instant deadline, const PasteTime& time);

// Clears the pasteboard and writes the text; excluded from history, the item
// also carries the concealed type. Errors: "clipboard open: {}", "clipboard write: {}".
std::expected<void, core::error::ClientError> write_clipboard(platform::Pasteboard& pasteboard, std::string_view text,
                                                        bool exclude_from_history);

enum class RestoreOutcome { Aborted, Restored, Failed };
struct RestoreResult {
  RestoreOutcome outcome = RestoreOutcome::Failed;
  int64_t change_count = 0;  // the count the restore saw last
};

// Whether the pasteboard, its count moved past `written`, still holds just
// the transcript written there: this process wrote nothing since, and
// another client serves exactly that text (a clipboard history tool that
// takes over every clipboard it copies). That is no newer copy of the user's.
bool still_holds_transcript(platform::Pasteboard& pasteboard, int64_t written, std::string_view transcript);

// The final check and write, under the slot's lock: aborted when the count
// has moved past `expected` (other than to the transcript re-served, as
// above), else the target is written and recorded.
RestoreResult finish_restore(platform::Pasteboard& pasteboard, PendingRestoreSlot& slot, int64_t expected,
                             const PriorClipboard& target, std::string_view transcript = {});

// What a restore waits for.
struct RestoreTerms {
  int64_t expected = 0;     // the count read right after the transcript write
  util::Instant deadline;   // the end of the restore delay
  // The paste keys went out: where the pasteboard tells whether the write
  // has been read, a paste not read by the deadline is waited for until
  // `latest` on the same terms.
  bool await_read = false;
  util::Instant latest;
  std::chrono::nanoseconds slice{0};  // how often the count is read
  std::string transcript;             // what was pasted (see still_holds_transcript)
  // Once a quit is under way, the instant by which it needs the restore
  // done: the delay then ends at once, and the wait for a read by then.
  std::function<std::optional<util::Instant>()> quit_by;
};

// Waits on `terms`, polling the count every slice; the count that ended the
// wait when someone else wrote.
std::optional<int64_t> wait_before_restore(platform::Pasteboard& pasteboard, const PasteTime& time,
                                           const RestoreTerms& terms);
// wait_before_restore, then finish_restore unless the wait saw a newer write.
RestoreResult restore_after_wait(platform::Pasteboard& pasteboard, PendingRestoreSlot& slot, const PasteTime& time,
                                 const RestoreTerms& terms, const PriorClipboard& target);

// The desktop side: the system clipboard through platform::Pasteboard.
namespace desktop {

// Unreadable when the pasteboard cannot be reached.
std::expected<Snapshot, SnapshotMiss> snapshot_pasteboard(platform::Pasteboard& pasteboard, uint64_t budget,
                                                          util::Instant deadline, const PasteTime& time);
// The change count, or 0 when it cannot be read (0 never matches a record).
int64_t pasteboard_change_count(platform::Pasteboard& pasteboard);

using PreparedItems = std::vector<platform::PasteboardItem>;
// The snapshot in writable form, item for item; the concealed type only where
// the snapshot carried it.
PreparedItems prepare_items(const Snapshot& snapshot);
// Clears the pasteboard and writes the items; answers the count the clear gave.
// Errors: "clipboard open: no general pasteboard", "clipboard restore: writeObjects returned NO".
std::expected<int64_t, core::error::ClientError> write_prepared_items(platform::Pasteboard& pasteboard,
                                                                const PreparedItems& items);

}  // namespace desktop

}  // namespace brindor::dictation::paste
