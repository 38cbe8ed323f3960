#include "core/secrets.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <set>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/paths.h"
#include "util/atomic_write.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/text_bound.h"
#include "util/thread.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/unique_fd.h"

namespace brindor::core::secrets {

std::mutex WRITE_LOCK;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "brindor::secrets";
constexpr std::string_view kTreatingAsEmpty = "secrets: {}; treating as empty";
constexpr std::string_view kKeptAside = "secrets: the unreadable settings file was kept as {}";
constexpr std::string_view kReentered = "secrets::update called from inside a settings change";
constexpr std::string_view kNoKeychain = "no keychain is available";
constexpr std::string_view kKeyNotStored = "keychain: the cloud key was not stored: {}";
constexpr std::string_view kKeyNotRemoved = "keychain: the cloud key was not removed: {}";
constexpr std::string_view kKeyUnreadable = "keychain: the cloud key could not be read, so it was not removed";
constexpr std::string_view kMkdirFailed = "mkdir {}: {}";
constexpr std::string_view kAsideFailed = "keep {} as {}: {}";
constexpr std::string_view kAsideInfix = ".unreadable-";
constexpr mode_t kFileMode = 0600;

constexpr std::string_view kDamaged = "secrets: {}; the rest of the file is read";
constexpr std::string_view kLostKeys = "secrets: back to their defaults after damage: {}";
constexpr std::string_view kLostLine = "line {}";
constexpr std::string_view kLostEverything = "every setting";
constexpr std::string_view kNotKept =
    "secrets: {} holds a value this build does not keep and reads as its default; the file is kept aside before the "
    "next save";
constexpr std::string_view kNormalised =
    "secrets: {} holds a value its setting would not store and reads as the setting stores it; the file is kept aside "
    "before the next save";
constexpr std::string_view kUnknown =
    "secrets: {} is not a setting of this build and is not written back; the file is kept aside before the next save";
constexpr std::string_view kFetchThread = "secrets-keychain";
constexpr std::string_view kFetchNotStarted = "secrets: the keychain read could not start: {}";

std::atomic<platform::Keychain*> g_keychain{nullptr};
std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_parses{0};
thread_local bool t_in_update = false;

std::string keychain_service() { return core::paths::bundle_id(); }

// ---------------------------------------------------------------- the file, kept parsed

// What tells one version of the file from another without reading it.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Stamp stamp_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

int64_t realtime_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// A change written in place within the file system's time granularity (or
// from a machine whose clock is a little off) can keep the stamp: a file
// changed this close to when it was read is compared byte for byte instead.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

struct FileRead {
  LoadOrigin::File state = LoadOrigin::File::Missing;
  bool values_reset = false;
  Secrets doc;  // read-time rules applied, no keychain
  // What the read has to say (warnings), said once when the file is parsed;
  // start-up's first read comes before the log has its targets, and the log
  // holds what it says until they are in place.
  std::vector<std::string> notices;
};

void say(const std::vector<std::string>& notices) {
  for (const auto& line : notices) util::log::warn(kTarget, "{}", line);
}

struct CachedFile {
  bool valid = false;
  fs::path path;
  Stamp stamp;
  int64_t read_at_ns = 0;
  std::string bytes;
  FileRead read;
  bool trusted() const { return stamp.mtime_ns + kRacyWindowNs < read_at_ns && stamp.ctime_ns + kRacyWindowNs < read_at_ns; }
};

std::mutex g_file_mu;
CachedFile g_file;  // guarded by g_file_mu

// The whole file behind an open descriptor, or nothing when it cannot be read.
std::optional<std::string> read_fd(int fd) {
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> read_all(const fs::path& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_fd(fd.get());
}

// What a damaged file lost: each failure, then the names back at their defaults.
void note_damage(const Recovered& recovered, std::vector<std::string>& notices) {
  for (const auto& problem : recovered.problems) notices.push_back(fmt::format(fmt::runtime(kDamaged), problem));
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& loss : recovered.lost) {
    auto name = !loss.name.empty() ? loss.name
                : loss.line != 0   ? fmt::format(fmt::runtime(kLostLine), loss.line)
                                   : std::string(kLostEverything);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  notices.push_back(fmt::format(fmt::runtime(kLostKeys), fmt::join(names, ", ")));
}

FileRead parse_bytes(const std::string& bytes) {
  g_parses.fetch_add(1, std::memory_order_relaxed);
  auto recovered = recover_document(bytes);
  FileRead r;
  // A damaged file counts as unreadable: the next save keeps it aside first.
  r.state = recovered.damaged() ? LoadOrigin::File::Unreadable : LoadOrigin::File::Read;
  if (recovered.damaged()) note_damage(recovered, r.notices);
  r.doc = std::move(recovered.doc);
  for (const auto& name : values_not_kept(r.doc)) {
    r.notices.push_back(fmt::format(fmt::runtime(kNotKept), name));
    r.values_reset = true;
  }
  for (const auto& name : values_normalised(r.doc)) {
    r.notices.push_back(fmt::format(fmt::runtime(kNormalised), name));
    r.values_reset = true;
  }
  // A newer build's settings are not written back: the file as it was is kept.
  for (const auto& name : recovered.unknown) {
    r.notices.push_back(fmt::format(fmt::runtime(kUnknown), name));
    r.values_reset = true;
  }
  apply_read_time_rules(r.doc);
  return r;
}

// The document the file holds now, parsed again only when the file changed.
FileRead read_file(const fs::path& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    FileRead r;
    if (::stat(path.c_str(), &st) == 0) r.state = LoadOrigin::File::Unreadable;
    apply_read_time_rules(r.doc);
    return r;
  }
  const auto stamp = stamp_of(st);
  std::lock_guard lock(g_file_mu);
  if (g_file.path != path) g_file = CachedFile{.path = path};
  if (g_file.valid && g_file.stamp == stamp && g_file.trusted()) return g_file.read;
  const int64_t read_at = realtime_ns();
  auto bytes = read_fd(fd.get());
  if (!bytes) {
    FileRead r;
    r.state = LoadOrigin::File::Unreadable;
    apply_read_time_rules(r.doc);
    return r;
  }
  if (!g_file.valid || g_file.bytes != *bytes) {
    g_file.read = parse_bytes(*bytes);
    say(g_file.read.notices);
  }
  g_file.valid = true;
  g_file.stamp = stamp;
  g_file.read_at_ns = read_at;
  g_file.bytes = std::move(*bytes);
  return g_file.read;
}

void forget_file() {
  std::lock_guard lock(g_file_mu);
  g_file = CachedFile{};
}

// ---------------------------------------------------------------- the keychain, asked once

// The keychain's last clear answer about the cloud key. An item or no item
// is kept until this process changes it; a failed read is asked again.
struct KeyAnswer {
  enum class State { Unknown, Item, NoItem, Failed };
  State state = State::Unknown;
  std::string key;
};

std::mutex g_key_mu;
std::condition_variable g_key_cv;
KeyAnswer g_key;                           // guarded by g_key_mu
bool g_fetching = false;                   // a background read is under way
bool g_background = false;                 // getters never read the keychain themselves
std::function<bool()> g_on_main_thread;    // where no keychain wait may happen
std::optional<util::JoinHandle> g_fetcher;
uint64_t g_generation = 0;                 // bumped by install_keychain
std::chrono::steady_clock::time_point g_last_failure{};
constexpr std::chrono::seconds kRetryAfterFailure{10};

bool clear(const KeyAnswer& a) { return a.state == KeyAnswer::State::Item || a.state == KeyAnswer::State::NoItem; }

KeyAnswer ask_keychain(platform::Keychain* keychain) {
  if (!keychain) return {KeyAnswer::State::Failed, {}};
  auto item = keychain->read(keychain_service(), kKeychainAccount);
  if (!item) return {KeyAnswer::State::Failed, {}};
  if (!item->has_value()) return {KeyAnswer::State::NoItem, {}};
  return {KeyAnswer::State::Item, std::move(**item)};
}

// Keeps an answer unless the keychain was replaced while it was asked.
void keep_answer(KeyAnswer answer, uint64_t generation) {
  if (generation != g_generation) return;
  if (answer.state == KeyAnswer::State::Failed) g_last_failure = std::chrono::steady_clock::now();
  g_key = std::move(answer);
}

bool on_main_thread() { return g_on_main_thread && g_on_main_thread(); }

// Starts a background read unless one runs; holds g_key_mu.
void start_fetch_locked() {
  auto* keychain = g_keychain.load();
  if (g_fetching || !keychain) return;
  if (g_fetcher) g_fetcher->join();  // a finished one
  g_fetcher.reset();
  g_fetching = true;
  const uint64_t generation = g_generation;
  auto started = util::spawn_named(std::string(kFetchThread), [keychain, generation] {
    auto answer = ask_keychain(keychain);
    std::lock_guard lock(g_key_mu);
    keep_answer(std::move(answer), generation);
    g_fetching = false;
    g_key_cv.notify_all();
  });
  if (!started) {
    g_fetching = false;
    util::log::warn(kTarget, fmt::runtime(kFetchNotStarted), started.error().message);
    return;
  }
  g_fetcher = std::move(*started);
}

// How a read of the settings may learn the key.
enum class KeyNeed {
  Getter,  // never waits in the background mode
  Writer,  // a save decides about the item: waits for the truth, except on the main thread
};

KeyAnswer key_answer(KeyNeed need) {
  std::unique_lock lock(g_key_mu);
  if (clear(g_key)) return g_key;
  if (!g_keychain.load()) return {KeyAnswer::State::Failed, {}};
  const bool may_wait = !on_main_thread() && (need == KeyNeed::Writer || !g_background);
  if (!may_wait) {
    const bool retry_due = g_key.state == KeyAnswer::State::Unknown ||
                           std::chrono::steady_clock::now() - g_last_failure >= kRetryAfterFailure;
    if (retry_due) start_fetch_locked();
    return {KeyAnswer::State::Failed, {}};
  }
  if (g_fetching) {
    g_key_cv.wait(lock, [] { return !g_fetching; });
    if (g_key.state != KeyAnswer::State::Failed) return g_key;
  }
  // Asked here, on this thread, without the lock, so that no getter waits for it.
  const uint64_t generation = g_generation;
  auto* keychain = g_keychain.load();
  lock.unlock();
  auto answer = ask_keychain(keychain);
  lock.lock();
  keep_answer(answer, generation);
  return answer;
}

// A key this process wrote or removed is the keychain's answer from now on.
void remember_key(const std::string& key) {
  std::lock_guard lock(g_key_mu);
  g_key = key.empty() ? KeyAnswer{KeyAnswer::State::NoItem, {}} : KeyAnswer{KeyAnswer::State::Item, key};
}

void overlay_keychain(Secrets& doc, LoadOrigin& origin, KeyNeed need) {
  const auto answer = key_answer(need);
  switch (answer.state) {
    case KeyAnswer::State::Item:
      origin.keychain = LoadOrigin::Key::Item;
      doc.cohere.api_key = answer.key;
      break;
    case KeyAnswer::State::NoItem:
      origin.keychain = LoadOrigin::Key::NoItem;
      break;
    case KeyAnswer::State::Unknown:
    case KeyAnswer::State::Failed:
      origin.keychain = LoadOrigin::Key::Unreadable;
      break;
  }
  origin.loaded_key = doc.cohere.api_key;
}

// What the file's api_key holds after the keychain step. It is written empty,
// except that a key an older build left in the file stays there while the
// keychain cannot be read, so that an unrelated save never loses it.
struct KeyPlan {
  enum class Action { None, Write, Remove };
  Action action = Action::None;
  std::string file_key;
};

std::expected<KeyPlan, Error> plan_key(const std::string& key, const LoadOrigin& origin) {
  using Key = LoadOrigin::Key;
  const bool unchanged = key == origin.loaded_key;
  switch (origin.keychain) {
    case Key::Item:
      if (unchanged) return KeyPlan{};
      return KeyPlan{key.empty() ? KeyPlan::Action::Remove : KeyPlan::Action::Write, ""};
    case Key::NoItem:
      // A key read from the file moves into the keychain here.
      return KeyPlan{key.empty() ? KeyPlan::Action::None : KeyPlan::Action::Write, ""};
    case Key::Unreadable:
      if (unchanged) return KeyPlan{KeyPlan::Action::None, key};
      if (key.empty()) return std::unexpected(Error{std::string(kKeyUnreadable)});
      return KeyPlan{KeyPlan::Action::Write, ""};
  }
  return KeyPlan{};
}

std::expected<void, Error> apply_key(const KeyPlan& plan, const std::string& key) {
  if (plan.action == KeyPlan::Action::None) return {};
  auto* keychain = g_keychain.load();
  const auto& format = plan.action == KeyPlan::Action::Write ? kKeyNotStored : kKeyNotRemoved;
  if (!keychain) return std::unexpected(Error{fmt::format(fmt::runtime(format), kNoKeychain)});
  auto done = plan.action == KeyPlan::Action::Write ? keychain->write(keychain_service(), kKeychainAccount, key)
                                                    : keychain->remove(keychain_service(), kKeychainAccount);
  if (!done) return std::unexpected(Error{fmt::format(fmt::runtime(format), done.error().message)});
  remember_key(plan.action == KeyPlan::Action::Write ? key : std::string());
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An aside of this very file (a link to it, or a copy of its bytes) already exists.
bool already_kept(const fs::path& path, const struct stat& st, const std::optional<std::string>& bytes) {
  const auto prefix = path.filename().string() + std::string(kAsideInfix);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    struct stat other {};
    if (::lstat(entry.path().c_str(), &other) != 0) continue;
    if (same_file(st, other)) return true;
    if (bytes && S_ISREG(other.st_mode) && static_cast<size_t>(other.st_size) == bytes->size() &&
        read_all(entry.path()) == bytes) {
      return true;
    }
  }
  return false;
}

fs::path free_aside_name(const fs::path& path) {
  const auto base = path.string() + std::string(kAsideInfix) + std::to_string(util::unix_seconds(util::system_clock().now()));
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) candidate = base + "-" + std::to_string(n);
  return candidate;
}

