#include "kept_audio/export.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "core/paths.h"
#include "history/recording_key.h"
#include "mirror/readers.h"
#include "util/atomic_write.h"
#include "util/log.h"
#include "util/unique_fd.h"
#include "util/write_all.h"

namespace brindor::kept_audio {

namespace {

constexpr std::string_view kTarget = "brindor::kept_audio";
constexpr std::string_view kNameTemplate = "Brindor recording {}.wav";
constexpr std::string_view kUndatedName = "Brindor recording.wav";
constexpr std::string_view kExported = "kept_audio: {} {} exported ({} bytes)";
constexpr std::string_view kEndedEarly = "the recording ended early";
constexpr int kPartialAttempts = 100;
constexpr size_t kCopyBuffer = 256 * 1024;

using util::IoError;

IoError errno_error(std::string_view what, const std::filesystem::path& path) {
  return IoError::from_errno(errno, fmt::format("{} {}", what, path.string()));
}

// The body from the clip's first byte, through one buffer.
std::expected<void, IoError> copy_body(const KeptAudio& clip, int out, const std::filesystem::path& path) {
  if (::lseek(clip.file.get(), 0, SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno, "seek the clip"));
  std::vector<uint8_t> buffer(kCopyBuffer);
  uint64_t left = clip.body_length;
  while (left > 0) {
    const ssize_t got = ::read(clip.file.get(), buffer.data(), size_t(std::min<uint64_t>(left, buffer.size())));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, "read the clip"));
    }
    if (got == 0) return std::unexpected(IoError{0, std::string(kEndedEarly)});
    if (auto wrote = util::write_all_to(out, buffer.data(), size_t(got), path); !wrote) return wrote;
    left -= uint64_t(got);
  }
  return {};
}

IoError not_a_file(const std::filesystem::path& path) {
  return IoError{EEXIST, fmt::format("{} is not a regular file; it was not replaced", path.string())};
}

// Whether something other than a regular file is at the path (a link counts).
bool other_than_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// A temporary of this export's own beside the destination. Where the file
// system has O_TMPFILE it has no name while it is written, and gets a fresh
// one (linkat, which never replaces) only for the rename; elsewhere it is a
// new name made with O_EXCL. Either way nothing already there (a user's
// file, a link) is opened, replaced or removed, and no sweep runs in the
// user's folder: a file there named like a temporary may be theirs.
struct Partial {
  std::filesystem::path path;  // empty while the file has no name
  util::UniqueFd fd;
};

std::filesystem::path folder_of(const std::filesystem::path& destination) {
  auto folder = destination.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
bool no_unnamed_files(int err) { return err == EISDIR || err == EOPNOTSUPP || err == EINVAL; }

std::expected<Partial, IoError> create_partial(const std::filesystem::path& destination) {
  const auto folder = folder_of(destination);
  util::UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed) return Partial{{}, std::move(unnamed)};
  if (!no_unnamed_files(errno)) return std::unexpected(errno_error("create a file in", folder));
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
    std::filesystem::path path = util::temporary_beside(destination);
    util::UniqueFd fd(::open(path.c_str(), kFlags, 0666));
    if (fd) return Partial{std::move(path), std::move(fd)};
    if (errno != EEXIST) return std::unexpected(errno_error("create", path));
  }
  return std::unexpected(IoError{EEXIST, fmt::format("no free temporary name beside {}", destination.string())});
}

// Gives an unnamed temporary a name no file had: linkat fails on a taken one.
std::expected<void, IoError> name_partial(Partial& partial, const std::filesystem::path& destination) {
  if (!partial.path.empty()) return {};
  const std::string self = fmt::format("/proc/self/fd/{}", partial.fd.get());
  for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
    std::filesystem::path path = util::temporary_beside(destination);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      partial.path = std::move(path);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(errno_error("name the temporary", path));
  }
  return std::unexpected(IoError{EEXIST, fmt::format("no free temporary name beside {}", destination.string())});
}

std::expected<void, IoError> write_partial(const KeptAudio& clip, Partial& partial,
                                           const std::filesystem::path& destination) {
  const auto* header = reinterpret_cast<const uint8_t*>(clip.header.data());
  const auto& shown = partial.path.empty() ? destination : partial.path;
  if (auto wrote = util::write_all_to(partial.fd.get(), header, clip.header.size(), shown); !wrote) return wrote;
  if (auto copied = copy_body(clip, partial.fd.get(), shown); !copied) return copied;
  if (::fsync(partial.fd.get()) != 0) return std::unexpected(errno_error("fsync", shown));
  if (auto named = name_partial(partial, destination); !named) return named;
  if (::close(partial.fd.release()) != 0) return std::unexpected(errno_error("close", partial.path));
  return {};
}

std::expected<void, IoError> write_destination(const KeptAudio& clip, const std::filesystem::path& destination) {
  // A device or a folder the panel named is refused before anything is written.
  if (other_than_file_at(destination) && !std::filesystem::is_symlink(destination)) {
    return std::unexpected(not_a_file(destination));
  }
  if (auto refusal = core::paths::export_refusal(destination)) {
    return std::unexpected(IoError{EACCES, core::paths::refusal_text(*refusal, destination)});
  }
  auto partial = create_partial(destination);
  if (!partial) return std::unexpected(partial.error());
  auto written = write_partial(clip, *partial, destination);
  if (written && ::rename(partial->path.c_str(), destination.c_str()) != 0) {
    written = std::unexpected(errno_error("rename", partial->path));
  }
  // An unnamed one goes with its descriptor; nothing more to do when a named one is already gone.
  if (!written && !partial->path.empty()) ::unlink(partial->path.c_str());
  return written;
}

}  // namespace

std::string default_file_name(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (static_cast<int64_t>(t) != unix_seconds || !::localtime_r(&t, &local)) return std::string(kUndatedName);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H-%M", &local) == 0) return std::string(kUndatedName);
  return fmt::format(fmt::runtime(kNameTemplate), text);
}

std::expected<Exported, OpenError> export_clip(const Layout& layout, SavePanel& panel, bool from_pending,
                                               std::string_view id, const std::filesystem::path& directory) {
  const mirror::ReaderGuard claim = mirror::claim_reader_in(layout.cancelled, history::pending::recording_key(id));
  auto clip = open(layout, from_pending, id);
  if (!clip) return std::unexpected(clip.error());
  auto destination = panel.choose(directory, default_file_name(clip->recorded_at));
  if (!destination) return Exported::Cancelled;
  if (auto written = write_destination(*clip, *destination); !written) {
    return std::unexpected(OpenError{OpenError::Kind::Io, written.error().message});
  }
  util::log::info(kTarget, kExported, from_pending ? "pending" : "mirror", id, clip->size());
  return Exported::Saved;
}

}  // namespace brindor::kept_audio
