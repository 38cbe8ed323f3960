/*
 * Keeps a recording's bookmarks: creates them, fits their time spans to the transcript, collects
 * the words inside and applies edits. Operations that need the transcript first read a Ground,
 * then change the file inside the store's update_bookmarks callback. There catch_up refreshes
 * bookmarks whose text belongs to another transcript revision before the requested change is made.
 * settle does the fitting and text collection for one bookmark, and copy_of turns the updated file
 * into the caller's result.
 */
#include "recordings/bookmarks/bookmarks.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "recordings/note/note.h"
#include "util/time.h"
#include "util/uuid.h"

namespace brindor::recordings::bookmarks {

using model::Bookmark;
using model::BookmarkFile;
using model::ErrorCode;
using model::Segment;

namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t kDigits = 9;
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

// Fills a fixed field of kDigits from the right, padded with zeros, so 37 becomes 000000011. The
// equal width and the ascending alphabet make text order match numeric order. Digits beyond the
// ninth are dropped, which leaves the value modulo 36^9.
template <class N>
void append_base36(std::string& out, N value) {
  std::string digits(kDigits, '0');
  for (size_t i = kDigits; i-- > 0 && value != 0;) {
    digits[i] = kAlphabet[static_cast<size_t>(value % 36)];
    value /= 36;
  }
  out += digits;
}

RecError missing_bookmark() { return {ErrorCode::NotFound, "bookmark"}; }

// Subtracts the smaller from the larger, since an unsigned difference would otherwise wrap.
uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

std::vector<const Segment*> visible_segments(const model::Transcript& t) {
  std::vector<const Segment*> out;
  for (const auto& s : t.segments) {
    if (!s.hidden) out.push_back(&s);
  }
  return out;
}

bool any_word_within(const std::vector<const Segment*>& segments, uint64_t lo, uint64_t hi) {
  for (const Segment* s : segments) {
    for (const auto& w : s->words) {
      // Touching is not overlapping: with lo at 1000, a word from 900 to 1000 is out and one
      // ending at 1001 is in.
      if (w.s < hi && w.e > lo) return true;
    }
  }
  return false;
}

// The value nearest the target among the picked ones; `prefer_larger` breaks ties.
template <class Pick>
std::optional<uint64_t> nearest(const std::vector<const Segment*>& segments, uint64_t target, bool prefer_larger,
                                Pick pick) {
  std::optional<uint64_t> best;
  for (const Segment* s : segments) {
    const std::optional<uint64_t> v = pick(*s);
    if (!v) continue;
    // With target 10 and candidates 8 and 12, the tie goes to 12 when prefer_larger is set and to
    // 8 otherwise.
    if (!best || distance(*v, target) < distance(*best, target) ||
        (distance(*v, target) == distance(*best, target) && (prefer_larger ? *v > *best : *v < *best))) {
      best = v;
    }
  }
  return best;
}

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The default fit around `at`, or none when the span collapses.
std::optional<Span> fitted_span(const std::vector<const Segment*>& segments, uint64_t at, uint64_t cap) {
  // Both window edges saturate instead of wrapping: lo stops at 0 and ahead at kUnbounded.
  const uint64_t lo = at >= kLookBackMs ? at - kLookBackMs : 0;
  const uint64_t ahead = at > kUnbounded - kLookAheadMs ? kUnbounded : at + kLookAheadMs;
  const uint64_t hi = std::min(cap, ahead);
  if (!any_word_within(segments, lo, hi)) return std::nullopt;

  auto start_of = [](const Segment& s) { return std::optional<uint64_t>(s.start_ms); };
  auto end_of = [](const Segment& s) { return std::optional<uint64_t>(s.end_ms); };
  // A start at or before the bookmark is preferred, so that the span contains it; only when there
  // is none does any start qualify. The end below mirrors this with ends at or after the bookmark.
  std::optional<uint64_t> S = nearest(segments, lo, false, [at](const Segment& s) {
    return s.start_ms <= at ? std::optional<uint64_t>(s.start_ms) : std::nullopt;
  });
  if (!S) S = nearest(segments, lo, false, start_of);
  std::optional<uint64_t> E = nearest(segments, hi, true, [at](const Segment& s) {
    return s.end_ms >= at ? std::optional<uint64_t>(s.end_ms) : std::nullopt;
  });
  if (!E) E = nearest(segments, hi, true, end_of);
  if (!S || !E) return std::nullopt;

  // Start and end were picked independently and may come from different segments, so their order
  // is not a given. The second choice takes the latest start up to lo and the earliest end from hi
  // on, or else the outermost edges.
  if (*S >= *E) {
    std::optional<uint64_t> before_lo;
    std::optional<uint64_t> smallest_start;
    std::optional<uint64_t> after_hi;
    std::optional<uint64_t> largest_end;
    for (const Segment* s : segments) {
      if (s->start_ms <= lo && (!before_lo || s->start_ms > *before_lo)) before_lo = s->start_ms;
      if (!smallest_start || s->start_ms < *smallest_start) smallest_start = s->start_ms;
      if (s->end_ms >= hi && (!after_hi || s->end_ms < *after_hi)) after_hi = s->end_ms;
      if (!largest_end || s->end_ms > *largest_end) largest_end = s->end_ms;
    }
    S = before_lo ? before_lo : smallest_start;
    E = after_hi ? after_hi : largest_end;
  }
  // Only the end is trimmed. With a cap of 5000, a span from 4000 to 6000 becomes 4000 to 5000,
  // while one starting at 5000 collapses.
  const uint64_t end = std::min(*E, cap);
  if (*S >= end) return std::nullopt;
  return Span{*S, end};
}

std::string words_within(const std::vector<const Segment*>& segments, uint64_t start, uint64_t end) {
  std::string text;
  for (const Segment* s : segments) {
    for (const auto& w : s->words) {
      // The same overlap rule as any_word_within; a word cut by an edge is taken whole.
      if (!(w.s < end && w.e > start)) continue;
      if (!text.empty()) text += ' ';
      text += w.t;
    }
  }
  return text;
}

// Revision 0 stands for having no transcript.
uint32_t revision_of(const Ground& g) { return g.transcript ? g.transcript->revision : 0; }

// The pointer goes into the vector, so an insertion, removal or sort can leave it pointing at the
// wrong place.
Bookmark* find(BookmarkFile& file, std::string_view bookmark_id) {
  auto it = std::find_if(file.bookmarks.begin(), file.bookmarks.end(),
                         [&](const Bookmark& b) { return b.id == bookmark_id; });
  return it == file.bookmarks.end() ? nullptr : &*it;
}

std::expected<Bookmark, RecError> copy_of(const std::expected<BookmarkFile, RecError>& file,
                                          std::string_view bookmark_id) {
  if (!file) return std::unexpected(file.error());
  for (const auto& b : file->bookmarks) {
    if (b.id == bookmark_id) return b;
  }
  return std::unexpected(missing_bookmark());
}

}  // namespace