// Keeps a file that could not be read beside itself before it is replaced:
// a hard link where the file system allows one, else a copy of its bytes.
std::expected<void, Error> keep_unreadable_aside(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // gone meanwhile: nothing to keep
  const auto bytes = read_all(path);
  if (already_kept(path, st, bytes)) return {};
  const auto aside = free_aside_name(path);
  if (::link(path.c_str(), aside.c_str()) != 0) {
    const int link_errno = errno;
    if (!bytes) {
      return std::unexpected(Error{fmt::format(fmt::runtime(kAsideFailed), path.string(), aside.string(),
                                               std::strerror(link_errno))});
    }
    auto copied = util::atomic_write(aside, *bytes, {.mode = kFileMode});
    if (!copied) {
      return std::unexpected(
          Error{fmt::format(fmt::runtime(kAsideFailed), path.string(), aside.string(), copied.error().message)});
    }
  } else {
    // The link shares the file's mode, which an older file may have left open to others.
    ::chmod(aside.c_str(), kFileMode);
  }
  util::log::warn(kTarget, fmt::runtime(kKeptAside), aside.string());
  return {};
}

std::expected<void, Error> write_file(const fs::path& path, const std::string& text) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(Error{fmt::format(fmt::runtime(kMkdirFailed), folder.string(), ec.message())});
  }
  auto written = util::atomic_write(path, text, {.mode = kFileMode});
  if (!written) return std::unexpected(Error{written.error().message});
  return {};
}

