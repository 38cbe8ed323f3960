#pragma once
// The press machine of a running meeting: a press drops a live bookmark and
// opens a 10 s window, a press inside it starts the bookmark's voice note, the
// next press (or 60 s) ends the note, and a window nobody presses in closes.
// One slot: at most one window or one note, for one recording.
//
// The surroundings are the World W, so tests drive the machine on a manual
// clock with a scheduler they run themselves:
//   uint64_t now_ms();                                   the machine clock
//   std::optional<Live> live();                          the running recording
//   std::expected<std::string, RecError> add_live(rec, at_ms);  the new bookmark's id
//   std::expected<void, RecError> note_mic();           can the microphone carry a note now
//   std::expected<void, RecError> note_begin(rec, bm);
//   std::expected<capture::NoteClip, RecError> note_end(rec);
//   void save_note(rec, bm, clip);                       returns at once
//   void tell(model::NoteStateChanged);                  "recordings_note_state"
//   void after(uint64_t ms, std::function<void()>);      a ticker, never cancelled
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "recordings/capture/session.h"
#include "recordings/model/enums.h"
#include "recordings/model/errors.h"
#include "recordings/model/live.h"

namespace brindor::recordings::bookmarks_live {

using model::RecError;

inline constexpr uint64_t kWindowMs = 10'000;
inline constexpr uint64_t kLongestMs = 60'000;
// A press this soon after the 60 s cut ends that note rather than adding a bookmark.
inline constexpr uint64_t kCutGraceMs = 2'999;

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Window {
  uint64_t since = 0;
  std::string recording_id;
  std::string bookmark_id;
  bool operator==(const Window&) const = default;
};
struct Note {
  uint64_t since = 0;
  std::string recording_id;
  std::string bookmark_id;
  bool operator==(const Note&) const = default;
};
using Phase = std::variant<Idle, Window, Note>;

struct Live {
  std::string recording_id;
  uint64_t elapsed_ms = 0;
};

enum class PressKind { Bookmark, NoteStarted, NoteEnded };
std::string_view word_of(PressKind k);

struct PressReply {
  PressKind kind = PressKind::Bookmark;
  std::string bookmark_id;
  bool operator==(const PressReply&) const = default;
};

inline RecError not_recording() { return RecError::invalid("not_recording"); }
inline RecError no_note() { return RecError::invalid("no_note"); }

template <class W>
class Machine {
 public:
  explicit Machine(W& world) : world_(world) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  uint64_t window_ms = kWindowMs;
  uint64_t longest_ms = kLongestMs;

  std::expected<PressReply, RecError> on_press() {
    const uint64_t now = world_.now_ms();
    // The microphone question runs before the slot is held for the press.
    std::optional<std::expected<void, RecError>> mic;
    bool window_seen = false;
    {
      std::lock_guard look(slot_mu_);
      window_seen = std::holds_alternative<Window>(slot_);
    }
    if (window_seen) mic = world_.note_mic();

    std::lock_guard hold(slot_mu_);
    expire(now);
    const std::optional<Live> live = world_.live();
    if (!live) {
      close();
      return std::unexpected(not_recording());
    }
    if (!std::holds_alternative<Idle>(slot_) && recording_of(slot_) != live->recording_id) close();

    const std::optional<Cut> cut = take_cut();
    if (std::holds_alternative<Idle>(slot_) && cut && cut->recording_id == live->recording_id &&
        elapsed(cut->at, now) <= kCutGraceMs) {
      return PressReply{PressKind::NoteEnded, cut->bookmark_id};
    }

    if (std::holds_alternative<Idle>(slot_)) return open_window(*live, now);
    if (auto* window = std::get_if<Window>(&slot_)) return start_note(*window, mic, now);
    const std::string bookmark_id = std::get<Note>(slot_).bookmark_id;
    if (auto ended = finish_note(); !ended) return std::unexpected(ended.error());
    return PressReply{PressKind::NoteEnded, bookmark_id};
  }

  void tick() {
    std::lock_guard hold(slot_mu_);
    expire(world_.now_ms());
  }

