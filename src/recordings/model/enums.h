#pragma once
// Every enumeration of the meeting records with its words. A word is written
// and read exactly as listed (lower case); the order is the declaration order.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brindor::recordings::model {

template <class E>
struct Words;

#define BRINDOR_WORDS(E, ...)                                                  \
  template <>                                                                  \
  struct Words<E> {                                                            \
    static constexpr auto list = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

enum class RecordingState { Recording, Stopped, Interrupted, Failed };
BRINDOR_WORDS(RecordingState, "recording", "stopped", "interrupted", "failed");

enum class EndedReason { Stopped, Sleep, DeviceLost, DiskFull, Crash, TapFailed };
BRINDOR_WORDS(EndedReason, "stopped", "sleep", "device_lost", "disk_full", "crash", "tap_failed");

// The playback kinds record this computer's own audio output; their word "mac_playback" is fixed by the
// recording files and the pages.
enum class SourceKind { VideoCall, InPerson, SystemPlayback, File, PodcastLink, YoutubeLink };
BRINDOR_WORDS(SourceKind, "video_call", "in_person", "mac_playback", "file", "podcast_link", "youtube_link");

enum class LiveKind { VideoCall, InPerson, SystemPlayback };
BRINDOR_WORDS(LiveKind, "video_call", "in_person", "mac_playback");

enum class TranscriptState { None, Preview, Final, Failed };
BRINDOR_WORDS(TranscriptState, "none", "preview", "final", "failed");

enum class TranscriptFileState { Preview, Final };
BRINDOR_WORDS(TranscriptFileState, "preview", "final");

enum class StreamId { Input, Output, File };
BRINDOR_WORDS(StreamId, "input", "output", "file");

enum class LiveStream { Input, Output };
BRINDOR_WORDS(LiveStream, "input", "output");

enum class Origin { Mic, System, File, Download };
BRINDOR_WORDS(Origin, "mic", "system", "file", "download");

enum class OutputRoute { Headphones, BuiltInSpeakers, Other };
BRINDOR_WORDS(OutputRoute, "headphones", "built_in_speakers", "other");

enum class EnginePath { Local, Server };
BRINDOR_WORDS(EnginePath, "local", "server");

enum class SpeakerKind { Stream, Separated };
BRINDOR_WORDS(SpeakerKind, "stream", "separated");

enum class BookmarkMade { Live, After };
BRINDOR_WORDS(BookmarkMade, "live", "after");

enum class SpanBy { Default, Person };
BRINDOR_WORDS(SpanBy, "default", "person");

enum class ChatRole { Person, Answer };
BRINDOR_WORDS(ChatRole, "person", "answer");

enum class QuoteCheck { Exact, Failed };
BRINDOR_WORDS(QuoteCheck, "exact", "failed");

enum class JobPurpose { Preview, Final };
BRINDOR_WORDS(JobPurpose, "preview", "final");

enum class AddStep { Download, Convert, Transcribe };
BRINDOR_WORDS(AddStep, "download", "convert", "transcribe");

enum class NoteState { WindowOpen, Recording, Saved, Closed };
BRINDOR_WORDS(NoteState, "window_open", "recording", "saved", "closed");

enum class ExportFormat { Markdown, Json };
BRINDOR_WORDS(ExportFormat, "markdown", "json");

enum class LinkKind { PodcastLink, YoutubeLink };
BRINDOR_WORDS(LinkKind, "podcast_link", "youtube_link");

// The transport class of a meeting input device.
enum class InputTransport { BuiltIn, Bluetooth, Continuity, Other };
BRINDOR_WORDS(InputTransport, "built_in", "bluetooth", "continuity", "other");

// terms_not_agreed: a recording start refused until the current terms are accepted.
enum class ErrorCode { DevOnly, NotBuilt, NotEnabled, NotFound, Busy, Invalid, Failed, TermsNotAgreed };
BRINDOR_WORDS(ErrorCode, "dev_only", "not_built", "not_enabled", "not_found", "busy", "invalid", "failed",
              "terms_not_agreed");

#undef BRINDOR_WORDS

template <class E>
constexpr std::string_view word(E e) {
  return Words<E>::list[static_cast<size_t>(e)];
}

// The strict word reader (records and command arguments alike): exact words only.
template <class E>
constexpr std::optional<E> parse_word(std::string_view text) {
  for (size_t i = 0; i < Words<E>::list.size(); ++i) {
    if (Words<E>::list[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The variant's name as log lines show it: "device_lost" is "DeviceLost".
template <class E>
std::string debug_name(E e) {
  std::string out;
  bool upper = true;
  for (const char c : word(e)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

}  // namespace brindor::recordings::model
