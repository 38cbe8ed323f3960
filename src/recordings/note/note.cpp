/*
 * Keeps a bookmark's voice note: the raw samples are wrapped as a WAV, compressed, and then named
 * on the bookmark. save runs that path and turns any failure into Kept::No with a log line, while
 * set_raw adds the text later and hands its errors to the caller. File names are built from the
 * bookmark id, so save and remove_audio check the id before they touch the disk.
 */
#include "recordings/note/note.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

#include "history/clip_audio.h"
#include "recordings/bookmarks/bookmarks.h"
#include "recordings/store/store.h"
#include "report_intake/audio.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/private_dirs.h"
#include "util/read_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace brindor::recordings::note {

namespace fs = std::filesystem;

namespace {

RecError raw_unusable() { return RecError::failed("note_pcm"); }
RecError encode_failed() { return RecError::failed("note_encode"); }

// The error code overload doesn't throw on file system errors, and a file that is already gone is
// no error.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::expected<fs::path, RecError> notes_folder(const fs::path& root, std::string_view id) {
  auto folder = store::Store{root}.recording_dir(id);
  if (!folder) return std::unexpected(folder.error());
  return *folder / kNotesDir;
}

}  // namespace

// The path is relative to the recording's folder; its "notes" must stay equal to kNotesDir, and
// the file name equal to the one save writes.
std::string audio_value(std::string_view bookmark_id) { return fmt::format("notes/{}.m4a", bookmark_id); }

std::expected<void, RecError> write_wav(const fs::path& raw, const fs::path& wav) {
  struct stat st{};
  // The size is checked before the file is read, so an oversized file never reaches memory. A file
  // of exactly kLargestRaw bytes is accepted.
  if (::stat(raw.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(raw_unusable());
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0 || size > kLargestRaw) return std::unexpected(raw_unusable());
  auto samples = util::read_file(raw);
  if (!samples) return std::unexpected(raw_unusable());
  // Uses the number of bytes actually read, not the earlier stat, so the header matches the data
  // behind it.
  const auto header = history::clip_audio::wav_header(samples->size());
  std::string bytes(header.begin(), header.end());
  bytes += *samples;
  util::AtomicWriteOptions options;
  options.mode = util::kPrivateFileMode;
  if (!util::atomic_write(wav, bytes, options)) return std::unexpected(encode_failed());
  return {};
}

std::expected<void, RecError> AppEncoder::encode(const fs::path& raw, const fs::path& destination) const {
  fs::path wav = destination;
  // Appends to the full name, giving "x.m4a.wav"; replace_extension would give "x.wav".
  wav += ".wav";
  if (auto written = write_wav(raw, wav); !written) {
    remove_quietly(wav);
    return written;
  }
  auto compressed = report_intake::audio::compress_description(tools_, wav, destination);
  // Removed before the result is looked at, so success and failure both clean up.
  remove_quietly(wav);
  if (!compressed) return std::unexpected(encode_failed());
  return {};
}

Kept save(const fs::path& root, std::string_view id, std::string_view bookmark_id, const capture::NoteClip& clip,
          const Encoder& encoder) {
  // The lambda gathers every early return into one result, so the logging and the removal of the
  // raw clip stand once below.
  auto kept = [&]() -> std::expected<void, RecError> {
    if (!model::valid_bookmark_id(bookmark_id)) return std::unexpected(RecError::invalid("bad_id"));
    if (clip.end_ms < clip.start_ms) return std::unexpected(RecError::invalid("bookmark_note"));
    auto folder = notes_folder(root, id);
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    // An existing folder is no error, and the chmod that follows sets the private mode on it as
    // well.
    fs::create_directories(*folder, ec);
    if (ec) return std::unexpected(RecError::failed("io"));
    ::chmod(folder->c_str(), util::kPrivateDirMode);
    const fs::path destination = *folder / fmt::format("{}.m4a", bookmark_id);
    // The audio is written before the bookmark names it, so a failed encode leaves the bookmark
    // unchanged.
    if (auto encoded = encoder.encode(clip.path, destination); !encoded) return encoded;
    model::BookmarkNote note{clip.start_ms, clip.end_ms, audio_value(bookmark_id), ""};
    if (auto changed = bookmarks::change_note(store::Store{root}, id, bookmark_id, note); !changed) {
      remove_quietly(destination);
      return std::unexpected(changed.error());
    }
    return {};
  }();
  if (kept) return Kept::Yes;
  util::log::info("recordings", "recordings: note for {} not kept: {}", bookmark_id, model::debug_form(kept.error()));
  remove_quietly(clip.path);
  return Kept::No;
}

std::string normalised_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  bool gap = false;
  while (i < text.size()) {
    if (const size_t blank = util::white_space_length_at(text, i); blank > 0) {
      gap = true;
      i += blank;
      continue;
    }
    // A space is written only once a further character follows, which drops blanks at both ends: "
    // a \n b " becomes "a b".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += text[i++];
  }
  // The limit applies after blanks are collapsed and counts code points, so the cut never splits a
  // character.
  out.resize(util::code_point_prefix_bytes(out, kLongestRaw));
  return out;
}

std::expected<model::Bookmark, RecError> set_raw(const fs::path& root, std::string_view id,
                                                 std::string_view bookmark_id, std::string_view text) {
  return bookmarks::change_note(store::Store{root}, id, bookmark_id, bookmarks::RawText{normalised_text(text)});
}

void remove_audio(const fs::path& root, std::string_view id, std::string_view bookmark_id) {
  if (!model::valid_bookmark_id(bookmark_id)) return;
  auto folder = notes_folder(root, id);
  if (!folder) return;
  remove_quietly(*folder / fmt::format("{}.m4a", bookmark_id));
  remove_quietly(*folder / fmt::format("{}.pcm", bookmark_id));
}

}  // namespace brindor::recordings::note