// Holds WRITE_LOCK for one update; a second update on the same thread, from
// inside a change function, would deadlock, so it is stopped first.
class UpdateScope {
 public:
  UpdateScope() : entered_(enter()), lock_(WRITE_LOCK) {}
  ~UpdateScope() { t_in_update = false; }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;

 private:
  static bool enter() {
    if (t_in_update) util::fatal(kReentered);
    t_in_update = true;
    return true;
  }
  [[maybe_unused]] bool entered_;
  std::lock_guard<std::mutex> lock_;
};

}  // namespace

fs::path settings_path() { return core::paths::app_data_dir() / kFileName; }

void install_keychain(platform::Keychain* keychain) {
  std::optional<util::JoinHandle> previous;
  {
    std::lock_guard lock(g_key_mu);
    previous = std::move(g_fetcher);
    g_fetcher.reset();
  }
  if (previous) previous->join();  // it may still hold the old keychain
  std::lock_guard lock(g_key_mu);
  g_keychain.store(keychain);
  ++g_generation;
  g_key = KeyAnswer{};
  g_fetching = false;
  g_background = false;
  g_on_main_thread = nullptr;
  g_last_failure = {};
  forget_file();  // a new run of the store, as tests install one per case
}

void read_keychain_in_background(std::function<bool()> on_main_thread) {
  std::lock_guard lock(g_key_mu);
  g_background = true;
  g_on_main_thread = std::move(on_main_thread);
  if (!clear(g_key)) start_fetch_locked();
}

