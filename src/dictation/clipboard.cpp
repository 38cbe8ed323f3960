/*
 * Takes a snapshot of the pasteboard, writes transcripts to it, and puts the earlier contents back
 * if nobody else has copied anything meanwhile. Change counts tie the steps together: the count
 * read after the transcript write is the expected value that the wait polls against and the final
 * check compares with. A restore sleeps without the slot's lock, then takes it for that last
 * check, the write and the record update.
 */
#include "dictation/clipboard.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace brindor::dictation::paste {

namespace {

constexpr std::string_view kSummaryItems = "{} items, {} bytes";
constexpr std::string_view kSummaryEmpty = "empty pasteboard, cleared";
constexpr std::string_view kSummaryPlain = "plain text fallback";
constexpr std::string_view kClipboardOpen = "clipboard open: {}";
constexpr std::string_view kClipboardWrite = "clipboard write: {}";
constexpr std::string_view kNoGeneralPasteboard = "clipboard open: no general pasteboard";
constexpr std::string_view kWriteObjectsRefused = "clipboard restore: writeObjects returned NO";

// Text types whose empty data says nothing; other empty types are markers worth keeping.
bool is_text_type(std::string_view type) {
  return type == "public.utf8-plain-text" || type == "public.utf16-plain-text" ||
         type == "public.utf16-external-plain-text";
}

// An item whose types all came back absent or empty would restore as nothing, so capture_snapshot
// calls it unreadable. One non-empty type is enough.
bool has_content(const SnapshotItem& item) {
  return std::any_of(item.pairs.begin(), item.pairs.end(), [](const auto& p) { return !p.second.empty(); });
}

}  // namespace

std::string_view miss_name(SnapshotMiss miss) {
  switch (miss) {
    case SnapshotMiss::Unreadable: return "Unreadable";
    case SnapshotMiss::OverSize: return "OverSize";
    case SnapshotMiss::OverTime: return "OverTime";
    case SnapshotMiss::Changed: return "Changed";
  }
  return "Unreadable";
}

// The items move into shared const storage, so copying a PriorClipboard, as finish_restore does
// into the record, copies a pointer and not the data.
PriorClipboard PriorClipboard::snapshot(Snapshot items) {
  PriorClipboard p;
  p.value_ = std::make_shared<const Snapshot>(std::move(items));
  return p;
}

PriorClipboard PriorClipboard::plain_text(std::string text) {
  PriorClipboard p;
  p.value_ = std::move(text);
  return p;
}

// Null does not mean an empty pasteboard: a snapshot with no items gives a pointer to an empty
// vector, and restoring it clears the pasteboard.
const Snapshot* PriorClipboard::items() const {
  auto* shared = std::get_if<std::shared_ptr<const Snapshot>>(&value_);
  return shared ? shared->get() : nullptr;
}

const std::string* PriorClipboard::text() const { return std::get_if<std::string>(&value_); }

std::string PriorClipboard::summary() const {
  const Snapshot* snapshot = items();
  if (!snapshot) return std::string(kSummaryPlain);
  if (snapshot->empty()) return std::string(kSummaryEmpty);
  uint64_t bytes = 0;
  for (const auto& item : *snapshot) {
    for (const auto& pair : item.pairs) bytes += pair.second.size();
  }
  return fmt::format(kSummaryItems, snapshot->size(), bytes);
}

// Walks the items and their types in order and gives up at the first miss, so the caller gets a
// whole snapshot or none. Zero items make a valid, empty snapshot.
std::expected<Snapshot, SnapshotMiss> capture_snapshot(PasteboardSource& source, uint64_t budget,
                                                       util::Instant deadline, const PasteTime& time) {
  // Compared again at the end: a copy made elsewhere during the loop could mix old and new
  // contents in one snapshot.
  const int64_t start = source.change_count();
  const auto count = source.item_count();
  if (!count) return std::unexpected(SnapshotMiss::Unreadable);
  Snapshot snapshot;
  uint64_t taken = 0;
  for (size_t index = 0; index < *count; ++index) {
    const auto types = source.item_types(index);
    if (!types) return std::unexpected(SnapshotMiss::Unreadable);
    SnapshotItem item;
    for (const auto& type : *types) {
      // Checked before each read, not during it, so a single slow read can overrun the deadline.
      if (time.now() >= deadline) return std::unexpected(SnapshotMiss::OverTime);
      // What remains for all items together. With a budget of 100 and 60 taken, 40 are left, and a
      // type of 50 bytes ends the capture as OverSize.
      const uint64_t left = budget > taken ? budget - taken : 0;
      auto data = source.item_data(index, type, left);
      if (data.kind == platform::ItemData::Kind::Absent) continue;
      if (data.kind == platform::ItemData::Kind::TooLarge) return std::unexpected(SnapshotMiss::OverSize);
      if (data.bytes.empty() && is_text_type(type)) continue;
      // Holds the budget even if the source returns more than the limit it was given.
      if (data.bytes.size() > left) return std::unexpected(SnapshotMiss::OverSize);
      taken += data.bytes.size();
      item.pairs.emplace_back(type, std::move(data.bytes));
    }
    if (!has_content(item)) return std::unexpected(SnapshotMiss::Unreadable);
    snapshot.push_back(std::move(item));
  }
  if (source.change_count() != start) return std::unexpected(SnapshotMiss::Changed);
  return snapshot;
}

