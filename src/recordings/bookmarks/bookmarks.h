#pragma once
// Every change to a recording's bookmarks: ids, the insert in time order, the
// fit of a bookmark's span and text to the transcript (the settle), and the
// operations the commands, the live presses and the voice notes call. Each
// change runs inside Store::update_bookmarks, under the recording's lock.
//
//   auto b = bookmarks::add_at(store, rec_id, 62'000);   // made "after", settled
//
// The list stays ordered by at_ms; equal times keep the order they came in.
//
// Operations: insert (stable by at_ms), settle over a Ground (read_ground: finished, duration, transcript and
// whether it could be read; the span fitted to the nearest visible segment boundaries within -45 s/+30 s, or
// collapsed, and the words strictly inside it), the catch-up of add_at and set_span_in, add_live, change_note
// (a whole note or its raw text) and delete_in, which then drops the note's files.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "recordings/model/bookmarks.h"
#include "recordings/model/errors.h"
#include "recordings/model/transcript.h"
#include "recordings/store/store.h"

namespace brindor::recordings::bookmarks {

using model::RecError;

// How far around the bookmark's moment the settle looks for boundaries.
inline constexpr uint64_t kLookBackMs = 45'000;
inline constexpr uint64_t kLookAheadMs = 30'000;

// "bm_", 9 base-36 digits of the Unix millisecond, 9 of a random v4 UUID.
std::string new_bookmark_id();
std::string bookmark_id_from(uint64_t unix_ms, unsigned __int128 uuid);

// The local time with its offset, to the second: one per operation.
std::string stamp_now();

// Appends a fresh bookmark collapsed at at_ms and re-sorts stably; answers its id.
std::string insert(model::BookmarkFile& file, model::BookmarkMade made, uint64_t at_ms, const std::string& stamp);

// What a settle reads besides the bookmark.
struct Ground {
  bool finished = false;      // the manifest's state is not "recording"
  uint64_t duration_ms = 0;   // bounds spans only once finished
  std::optional<model::Transcript> transcript;
  bool transcript_ok = true;  // false only when the transcript could not be read
};

// The manifest's error as it is; an unreadable transcript reads as none.
std::expected<Ground, RecError> read_ground(const store::Store& store, std::string_view id);

// Fits the span (unless set by hand) and the text; true when any field
// changed, and only then is updated_at the stamp.
bool settle(model::Bookmark& b, const Ground& ground, const std::string& stamp);

// Settles every bookmark whose text came from another transcript revision;
// nothing when the transcript could not be read.
void catch_up(model::BookmarkFile& file, const Ground& ground, const std::string& stamp);

// A bookmark made after the fact; invalid "bookmark_at" beyond a finished recording.
std::expected<model::Bookmark, RecError> add_at(const store::Store& store, std::string_view id, uint64_t at_ms);
// A bookmark dropped during the recording; not settled.
std::expected<model::Bookmark, RecError> add_live(const store::Store& store, std::string_view id, uint64_t at_ms);
// A span set by hand; either end may be left as it is.
std::expected<model::Bookmark, RecError> set_span_in(const store::Store& store, std::string_view id,
                                                     std::string_view bookmark_id, std::optional<uint64_t> start_ms,
                                                     std::optional<uint64_t> end_ms);

// A note change: a whole note, or the raw text of the note already there.
struct RawText {
  std::string text;
};
using NoteChange = std::variant<model::BookmarkNote, RawText>;
std::expected<model::Bookmark, RecError> change_note(const store::Store& store, std::string_view id,
                                                     std::string_view bookmark_id, const NoteChange& change);

// Removes the bookmark, then its note's files (their failures ignored).
std::expected<void, RecError> delete_in(const store::Store& store, std::string_view id, std::string_view bookmark_id);

}  // namespace brindor::recordings::bookmarks
