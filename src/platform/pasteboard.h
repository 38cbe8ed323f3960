#pragma once
// The general pasteboard: an ordered list of items, each an ordered list of
// (type identifier, data) pairs, and a change count that moves by one with
// every write (ours or another application's).
//
// Two ways in, as the desktop offers them:
// - the item calls (item_count, item_types, item_data, clear_contents,
//   write_items), which see every type of every item: what a full copy of the
//   pasteboard and its restore need;
// - the plain-text clipboard (write_text, read_text), which clears the
//   pasteboard and writes one string item, or reads the string back.
//
// Every call is thread-safe. Another application may write between any two
// calls; the change count is how a caller notices. When the pasteboard cannot
// be reached, change_count() and item_count() answer nullopt, clear_contents()
// answers nullopt and the clipboard calls fail at their open stage.
//
// Data is bytes held in a std::string. Error messages never carry pasteboard
// contents.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindor::platform {

inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";
// Clipboard-history tools skip a pasteboard whose item carries this type.
inline constexpr std::string_view kConcealedType = "org.nspasteboard.ConcealedType";

struct PasteboardPair {
  std::string type;
  std::string data;
  bool operator==(const PasteboardPair&) const = default;
};

struct PasteboardItem {
  std::vector<PasteboardPair> pairs;
  bool operator==(const PasteboardItem&) const = default;
};

// item_data's answer: the item has no data for the type, the data is longer
// than the limit (nothing was copied), or the bytes.
struct ItemData {
  enum class Kind { Absent, TooLarge, Data };
  Kind kind = Kind::Absent;
  std::string bytes;
};

struct ClipboardFailure {
  enum class Stage { Open, Write, Read };
  Stage stage = Stage::Open;
  std::string message;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  virtual std::optional<int64_t> change_count() = 0;

  // (Re)reads the list of items that item_types and item_data then look at.
  virtual std::optional<size_t> item_count() = 0;
  // The item's types in order; nullopt for an index outside the list read
  // last or an item without types.
  virtual std::optional<std::vector<std::string>> item_types(size_t index) = 0;
  // The length is compared with `limit` before anything is copied.
  virtual ItemData item_data(size_t index, std::string_view type, uint64_t limit) = 0;

  // Empties the pasteboard; answers the new change count.
  virtual std::optional<int64_t> clear_contents() = 0;
  // Adds the items, in order, to a pasteboard just cleared; false when the
  // pasteboard refused them.
  virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;

  // Clears the pasteboard and writes one item holding `text` as plain text;
  // `concealed` adds the concealed type, with empty data, to that item.
  virtual std::expected<void, ClipboardFailure> write_text(std::string_view text, bool concealed) = 0;
  // The pasteboard's plain text; fails when it holds none.
  virtual std::expected<std::string, ClipboardFailure> read_text() = 0;

  // Whether another application has asked for the contents this process
  // wrote at `change_count` (the count read right after that write), so that
  // giving the user's clipboard back cannot take them from a paste still
  // to be read. nullopt where the pasteboard cannot tell.
  virtual std::optional<bool> contents_read(int64_t /*change_count*/) { return std::nullopt; }

  // Whether this process has written the pasteboard since the write the
  // count `change_count` was read after; nullopt where the pasteboard cannot
  // tell. A later owner change that is not ours is another client's.
  virtual std::optional<bool> wrote_since(int64_t /*change_count*/) { return std::nullopt; }

  // The paste keys for the contents written at `change_count` go out to the
  // front window now: from here on only its reads of them count for
  // contents_read (a clipboard history tool that copies every new clipboard
  // has read them before the keys).
  virtual void note_paste_keys(int64_t /*change_count*/) {}

  // Where pasting made the contents written at `change_count` reach another
  // selection as well (X's PRIMARY, which some terminals paste), puts back
  // what that selection held before, unless a later write went there since.
  virtual void restore_companion_selection(int64_t /*change_count*/) {}

  // Before the process ends: where this process itself serves the
  // clipboard's contents, they would end with it; a desktop that keeps a
  // clipboard manager is asked to take them over, waiting at most `wait`.
  enum class HandOver { NotOurs, NoManager, Saved, Refused, NoAnswer };
  virtual HandOver hand_over_contents(std::chrono::milliseconds /*wait*/) { return HandOver::NotOurs; }
};

}  // namespace brindor::platform
