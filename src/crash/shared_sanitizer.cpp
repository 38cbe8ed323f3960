/*
 * Keeps one Sanitizer for the process behind a mutex and offers a waiting and a non-waiting way to
 * it. with_sanitizer is the waiting way, and the other locking functions go through it; the
 * non-waiting functions try the lock once and otherwise build a temporary Sanitizer from a
 * published identity copy. A per-thread flag tells both ways that this thread already holds the
 * lock. The identity is published first as built, then again once the computer names have been
 * added.
 */
#include "crash/shared_sanitizer.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "crash/sanitize_chars.h"
#include "util/utf8.h"
#include "util/text.h"

namespace brindor::crash {

using sanitize::Identity;
using sanitize::Sanitizer;

namespace {

constexpr std::string_view kIdentityThread = "crash-identity";
constexpr std::string_view kMachineInfoPath = "/etc/machine-info";
constexpr std::string_view kHostnamePath = "/etc/hostname";
constexpr std::string_view kPrettyHostnameKey = "PRETTY_HOSTNAME=";

struct Shared {
  explicit Shared(Identity identity) : sanitizer(std::move(identity)) {}
  std::mutex mu;
  Sanitizer sanitizer;
};

// Built once and never freed: the panic path may still use them at exit.
std::atomic<Shared*> g_shared{nullptr};
std::atomic<const Identity*> g_identity_base{nullptr};
std::atomic<const Identity*> g_identity_full{nullptr};
// Set while this thread holds the shared lock, so it never tries it again.
thread_local bool t_holds_shared = false;

// Later calls leave the slot alone. A thread that loses the exchange deletes its own copy, so a
// published pointer stays valid for lock-free readers.
void set_once(std::atomic<const Identity*>& slot, const Identity& identity) {
  if (slot.load(std::memory_order_acquire) != nullptr) return;
  auto* copy = new Identity(identity);
  const Identity* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) delete copy;
}

// The base identity is copied before it is moved into Shared, and published before g_shared, so
// whoever sees g_shared also finds a fallback identity.
Shared& shared() {
  static Shared* const instance = [] {
    Identity identity = Identity::current();
    set_once(g_identity_base, identity);
    auto* s = new Shared(std::move(identity));
    g_shared.store(s, std::memory_order_release);
    return s;
  }();
  return *instance;
}

// Must be created after the lock is taken and destroyed before it is released, so declare it below
// the lock_guard.
class HoldFlag {
 public:
  HoldFlag() { t_holds_shared = true; }
  ~HoldFlag() { t_holds_shared = false; }
  HoldFlag(const HoldFlag&) = delete;
  HoldFlag& operator=(const HoldFlag&) = delete;
};

std::string read_small_file(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  // A missing file reads as empty text, which yields no name further on.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A shell-style value of /etc/machine-info: bare, '...' or "..." with backslash escapes.
std::string unquote_value(std::string_view v) {
  // The length test keeps a lone quote from counting as both ends.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    const std::string_view inner = v.substr(1, v.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      // Drops the backslash and keeps what follows it: a\"b becomes a"b. A backslash at the very
      // end stays.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      out.push_back(inner[i]);
    }
    return out;
  }
  return std::string(v);
}

void keep_name(std::vector<std::string>& names, std::string_view raw) {
  if (!util::is_valid_utf8(raw)) return;
  const std::string_view name = util::trim(raw);
  if (!name.empty()) names.emplace_back(name);
}

}  // namespace

void with_sanitizer(const std::function<void(Sanitizer&)>& fn) {
  Shared& s = shared();
  if (t_holds_shared) {
    // Already ours on this thread: taking it again would deadlock.
    fn(s.sanitizer);
    return;
  }
  std::lock_guard lock(s.mu);
  HoldFlag held;
  fn(s.sanitizer);
}

std::optional<std::string> sanitize_line(std::string_view target, std::string_view message) {
  std::optional<std::string> out;
  with_sanitizer([&](Sanitizer& s) { out = s.line(target, message); });
  return out;
}

Identity identity_snapshot() {
  Identity copy;
  with_sanitizer([&](Sanitizer& s) { copy = s.identity(); });
  return copy;
}

std::string sanitize_text_nonblocking(std::string_view text) {
  // Reads the pointer instead of calling shared(), which could wait while another thread builds
  // the instance.
  Shared* s = g_shared.load(std::memory_order_acquire);
  // The flag is tested first because try_lock on a std::mutex this thread already owns is
  // undefined.
  if (s != nullptr && !t_holds_shared && s->mu.try_lock()) {
    std::lock_guard lock(s->mu, std::adopt_lock);
    HoldFlag held;
    return s->sanitizer.text(text);
  }
  // Prefers the identity that includes the computer names; before either copy exists an empty one
  // is used.
  const Identity* identity = g_identity_full.load(std::memory_order_acquire);
  if (identity == nullptr) identity = g_identity_base.load(std::memory_order_acquire);
  Sanitizer throwaway(identity != nullptr ? *identity : Identity{});
  return throwaway.text(text);
}

std::optional<std::string> sanitize_line_nonblocking(std::string_view target, std::string_view message) {
  if (sanitize::is_clipboard_target(target)) return std::nullopt;
  return sanitize_text_nonblocking(message);
}

const Identity* identity_base() { return g_identity_base.load(std::memory_order_acquire); }
const Identity* identity_full() { return g_identity_full.load(std::memory_order_acquire); }

std::vector<std::string> computer_names_from(std::string_view machine_info, std::string_view hostname_file) {
  std::vector<std::string> names;
  std::istringstream info{std::string(machine_info)};
  for (std::string line; std::getline(info, line);) {
    const std::string_view l = util::trim(line);
    if (l.starts_with(kPrettyHostnameKey)) {
      keep_name(names, unquote_value(l.substr(kPrettyHostnameKey.size())));
      break;
    }
  }
  std::istringstream host{std::string(hostname_file)};
  for (std::string line; std::getline(host, line);) {
    const std::string_view l = util::trim(line);
    if (l.empty() || l.starts_with('#')) continue;
    keep_name(names, l);
    break;
  }
  return names;
}

std::vector<std::string> computer_names() {
  return computer_names_from(read_small_file(kMachineInfoPath), read_small_file(kHostnamePath));
}

void add_computer_names(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    with_sanitizer([&](Sanitizer& s) { s.identity().add_host(name); });
  }
  // Published after the loop so that the copy has the names; an empty list still sets it.
  with_sanitizer([](Sanitizer& s) { set_once(g_identity_full, s.identity()); });
}

std::expected<util::JoinHandle, util::SpawnError> start_identity_thread() {
  // Builds the sanitizer on the calling thread, so the base identity is there even if the new
  // thread fails to start.
  shared();
  return util::spawn_named(std::string(kIdentityThread), [] { add_computer_names(computer_names()); });
}

}  // namespace brindor::crash
