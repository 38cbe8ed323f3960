#pragma once
// A bookmark's voice note: the raw cut the recorder wrote becomes the note's
// AAC file and its record on the bookmark, then its transcribed text; and a
// note's files go with their bookmark.
//
//   AppEncoder encoder(tools);
//   if (note::save(root, rec_id, bm_id, clip, encoder) == note::Kept::Yes) ...
//
// Files in the recording's "notes" folder: <bookmark id>.pcm (raw 16 kHz mono
// 16-bit samples), <bookmark id>.m4a.wav (the encoder's temporary WAV) and
// <bookmark id>.m4a (kept with the bookmark).
//
// save goes through a note::Encoder (AppEncoder: the raw cut behind clip_audio::wav_header, compressed by
// report_intake::audio::compress_description, the WAV removed on every path); also set_raw and remove_audio.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_tools.h"
#include "recordings/capture/session.h"
#include "recordings/model/bookmarks.h"
#include "recordings/model/errors.h"

namespace brindor::recordings::note {

using model::RecError;

// 600 seconds of 16 kHz 16-bit mono.
inline constexpr uint64_t kLargestRaw = 19'200'000;
inline constexpr size_t kLongestRaw = 4'000;  // scalar values of a note's text
inline constexpr std::string_view kNotesDir = "notes";

// "notes/<bookmark id>.m4a", the note's audio value.
std::string audio_value(std::string_view bookmark_id);

// Turns a raw file into the kept audio at the destination. Shared, thread-safe.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual std::expected<void, RecError> encode(const std::filesystem::path& raw,
                                               const std::filesystem::path& destination) const = 0;
};

// The raw samples behind a 44-byte WAV header in destination + ".wav",
// compressed like a report's spoken description; the WAV goes on every path.
class AppEncoder final : public Encoder {
 public:
  explicit AppEncoder(platform::SystemTools& tools) : tools_(tools) {}
  std::expected<void, RecError> encode(const std::filesystem::path& raw,
                                       const std::filesystem::path& destination) const override;

 private:
  platform::SystemTools& tools_;
};

// Writes the WAV form of a raw file: failed "note_pcm" for a missing, empty
// or too large raw file, failed "note_encode" when the WAV cannot be written.
std::expected<void, RecError> write_wav(const std::filesystem::path& raw, const std::filesystem::path& wav);

enum class Kept { No, Yes };

// Encodes the clip and records the note on the bookmark. Not kept: the raw
// file is gone, and so is the destination when the bookmark could not be changed.
Kept save(const std::filesystem::path& root, std::string_view id, std::string_view bookmark_id,
          const capture::NoteClip& clip, const Encoder& encoder);

// Words joined by single spaces, at most 4,000 scalar values.
std::string normalised_text(std::string_view text);
// Stores the note's transcribed text.
std::expected<model::Bookmark, RecError> set_raw(const std::filesystem::path& root, std::string_view id,
                                                 std::string_view bookmark_id, std::string_view text);

// The note's .m4a and .pcm; never fails.
void remove_audio(const std::filesystem::path& root, std::string_view id, std::string_view bookmark_id);

}  // namespace brindor::recordings::note
