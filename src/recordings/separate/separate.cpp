/*
 * Runs a helper program once per call and turns its JSON output into sorted speaker turns.
 * separate computes one deadline and spends it on two waits: first for the output, which a reader
 * thread collects and hands over through a one-slot channel, then for the exit. Run owns the
 * child, the thread and the pipes, and its destructor ends them on early returns too. The text is
 * parsed only after the helper has exited with code 0, so output from a failed helper is not used.
 */
#include "recordings/separate/separate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/posix/process.h"
#include "util/channel.h"
#include "util/json.h"
#include "util/thread.h"

namespace brindor::recordings::separate {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kReaderThread = "separate-helper-output";
// More than any honest answer; a helper that prints more has failed.
constexpr size_t kOutputCap = 64u * 1024 * 1024;
// Longest single poll; a timeout merely loops, since the wake pipe is what ends the wait early.
constexpr std::chrono::milliseconds kReaderPoll{50};

std::unexpected<SeparateError> fail(SeparateError e) { return std::unexpected(e); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1 so that one object alone closes the descriptor. A second close could
  // hit an unrelated file that was given the same number in between.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of the
  // write end would hold the pipe open and the reader would not see its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// All of the helper's output, or nothing when reading failed. Gives up when
// `wake` becomes readable: the call has stopped waiting.
std::optional<std::string> read_all(int fd, int wake) {
  std::string out;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(kReaderPoll.count()));
    if (ready < 0 && errno == EINTR) continue;
    // The wake pipe is checked before the output, so a stop wins even while the helper is still
    // printing. POLLHUP counts as well: it means the write end has been closed.
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return std::nullopt;
    // Any event on the output leads to a read, a hang-up included, because data may still be
    // buffered then and only a read of 0 bytes proves the end.
    if (ready == 0 || fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    // Checked before appending, so the text never grows past the cap; exactly 64 MiB is still
    // accepted.
    if (out.size() + static_cast<size_t>(n) > kOutputCap) return std::nullopt;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
}

using ReadResult = std::optional<std::string>;

// The helper's process and the reader thread, ended on every path.
class Run {
 public:
  ~Run() {
    // The reader can be joined before the child is killed, because the wake byte ends it even
    // while the helper still holds the output pipe open.
    stop_reader();
    end_child();
  }

  // Answers nothing on success, or the error. A failure part way leaves the members filled so far
  // to the destructor.
  std::optional<SeparateError> start(const fs::path& helper, std::vector<std::string> args) {
    auto out = make_pipe();
    auto wake = make_pipe();
    Fd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!out || !wake || null_out.get() < 0) return SeparateError::HelperFailed;

    platform::posix::SpawnSpec spec;
    spec.program = helper;
    spec.args = std::move(args);
    spec.env = platform::posix::minimal_environment();
    spec.stdin_null = true;
    spec.stdout_fd = out->write.get();
    spec.stderr_fd = null_out.get();
    auto child = platform::posix::spawn(spec);
    if (!child) return SeparateError::HelperMissing;
    child_ = std::move(*child);
    out->write.reset();  // the reader sees the end once the helper's copy closes

    // Both ends of the wake pipe stay open until the call ends, so waking a
    // reader that has already finished writes into a pipe, not a broken one.
    wake_ = std::move(wake->write);
    wake_read_ = std::make_shared<Fd>(std::move(wake->read));
    // One slot is enough because the reader sends once. Its send does not have to wait for this
    // thread, which may have timed out and be joining the reader.
    auto [sender, receiver] = util::make_bounded<ReadResult>(1);
    receiver_ = std::move(receiver);
    auto reader = util::spawn_named(std::string(kReaderThread),
                                    [fd = std::make_shared<Fd>(std::move(out->read)), wake_fd = wake_read_, sender]() {
                                      sender.send(read_all(fd->get(), wake_fd->get()));
                                    });
    if (!reader) {
      end_child();
      return SeparateError::HelperFailed;
    }
    reader_ = std::move(*reader);
    return std::nullopt;
  }

  std::expected<std::string, SeparateError> output_within(Clock::time_point deadline) {
    // Clamped at zero, so a deadline already past does not become a negative wait.
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    auto [value, error] = receiver_.recv_for(left);
    if (error == util::RecvError::Timeout) {
      end_child();
      return fail(SeparateError::HelperTimeout);
    }
    // Two kinds of nothing: the channel gave no value, or it gave the empty result with which
    // read_all reports that it gave up.
    if (!value || !*value) {
      end_child();
      return fail(SeparateError::HelperFailed);
    }
    return std::move(**value);
  }

  // The helper's exit, waited for until the deadline (a helper that closed
  // its output but runs on is killed like one that never answered).
  std::optional<SeparateError> exit_within(Clock::time_point deadline) {
    // Rounded up so that a remainder below a millisecond does not become a zero wait: 0.4 ms left
    // waits for 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(Clock::duration::zero(), deadline - Clock::now()));
    auto status = child_.wait_for(left);
    if (!status) {
      end_child();
      return SeparateError::HelperTimeout;
    }
    // A status that carries no exit code is a failure just like a non-zero code.
    if (!status->code || *status->code != 0) return SeparateError::HelperFailed;
    return std::nullopt;
  }

 private:
  void end_child() {
    // Guards the group kill. No child exists when start failed before the spawn, and POSIX gives
    // group ids 0 and 1 special meanings in kill and killpg, reaching far beyond the helper. A
    // reaped child is skipped because its pid may already belong to another process.
    if (child_.pid() < 2 || child_.reaped()) return;
    child_.signal_group(SIGKILL);
    child_.wait();
  }

  void stop_reader() {
    // There is no wake descriptor if start failed before setting it. Otherwise the byte is written
    // first, since the join would wait on a reader that nobody woke.
    if (wake_.get() >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto ignored = ::write(wake_.get(), &byte, 1);
    }
    if (reader_.joinable()) reader_.join();
    wake_.reset();
  }

  platform::posix::Child child_;
  util::JoinHandle reader_;
  util::Receiver<ReadResult> receiver_;
  Fd wake_;
  std::shared_ptr<Fd> wake_read_;
};

// Guards the casts to uint32_t further down: 4294967296 would otherwise turn into 0.
bool fits_u32(const util::Json& v) {
  return v.is_number_unsigned() && v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
}

// Both accepted shapes are reduced to three pointers into `v`, so one type check serves them: [0,
// 1500, 2] and an object with s 0, e 1500, speaker 2 give the same turn. Whether s lies before e
// is not looked at here.
std::optional<RawTurn> turn_of(const util::Json& v) {
  const util::Json* s = nullptr;
  const util::Json* e = nullptr;
  const util::Json* speaker = nullptr;
  if (v.is_array()) {
    if (v.size() != 3) return std::nullopt;
    s = &v[0];
    e = &v[1];
    speaker = &v[2];
  } else if (v.is_object()) {
    const auto found_s = v.find("s");
    const auto found_e = v.find("e");
    const auto found_speaker = v.find("speaker");
    if (found_s == v.end() || found_e == v.end() || found_speaker == v.end()) return std::nullopt;
    s = &*found_s;
    e = &*found_e;
    speaker = &*found_speaker;
  } else {
    return std::nullopt;
  }
  if (!s->is_number_unsigned() || !e->is_number_unsigned() || !fits_u32(*speaker)) return std::nullopt;
  return RawTurn{s->get<uint64_t>(), e->get<uint64_t>(), static_cast<uint32_t>(speaker->get<uint64_t>())};
}

}  // namespace