// The time comes first, so ids from different milliseconds sort by creation. Nine digits hold
// about 1.0e14 ms; of the uuid only the low nine digits remain.
std::string bookmark_id_from(uint64_t unix_ms, unsigned __int128 uuid) {
  std::string id = "bm_";
  id.reserve(3 + 2 * kDigits);
  append_base36(id, unix_ms);
  append_base36(id, uuid);
  return id;
}

std::string new_bookmark_id() { return bookmark_id_from(store::now_ms(), util::uuid_number(util::uuid_v4())); }

std::string stamp_now() { return util::rfc3339_local(util::system_clock().now(), *util::system_time_zone()); }

std::string insert(BookmarkFile& file, model::BookmarkMade made, uint64_t at_ms, const std::string& stamp) {
  // Drawn again until no bookmark in this file has the id.
  std::string id = new_bookmark_id();
  while (find(file, id) != nullptr) id = new_bookmark_id();
  Bookmark b;
  b.id = id;
  b.made = made;
  // The span begins collapsed on the moment itself and marked Default, so settle is free to fit it
  // later.
  b.at_ms = b.start_ms = b.end_ms = b.auto_start_ms = b.auto_end_ms = at_ms;
  b.span_by = model::SpanBy::Default;
  b.created_at = b.updated_at = stamp;
  file.bookmarks.push_back(std::move(b));
  // Keeps the file ordered by at_ms. Being stable, the sort puts a new bookmark after existing
  // ones at the same moment.
  std::stable_sort(file.bookmarks.begin(), file.bookmarks.end(),
                   [](const Bookmark& x, const Bookmark& y) { return x.at_ms < y.at_ms; });
  return id;
}