uint64_t reads_so_far() { return g_reads.load(std::memory_order_relaxed); }
uint64_t parses_so_far() { return g_parses.load(std::memory_order_relaxed); }

namespace {

Loaded load_for(KeyNeed need) {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  auto file = read_file(settings_path());
  Loaded out{std::move(file.doc), {}};
  out.origin.file = file.state;
  out.origin.values_reset = file.values_reset;
  overlay_keychain(out.doc, out.origin, need);
  return out;
}

}  // namespace

Loaded load_with_origin() { return load_for(KeyNeed::Getter); }

Secrets load() { return load_for(KeyNeed::Getter).doc; }

std::expected<void, Error> save(const Secrets& doc, const LoadOrigin& origin) {
  auto plan = plan_key(doc.cohere.api_key, origin);
  if (!plan) return std::unexpected(plan.error());
  Secrets on_disk = doc;
  on_disk.cohere.api_key = plan->file_key;
  auto text = serialize_document(on_disk);
  if (!text) return std::unexpected(Error{text.error().message});

  const auto path = settings_path();
  if (origin.file == LoadOrigin::File::Unreadable || origin.values_reset) {
    if (auto kept = keep_unreadable_aside(path); !kept) return kept;
  }
  if (auto stored = apply_key(*plan, doc.cohere.api_key); !stored) return stored;
  return write_file(path, *text);
}