std::expected<void, core::error::ClientError> write_clipboard(platform::Pasteboard& pasteboard, std::string_view text,
                                                        bool exclude_from_history) {
  auto written = pasteboard.write_text(text, exclude_from_history);
  if (written) return {};
  const auto& failure = written.error();
  const auto pattern = failure.stage == platform::ClipboardFailure::Stage::Open ? kClipboardOpen : kClipboardWrite;
  return std::unexpected(core::error::ClientError::paste(fmt::format(fmt::runtime(pattern), failure.message)));
}

namespace desktop {

std::expected<Snapshot, SnapshotMiss> snapshot_pasteboard(platform::Pasteboard& pasteboard, uint64_t budget,
                                                          util::Instant deadline, const PasteTime& time) {
  // LiveItems reports an unreadable count as 0, and two such reads would compare as equal in
  // capture_snapshot, so an unreachable pasteboard is turned away here.
  if (!pasteboard.change_count()) return std::unexpected(SnapshotMiss::Unreadable);
  LiveItems source(pasteboard);
  return capture_snapshot(source, budget, deadline, time);
}

int64_t pasteboard_change_count(platform::Pasteboard& pasteboard) { return pasteboard.change_count().value_or(0); }

// The user's own items as they were: a concealed marker only where their
// source put one, so that a clipboard manager keeps (and can save at quit)
// what it would have kept before the paste.
PreparedItems prepare_items(const Snapshot& snapshot) {
  PreparedItems items;
  for (const auto& source : snapshot) {
    platform::PasteboardItem item;
    for (const auto& [type, data] : source.pairs) item.pairs.push_back({type, data});
    items.push_back(std::move(item));
  }
  return items;
}

std::expected<int64_t, core::error::ClientError> write_prepared_items(platform::Pasteboard& pasteboard,
                                                                const PreparedItems& items) {
  const auto count = pasteboard.clear_contents();
  if (!count) return std::unexpected(core::error::ClientError::paste(std::string(kNoGeneralPasteboard)));
  // For an empty snapshot the clear is the whole restore.
  if (items.empty()) return *count;
  if (!pasteboard.write_items(items)) {
    return std::unexpected(core::error::ClientError::paste(std::string(kWriteObjectsRefused)));
  }
  return *count;
}

}  // namespace desktop

namespace {

// The target in writable form: prepared items, or the plain text itself.
using PreparedPrior = std::variant<desktop::PreparedItems, const std::string*>;

// Writes the prepared target; answers the new change count, 0 when a
// plain-text write cannot be confirmed as ours.
std::expected<int64_t, core::error::ClientError> write_prepared(platform::Pasteboard& pasteboard,
                                                          const PreparedPrior& prepared) {
  if (auto* items = std::get_if<desktop::PreparedItems>(&prepared)) {
    return desktop::write_prepared_items(pasteboard, *items);
  }
  const std::string& text = *std::get<const std::string*>(prepared);
  const int64_t before = desktop::pasteboard_change_count(pasteboard);
  if (auto written = write_clipboard(pasteboard, text, false); !written) return std::unexpected(written.error());
  const int64_t after = desktop::pasteboard_change_count(pasteboard);
  // One step means no other write came in between: 41 then 42 answers 42, while 41 then 43 answers
  // 0. An unreadable count before the write is 0 and confirms nothing.
  const bool confirmed = before != 0 && after == before + 1;
  return confirmed ? after : 0;
}

}  // namespace

// Doubt counts as a newer copy: an empty transcript, an unknown answer from wrote_since and
// unreadable text all give false.
bool still_holds_transcript(platform::Pasteboard& pasteboard, int64_t written, std::string_view transcript) {
  if (transcript.empty() || pasteboard.wrote_since(written).value_or(true)) return false;
  const auto text = pasteboard.read_text();
  return text && *text == transcript;
}

