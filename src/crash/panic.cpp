/*
 * Writes a small JSON record when the process is about to die, and lists, reads and trims those
 * records. install prepares one Installed object and hooks std::terminate and the fatal signals.
 * An ending then takes one of two paths: on_terminate and raise build a full PanicRecord through
 * record_now and write_record, while on_signal joins pieces formatted at install in a static
 * buffer. The flag g_end_recorded lets the first path to claim it write. Both paths share file
 * names and keys, so panic_files and parse handle either.
 */
#include "crash/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "crash/logtap.h"
#include "crash/session.h"
#include "crash/shared_sanitizer.h"
#include "crash/uptime.h"
#include "util/json.h"

namespace brindor::crash::panic {

namespace {

constexpr std::string_view kOwnNamespace = "brindor::";
constexpr std::string_view kNonString = "non-string panic payload";
// A signal's index here is also its index in Installed::middle.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Takes whole numbers from zero up; a negative, a float such as 5.0 or any other type gives
// nullopt.
std::optional<uint64_t> as_uint(const util::Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

std::optional<std::vector<std::string>> as_strings(const util::Json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v) {
    // One item that is not a string refuses the whole array.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The ten pointers follow the key order of serialize. Only v[8], uptime_ms, may be null; the
// others are dereferenced unchecked, so the caller must fill them.
std::optional<PanicRecord> from_values(const std::array<const util::Json*, 10>& v) {
  PanicRecord r;
  auto unix_ms = as_uint(*v[0]);
  auto frames = as_strings(*v[4]);
  auto other = as_uint(*v[5]);
  auto uptime_s = as_uint(*v[7]);
  auto tail = as_strings(*v[9]);
  if (!unix_ms || !v[1]->is_string() || !v[2]->is_string() || !v[3]->is_string() || !frames || !other ||
      !v[6]->is_string() || !uptime_s || !tail) {
    return std::nullopt;
  }
  // An absent uptime_ms reads as 0, but a present one that is no whole number, JSON null included,
  // refuses the record.
  std::optional<uint64_t> uptime_ms = v[8] == nullptr ? 0 : as_uint(*v[8]);
  if (!uptime_ms) return std::nullopt;
  return PanicRecord{*unix_ms, v[1]->get<std::string>(), v[2]->get<std::string>(), v[3]->get<std::string>(),
                     std::move(*frames), *other, v[6]->get<std::string>(), *uptime_s, *uptime_ms, std::move(*tail)};
}

std::optional<uint64_t> parse_decimal(std::string_view s, uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so value cannot wrap. With max 4294967295 and value 429496729,
    // digit 5 passes because (max - 5) / 10 is 429496729; digit 6 gives 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string strip_all(std::string text, std::string_view needle) {
  // The search resumes at the cut, so repeats standing side by side all go. An empty needle would
  // match forever.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) text.erase(at, needle.size());
  return text;
}

std::string thread_name() {
  std::array<char, 64> buf{};
  if (pthread_getname_np(pthread_self(), buf.data(), buf.size()) != 0 || buf[0] == '\0') return "unnamed";
  return std::string(buf.data());
}

void write_stderr(std::string_view line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// What the handlers need, fixed at install and never freed.
struct Installed {
  std::filesystem::path crash_dir;
  std::string version;
  std::terminate_handler previous = nullptr;
  // Stays -1 when the folder cannot be opened, and then on_signal writes no record.
  int dir_fd = -1;
  // The record of each fatal signal after its "unix_ms" value, formatted
  // beforehand: the handler only adds numbers and the thread name.
  std::array<std::string, std::size(kFatalSignals)> middle;  // ,"message":...,"thread":"
  std::string tail;                                          // ","frames":[],...,"uptime_s":
  timespec origin{};
};
std::atomic<Installed*> g_installed{nullptr};
// Set once a record of this process's end is written, so the abort that
// follows a terminate record does not add a second, poorer one.
std::atomic<bool> g_end_recorded{false};

void record_and_report(std::string_view message, std::string_view location) {
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  if (inst == nullptr) return;
  // Claimed before the write, so when two threads fail at once one of them writes, and a failed
  // write is not tried again by the SIGABRT handler.
  if (g_end_recorded.exchange(true)) return;
  auto written = write_record(inst->crash_dir, record_now(message, location, inst->version));
  if (!written) write_stderr("crash: could not write the panic file: " + written.error().message + "\n");
}

std::string current_exception_text() {
  auto ex = std::current_exception();
  // std::terminate can also run with no exception active, for instance when a joinable std::thread
  // is destroyed.
  if (!ex) return std::string(kNonString);
  try {
    // Rethrowing is how the type behind an exception_ptr is found. The text is copied into the
    // result while ex still keeps the exception alive.
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? s : std::string(kNonString);
  } catch (...) {
    return std::string(kNonString);
  }
}

void on_terminate() {
  record_and_report(current_exception_text(), "");
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  // Runs after the record is written, since a terminate handler is not meant to return; the abort
  // covers one that does.
  if (inst != nullptr && inst->previous != nullptr) inst->previous();
  std::abort();
}

// Async-signal-safe from here to the end of on_signal.
size_t put(char* out, size_t at, size_t cap, const char* text, size_t len) {
  // Stops at cap, so text too long for the buffer is cut. The returned position feeds the next
  // call.
  for (size_t i = 0; i < len && at < cap; ++i) out[at++] = text[i];
  return at;
}

size_t put_uint(char* out, size_t at, size_t cap, uint64_t v) {
  char digits[24];
  size_t n = 0;
  // Digits come lowest first: 305 is held as 5, 0, 3 and copied out in reverse. The do loop gives
  // 0 its one digit, and 24 places hold the 20 digits of the largest uint64_t.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0 && at < cap) out[at++] = digits[--n];
  return at;
}

int open_new_panic_file(int dir_fd, uint64_t unix_ms) {
  // Tries panic-1700.json, then panic-1700-1.json and so on up to kMaxCounter. The names must
  // match those of write_record, as panic_files reads both.
  for (unsigned counter = 0; counter <= kMaxCounter; ++counter) {
    char name[64];
    size_t n = put(name, 0, sizeof name, "panic-", 6);
    n = put_uint(name, n, sizeof name, unix_ms);
    if (counter > 0) {
      n = put(name, n, sizeof name, "-", 1);
      n = put_uint(name, n, sizeof name, counter);
    }
    n = put(name, n, sizeof name, ".json", 5);
    name[n < sizeof name ? n : sizeof name - 1] = '\0';
    // O_EXCL makes a taken name fail with EEXIST, so an earlier record is never overwritten. The
    // folder opened at install spares building a full path here.
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Runs on the thread that got the signal, perhaps in the middle of malloc or with a lock held, so
// it must not allocate, lock or use fmt. That is why it records no frames or log lines and leaves
// pruning to the next write_record.
void on_signal(int sig) {
  const int saved_errno = errno;
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  // The flag is tested last, so a missing folder does not use it up. It is already set when the
  // signal is the abort that ends raise or on_terminate; then only the default action below
  // remains.
  if (inst != nullptr && inst->dir_fd >= 0 && !g_end_recorded.exchange(true)) {
    size_t which = 0;
    while (which < std::size(kFatalSignals) && kFatalSignals[which] != sig) ++which;
    timespec wall{};
    timespec mono{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const uint64_t unix_ms = wall.tv_sec < 0 ? 0 : static_cast<uint64_t>(wall.tv_sec) * 1000 + static_cast<uint64_t>(wall.tv_nsec) / 1000000;
    // Seconds and nanoseconds are joined before the sign test, so a negative nanosecond part
    // borrows correctly: from 3 s 900 ns to 5 s 100 ns is 2000000000 - 800 ns, or 1999 ms.
    const int64_t up_ns = (mono.tv_sec - inst->origin.tv_sec) * 1000000000LL + (mono.tv_nsec - inst->origin.tv_nsec);
    const uint64_t up_ms = up_ns < 0 ? 0 : static_cast<uint64_t>(up_ns) / 1000000;
    // PR_GET_NAME fills at most 16 bytes with the terminator, so the last byte stays zero.
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0 || name[0] == '\0') std::memcpy(name, "unnamed", 8);
    // The name goes between JSON quotes unescaped, so a quote, backslash or control byte would
    // break the text; a"b becomes a_b.
    for (char& c : name) {
      if (c == '"' || c == '\\' || (c != '\0' && static_cast<unsigned char>(c) < 0x20)) c = '_';
    }
    // Static to spare the signal stack; g_end_recorded lets one thread in, so it needs no lock.
    static char buf[4096];
    // The pieces must join into the keys serialize writes. Lengths are given by hand and change
    // with their literals.
    size_t n = put(buf, 0, sizeof buf, "{\"unix_ms\":", 11);
    n = put_uint(buf, n, sizeof buf, unix_ms);
    if (which < std::size(kFatalSignals)) n = put(buf, n, sizeof buf, inst->middle[which].data(), inst->middle[which].size());
    n = put(buf, n, sizeof buf, name, std::strlen(name));
    n = put(buf, n, sizeof buf, inst->tail.data(), inst->tail.size());
    n = put_uint(buf, n, sizeof buf, up_ms / 1000);
    n = put(buf, n, sizeof buf, ",\"uptime_ms\":", 13);
    n = put_uint(buf, n, sizeof buf, up_ms);
    n = put(buf, n, sizeof buf, ",\"log_tail\":[]}", 15);
    const int fd = open_new_panic_file(inst->dir_fd, unix_ms);
    if (fd >= 0) {
      size_t done = 0;
      // write may take fewer bytes than asked, so the loop goes on from done.
      while (done < n) {
        const ssize_t w = ::write(fd, buf + done, n - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      ::fsync(fd);
      ::close(fd);
    } else {
      static const char kFailed[] = "crash: could not write the panic file: open failed\n";
      (void)!::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
    }
  }
  // The signal is blocked while its handler runs, so the raise below waits until the return and
  // then meets the default action, which ends the process. Without this reset the handler would
  // run again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // The raise after this needs its leading ::, because this namespace has a raise of its own.
  errno = saved_errno;
  ::raise(sig);
}

std::string signal_word(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return fmt::format("signal {}", sig);
  }
}

// The result carries its own quotes, so the formats in install add none. Bytes that are not UTF-8
// become U+FFFD, where the default handler would throw.
std::string json_string(std::string_view s) { return util::Json(std::string(s)).dump(-1, ' ', false, util::Json::error_handler_t::replace); }

void install_signal_handlers() {
  // A stack overflow leaves no stack to run on; the main thread gets a spare one.
  static std::vector<char> alt(static_cast<size_t>(SIGSTKSZ) * 4);
  // An alternate stack belongs to the thread that sets it, and its memory must outlive this call.
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);
  for (int sig : kFatalSignals) {
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    // Without SA_ONSTACK the handler would start on the overflowed stack and fault again.
    act.sa_flags = SA_ONSTACK;
    sigaction(sig, &act, nullptr);
  }
}

}  // namespace

std::string serialize(const PanicRecord& r) {
  // Keeps insertion order, which is also the order of the array form in parse.
  util::OrderedJson j;
  j["unix_ms"] = r.unix_ms;
  j["message"] = r.message;
  j["location"] = r.location;
  j["thread"] = r.thread;
  j["frames"] = r.frames;
  j["other_frames"] = r.other_frames;
  j["app_version"] = r.app_version;
  j["uptime_s"] = r.uptime_s;
  j["uptime_ms"] = r.uptime_ms;
  j["log_tail"] = r.log_tail;
  return j.dump(-1, ' ', false, util::Json::error_handler_t::replace);
}

std::optional<PanicRecord> parse(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::nullopt;
  const util::Json& j = *parsed;
  if (j.is_array()) {
    // Values without names are told apart by place, so here uptime_ms must be present too.
    if (j.size() != 10) return std::nullopt;
    std::array<const util::Json*, 10> v{};
    for (size_t i = 0; i < 10; ++i) v[i] = &j[i];
    return from_values(v);
  }
  if (!j.is_object()) return std::nullopt;
  static constexpr std::array<const char*, 10> kKeys = {"unix_ms", "message", "location", "thread", "frames",
                                                        "other_frames", "app_version", "uptime_s", "uptime_ms",
                                                        "log_tail"};
  std::array<const util::Json*, 10> v{};
  for (size_t i = 0; i < kKeys.size(); ++i) {
    auto it = j.find(kKeys[i]);
    if (it == j.end()) {
      if (i != 8) return std::nullopt;  // only uptime_ms may be absent
      // Leaves v[8] null, which from_values reads as 0.
      continue;
    }
    v[i] = &*it;
  }
  return from_values(v);
}

std::optional<PanicRecord> read_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

std::string shorten_location(std::string_view file) {
  constexpr std::string_view kRegistry = "/registry/src/";
  // Must come before the "/src/" rule, which this marker also contains. The folder after it is
  // dropped too: /a/registry/src/idx/foo-1.0/src/lib.rs gives foo-1.0/src/lib.rs.
  if (auto at = file.find(kRegistry); at != std::string_view::npos) {
    std::string_view rest = file.substr(at + kRegistry.size());
    auto slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  }
  if (auto at = file.find("/library/"); at != std::string_view::npos) return std::string(file.substr(at + 1));
  // Cuts at the first match: /build/app/src/crash/panic.cpp gives src/crash/panic.cpp.
  if (auto at = file.find("/src/"); at != std::string_view::npos) return std::string(file.substr(at + 1));
  if (file.empty()) return {};
  // An absolute path with no marker shrinks to its file name; a relative one is kept whole.
  if (file.front() == '/') return std::string(file.substr(file.rfind('/') + 1));
  return std::string(file);
}

Frames own_frames(const std::vector<std::string>& function_names) {
  Frames out;
  for (const auto& name : function_names) {
    // The namespace may stand anywhere in the name, so a std template over one of our types is
    // kept too. Of 25 matches the first 20 stay, the innermost, and 5 add to other.
    if (name.find(kOwnNamespace) != std::string::npos && out.kept.size() < kMaxFrames) {
      out.kept.push_back(strip_all(name, kOwnNamespace));
    } else {
      ++out.other;
    }
  }
  return out;
}

std::vector<std::string> capture_function_names() {
  std::array<void*, 128> addresses{};
  const int n = ::backtrace(addresses.data(), static_cast<int>(addresses.size()));
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    Dl_info info{};
    if (dladdr(addresses[static_cast<size_t>(i)], &info) == 0 || info.dli_sname == nullptr) {
      names.emplace_back("??");
      continue;
    }
    int status = 0;
    // The demangled name is malloc memory, hence the free deleter. A C name such as main does not
    // demangle and is kept as it is.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                          &std::free);
    names.emplace_back(status == 0 && demangled ? demangled.get() : info.dli_sname);
  }
  return names;
}

std::vector<std::pair<uint64_t, std::filesystem::path>> panic_files(const std::filesystem::path& folder) {
  struct Entry {
    uint64_t stamp;
    uint64_t counter;
    std::filesystem::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing folder sets ec and gives an empty list.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // 11 is the length of "panic-" plus ".json", so the subtraction below cannot wrap.
    if (name.size() < 11 || !name.starts_with("panic-") || !name.ends_with(".json")) continue;
    const std::string_view middle = std::string_view(name).substr(6, name.size() - 11);
    const auto dash = middle.find('-');
    auto stamp = parse_decimal(middle.substr(0, dash), UINT64_MAX);
    if (!stamp) continue;
    uint64_t counter = 0;
    if (dash != std::string_view::npos) {
      std::string_view second = middle.substr(dash + 1);
      // Text after a second dash is ignored: panic-5-2-x.json has stamp 5 and counter 2.
      second = second.substr(0, second.find('-'));
      auto parsed = parse_decimal(second, UINT32_MAX);
      if (!parsed) continue;
      counter = *parsed;
    }
    entries.push_back({*stamp, counter, it->path()});
  }
  // Compares numbers, since as text panic-10.json would come before panic-9.json. A name without a
  // counter has 0 and precedes its suffixed ones. prune relies on this order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.stamp, a.counter, a.path) < std::tie(b.stamp, b.counter, b.path);
  });
  std::vector<std::pair<uint64_t, std::filesystem::path>> out;
  for (auto& e : entries) out.emplace_back(e.stamp, std::move(e.path));
  return out;
}

void prune(const std::filesystem::path& folder) {
  auto files = panic_files(folder);
  // Adding on the left avoids unsigned wrap with fewer than kKeptFiles files. Of 7 files, indexes
  // 0 and 1 go.
  for (size_t i = 0; i + kKeptFiles < files.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(files[i].second, ec);
  }
}

std::expected<std::filesystem::path, util::IoError> write_record(const std::filesystem::path& folder,
                                                                 const PanicRecord& record) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(util::IoError{ec.value(), "create " + folder.string() + ": " + ec.message()});
  const std::string bytes = serialize(record);
  for (unsigned counter = 0; counter <= kMaxCounter; ++counter) {
    const std::string name = counter == 0 ? fmt::format("panic-{}.json", record.unix_ms)
                                          : fmt::format("panic-{}-{}.json", record.unix_ms, counter);
    const auto path = folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Two records of one millisecond share a stamp, so the next suffix is tried.
      if (errno == EEXIST && counter < kMaxCounter) continue;
      return std::unexpected(util::IoError::from_errno(errno, "open " + path.string()));
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // close may change errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        return std::unexpected(util::IoError::from_errno(err, "write " + path.string()));
      }
      done += static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(util::IoError::from_errno(err, "fsync " + path.string()));
    }
    ::close(fd);
    // Runs once the new file is complete, so that file counts among those kept.
    prune(folder);
    return path;
  }
  return std::unexpected(util::IoError{EEXIST, "open: every panic file name of this millisecond is taken"});
}

