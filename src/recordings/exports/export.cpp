/*
 * Turns a stored recording into a Markdown or JSON document and writes it to a chosen path. build
 * reads the manifest, bookmarks and transcript from the store and hands them to markdown_form or
 * json_form; export_with runs build again and writes the result. Segments travel as indexes into
 * Transcript::segments, so the results of visible_segments, note_segments and words_in_span can be
 * combined without copying segments. The form functions work only on their arguments, and no state
 * is kept between calls.
 */
#include "recordings/exports/export.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <set>

#include "core/paths.h"
#include "recordings/model/codec.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace brindor::recordings::exports {
namespace {

using model::Bookmark;
using model::Transcript;

constexpr std::string_view kTarget = "brindor::recordings::exports";
constexpr std::string_view kIntoDataFolder = "data_folder";
constexpr std::string_view kIntoLogFolder = "log_folder";
constexpr std::string_view kFallbackName = "Recording";
constexpr size_t kMaxNameChars = 80;
constexpr uint64_t kHourMs = 3'600'000;

// The code point at s[i] and its length; a broken byte reads as itself, one byte long.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4. A stray
  // continuation byte such as 0x80 matches none of them and falls to 1.
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, so a caller adding the length
  // never steps past the end. i must be below s.size().
  if (n == 1 || i + n > s.size()) return {b, 1};
  // The mask drops the length bits. For 0xC3 0xA9 it is 0x1F, leaving 3; the loop then gives (3 <<
  // 6) | 0x29 = 0xE9.
  char32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// Control characters and path separators. A stray byte from 0x80 to 0x9F is read as its own value,
// so it is blanked too.
bool blanked_in_names(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == ':' || c == '\\'; }

// Runs of white space as one space, none at either end.
std::string joined_words(std::string_view s) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = util::white_space_length_at(s, i); n > 0) {
      // The gap is only remembered here and written before the next word, so white space at the
      // end leaves nothing behind.
      gap = true;
      i += n;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += s[i++];
  }
  return out;
}

// Counts code points rather than bytes, so the cut does not land inside a whole UTF-8 sequence.
std::string first_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size() && seen < count; ++seen) i += code_point_at(s, i).second;
  return std::string(s.substr(0, i));
}

// A set, because the notes of two bookmarks may overlap the same segment.
std::set<size_t> all_note_segments(const Transcript& t, const model::BookmarkFile& f) {
  std::set<size_t> out;
  for (const auto& b : f.bookmarks) {
    for (size_t i : note_segments(t, b)) out.insert(i);
  }
  return out;
}

// A given name wins, then a number for a separated speaker (1 when it has no index), then a word
// for the stream. An unknown id or a file stream gives an empty label, and markdown_form then
// prints the time alone.
std::string speaker_label(const Transcript& t, std::string_view speaker_id) {
  const auto it = std::find_if(t.speakers.begin(), t.speakers.end(),
                               [&](const model::Speaker& s) { return s.id == speaker_id; });
  if (it == t.speakers.end()) return "";
  if (it->name) return *it->name;
  if (it->kind == model::SpeakerKind::Separated) return fmt::format("Speaker {}", it->index.value_or(1));
  switch (it->stream) {
    case model::StreamId::Input:
      return "You";
    case model::StreamId::Output:
      return "Others";
    case model::StreamId::File:
      return "";
  }
  return "";
}

constexpr std::string_view kNoteLabel = "Note";

// One paragraph of the transcript: the start of its first segment and the text of the segments
// joined into it.
struct Turn {
  uint64_t start_ms = 0;
  std::string label;
  std::string text;
};