// A failed manifest read fails the call, but a failed transcript read only clears transcript_ok.
std::expected<Ground, RecError> read_ground(const store::Store& store, std::string_view id) {
  auto manifest = store.read_manifest(id);
  if (!manifest) return std::unexpected(manifest.error());
  Ground g;
  g.finished = manifest->state != model::RecordingState::Recording;
  g.duration_ms = manifest->duration_ms;
  auto transcript = store.read_transcript(id);
  if (transcript) {
    g.transcript = std::move(*transcript);
  } else {
    g.transcript_ok = false;
  }
  return g;
}

// Refits a Default span, but leaves a Person span alone and only collects its text anew. Returns
// whether anything changed, and moves updated_at only then.
bool settle(Bookmark& b, const Ground& ground, const std::string& stamp) {
  const Bookmark before = b;
  const uint64_t at = b.at_ms;
  // The duration limits the span only once the recording has finished.
  const uint64_t cap = ground.finished ? ground.duration_ms : kUnbounded;
  const auto segments = ground.transcript ? visible_segments(*ground.transcript) : std::vector<const Segment*>{};
  if (b.span_by == model::SpanBy::Default) {
    const std::optional<Span> span = ground.transcript ? fitted_span(segments, at, cap) : std::nullopt;
    // Without a fit the span is empty, and since start equals end at the bookmark's moment it can
    // be fitted again later.
    const Span fit = span.value_or(Span{at, at});
    b.start_ms = b.auto_start_ms = fit.start;
    b.end_ms = b.auto_end_ms = fit.end;
  }
  b.text = ground.transcript ? words_within(segments, b.start_ms, b.end_ms) : std::string();
  b.text_revision = revision_of(ground);
  if (b == before) return false;
  b.updated_at = stamp;
  return true;
}

void catch_up(BookmarkFile& file, const Ground& ground, const std::string& stamp) {
  // Without this return, a failed read would look like revision 0 and replace stored text with
  // nothing.
  if (!ground.transcript_ok) return;
  const uint32_t revision = revision_of(ground);
  for (auto& b : file.bookmarks) {
    if (b.text_revision != revision) settle(b, ground, stamp);
  }
}

std::expected<Bookmark, RecError> add_at(const store::Store& store, std::string_view id, uint64_t at_ms) {
  const std::string stamp = stamp_now();
  auto ground = read_ground(store, id);
  if (!ground) return std::unexpected(ground.error());
  // The very end of the recording is still allowed.
  if (ground->finished && at_ms > ground->duration_ms) return std::unexpected(RecError::invalid("bookmark_at"));
  std::string made;
  auto file = store.update_bookmarks(id, [&](BookmarkFile& f) -> std::expected<void, RecError> {
    catch_up(f, *ground, stamp);
    made = insert(f, model::BookmarkMade::After, at_ms, stamp);
    // Looked up again by id, because insert sorts the vector and may reallocate it.
    settle(*find(f, made), *ground, stamp);
    return {};
  });
  return copy_of(file, made);
}