std::expected<Secrets, Error> update_if(const ConditionalChange& change) {
  UpdateScope scope;
  auto loaded = load_for(KeyNeed::Writer);
  auto changed = change(loaded.doc);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::move(loaded.doc);
  if (auto saved = save(loaded.doc, loaded.origin); !saved) return std::unexpected(saved.error());
  return std::move(loaded.doc);
}

std::expected<Secrets, Error> update(const Change& change) {
  return update_if([&](Secrets& doc) -> std::expected<bool, Error> {
    if (auto done = change(doc); !done) return std::unexpected(done.error());
    return true;
  });
}

std::optional<Error> input_device_too_long(std::string_view name) {
  auto refusal = util::longer_than_bytes("the microphone name", name, kMaxInputDeviceBytes);
  if (!refusal) refusal = util::holds_nul("the microphone name", name);
  if (!refusal) return std::nullopt;
  return Error{std::move(*refusal)};
}

std::expected<void, Error> set_meetings_input(std::string name) {
  if (auto refusal = input_device_too_long(name)) return std::unexpected(std::move(*refusal));
  auto saved = update([&](Secrets& doc) -> ChangeResult {
    doc.recordings.input = std::move(name);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

bool ui_key_in_file(std::string_view key) {
  const auto text = read_all(settings_path());
  if (!text || !util::is_valid_utf8(*text)) return false;
  try {
    const toml::table root = toml::parse(*text);
    const auto* ui = root.get_as<toml::table>("ui");
    return ui && ui->contains(key);
  } catch (const toml::parse_error&) {
    return false;
  }
}

}  // namespace brindor::core::secrets