// Merges neighbouring visible segments with the same label. Segments labelled You, You, Others,
// You give three turns, the first one starting where its first segment starts.
std::vector<Turn> turns_of(const Transcript& t, const std::set<size_t>& notes) {
  std::vector<Turn> turns;
  for (size_t i : visible_segments(t)) {
    const auto& seg = t.segments[i];
    // A segment overlapping a note is labelled Note in place of its speaker, which also keeps the
    // speech after it from joining the turn before it.
    std::string label = notes.contains(i) ? std::string(kNoteLabel) : speaker_label(t, seg.speaker);
    // Every note is a turn of its own.
    if (label != kNoteLabel && !turns.empty() && turns.back().label == label) {
      turns.back().text += ' ';
      turns.back().text += seg.text;
      continue;
    }
    turns.push_back({seg.start_ms, std::move(label), seg.text});
  }
  return turns;
}

// A note worth writing: its raw text without the white space around it.
std::string note_text(const Bookmark& b) { return b.note ? std::string(util::trim(b.note->raw)) : std::string(); }

void append_bookmark(std::string& out, const Transcript& t, const std::vector<size_t>& visible, const Bookmark& b) {
  out += fmt::format("\n**{}** ({} to {})\n", time_text(b.at_ms), time_text(b.start_ms), time_text(b.end_ms));
  const std::string note = note_text(b);
  std::vector<size_t> from = visible;
  if (!note.empty()) {
    // The segments of the spoken note are taken out of the quoted words, so the same speech is not
    // printed as both words and note. A note with blank raw text takes nothing out.
    const auto own = note_segments(t, b);
    std::erase_if(from, [&](size_t i) { return std::find(own.begin(), own.end(), i) != own.end(); });
  }
  if (const auto words = words_in_span(t, from, b.start_ms, b.end_ms); !words.empty()) out += fmt::format("\n{}\n", words);
  if (!note.empty()) out += fmt::format("\nNote: {}\n", note);
}

// Just these five manifest fields reach the JSON file.
util::Json recording_value(const model::Manifest& m) {
  util::Json r = util::Json::object();
  r["created_at"] = m.created_at;
  r["duration_ms"] = m.duration_ms;
  r["id"] = m.id;
  r["source_kind"] = std::string(model::word(m.source.kind));
  r["title"] = m.title;
  return r;
}

// Two-space indent, keys sorted at every level, one final newline.
std::expected<std::string, RecError> pretty(const util::Json& v) {
  try {
    // The strict handler throws on text that is not valid UTF-8, and the catch turns that into the
    // "encode" failure.
    return v.dump(2, ' ', /*ensure_ascii=*/false, util::Json::error_handler_t::strict) + "\n";
  } catch (const std::exception&) {
    return std::unexpected(RecError::failed("encode"));
  }
}

}  // namespace

std::string_view word(ExportReply reply) { return reply == ExportReply::Saved ? "saved" : "cancelled"; }

// The order is: blank the unfit characters, join the white space, strip the dots, cut to length.
// "..Q1: plan/review." becomes "..Q1 plan review." and then "Q1 plan review".
std::string suggested_stem(std::string_view title) {
  std::string blanked;
  for (size_t i = 0; i < title.size();) {
    const auto [c, n] = code_point_at(title, i);
    if (blanked_in_names(c)) {
      blanked += ' ';
    } else {
      blanked.append(title.substr(i, n));
    }
    i += n;
  }
  std::string name = joined_words(blanked);
  // A leading dot would make a hidden file on Unix-like systems. A name made only of dots finds no
  // first character and becomes empty.
  const size_t first = name.find_first_not_of('.');
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
  // Stripping the dots of "... notes" leaves a space in front, and the cut may end on one, so the
  // name is trimmed once more.
  name = std::string(util::trim(first_chars(name, kMaxNameChars)));
  return name.empty() ? std::string(kFallbackName) : name;
}

// The ending is added after the cut, so the full name may be longer than kMaxNameChars. "Standup"
// gives "Standup.md" or "Standup bookmarks.json".
std::string file_name_for(std::string_view title, model::ExportFormat format) {
  const std::string stem = suggested_stem(title);
  return format == model::ExportFormat::Markdown ? fmt::format("{}.md", stem) : fmt::format("{} bookmarks.json", stem);
}

