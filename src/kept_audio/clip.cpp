/*
 * Opens a kept recording by id and serves byte ranges of it as one WAV file. A failed clip already
 * has a WAV on disk and is served as it is, with an empty header; a cancelled take is bare sample
 * data, so a header is built in memory and put in front of it. The result holds the open
 * descriptor, and read_range later joins header and body from it. Failures on the way become an
 * OpenError, which carries both a text and a status number.
 */
#include "kept_audio/clip.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "history/pending.h"
#include "mirror/movers.h"
#include "util/no_follow.h"

namespace brindor::kept_audio {

namespace {

// The byte counts float_wav_header writes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
// the data chunk head. The extended form has a format chunk 24 bytes longer and a 12-byte fact
// chunk, giving 80. The RIFF size is worked out from these, so they must change together with the
// writer.
constexpr size_t kPlainHeader = 44;
constexpr size_t kExtendedHeader = 80;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint16_t kBitsPerSample = 32;
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr std::string_view kShortRead = "read {}: the file ended {} bytes early";
// The tail of the IEEE-float sub-format identifier 00000003-0000-0010-8000-00AA00389B71.
constexpr uint8_t kFloatGuidTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// WAV fields are little-endian, hence the low byte first, whatever the machine's own order.
void put_u16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

struct OpenedFile {
  util::UniqueFd fd;
  uint64_t size = 0;
};

// The data folder the stores lie in.
fs::path data_root(const Layout& layout) { return layout.cancelled.parent_path(); }

// A link under a clip's name, or in place of a store's folder, is absent, as
// the stores treat it: its target may lie anywhere outside them.
std::expected<OpenedFile, OpenError> open_file(const fs::path& root, const fs::path& path) {
  // A path outside the root comes out empty or starting with "..", and is opened directly instead
  // of relative to the root.
  const fs::path relative = path.lexically_relative(root);
  const bool below = !relative.empty() && *relative.begin() != "..";
  util::UniqueFd fd(below ? util::no_follow::open_below(root, relative, O_RDONLY)
                          : util::no_follow::open(path, O_RDONLY));
  if (!fd) return std::unexpected(OpenError::from_io(util::IoError::from_errno(errno, "open " + path.string())));
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that will
  // be read even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(OpenError::from_io(util::IoError::from_errno(errno, "stat " + path.string())));
  }
  // A folder or a device under a clip's name is no clip.
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenError::not_found());
  return OpenedFile{std::move(fd), uint64_t(st.st_size)};
}

std::expected<std::string, OpenError> read_text(const fs::path& root, const fs::path& path) {
  auto file = open_file(root, path);
  if (!file) return std::unexpected(file.error());
  std::string text(file->size, '\0');
  auto read = read_exact_at(file->fd.get(), 0, std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  if (!read) return std::unexpected(OpenError::from_io(read.error()));
  return text;
}

std::expected<KeptAudio, OpenError> open_failed_clip(const Layout& layout, std::string_view id) {
  const std::string name(id);
  // The record is read before the audio because it decides whether the clip may be served at all:
  // a broken one is unreadable, an unfinished one not found.
  auto text = read_text(data_root(layout), layout.pending / (name + ".json"));
  if (!text) return std::unexpected(text.error());
  auto clip = history::pending::parse_pending_clip(*text);
  if (!clip) return std::unexpected(OpenError::unreadable(clip.error()));
  // Its save has not finished: nothing to serve yet.
  if (clip->in_flight()) return std::unexpected(OpenError::not_found());
  auto wav = open_file(data_root(layout), layout.pending / (name + ".wav"));
  if (!wav) return std::unexpected(wav.error());
  return KeptAudio{{}, wav->size, clip->captured_at, std::move(wav->fd)};
}

// Maps each outcome of the pair lookup to a result. Only a busy pair becomes still_saving, which
// tells the caller that a later try may succeed; deleted and missing pairs look the same from
// outside.
struct LookupToError {
  std::expected<mirror::PairFound, OpenError> operator()(mirror::PairFound found) const { return found; }
  std::expected<mirror::PairFound, OpenError> operator()(const mirror::PairBusy&) const {
    return std::unexpected(OpenError::still_saving());
  }
  std::expected<mirror::PairFound, OpenError> operator()(const mirror::PairDeleted&) const {
    return std::unexpected(OpenError::not_found());
  }
  std::expected<mirror::PairFound, OpenError> operator()(const mirror::PairMissing&) const {
    return std::unexpected(OpenError::not_found());
  }
  std::expected<mirror::PairFound, OpenError> operator()(const mirror::PairUnreadable& u) const {
    return std::unexpected(OpenError::unreadable(u.error));
  }
};

std::expected<KeptAudio, OpenError> open_take(const Layout& layout, std::string_view id) {
  auto pair = std::visit(LookupToError{}, mirror::settled_pair_in(layout.cancelled, id));
  if (!pair) return std::unexpected(pair.error());
  auto data = open_file(data_root(layout), pair->data);
  if (!data) return std::unexpected(data.error());
  const uint16_t channels = pair->meta.channel_count();
  const uint64_t frame = uint64_t(channels) * 4;
  // Samples take 4 bytes, so a stereo frame is 8 bytes and a file of 1003 bytes gives a body of
  // 1000. The channel count must be at least 1, since the frame size is a divisor here and in
  // float_wav_header.
  const uint64_t body = data->size - data->size % frame;  // a torn last frame is left out
  auto header = float_wav_header(channels, pair->meta.source_rate, body);
  if (!header) return std::unexpected(header.error());
  return KeptAudio{std::move(*header), body, pair->meta.started_at, std::move(data->fd)};
}

}  // namespace

