#pragma once
// The general pasteboard as the X CLIPBOARD selection.
//
// Writing takes the selection with a hidden window of our own connection
// thread ("x11-clipboard"), which then answers TARGETS, TIMESTAMP, MULTIPLE,
// SAVE_TARGETS (an empty NULL, as the clipboard manager protocol has it) and
// every target of what was written (see selection_types.h), with INCR for
// data larger than one property write, also inside MULTIPLE, until another
// client takes the selection.
// Reading another owner converts its targets into a window made for that one
// read, waiting at most kReplyWait for each answer or INCR chunk and
// comparing the announced length with the limit before anything is copied.
//
// The change count is the number of CLIPBOARD owner changes the thread has
// been told of (XFixes), ours included; every call first makes a round trip
// so the count covers everything the server did before the call. A write
// answers once its own owner change has been counted.
//
// X has one item per selection: item_count is 0 (no owner, or our empty
// clear) or 1; write_items puts every pair of every item into that one
// offer (the first pair of a type wins) and is refused once another client
// owns the selection since our clear.
//
// The read rule (contents_read): a write counts as read once the paste's
// reader asks us for one of its content targets (not TARGETS, TIMESTAMP or
// the concealed hint) after the paste keys (note_paste_keys), through
// CLIPBOARD or through PRIMARY while PRIMARY carries it. The reader is the client of the front
// window at the keys, any client when none is known; a clipboard history
// tool's copy before the keys never counts. Once another client has taken
// CLIPBOARD over, the reads it answers cannot be seen: the write counts as
// read only if its reader had read it from us before, so a history tool
// that re-serves the transcript leaves the restore to its longest wait (5 s
// after the paste, less inside a quit). A write replaced by a later one of
// ours counts as read. The count a caller read after a write names that
// write even when such a tool's take-over was already counted by then.
//
// PRIMARY: offer_as_primary (for the terminals whose paste keys paste
// PRIMARY) serves the CLIPBOARD write as PRIMARY too and keeps what PRIMARY
// held; restore_companion_selection gives that back after the paste's
// restore, or at once when the keys could not be sent. PRIMARY is released
// instead when it held nothing, and left alone when someone selected anew
// meanwhile or a later paste put its own text there. Once another client
// owns CLIPBOARD (a history tool that took the transcript over before the
// keys) PRIMARY is not offered, and such a terminal pastes what it held.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.h"

namespace brindor::platform::x11 {

class X11Connection;
struct ClipboardServer;

class X11Pasteboard final : public Pasteboard {
 public:
  static constexpr std::chrono::milliseconds kReplyWait{250};

  // nullptr when no server answers at `display_name` or it lacks XFixes.
  static std::unique_ptr<X11Pasteboard> open(std::string_view display_name);
  ~X11Pasteboard() override;

  std::optional<int64_t> change_count() override;
  std::optional<size_t> item_count() override;
  std::optional<std::vector<std::string>> item_types(size_t index) override;
  ItemData item_data(size_t index, std::string_view type, uint64_t limit) override;
  std::optional<int64_t> clear_contents() override;
  bool write_items(const std::vector<PasteboardItem>& items) override;
  std::expected<void, ClipboardFailure> write_text(std::string_view text, bool concealed) override;
  std::expected<std::string, ClipboardFailure> read_text() override;
  // Through a running clipboard manager's CLIPBOARD_MANAGER selection (SAVE_TARGETS).
  HandOver hand_over_contents(std::chrono::milliseconds wait) override;
  // Remembers the front window's client as the paste's reader.
  void note_paste_keys(int64_t change_count) override;
  // A content target asked for through CLIPBOARD, or through PRIMARY while it
  // carries that write, after the paste keys and by the paste's reader where
  // it is known.
  std::optional<bool> contents_read(int64_t change_count) override;
  std::optional<bool> wrote_since(int64_t change_count) override;
  // PRIMARY as offer_as_primary found it.
  void restore_companion_selection(int64_t change_count) override;

  // Offers what this process serves as CLIPBOARD as the PRIMARY selection
  // too (the keys of some terminals paste PRIMARY), keeping what PRIMARY
  // held until restore_companion_selection: read within 100 ms and 64 MiB,
  // text first, keeping what a slow owner answered in time (nothing when it
  // answered nothing, and PRIMARY is then released). False when another client owns CLIPBOARD
  // or PRIMARY could not be taken.
  bool offer_as_primary();

 private:
  // What the last item_count read: our own offer's pairs or another owner's types.
  struct ReadType {
    std::string type;
    std::string target;
    bool latin1 = false;
    std::shared_ptr<const std::string> own;  // set when the offer was ours
  };
  struct ReadList {
    bool has_item = false;
    bool types_known = false;
    std::vector<ReadType> types;
  };

  X11Pasteboard(std::shared_ptr<ClipboardServer> server, std::unique_ptr<X11Connection> connection);
  std::optional<int64_t> take_selection(std::vector<PasteboardPair> pairs);

  std::shared_ptr<ClipboardServer> server_;       // the thread's state; touched only on the thread
  std::unique_ptr<X11Connection> connection_;
  std::mutex mu_;
  ReadList read_list_;
};

}  // namespace brindor::platform::x11
