#include "core/secrets.h"

#include <atomic>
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
#include "util/time.h"
#include "util/utf8.h"
#include "util/unique_fd.h"

namespace brindor::secrets {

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

std::atomic<platform::Keychain*> g_keychain{nullptr};
std::atomic<uint64_t> g_reads{0};
thread_local bool t_in_update = false;

std::string keychain_service() { return paths::bundle_id(); }

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_all(const fs::path& path) {
  const util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct FileRead {
  LoadOrigin::File state = LoadOrigin::File::Missing;
  Secrets doc;
};

FileRead read_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileRead r;
  r.state = LoadOrigin::File::Unreadable;
  const auto text = read_all(path);
  if (!text || !util::is_valid_utf8(*text)) return r;
  auto parsed = parse_document(*text);
  if (!parsed) {
    util::log::warn(kTarget, fmt::runtime(kTreatingAsEmpty), parsed.error().message);
    return r;
  }
  r.state = LoadOrigin::File::Read;
  r.doc = std::move(*parsed);
  return r;
}

void overlay_keychain(Secrets& doc, LoadOrigin& origin) {
  origin.keychain = LoadOrigin::Key::Unreadable;
  if (auto* keychain = g_keychain.load()) {
    auto item = keychain->read(keychain_service(), kKeychainAccount);
    if (item) {
      origin.keychain = item->has_value() ? LoadOrigin::Key::Item : LoadOrigin::Key::NoItem;
      if (item->has_value()) doc.cohere.api_key = **item;
    }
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

fs::path settings_path() { return paths::app_data_dir() / kFileName; }

void install_keychain(platform::Keychain* keychain) { g_keychain.store(keychain); }

uint64_t reads_so_far() { return g_reads.load(std::memory_order_relaxed); }

Loaded load_with_origin() {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  auto file = read_file(settings_path());
  Loaded out{std::move(file.doc), {}};
  out.origin.file = file.state;
  apply_read_time_rules(out.doc);
  overlay_keychain(out.doc, out.origin);
  return out;
}

Secrets load() { return load_with_origin().doc; }

std::expected<void, Error> save(const Secrets& doc, const LoadOrigin& origin) {
  auto plan = plan_key(doc.cohere.api_key, origin);
  if (!plan) return std::unexpected(plan.error());
  Secrets on_disk = doc;
  on_disk.cohere.api_key = plan->file_key;
  auto text = serialize_document(on_disk);
  if (!text) return std::unexpected(Error{text.error().message});

  const auto path = settings_path();
  if (origin.file == LoadOrigin::File::Unreadable) {
    if (auto kept = keep_unreadable_aside(path); !kept) return kept;
  }
  if (auto stored = apply_key(*plan, doc.cohere.api_key); !stored) return stored;
  return write_file(path, *text);
}

std::expected<Secrets, Error> update_if(const ConditionalChange& change) {
  UpdateScope scope;
  auto loaded = load_with_origin();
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

std::expected<void, Error> set_meetings_input(std::string name) {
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

}  // namespace brindor::secrets