OpenError OpenError::from_io(const util::IoError& e) {
  // Only ENOENT counts as absent; other system errors keep their message and end up as status 500.
  if (e.code == ENOENT) return not_found();
  return {Kind::Io, e.message};
}

std::string OpenError::display() const {
  switch (kind) {
    case Kind::NotFound: return "not_found";
    case Kind::StillSaving: return "still_saving";
    case Kind::TooLong: return "too_long";
    case Kind::Unreadable: return fmt::format("unreadable: {}", detail);
    case Kind::Io: return fmt::format("io: {}", detail);
  }
  return "not_found";
}

uint16_t OpenError::status() const {
  switch (kind) {
    case Kind::NotFound: return 404;
    case Kind::StillSaving: return 503;
    case Kind::TooLong: return 413;
    case Kind::Unreadable: return 415;
    case Kind::Io: return 500;
  }
  return 500;
}

std::expected<void, util::IoError> read_exact_at(int fd, uint64_t offset, std::span<uint8_t> out) {
  if (out.empty()) return {};
  ssize_t n = -1;
  do {
    // pread takes its own offset and leaves the descriptor's position alone, so reads do not
    // depend on each other. A call interrupted by a signal is repeated.
    n = ::pread(fd, out.data(), out.size(), off_t(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(util::IoError::from_errno(errno, fmt::format("read at {}", offset)));
  // A short count is an error, not a partial result: 60 bytes out of 100 at offset 0 gives EIO
  // with "read 0: the file ended 40 bytes early".
  if (size_t(n) != out.size()) {
    return std::unexpected(util::IoError{EIO, fmt::format(kShortRead, offset, out.size() - size_t(n))});
  }
  return {};
}

std::expected<std::string, OpenError> float_wav_header(uint16_t channels, uint32_t rate, uint64_t body_length) {
  const bool extended = channels > 2;
  const uint64_t frame = uint64_t(channels) * 4;
  // The RIFF size leaves out its own 8-byte chunk head, so a plain body of 192000 bytes gives
  // 192036. The sums are done in 64 bits so that the check below sees the true values before they
  // are narrowed.
  const uint64_t riff = body_length + (extended ? kExtendedHeader : kPlainHeader) - 8;
  const uint64_t byte_rate = uint64_t(rate) * frame;
  const uint64_t frames = body_length / frame;
  // A block align past 16 bits cannot be described either.
  if (riff > kU32Max || byte_rate > kU32Max || (extended && frames > kU32Max) || frame > 0xFFFF) {
    return std::unexpected(OpenError::too_long());
  }
  std::string h;
  h.reserve(extended ? kExtendedHeader : kPlainHeader);
  h += "RIFF";
  put_u32(h, uint32_t(riff));
  h += "WAVEfmt ";
  put_u32(h, extended ? 40 : 16);
  put_u16(h, extended ? kFormatExtensible : kFormatFloat);
  put_u16(h, channels);
  put_u32(h, rate);
  put_u32(h, uint32_t(byte_rate));
  put_u16(h, uint16_t(frame));
  put_u16(h, kBitsPerSample);
  if (extended) {
    // The size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // sub-format identifier.
    put_u16(h, 22);
    put_u16(h, kBitsPerSample);
    put_u32(h, 0);  // no channel mask
    // This and the next two fields are the first 8 bytes of the sub-format identifier, written as
    // little-endian numbers; the tail completes it.
    put_u32(h, kFormatFloat);
    put_u16(h, 0);
    put_u16(h, 16);
    h.append(reinterpret_cast<const char*>(kFloatGuidTail), sizeof kFloatGuidTail);
    h += "fact";
    put_u32(h, 4);
    put_u32(h, uint32_t(frames));
  }
  h += "data";
  // `riff` is larger than the body length, so its limit check covers this cast too.
  put_u32(h, uint32_t(body_length));
  return h;
}

std::expected<KeptAudio, OpenError> open(const Layout& layout, bool from_pending, std::string_view id) {
  // Checked before anything else because the id becomes part of a file name.
  if (!valid_id(id)) return std::unexpected(OpenError::not_found());
  return from_pending ? open_failed_clip(layout, id) : open_take(layout, id);
}

std::expected<std::vector<uint8_t>, util::IoError> KeptAudio::read_range(uint64_t start, uint64_t end) const {
  const uint64_t total = size();
  // Both ends are inclusive. A range that is reversed or starts past the end gives no bytes
  // instead of an error, and an end that is too large is cut to the last byte.
  if (end < start || start >= total) return std::vector<uint8_t>();
  const uint64_t last = std::min(end, total - 1);
  std::vector<uint8_t> out(last - start + 1);
  const uint64_t head_len = header.size();
  size_t filled = 0;
  if (start < head_len) {
    const uint64_t head_end = std::min<uint64_t>(last + 1, head_len);
    std::memcpy(out.data(), header.data() + start, head_end - start);
    filled = size_t(head_end - start);
  }
  if (filled < out.size()) {
    // With a 44-byte header, bytes 40 to 49 take 4 from the header and then 6 from the file at 40
    // + 4 - 44 = 0. A range starting past the header has `filled` at 0, so the subtraction cannot
    // go below zero.
    const uint64_t body_offset = start + filled - head_len;
    auto read = read_exact_at(file.get(), body_offset, std::span(out).subspan(filled));
    if (!read) return std::unexpected(read.error());
  }
  return out;
}

}  // namespace brindor::kept_audio