PanicRecord record_now(std::string_view message, std::string_view location, std::string_view app_version) {
  PanicRecord r;
  r.message = sanitize_text_nonblocking(message);
  r.location = std::string(location);
  r.thread = thread_name();
  auto frames = own_frames(capture_function_names());
  r.frames = std::move(frames.kept);
  r.other_frames = frames.other;
  // When no lines can be had, the record is written with an empty tail.
  r.log_tail = logtap::try_ring_lines().value_or(std::vector<std::string>{});
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  r.unix_ms = ms < 0 ? 0 : static_cast<uint64_t>(ms);
  r.app_version = std::string(app_version);
  r.uptime_s = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime()).count());
  r.uptime_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(uptime()).count());
  return r;
}

void install(const std::filesystem::path& crash_dir, std::string_view app_version) {
  if (g_installed.load(std::memory_order_acquire) != nullptr) return;
  // Never freed, because a handler may read it until the process ends.
  auto* inst = new Installed;
  inst->crash_dir = crash_dir;
  inst->version = std::string(app_version);
  std::error_code ec;
  std::filesystem::create_directories(crash_dir, ec);
  inst->dir_fd = ::open(crash_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string version = json_string(app_version);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    inst->middle[i] = fmt::format(",\"message\":{},\"location\":\"\",\"thread\":\"",
                                  json_string("fatal signal " + signal_word(kFatalSignals[i])));
  }
  inst->tail = fmt::format("\",\"frames\":[],\"other_frames\":0,\"app_version\":{},\"uptime_s\":", version);
  // The uptime origin as the monotonic clock read it, for the signal path.
  const auto origin_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(start().time_since_epoch()).count();
  inst->origin.tv_sec = static_cast<time_t>(origin_ns / 1000000000);
  inst->origin.tv_nsec = static_cast<long>(origin_ns % 1000000000);
  inst->previous = std::set_terminate(on_terminate);
  // The release store pairs with the acquire loads, so a handler that sees the pointer sees
  // finished fields. Signal handlers come after it, as with a null pointer they would record
  // nothing.
  g_installed.store(inst, std::memory_order_release);
  install_signal_handlers();
}

void raise(std::string_view message, std::source_location where) {
  // The default argument is evaluated at the call, so the location is the caller's, in the form
  // src/app.cpp:88.
  record_and_report(message, fmt::format("{}:{}", shorten_location(where.file_name()), where.line()));
  std::abort();
}

}  // namespace brindor::crash::panic
