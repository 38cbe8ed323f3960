/*
 * Compresses a spoken description from WAV to AAC and publishes the result only once it has been
 * checked. The encoder writes to a temporary name beside the target; that file is then tested for
 * container type and size, made owner-only, and its reported duration compared with the one worked
 * out from the WAV's size. A rename puts it in place as the last step, and a failure before that
 * returns a message and removes the temporary file.
 */
#include "report_intake/audio.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/private_dirs.h"
#include "util/text.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace brindor::report_intake::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kDurationLine = "estimated duration:";
constexpr uint64_t kWavHeader = 44;
constexpr double kBytesPerSecond = 32'000.0;

std::string errno_text(int err) { return std::strerror(err); }

// Removes the temporary file on every way out but success.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  ~TempFile() {
    // The path is owned from construction, so this may run before any file exists there; unlink
    // then simply fails and the result is ignored.
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// The first bytes of the encoded file, and its size, from one descriptor.
std::expected<void, std::string> check_encoded(const fs::path& temp) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The read, the
  // size and the mode change below all use this one descriptor, so they concern the same file.
  util::UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(errno));
  char head[12];
  ssize_t n;
  // A read interrupted by a signal before it got any data is tried again instead of being reported
  // as a failure.
  do {
    n = ::read(fd.get(), head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_text(errno));
  // An MPEG-4 file opens with a four-byte box size followed by the type "ftyp", so eight bytes are
  // enough to tell and fewer are refused.
  if (n < 8 || std::string_view(head + 4, 4) != "ftyp") {
    return std::unexpected(std::string("encoded file is not an MPEG-4 container"));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0 || size > kLargestEncoded) return std::unexpected(fmt::format("encoded file is {} bytes", size));
  // The reports folder is owner-only; the encoder made the file with its own mode.
  if (::fchmod(fd.get(), util::kPrivateFileMode) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

bool duration_matches(double encoded, double spoken) {
  // Allows 2 % of the spoken length, but at least half a second. For 10 s spoken the margin is 0.5
  // s, so 10.4 passes and 10.6 fails; for 60 s it is 1.2 s.
  return std::fabs(encoded - spoken) <= std::max(0.02 * spoken, 0.5);
}

// Works from the file size alone and does not read the header: 320,044 bytes less 44 at 32,000
// bytes a second is 10 s. The result is right only for WAV files of that layout; a bare 44-byte
// header gives 0 s.
std::optional<double> wav_seconds(const fs::path& wav) {
  struct stat st {};
  if (::stat(wav.c_str(), &st) != 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < kWavHeader) return std::nullopt;
  return static_cast<double>(size - kWavHeader) / kBytesPerSecond;
}

// Goes through the report line by line and lets the first duration line decide: "estimated
// duration: 12.34 sec" gives 12.34. If that line holds no readable number the answer is nullopt,
// and later lines are not tried.
std::optional<double> afinfo_seconds(std::string_view report) {
  while (!report.empty()) {
    const size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    report = end == std::string_view::npos ? std::string_view() : report.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim(line);
    if (!line.starts_with(kDurationLine)) continue;
    std::string_view rest = util::trim(line.substr(kDurationLine.size()));
    const size_t space = rest.find_first_of(" \t\r\n\v\f");
    const std::string_view word = rest.substr(0, space);
    double value = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number, so "12.3s" is refused rather than read as 12.3.
    if (ec != std::errc() || ptr != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::expected<void, std::string> compress_description(platform::SystemTools& tools, const fs::path& wav,
                                                      const fs::path& out) {
  fs::path temp_path = out;
  // The suffix is added to the full name, so "a.m4a" becomes "a.m4a.part" in the same folder and
  // the final rename does not cross file systems.
  temp_path += kPartSuffix;
  TempFile temp(temp_path);
  {
    // Made owner-only before the encoder writes into it.
    util::UniqueFd made(::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                               util::kPrivateFileMode));
  }

  auto encoded_run = tools.encode_aac(wav, temp.path());
  if (!encoded_run) return std::unexpected(fmt::format("afconvert: {}", encoded_run.error()));
  if (!encoded_run->success()) return std::unexpected(fmt::format("afconvert exited {}", encoded_run->describe()));
  if (auto checked = check_encoded(temp.path()); !checked) return std::unexpected(checked.error());

  auto report = tools.probe_audio(temp.path());
  if (!report) return std::unexpected(fmt::format("afinfo: {}", report.error()));
  // The result is a plain number, so nothing refers to the converted text once this statement
  // ends.
  const auto encoded = afinfo_seconds(util::to_valid_utf8(*report));
  if (!encoded) return std::unexpected(std::string("afinfo read no duration"));
  const auto spoken = wav_seconds(wav);
  if (!spoken) return std::unexpected(std::string("the description is not a WAV"));
  if (!duration_matches(*encoded, *spoken)) {
    return std::unexpected(fmt::format("encoded {:.2f}s from {:.2f}s", *encoded, *spoken));
  }
  // Replaces an existing `out` in one step, so a reader of that path sees either the old file or
  // the finished new one.
  if (::rename(temp.path().c_str(), out.c_str()) != 0) return std::unexpected(errno_text(errno));
  // Called only after the rename succeeded; by then the temporary name is free again, and the
  // destructor must not unlink whatever may next appear there.
  temp.keep();
  return {};
}

}  // namespace brindor::report_intake::audio