// Reads no transcript, so the span stays collapsed until a later catch_up meets a revision other
// than the bookmark's text_revision.
std::expected<Bookmark, RecError> add_live(const store::Store& store, std::string_view id, uint64_t at_ms) {
  const std::string stamp = stamp_now();
  std::string made;
  auto file = store.update_bookmarks(id, [&](BookmarkFile& f) -> std::expected<void, RecError> {
    made = insert(f, model::BookmarkMade::Live, at_ms, stamp);
    return {};
  });
  return copy_of(file, made);
}

std::expected<Bookmark, RecError> set_span_in(const store::Store& store, std::string_view id,
                                              std::string_view bookmark_id, std::optional<uint64_t> start_ms,
                                              std::optional<uint64_t> end_ms) {
  if (!model::valid_bookmark_id(bookmark_id)) return std::unexpected(RecError::invalid("bad_id"));
  const std::string stamp = stamp_now();
  auto ground = read_ground(store, id);
  if (!ground) return std::unexpected(ground.error());
  auto file = store.update_bookmarks(id, [&](BookmarkFile& f) -> std::expected<void, RecError> {
    catch_up(f, *ground, stamp);
    Bookmark* b = find(f, bookmark_id);
    if (b == nullptr) return std::unexpected(missing_bookmark());
    // With neither edge given, the call only brings the file up to date.
    if (!start_ms && !end_ms) return {};
    // A missing edge keeps its current value, and the check applies to the resulting pair. For a
    // span from 1000 to 4000, a new start of 5000 alone is refused.
    const uint64_t start = start_ms.value_or(b->start_ms);
    const uint64_t end = end_ms.value_or(b->end_ms);
    if (start >= end || (ground->finished && end > ground->duration_ms)) {
      return std::unexpected(RecError::invalid("bookmark_span"));
    }
    b->start_ms = start;
    b->end_ms = end;
    // Must be set before settle, which would otherwise overwrite the chosen edges with the default
    // fit.
    b->span_by = model::SpanBy::Person;
    b->updated_at = stamp;
    settle(*b, *ground, stamp);
    return {};
  });
  return copy_of(file, bookmark_id);
}

// A BookmarkNote replaces the whole note, or creates it. A RawText changes only the raw field and
// therefore needs an existing note.
std::expected<Bookmark, RecError> change_note(const store::Store& store, std::string_view id,
                                              std::string_view bookmark_id, const NoteChange& change) {
  const std::string stamp = stamp_now();
  auto file = store.update_bookmarks(id, [&](BookmarkFile& f) -> std::expected<void, RecError> {
    Bookmark* b = find(f, bookmark_id);
    if (b == nullptr) return std::unexpected(missing_bookmark());
    const auto before = b->note;
    if (const auto* whole = std::get_if<model::BookmarkNote>(&change)) {
      b->note = *whole;
    } else {
      if (!b->note) return std::unexpected(RecError{ErrorCode::NotFound, "bookmark_note"});
      b->note->raw = std::get<RawText>(change).text;
    }
    // Writing an identical note leaves updated_at as it was.
    if (b->note != before) b->updated_at = stamp;
    return {};
  });
  return copy_of(file, bookmark_id);
}

std::expected<void, RecError> delete_in(const store::Store& store, std::string_view id, std::string_view bookmark_id) {
  if (!model::valid_bookmark_id(bookmark_id)) return std::unexpected(RecError::invalid("bad_id"));
  auto file = store.update_bookmarks(id, [&](BookmarkFile& f) -> std::expected<void, RecError> {
    const auto removed = std::erase_if(f.bookmarks, [&](const Bookmark& b) { return b.id == bookmark_id; });
    if (removed == 0) return std::unexpected(missing_bookmark());
    return {};
  });
  if (!file) return std::unexpected(file.error());
  // Comes after the successful update, so a failed one does not cost a remaining bookmark its
  // audio.
  note::remove_audio(store.root, id, bookmark_id);
  return {};
}

}  // namespace brindor::recordings::bookmarks
