/*
 * Answers a page's request for audio with a status, headers and bytes. http_response_in reduces
 * the request to a method, a path and an optional range; respond() then picks the meeting, archive
 * or kept-clip branch by the path's prefix. Each branch checks the names in the path before it
 * opens anything, and all three share choose() for the extent and headed() for the headers. The
 * path pieces passed along are views into the request, which must outlive the call.
 */
#include "kept_audio/reply.h"

#include <array>
#include <exception>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "history/recording_key.h"
#include "kept_audio/clip.h"
#include "kept_audio/range.h"
#include "mirror/readers.h"
#include "recordings/gate/gate.h"
#include "recordings/model/bookmarks.h"
#include "recordings/model/errors.h"
#include "util/ids.h"
#include "util/log.h"
#include "util/no_follow.h"
#include "util/unique_fd.h"

namespace brindor::kept_audio {

namespace {

constexpr std::string_view kTarget = "brindor::kept_audio";
constexpr std::string_view kRefused = "kept_audio: {} {} refused ({}): {}";
constexpr std::string_view kReadFailed = "kept_audio: {} {} read failed: {}";
constexpr std::string_view kWav = "audio/wav";
constexpr std::string_view kMp4 = "audio/mp4";
constexpr std::string_view kMeetingPrefix = "/recordings/";
constexpr std::string_view kArchivePrefix = "/archive/";
constexpr std::string_view kArchiveStore = "archive";
constexpr std::string_view kPendingStore = "pending";
constexpr std::string_view kMirrorStore = "mirror";
constexpr std::string_view kWavSuffix = ".wav";
constexpr std::string_view kM4aSuffix = ".m4a";
constexpr std::string_view kNotePrefix = "note-";
// The only fixed file names served from a recording's audio folder; any other name must be a note.
constexpr std::array<std::string_view, 4> kMeetingNames = {"mix", "file", "input", "output"};
constexpr std::string_view kExposedHeaders = "Content-Range, Accept-Ranges, Content-Length";
constexpr uint16_t kOk = 200;
constexpr uint16_t kPartial = 206;
constexpr uint16_t kBadRequest = 400;
constexpr uint16_t kNotFound = 404;
constexpr uint16_t kBadMethod = 405;
constexpr uint16_t kUnsatisfiable = 416;
constexpr uint16_t kFailed = 500;

// What to serve of a clip of a known size.
struct Extent {
  uint16_t status = kOk;
  uint64_t first = 0;
  uint64_t length = 0;  // 0: nothing to read
};
struct Unsatisfiable {};
using Choice = std::variant<Extent, Unsatisfiable>;

// Decides status and extent from the size alone, before any byte is read. An ignored range falls
// through to the rules for a request without one.
Choice choose(uint64_t size, std::optional<std::string_view> range) {
  if (range) {
    auto parsed = parse_range(*range, size);
    if (std::holds_alternative<RangeUnsatisfiable>(parsed)) return Unsatisfiable{};
    if (auto* r = std::get_if<ByteRange>(&parsed)) {
      // Both ends are inclusive, hence the - 1: with a cap of 100, a request for 500-999 gets
      // 500-599, length 100. The player learns from Content-Range that it got less than it asked
      // for.
      const uint64_t last = std::min(r->end, r->start + (kMaxRangeBytes - 1));
      return Extent{kPartial, r->start, last - r->start + 1};
    }
  }
  // An empty clip is a plain 200 without a body; a 206 could not name a last byte for it.
  if (size == 0) return Extent{kOk, 0, 0};
  if (size <= kMaxWholeBytes) return Extent{kOk, 0, size};
  // Too large to send whole: the first part goes out as a 206 although no range was used, and the
  // total in Content-Range tells the client there is more.
  return Extent{kPartial, 0, kMaxRangeBytes};
}

Reply unsatisfiable(uint64_t size) {
  Reply reply = Reply::bare(kUnsatisfiable);
  // The star form carries the real size, so the client can ask again within it.
  reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  return reply;
}

Reply headed(const Extent& extent, uint64_t size, std::string_view content_type) {
  Reply reply = Reply::bare(extent.status);
  reply.headers.emplace_back("Content-Type", std::string(content_type));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  // The length of the extent, not of the body, so a HEAD reply announces what the matching GET
  // would send.
  reply.headers.emplace_back("Content-Length", fmt::format("{}", extent.length));
  if (extent.status == kPartial) {
    // First 500, length 100 and size 2000 give "bytes 500-599/2000".
    reply.headers.emplace_back("Content-Range",
                               fmt::format("bytes {}-{}/{}", extent.first, extent.first + extent.length - 1, size));
  }
  return reply;
}

// store and id are views into the request path and own nothing.
struct KeptPath {
  bool from_pending = false;
  std::string_view store;
  std::string_view id;
};

std::optional<KeptPath> kept_path(std::string_view path) {
  // respond() has already made sure the path starts with '/', so there is a character to drop.
  std::string_view rest = path.substr(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view store = rest.substr(0, slash);
  if (store != kPendingStore && store != kMirrorStore) return std::nullopt;
  const std::string_view file = rest.substr(slash + 1);
  if (file.size() < 4 || !file.ends_with(kWavSuffix)) return std::nullopt;
  const std::string_view id = file.substr(0, file.size() - kWavSuffix.size());
  // This also refuses an empty id (a file named just ".wav") and a further slash, so the id stays
  // a single path component.
  if (!valid_id(id)) return std::nullopt;
  return KeptPath{store == kPendingStore, store, id};
}

Reply serve_kept(const Layout& layout, bool head, const KeptPath& kept, std::optional<std::string_view> range) {
  // The take mirror leaves the pair alone until the reply is built.
  const mirror::ReaderGuard claim = mirror::claim_reader_in(layout.cancelled, history::pending::recording_key(kept.id));
  auto clip = open(layout, kept.from_pending, kept.id);
  if (!clip) {
    // The reply has only the status; the reason is written to the log. A take still being saved
    // gives 503, unlike a missing one with 404.
    util::log::info(kTarget, kRefused, kept.store, kept.id, clip.error().status(), clip.error().display());
    return Reply::bare(clip.error().status());
  }
  // Header and body together: ranges count from the first header byte, also when that header is
  // made up and not in the file.
  const uint64_t size = clip->size();
  const Choice choice = choose(size, range);
  if (std::holds_alternative<Unsatisfiable>(choice)) return unsatisfiable(size);
  const Extent extent = std::get<Extent>(choice);
  Reply reply = headed(extent, size, kWav);
  if (head || extent.length == 0) return reply;
  auto bytes = clip->read_range(extent.first, extent.first + extent.length - 1);
  // The prepared reply is dropped, since its Content-Length promises bytes that could not be read.
  if (!bytes) {
    util::log::warn(kTarget, kReadFailed, kept.store, kept.id, bytes.error().message);
    return Reply::bare(kFailed);
  }
  reply.body = std::move(*bytes);
  return reply;
}

// The meeting file a path names, relative to the recordings root.
std::optional<fs::path> meeting_file(std::string_view rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view recording = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  if (file.size() < 4 || !file.ends_with(kM4aSuffix)) return std::nullopt;
  if (!recordings::model::valid_recording_id(recording)) return std::nullopt;
  const std::string_view name = file.substr(0, file.size() - kM4aSuffix.size());
  const fs::path folder(recording);
  for (std::string_view known : kMeetingNames) {
    // "mix.m4a" in the request is "audio/mix.m4a" below the recording's folder; the match is
    // exact, so no path can slip in through the name.
    if (name == known) return folder / fmt::format("audio/{}.m4a", name);
  }
  if (name.starts_with(kNotePrefix)) {
    const std::string_view bookmark = name.substr(kNotePrefix.size());
    // A note is asked for as "note-" plus its bookmark id but stored under the bare id in the
    // notes folder, so the prefix is cut before the id is checked.
    if (recordings::model::valid_bookmark_id(bookmark)) return folder / fmt::format("notes/{}.m4a", bookmark);
  }
  return std::nullopt;
}

// Carries the read error beside the finished 500, so that the caller decides about logging:
// serve_archive logs it, serve_meeting takes only the reply.
struct FileReply {
  Reply reply;
  std::optional<std::string> read_error;  // why the bytes could not be read
};

// An opened regular file, whole or by the range asked for. A range past a file
// that shrank meanwhile is a short read, answered as a failure.
FileReply serve_file(int fd, uint64_t size, bool head, std::optional<std::string_view> range,
                     std::string_view content_type) {
  const Choice choice = choose(size, range);
  if (std::holds_alternative<Unsatisfiable>(choice)) return {unsatisfiable(size), std::nullopt};
  const Extent extent = std::get<Extent>(choice);
  Reply reply = headed(extent, size, content_type);
  if (head || extent.length == 0) return {std::move(reply), std::nullopt};
  // choose() bounds the length, so this buffer never exceeds the larger of kMaxWholeBytes and
  // kMaxRangeBytes, however big the file is.
  std::vector<uint8_t> body(extent.length);
  if (auto read = read_exact_at(fd, extent.first, body); !read) {
    return {Reply::bare(kFailed), read.error().message};
  }
  reply.body = std::move(body);
  return {std::move(reply), std::nullopt};
}

Reply serve_meeting(const Layout& layout, bool head, std::string_view path, std::optional<std::string_view> range) {
  // The gate comes before the path check: while it is shut, well-formed and malformed paths alike
  // get 404.
  if (!recordings::gate::require(layout.bundle_id)) return Reply::bare(kNotFound);
  auto relative = meeting_file(path.substr(kMeetingPrefix.size()));
  if (!relative) return Reply::bare(kBadRequest);
  // Neither the recording's folder nor anything in it is followed when it is a link.
  util::UniqueFd fd(util::no_follow::open_below(layout.recordings, *relative, O_RDONLY));
  struct stat st {};
  // Type and size are taken from the open descriptor, so they belong to the very file that is read
  // afterwards. A failed open, a folder and a device all look like a missing file to the page.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Reply::bare(kNotFound);
  return serve_file(fd.get(), uint64_t(st.st_size), head, range, kMp4).reply;
}

// A history clip is a whole WAV file; its id is a session id the page got from
// the archive list, checked like every id from a page.
Reply serve_archive(const Layout& layout, bool head, std::string_view path, std::optional<std::string_view> range) {
  const std::string_view file = path.substr(kArchivePrefix.size());
  if (!file.ends_with(kWavSuffix)) return Reply::bare(kBadRequest);
  const std::string_view id = file.substr(0, file.size() - kWavSuffix.size());
  // Must stay ahead of the path built below, which takes the id as it is.
  if (!util::is_safe_record_id(id)) return Reply::bare(kBadRequest);
  // Neither the archive's folder nor the clip is followed when it is a link.
  const fs::path relative = layout.archive.filename() / fmt::format("{}{}", id, kWavSuffix);
  // The open starts at the archive's parent with the folder's own name as the first step, so the
  // rule against links covers that folder too.
  util::UniqueFd fd(util::no_follow::open_below(layout.archive.parent_path(), relative, O_RDONLY));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    util::log::info(kTarget, kRefused, kArchiveStore, id, kNotFound, "not_found");
    return Reply::bare(kNotFound);
  }
  FileReply served = serve_file(fd.get(), uint64_t(st.st_size), head, range, kWav);
  if (served.read_error) util::log::warn(kTarget, kReadFailed, kArchiveStore, id, *served.read_error);
  return std::move(served.reply);
}

}  // namespace

// The pages read the audio with fetch from their own origin, ranges included.
Reply Reply::bare(uint16_t status) {
  // The base of every reply respond() gives, refusals included; callers append their own headers.
  // A cross-origin page can read Content-Range only because it is listed as exposed.
  return Reply{status,
               {{"Cache-Control", "no-store"},
                {"Access-Control-Allow-Origin", std::string(shell::kPageOrigin)},
                {"Access-Control-Expose-Headers", std::string(kExposedHeaders)}},
               {}};
}

Reply respond(const Layout& layout, std::string_view method, std::string_view path,
              std::optional<std::string_view> range) {
  if (method != "GET" && method != "HEAD") return Reply::bare(kBadMethod);
  const bool head = method == "HEAD";
  if (path.size() > 11 && path.starts_with(kMeetingPrefix)) return serve_meeting(layout, head, path, range);
  // Guards kept_path() below, which drops the first character unchecked.
  if (path.empty() || path.front() != '/') return Reply::bare(kBadRequest);
  if (path.starts_with(kArchivePrefix)) return serve_archive(layout, head, path, range);
  auto kept = kept_path(path);
  if (!kept) return Reply::bare(kBadRequest);
  return serve_kept(layout, head, *kept, range);
}

std::string_view uri_path(std::string_view uri) {
  std::string_view rest = uri;
  if (const size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest = rest.substr(scheme_end + 3);
    const size_t authority_end = rest.find_first_of("/?#");
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    rest = rest.substr(colon + 1);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

std::optional<std::string> usable_range(const shell::UriRequest& request) {
  auto value = request.header("Range");
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    // A value with a control or non-ASCII byte counts as no Range header at all, so the request is
    // served rather than refused.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  return value;
}

shell::UriResponse http_response_in(const Layout& layout, const shell::UriRequest& request) {
  try {
    const auto range = usable_range(request);
    // range owns the header text and respond() gets only a view of it, so it has to live until the
    // call returns.
    Reply reply = respond(layout, request.method, uri_path(request.uri),
                          range ? std::optional<std::string_view>(*range) : std::nullopt);
    return shell::UriResponse{reply.status, std::move(reply.headers), std::move(reply.body)};
  } catch (const std::exception&) {
    // A standard exception, such as a failed allocation of the body, becomes a 500 here instead of
    // reaching the caller.
    return shell::UriResponse::empty(kFailed);
  }
}

shell::UriResponse kept_audio_http_response(const shell::UriRequest& request) {
  // The layout is built anew for each request; http_response_in takes it as a parameter so that
  // other folders can be served the same way.
  return http_response_in(Layout::production(), request);
}

}  // namespace brindor::kept_audio