std::string time_text(uint64_t ms) {
  // Part seconds are dropped. 3,725,000 ms is 3,725 s: 5 seconds, 125 / 60 = 2 minutes and 1 hour,
  // so "1:02:05".
  const uint64_t seconds = ms / 1000 % 60;
  const uint64_t minutes = ms / 1000 % 3600 / 60;
  if (ms < kHourMs) return fmt::format("{:02}:{:02}", minutes, seconds);
  return fmt::format("{}:{:02}:{:02}", ms / kHourMs, minutes, seconds);
}

std::string date_text(std::string_view created_at) {
  const auto stamp = util::parse_rfc3339(created_at);
  if (!stamp) return std::string(created_at);
  // The clock time as written: the moment moved by its own offset.
  const int64_t local_s = stamp->unix_millis / 1000 - (stamp->unix_millis % 1000 < 0 ? 1 : 0) + stamp->offset_seconds;
  // local_s is already rounded down for moments before 1970: -1,500 ms gives -1 - 1 = -2 s.
  // Flooring to the day in the same direction keeps the clock part from 00:00 to 23:59.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{local_s}});
  const std::chrono::hh_mm_ss clock{std::chrono::sys_seconds{std::chrono::seconds{local_s}} - day};
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count());
}

std::string_view source_label(model::SourceKind kind) {
  // Without a default case the compiler can warn about a kind that has no label; the empty text
  // after the switch serves a value outside the enum.
  switch (kind) {
    case model::SourceKind::VideoCall:
      return "Video call";
    case model::SourceKind::InPerson:
      return "In-person meeting";
    case model::SourceKind::SystemPlayback:
      return "Video or podcast";
    case model::SourceKind::File:
      return "Imported file";
    case model::SourceKind::PodcastLink:
      return "Podcast link";
    case model::SourceKind::YoutubeLink:
      return "YouTube link";
  }
  return "";
}

// Indexes in transcript order. Both forms take their words from this list, which is how hidden
// segments stay out of an export.
std::vector<size_t> visible_segments(const Transcript& t) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.segments.size(); ++i) {
    if (!t.segments[i].hidden) out.push_back(i);
  }
  return out;
}

std::string words_in_span(const Transcript& t, const std::vector<size_t>& segments, uint64_t start_ms,
                          uint64_t end_ms) {
  std::string out;
  for (size_t i : segments) {
    for (const auto& w : t.segments[i].words) {
      // Only the start of a word counts. For a span of 1,000 to 2,000, a word starting at 1,999 is
      // in even if it ends later, and one at 2,000 is left for a span that starts there.
      if (w.s < start_ms || w.s >= end_ms) continue;
      if (!out.empty()) out += ' ';
      out += w.t;
    }
  }
  return out;
}

std::vector<size_t> note_segments(const Transcript& t, const Bookmark& b) {
  std::vector<size_t> out;
  if (!b.note) return out;
  for (size_t i = 0; i < t.segments.size(); ++i) {
    const auto& seg = t.segments[i];
    // Touching is not overlapping: for a note from 5,000 to 8,000, a segment ending at 5,000 is
    // out, while one from 7,900 to 9,000 is taken whole. Hidden segments are returned too, so
    // callers match the result against the visible ones.
    if (seg.stream == model::StreamId::Input && seg.start_ms < b.note->end_ms && seg.end_ms > b.note->start_ms) {
      out.push_back(i);
    }
  }
  return out;
}