  // The recording-ended hook: its window or note closes.
  void recording_ended(const std::string& recording_id) {
    std::lock_guard hold(slot_mu_);
    if (!std::holds_alternative<Idle>(slot_) && recording_of(slot_) == recording_id) close();
  }

  void tell(const std::string& recording_id, const std::string& bookmark_id, model::NoteState state) {
    world_.tell(model::NoteStateChanged{recording_id, bookmark_id, state,
                                        state == model::NoteState::WindowOpen ? window_ms : 0});
  }

  Phase phase() const {
    std::lock_guard hold(slot_mu_);
    return slot_;
  }

 private:
  struct Cut {
    std::string recording_id;
    std::string bookmark_id;
    uint64_t at = 0;
  };

  static uint64_t elapsed(uint64_t since, uint64_t now) { return now > since ? now - since : 0; }

  static const std::string& recording_of(const Phase& p) {
    if (const auto* w = std::get_if<Window>(&p)) return w->recording_id;
    return std::get<Note>(p).recording_id;
  }

  std::optional<Cut> take_cut() {
    std::lock_guard hold(cut_mu_);
    return std::exchange(last_cut_, std::nullopt);
  }

  void ticker(uint64_t ms) {
    world_.after(ms, [this] { tick(); });
  }

  std::expected<PressReply, RecError> open_window(const Live& live, uint64_t now) {
    auto added = world_.add_live(live.recording_id, live.elapsed_ms);
    if (!added) return std::unexpected(added.error());
    slot_ = Window{now, live.recording_id, *added};
    tell(live.recording_id, *added, model::NoteState::WindowOpen);
    ticker(window_ms);
    return PressReply{PressKind::Bookmark, *added};
  }

  std::expected<PressReply, RecError> start_note(Window window, const std::optional<std::expected<void, RecError>>& mic,
                                                 uint64_t now) {
    auto begun = mic && !*mic ? std::expected<void, RecError>(std::unexpected(mic->error()))
                              : world_.note_begin(window.recording_id, window.bookmark_id);
    if (!begun) {
      slot_ = Idle{};
      tell(window.recording_id, window.bookmark_id, model::NoteState::Closed);
      return std::unexpected(begun.error());
    }
    slot_ = Note{now, window.recording_id, window.bookmark_id};
    tell(window.recording_id, window.bookmark_id, model::NoteState::Recording);
    ticker(longest_ms);
    return PressReply{PressKind::NoteStarted, window.bookmark_id};
  }

  // Closes what has run out by `now`.
  void expire(uint64_t now) {
    if (const auto* w = std::get_if<Window>(&slot_)) {
      if (elapsed(w->since, now) >= window_ms) close();
    } else if (const auto* n = std::get_if<Note>(&slot_)) {
      if (elapsed(n->since, now) >= longest_ms) {
        {
          std::lock_guard hold(cut_mu_);
          last_cut_ = Cut{n->recording_id, n->bookmark_id, now};
        }
        close();
      }
    }
  }

  void close() {
    if (const auto* w = std::get_if<Window>(&slot_)) {
      const Window closed = *w;
      slot_ = Idle{};
      tell(closed.recording_id, closed.bookmark_id, model::NoteState::Closed);
    } else if (std::holds_alternative<Note>(slot_)) {
      (void)finish_note();
    }
  }

  std::expected<std::string, RecError> finish_note() {
    const Phase taken = std::exchange(slot_, Idle{});
    const auto* note = std::get_if<Note>(&taken);
    if (note == nullptr) return std::unexpected(no_note());
    auto clip = world_.note_end(note->recording_id);
    if (!clip) {
      tell(note->recording_id, note->bookmark_id, model::NoteState::Closed);
      return std::unexpected(clip.error());
    }
    world_.save_note(note->recording_id, note->bookmark_id, *clip);
    return note->bookmark_id;
  }

  W& world_;
  mutable std::mutex slot_mu_;
  Phase slot_ = Idle{};
  std::mutex cut_mu_;
  std::optional<Cut> last_cut_;
};

}  // namespace brindor::recordings::bookmarks_live