RestoreResult finish_restore(platform::Pasteboard& pasteboard, PendingRestoreSlot& slot, int64_t expected,
                             const PriorClipboard& target, std::string_view transcript) {
  // Prepared before the lock is taken, so that copying a large snapshot does not hold up a paste
  // waiting for the slot. Plain text is only pointed to, so `target` must outlive the write.
  PreparedPrior prepared;
  if (const Snapshot* snapshot = target.items()) {
    prepared = desktop::prepare_items(*snapshot);
  } else {
    prepared = target.text();
  }
  // Not recursive: the caller must not hold slot.mu already. Check and write share one lock so
  // that no transcript write made under it falls between them.
  std::lock_guard lock(slot.mu);
  const int64_t seen = desktop::pasteboard_change_count(pasteboard);
  if (seen > expected && !still_holds_transcript(pasteboard, expected, transcript)) {
    return {RestoreOutcome::Aborted, seen};
  }
  auto written = write_prepared(pasteboard, prepared);
  if (!written) return {RestoreOutcome::Failed, seen};
  if (*written != 0) {
    // Records the restore with its count, so that a later paste can tell that the pasteboard still
    // holds `target`. An unconfirmed write drops the record instead, as there is no count to
    // match.
    slot.record = PendingRestore{target, *written, true};
  } else {
    slot.record.reset();
  }
  return {RestoreOutcome::Restored, seen};
}

namespace {

using NewerWrite = std::function<std::optional<int64_t>()>;

// When a wait ends; none: now.
using WaitEnd = std::function<std::optional<util::Instant>()>;

// Sleeps in slices until `until()` (asked anew before each slice); the count
// of a newer write that ended it early.
std::optional<int64_t> wait_unless_written(const PasteTime& time, const WaitEnd& until, std::chrono::nanoseconds slice,
                                           const NewerWrite& newer_write) {
  // With 250 ms to go and a slice of 100 ms this sleeps 100, 100 and 50. If the end has already
  // passed, newer_write is not asked; finish_restore still makes its own check. The slice must be
  // above zero, or the loop spins.
  for (auto end = until(); end && time.now() < *end; end = until()) {
    time.sleep_for(std::min<std::chrono::nanoseconds>(*end - time.now(), slice));
    if (auto seen = newer_write()) return seen;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> wait_before_restore(platform::Pasteboard& pasteboard, const PasteTime& time,
                                           const RestoreTerms& terms) {
  int64_t followed = terms.expected;  // moves on as the transcript passes to another client unchanged
  const NewerWrite newer_write = [&]() -> std::optional<int64_t> {
    const int64_t seen = desktop::pasteboard_change_count(pasteboard);
    // A count already followed returns without reading the text again. With 10 expected, an 11
    // holding the same transcript moves `followed` to 11; a later 12 with other text ends the wait
    // and returns 12.
    if (seen <= followed) return std::nullopt;
    if (!still_holds_transcript(pasteboard, terms.expected, terms.transcript)) return seen;
    followed = seen;
    return std::nullopt;
  };
  const auto quit_by = [&] { return terms.quit_by ? terms.quit_by() : std::nullopt; };
  // A quit ends the delay, not the restore: control falls through to the wait for a read.
  const WaitEnd delay_end = [&] { return quit_by() ? std::nullopt : std::optional(terms.deadline); };
  if (auto seen = wait_unless_written(time, delay_end, terms.slice, newer_write)) return seen;
  if (!terms.await_read) return std::nullopt;
  // A target that reads late still gets the paste, not the user's clipboard;
  // a quit waits for that read only as long as it can.
  const WaitEnd read_end = [&]() -> std::optional<util::Instant> {
    // Where the pasteboard cannot tell, the write counts as read and there is no extra wait.
    if (pasteboard.contents_read(terms.expected).value_or(true)) return std::nullopt;
    const auto quitting = quit_by();
    return quitting ? std::min(terms.latest, *quitting) : terms.latest;
  };
  return wait_unless_written(time, read_end, terms.slice, newer_write);
}

RestoreResult restore_after_wait(platform::Pasteboard& pasteboard, PendingRestoreSlot& slot, const PasteTime& time,
                                 const RestoreTerms& terms, const PriorClipboard& target) {
  // The wait runs without the lock, so finish_restore repeats the check for a write that lands
  // after the last poll.
  if (auto seen = wait_before_restore(pasteboard, time, terms)) return {RestoreOutcome::Aborted, *seen};
  return finish_restore(pasteboard, slot, terms.expected, target, terms.transcript);
}

}  // namespace brindor::dictation::paste