std::expected<std::string, RecError> json_form(const model::Manifest& m, const model::BookmarkFile& f,
                                               const std::optional<Transcript>& t) {
  util::Json bookmarks = util::Json::array();
  const std::vector<size_t> visible = t ? visible_segments(*t) : std::vector<size_t>{};
  for (const auto& b : f.bookmarks) {
    util::Json v = model::to_value(b);
    // Unlike the Markdown form, the words of a spoken note stay in this text. Without a transcript
    // the text is empty and the revision 0, so both keys are present either way.
    v["text"] = t ? words_in_span(*t, visible, b.start_ms, b.end_ms) : std::string();
    v["text_revision"] = t ? t->revision : 0u;
    bookmarks.push_back(std::move(v));
  }
  util::Json doc = util::Json::object();
  doc["bookmarks"] = std::move(bookmarks);
  doc["recording"] = recording_value(m);
  doc["schema"] = 1;
  return pretty(doc);
}

std::string markdown_form(const model::Manifest& m, const model::BookmarkFile& f, const Transcript& t) {
  std::string out = fmt::format("# {}\n\n", m.title);
  out += fmt::format("- Date: {}\n", date_text(m.created_at));
  out += fmt::format("- Length: {}\n", time_text(m.duration_ms));
  out += fmt::format("- Source: {}\n", source_label(m.source.kind));
  // No bookmarks means no heading for them, while the transcript heading below is written even
  // when no turn follows.
  if (!f.bookmarks.empty()) {
    out += "\n## Bookmarks\n";
    const auto visible = visible_segments(t);
    for (const auto& b : f.bookmarks) append_bookmark(out, t, visible, b);
  }
  out += "\n## Transcript\n";
  // The notes of all bookmarks are gathered first, because a segment's label depends on whether
  // one of them covers it.
  for (const auto& turn : turns_of(t, all_note_segments(t, f))) {
    const std::string heading =
        turn.label.empty() ? time_text(turn.start_ms) : fmt::format("{} {}", time_text(turn.start_ms), turn.label);
    out += fmt::format("\n**{}:** {}\n", heading, turn.text);
  }
  return out;
}

std::expected<Built, RecError> build(const store::Store& store, std::string_view id, model::ExportFormat format) {
  auto manifest = store.read_manifest(id);
  if (!manifest) return std::unexpected(manifest.error());
  auto bookmarks = store.read_bookmarks(id);
  if (!bookmarks) return std::unexpected(bookmarks.error());
  // A failed read is not returned yet: the JSON form goes on without a transcript, and only
  // Markdown answers with the error.
  auto transcript = store.read_transcript(id);
  Built built{file_name_for(manifest->title, format), {}};
  if (format == model::ExportFormat::Json) {
    // Bookmarks are worth exporting without a transcript.
    const auto t = transcript ? *transcript : std::nullopt;
    auto text = json_form(*manifest, *bookmarks, t);
    if (!text) return std::unexpected(text.error());
    built.content = std::move(*text);
    return built;
  }
  if (!transcript) return std::unexpected(transcript.error());
  // The read worked but held no transcript, which gets a code of its own, apart from a failed
  // read.
  if (!*transcript) return std::unexpected(RecError::invalid("no_transcript"));
  built.content = markdown_form(*manifest, *bookmarks, **transcript);
  return built;
}

std::expected<ExportReply, RecError> export_with(const store::Store& store, std::string_view id,
                                                 model::ExportFormat format,
                                                 const std::optional<std::filesystem::path>& path) {
  // Built before the path is looked at, so a recording that cannot be built answers its error even
  // when no path was chosen.
  auto built = build(store, id, format);
  if (!built) return std::unexpected(built.error());
  if (!path) return ExportReply::Cancelled;
  // A refused path returns before write_atomic, so nothing is written there. The error carries
  // just the word for the folder.
  if (auto refusal = core::paths::export_refusal(*path)) {
    util::log::warn(kTarget, "{}", core::paths::refusal_text(*refusal, *path));
    const bool data = refusal == core::paths::ExportRefusal::IntoData;
    return std::unexpected(RecError::failed(std::string(data ? kIntoDataFolder : kIntoLogFolder)));
  }
  if (auto written = store::write_atomic(*path, built->content); !written) return std::unexpected(written.error());
  return ExportReply::Saved;
}

}  // namespace brindor::recordings::exports