std::string_view error_word(SeparateError error) {
  switch (error) {
    case SeparateError::HelperMissing: return "helper_missing";
    case SeparateError::HelperFailed: return "helper_failed";
    case SeparateError::HelperTimeout: return "helper_timeout";
    case SeparateError::HelperOutput: return "helper_output";
  }
  return "helper_failed";
}

// All or nothing: a single bad turn refuses the whole output. The schema's value is only stored;
// separate compares it with 1.
std::expected<Out, SeparateError> parse_helper_output(std::string_view bytes) {
  auto parsed = util::parse_strict(bytes);  // a repeated key is refused here
  if (!parsed || !parsed->is_object()) return fail(SeparateError::HelperOutput);
  const auto schema = parsed->find("schema");
  const auto turns = parsed->find("turns");
  if (schema == parsed->end() || !fits_u32(*schema)) return fail(SeparateError::HelperOutput);
  if (turns == parsed->end() || !turns->is_array()) return fail(SeparateError::HelperOutput);
  Out out;
  out.schema = static_cast<uint32_t>(schema->get<uint64_t>());
  out.turns.reserve(turns->size());
  for (const auto& item : *turns) {
    auto turn = turn_of(item);
    if (!turn) return fail(SeparateError::HelperOutput);
    out.turns.push_back(*turn);
  }
  return out;
}

HelperSeparator::HelperSeparator(fs::path helper, fs::path models, std::chrono::milliseconds limit)
    : helper_(std::move(helper)), models_(std::move(models)), limit_(limit) {}

std::expected<std::vector<RawTurn>, SeparateError> HelperSeparator::separate(const fs::path& audio,
                                                                             uint64_t length_ms) {
  constexpr uint64_t kLengthShare = 20;
  // An hour of audio, 3600000 ms, adds 180000 ms, so the default limit of 30 s becomes 210 s in
  // total.
  const auto deadline = Clock::now() + limit_ + std::chrono::milliseconds(length_ms / kLengthShare);
  Run run;
  if (auto failed = run.start(helper_, {"--models", models_.string(), "--audio", audio.string()})) {
    return fail(*failed);
  }
  auto output = run.output_within(deadline);
  if (!output) return fail(output.error());
  // Uses what is left of the same deadline: if the output took 29 s of 30, the exit gets 1 s.
  if (auto failed = run.exit_within(deadline)) return fail(*failed);

  auto parsed = parse_helper_output(*output);
  if (!parsed) return fail(parsed.error());
  if (parsed->schema != 1) return fail(SeparateError::HelperOutput);
  std::vector<RawTurn> turns;
  // An empty or backward turn such as [700, 600, 1] is dropped here without failing the answer.
  std::copy_if(parsed->turns.begin(), parsed->turns.end(), std::back_inserter(turns),
               [](const RawTurn& t) { return t.s < t.e; });
  std::stable_sort(turns.begin(), turns.end(), [](const RawTurn& a, const RawTurn& b) {
    return std::tie(a.s, a.e, a.speaker) < std::tie(b.s, b.e, b.speaker);
  });
  return turns;
}

}  // namespace brindor::recordings::separate
